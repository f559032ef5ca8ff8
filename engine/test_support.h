// Stand-ins for a run's host and writer, shared by the engine's tests.
#pragma once

#include <string>
#include <vector>

#include "engine/host.h"
#include "output/writer.h"

namespace umbra::testing {

// A host that shows nothing: for tests that look at rows, not messages.
class QuietHost : public RunHost {
 public:
  void StatusLine(const std::string&) override {}
  void ShowMessage(MessageKind, const std::string&) override {}
  void SetButtonsIdle() override {}
};

// A writer that keeps every row it is given, in order, and never fails.
class RowsWriter : public ResultWriter {
 public:
  explicit RowsWriter(std::vector<ResultRow>& rows) : rows_(rows) {}
  Status WriteRow(const ResultRow& row) override {
    rows_.push_back(row);
    return Status::OK();
  }
  Status WriteDateSeparator() override { return Status::OK(); }
  Status Finish() override { return Status::OK(); }
  void Abandon() override {}

 private:
  std::vector<ResultRow>& rows_;
};

}  // namespace umbra::testing
