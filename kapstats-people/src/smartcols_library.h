// libsmartcols, loaded when a table is first printed: only the table format needs it, and loaded
// with the program it would cost every run, the JSON ones included.
#pragma once

#include <libsmartcols/libsmartcols.h>

#include <string>

#include <tl/expected.hpp>

#include "kapstats_core/shared_library.h"

namespace kapstats_people {

inline constexpr const char* LIBSMARTCOLS_SONAME = "libsmartcols.so.1";

// The functions the table format calls, each with the header's own type.
// clang-format off
#define KAPSTATS_SMARTCOLS_FUNCTIONS(X) \
  X(scols_line_set_data)                \
  X(scols_new_table)                    \
  X(scols_print_table_to_string)        \
  X(scols_table_enable_noheadings)      \
  X(scols_table_new_column)             \
  X(scols_table_new_line)               \
  X(scols_table_set_termforce)          \
  X(scols_table_set_termwidth)          \
  X(scols_unref_table)
// clang-format on

struct Libsmartcols {
  KAPSTATS_SMARTCOLS_FUNCTIONS(KAPSTATS_LIBRARY_FUNCTION)
};

// The library's functions, loaded once per process (later calls return the same table or the
// same failure): "Cannot load libsmartcols.so.1: <the loader's reason>".
inline tl::expected<const Libsmartcols*, std::string> load_libsmartcols() {
  static const tl::expected<Libsmartcols, std::string> loaded =
      kapstats_core::open_library<Libsmartcols>(
          LIBSMARTCOLS_SONAME, [](void* handle, Libsmartcols& table) -> const char* {
            KAPSTATS_SMARTCOLS_FUNCTIONS(KAPSTATS_RESOLVE_FUNCTION)
            return nullptr;
          });
  return kapstats_core::loaded_table(loaded);
}

}  // namespace kapstats_people
