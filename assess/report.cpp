#include "assess/report.h"

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "assess/report_json.h"
#include "assess/vsc.h"
#include "xlsx/workbook.h"

namespace umbra::assess {
namespace {

using json = nlohmann::json;

json Value(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

// Stops at the first failed cell write.
class Sheet {
 public:
  Sheet(xlsx::Workbook& wb, int index) : wb_(wb), index_(index) {}
  void Text(int row, int col, const std::string& text) {
    if (st_.ok()) st_ = wb_.SetText(index_, row, col, text);
  }
  void Number(int row, int col, const std::optional<double>& v, const char* format) {
    if (!v || !st_.ok()) return;
    st_ = wb_.SetNumber(index_, row, col, *v);
    if (st_.ok()) st_ = wb_.SetNumberFormat(index_, row, col, format);
  }
  void Width(int col, double width) {
    if (st_.ok()) st_ = wb_.SetColumnWidth(index_, col, width);
  }
  const Status& status() const { return st_; }

 private:
  xlsx::Workbook& wb_;
  int index_;
  Status st_;
};

bool InHours(const Rule& r) {
  return r.measure == Measure::PointHours || r.measure == Measure::LitAreaHours || r.measure == Measure::LongestSpell ||
         r.measure == Measure::NewShadow;
}

const char* ValueFormat(const Rule& r) { return InHours(r) || IsSkyMeasure(r.measure) ? "0.00" : "0.0"; }

std::string Unit(const Rule& r) { return InHours(r) ? "h" : "%"; }

void ResultCells(Sheet& s, int row, int col, const Rule& rule, const FaceRuleResult& r) {
  s.Number(row, col, r.before, ValueFormat(rule));
  s.Number(row, col + 1, r.after, ValueFormat(rule));
  s.Number(row, col + 2, r.ratio, "0.000");
  s.Text(row, col + 3, std::string(VerdictText(r.verdict)));
  s.Text(row, col + 4, r.reason);
  if (r.referencePoint) {
    s.Text(row, col + 5, r.referencePlane);
    s.Number(row, col + 6, r.referencePoint->x, "0.000");
    s.Number(row, col + 7, r.referencePoint->y, "0.000");
    s.Number(row, col + 8, r.referencePoint->z, "0.000");
  }
}

}  // namespace

Status WriteReportWorkbook(const AssessReport& report, const std::string& path, const std::string& dataDir) {
  auto failed = [&](const Status& st) {
    return Status::Error(StatusCode::OutputFailed, "the report " + path + " could not be written: " + st.message());
  };
  std::unique_ptr<xlsx::Workbook> wb;
  const std::string base = dataDir + (dataDir.empty() || dataDir.back() == '/' ? "" : "/") + "DefaultShadStat1.xlsx";
  if (Status st = xlsx::Workbook::Open(base, wb); !st.ok()) return failed(st);
  // the default workbook's one sheet becomes the summary
  if (Status st = wb->ClearSheet(0); !st.ok()) return failed(st);
  if (Status st = wb->RenameSheet(0, kSummarySheet); !st.ok()) return failed(st);

  Sheet sum(*wb, 0);
  const char* const heads[] = {"Face", "Label", "Dwelling", "Rule", "Unit", "Before", "With proposal", "Ratio",
                               "Verdict", "Reason", "Point's plane", "Point x", "Point y", "Point z"};
  for (int c = 0; c < 14; ++c) sum.Text(1, c + 1, heads[c]);
  int row = 2;
  for (const FaceReport& f : report.faces) {
    for (size_t i = 0; i < f.results.size(); ++i) {
      const Rule& rule = report.rules[i];
      sum.Text(row, 1, f.id);
      sum.Text(row, 2, f.label);
      sum.Text(row, 3, f.group);
      sum.Text(row, 4, rule.id);
      sum.Text(row, 5, Unit(rule));
      ResultCells(sum, row, 6, rule, f.results[i]);
      ++row;
    }
  }
  ++row;
  for (const std::string& n : report.notes) sum.Text(row++, 1, n);
  const double widths[] = {10, 24, 14, 14, 6, 10, 14, 8, 16, 90, 12, 10, 10, 10};
  for (int c = 0; c < 14; ++c) sum.Width(c + 1, widths[c]);
  if (!sum.status().ok()) return failed(sum.status());

  for (size_t i = 0; i < report.rules.size(); ++i) {
    const Rule& rule = report.rules[i];
    int index = 0;
    // rule ids are words; a sheet name holds at most 31 characters
    if (Status st = wb->AddSheet(rule.id.substr(0, 31), index); !st.ok()) return failed(st);
    Sheet s(*wb, index);
    s.Text(1, 1, rule.title);
    s.Text(2, 1, "Source: " + rule.source);
    int r = 3;
    for (const std::string& n : rule.notes) s.Text(r++, 1, n);
    // the sky's measures say what they measure and how, as the PDF does
    if (rule.measure == Measure::Vsc) s.Text(r++, 1, "Measure: " + std::string(kVscMethod) + ".");
    if (rule.measure == Measure::SkyView) s.Text(r++, 1, "Measure: " + std::string(kSkyViewMethod) + ".");
    ++r;
    const char* const ruleHeads[] = {"Face", "Label", "Dwelling", "Before", "With proposal", "Ratio", "Verdict",
                                     "Reason", "Point's plane", "Point x", "Point y", "Point z"};
    for (int c = 0; c < 12; ++c) s.Text(r, c + 1, std::string(ruleHeads[c]) + (c == 3 || c == 4 ? " (" + Unit(rule) + ")" : ""));
    ++r;
    for (const FaceReport& f : report.faces) {
      s.Text(r, 1, f.id);
      s.Text(r, 2, f.label);
      s.Text(r, 3, f.group);
      ResultCells(s, r, 4, rule, f.results[i]);
      ++r;
    }
    const double ruleWidths[] = {10, 24, 14, 12, 16, 8, 16, 90, 12, 10, 10, 10};
    for (int c = 0; c < 12; ++c) s.Width(c + 1, ruleWidths[c]);
    if (!s.status().ok()) return failed(s.status());
  }
  if (Status st = wb->SaveAs(path); !st.ok()) return failed(st);
  return Status::OK();
}

nlohmann::json ResultJson(const FaceRuleResult& r) {
  return {{"rule", r.rule},
          {"before", Value(r.before)},
          {"after", Value(r.after)},
          {"ratio", Value(r.ratio)},
          {"verdict", std::string(VerdictText(r.verdict))},
          {"reason", r.reason},
          {"point", r.referencePoint ? json{{"x", r.referencePoint->x},
                                            {"y", r.referencePoint->y},
                                            {"z", r.referencePoint->z},
                                            {"plane", r.referencePlane},
                                            {"note", r.pointNote}}
                                     : json(nullptr)}};
}

std::string ReportJsonText(const AssessReport& report) {
  json j;
  j["rules"] = json::array();
  for (const Rule& r : report.rules) {
    // the values' unit: hours, or per cent (shares, the sky component, the sky view factor)
    j["rules"].push_back({{"id", r.id}, {"title", r.title}, {"source", r.source}, {"notes", r.notes}, {"unit", Unit(r)}});
  }
  j["faces"] = json::array();
  for (const FaceReport& f : report.faces) {
    json results = json::array();
    for (const FaceRuleResult& r : f.results) results.push_back(ResultJson(r));
    j["faces"].push_back({{"id", f.id}, {"label", f.label}, {"group", f.group}, {"results", std::move(results)}});
  }
  j["notes"] = report.notes;
  return j.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace umbra::assess
