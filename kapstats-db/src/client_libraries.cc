#include "client_libraries.h"

#include <dlfcn.h>

namespace kapstats_db {
namespace {

std::string loader_reason() {
  const char* reason = ::dlerror();
  return reason != nullptr ? reason : "unknown reason";
}

// Opens `soname` and fills every function of `Table`; the handle stays open for the process.
template <typename Table, typename Fill>
tl::expected<Table, std::string> open_library(const char* soname, Fill fill) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return tl::make_unexpected(std::string("Cannot load ") + soname + ": " + loader_reason());
  }
  Table table;
  if (const char* missing = fill(handle, table)) {
    return tl::make_unexpected(std::string("Cannot load ") + soname + ": no symbol " + missing);
  }
  return table;
}

// Sets `slot` to the symbol `name` of `handle`; false when the library lacks it.
template <typename Function>
bool resolve(void* handle, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(::dlsym(handle, name));
  return slot != nullptr;
}

#define KAPSTATS_RESOLVE(name) \
  if (!resolve(handle, #name, table.name)) return #name;

template <typename Table>
tl::expected<const Table*, std::string> as_pointer(const tl::expected<Table, std::string>& loaded) {
  if (!loaded) return tl::make_unexpected(loaded.error());
  return &*loaded;
}

}  // namespace

tl::expected<const Libpq*, std::string> load_libpq() {
  static const tl::expected<Libpq, std::string> loaded =
      open_library<Libpq>(LIBPQ_SONAME, [](void* handle, Libpq& table) -> const char* {
        KAPSTATS_LIBPQ_FUNCTIONS(KAPSTATS_RESOLVE)
        return nullptr;
      });
  return as_pointer(loaded);
}

tl::expected<const Libmariadb*, std::string> load_libmariadb() {
  static const tl::expected<Libmariadb, std::string> loaded = open_library<Libmariadb>(
      LIBMARIADB_SONAME, [](void* handle, Libmariadb& table) -> const char* {
        KAPSTATS_LIBMARIADB_FUNCTIONS(KAPSTATS_RESOLVE)
        return nullptr;
      });
  return as_pointer(loaded);
}

#undef KAPSTATS_RESOLVE

}  // namespace kapstats_db
