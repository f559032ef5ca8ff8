// Stand-ins for a run's host and writer, shared by the engine's tests.
#pragma once

#include <string>
#include <vector>

#include "core/model.h"
#include "engine/host.h"
#include "output/writer.h"

namespace umbra::testing {

// A host that shows nothing: for tests that look at rows, not messages.
class QuietHost : public RunHost {
 public:
  void StatusLine(const std::string&) override {}
  void ShowMessage(MessageKind, const std::string&) override {}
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

// A block standing on z = 0 over [x0, x1] x [y0, y1], h high: its four
// walls and its roof (no floor: it casts nothing).
inline void AddBlock(PolygonList& g, double x0, double x1, double y0, double y1, double h) {
  auto P = [](double x, double y, double z) { return point{x, y, z}; };
  g.push_back({P(x0, y0, 0), P(x1, y0, 0), P(x1, y0, h), P(x0, y0, h)});
  g.push_back({P(x1, y0, 0), P(x1, y1, 0), P(x1, y1, h), P(x1, y0, h)});
  g.push_back({P(x1, y1, 0), P(x0, y1, 0), P(x0, y1, h), P(x1, y1, h)});
  g.push_back({P(x0, y1, 0), P(x0, y0, 0), P(x0, y0, h), P(x0, y1, h)});
  g.push_back({P(x0, y0, h), P(x1, y0, h), P(x1, y1, h), P(x0, y1, h)});
}

}  // namespace umbra::testing
