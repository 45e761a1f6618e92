/*
 * Polls the process's stat file under /proc up to 100 times, 50 ms apart, taking a missing file or
 * state Z as ended.
 */
#include "process_end.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace kapstats_test_support {

bool ended_soon(const std::string& pid) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    if (!std::getline(stat, text) || text.find(") Z ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace kapstats_test_support
