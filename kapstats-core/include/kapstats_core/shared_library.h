// Shared libraries opened when a feature first needs them, not with the program: each one loaded
// at start costs every run its mapping and relocation, whether the run uses it or not.
#pragma once

#include <dlfcn.h>

#include <string>

#include <tl/expected.hpp>

namespace kapstats_core {

// Sets `slot` to the symbol `name` of `handle`; false when the library lacks it.
template <typename Function>
bool resolve_symbol(void* handle, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(::dlsym(handle, name));
  return slot != nullptr;
}

// Opens `soname` for the rest of the process and fills a `Table` of its functions by
// `fill(handle, table)`, which returns the name of a symbol the library lacks, or null. Fails
// with "Cannot load <soname>: <the loader's reason>".
template <typename Table, typename Fill>
tl::expected<Table, std::string> open_library(const char* soname, Fill fill) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return tl::make_unexpected(std::string("Cannot load ") + soname + ": " +
                               (reason != nullptr ? reason : "unknown reason"));
  }
  Table table;
  if (const char* missing = fill(handle, table)) {
    return tl::make_unexpected(std::string("Cannot load ") + soname + ": no symbol " + missing);
  }
  return table;
}

// The address of a loaded table, or its failure.
template <typename Table>
tl::expected<const Table*, std::string> loaded_table(
    const tl::expected<Table, std::string>& loaded) {
  if (!loaded) return tl::make_unexpected(loaded.error());
  return &*loaded;
}

}  // namespace kapstats_core

// Declares a member `name` with the type of the header's function `name`.
#define KAPSTATS_LIBRARY_FUNCTION(name) decltype(&::name) name = nullptr;

// In a fill function with `handle` and `table`: resolves `name` or returns it as missing.
#define KAPSTATS_RESOLVE_FUNCTION(name) \
  if (!kapstats_core::resolve_symbol(handle, #name, table.name)) return #name;
