// Result of an operation: ok, or a code saying what kind of failure it was
// and a message for the user. Hosts decide what to do from the code, never
// from the message's text.
//
// Readers of outside data return a Status; they never exit or throw across
// the engine/host boundary.
#pragma once

#include <string>
#include <utility>

namespace umbra {

enum class StatusCode {
  Ok,
  InvalidInput,  // data from outside (files, options, the exchange folder) is not usable
  Refused,       // the request cannot be carried out as asked (dates, grid, output target)
  Cancelled,     // the user declined (the existing-file question)
  OutputFailed,  // the results could not be opened or written
  Internal,      // an unexpected error: a fault of the program, not of the input
};

class Status {
 public:
  Status() = default;
  static Status OK() { return Status(); }
  // A failure of outside data or an operation on it (InvalidInput unless said).
  static Status Error(std::string message) { return Status(StatusCode::InvalidInput, std::move(message)); }
  static Status Error(StatusCode code, std::string message) {
    return Status(code == StatusCode::Ok ? StatusCode::Internal : code, std::move(message));
  }

  bool ok() const { return code_ == StatusCode::Ok; }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}
  StatusCode code_ = StatusCode::Ok;
  std::string message_;
};

}  // namespace umbra
