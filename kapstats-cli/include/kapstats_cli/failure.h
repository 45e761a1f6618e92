// Failure: how the command-line package reports that a step of a run failed. A message, shown as
// it is, and an optional cause (an Error of the library packages or a failure of a lower step)
// that is kept for diagnostics but never shown.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kapstats_core/error.h"

namespace kapstats_cli {

struct Failure {
  explicit Failure(std::string message_text) : message(std::move(message_text)) {}
  Failure(std::string message_text, kapstats_core::Error error)
      : message(std::move(message_text)), cause_error(std::move(error)) {}
  Failure(std::string message_text, Failure failure)
      : message(std::move(message_text)),
        cause(std::make_shared<const Failure>(std::move(failure))) {}

  std::string message;
  std::optional<kapstats_core::Error> cause_error;
  std::shared_ptr<const Failure> cause;
};

}  // namespace kapstats_cli
