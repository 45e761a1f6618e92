/*
 * Opens each client library on first use and fills a table of function pointers from the name
 * lists of the header, so adding a client call means adding its name there.
 */
#include "client_libraries.h"

#include "kapstats_core/shared_library.h"

namespace kapstats_db {

tl::expected<const Libpq*, std::string> load_libpq() {
  // Initialisation of a local static runs once even when threads race here, and a failure is kept
  // too.
  static const tl::expected<Libpq, std::string> loaded = kapstats_core::open_library<Libpq>(
      LIBPQ_SONAME, [](void* handle, Libpq& table) -> const char* {
        KAPSTATS_LIBPQ_FUNCTIONS(KAPSTATS_RESOLVE_FUNCTION)
        return nullptr;
      });
  return kapstats_core::loaded_table(loaded);
}

tl::expected<const Libmariadb*, std::string> load_libmariadb() {
  static const tl::expected<Libmariadb, std::string> loaded =
      kapstats_core::open_library<Libmariadb>(
          LIBMARIADB_SONAME, [](void* handle, Libmariadb& table) -> const char* {
            KAPSTATS_LIBMARIADB_FUNCTIONS(KAPSTATS_RESOLVE_FUNCTION)
            return nullptr;
          });
  return kapstats_core::loaded_table(loaded);
}

}  // namespace kapstats_db
