#include "kapstats_core/files.h"

#include <sys/stat.h>

namespace kapstats_core {

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace kapstats_core
