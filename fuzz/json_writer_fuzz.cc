// The JSON writer: any text (made valid UTF-8 as the program makes helper text valid) written as
// a string, a key and inside an array reads back equal with a JSON parser; any double is
// written as a number that reads back as the same double (non-finite ones as 0).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "kapstats_cli/json.h"
#include "kapstats_core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text =
      kapstats_core::decode_utf8_lossy(std::string(reinterpret_cast<const char*>(data), size));
  kapstats_cli::JsonObject object;
  object[text] = kapstats_cli::JsonArray{text, std::int64_t{-7}, true};
  std::string out;
  kapstats_cli::write_json(object, out);
  const nlohmann::json read = nlohmann::json::parse(out, nullptr, false);
  if (read.is_discarded() || read.size() != 1 || read.begin().key() != text ||
      read.begin().value()[0] != text) {
    __builtin_trap();
  }
  if (size >= sizeof(double)) {
    double number = 0;
    std::memcpy(&number, data, sizeof number);
    std::string written;
    kapstats_cli::write_json(kapstats_cli::JsonValue(number), written);
    const nlohmann::json value = nlohmann::json::parse(written, nullptr, false);
    if (value.is_discarded()) __builtin_trap();
    const double expected = std::isfinite(number) ? number : 0.0;
    if (value.get<double>() != expected && !(expected == 0 && value.get<double>() == 0)) {
      __builtin_trap();
    }
  }
  return 0;
}
