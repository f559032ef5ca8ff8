// Result of an operation on outside data: ok, or a message for the user.
// Readers of outside data return a Status; they never exit or throw across
// the engine/host boundary.
#pragma once

#include <string>
#include <utility>

namespace umbra {

class Status {
 public:
  Status() = default;
  static Status OK() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}
  bool failed_ = false;
  std::string message_;
};

}  // namespace umbra
