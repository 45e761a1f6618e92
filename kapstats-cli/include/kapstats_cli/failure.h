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

  // The message for people at a shell (the formats of --format), when it says more than the
  // document's: what was wrong and how to write it.
  Failure& for_people(std::string text) {
    people_message = std::move(text);
    return *this;
  }
  // The message as the formats for people show it.
  const std::string& people_text() const { return people_message ? *people_message : message; }

  std::string message;
  std::optional<kapstats_core::Error> cause_error;
  std::shared_ptr<const Failure> cause;
  std::optional<std::string> people_message;
};

}  // namespace kapstats_cli
