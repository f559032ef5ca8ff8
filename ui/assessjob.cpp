#include "ui/assessjob.h"

#include <cstdio>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

namespace umbra::ui {

using json = nlohmann::json;

namespace {

// "MM-DD" as a day of the year; nullopt when it is not of that form.
std::optional<assess::MonthDay> MonthDayOf(const json& j) {
  if (!j.is_string()) return std::nullopt;
  assess::MonthDay md;
  char end = 0;
  if (std::sscanf(j.get<std::string>().c_str(), "%d-%d%c", &md.month, &md.day, &end) != 2) return std::nullopt;
  if (md.month < 1 || md.month > 12 || md.day < 1 || md.day > 31) return std::nullopt;
  return md;
}

void FindRequired(const json& j, const std::string& path, std::vector<std::string>& out) {
  if (j.is_string() && j.get<std::string>() == "required") {
    out.push_back(path);
  } else if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) FindRequired(it.value(), path.empty() ? it.key() : path + "." + it.key(), out);
  }
}

std::string Text(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Status DescribeRule(const std::string& text, RuleChoice& out) {
  json j;
  try {
    j = json::parse(text, nullptr, true, /*ignore_comments=*/true);
  } catch (const std::exception& e) {
    return Status::Error(StatusCode::InvalidInput, std::string("not a rule file: ") + e.what());
  }
  if (!j.is_object() || Text(j, "id").empty()) {
    return Status::Error(StatusCode::InvalidInput, "not a rule file: it names no \"id\"");
  }
  RuleChoice r;
  r.id = Text(j, "id");
  r.title = Text(j, "title");
  r.source = Text(j, "source");
  if (const auto dates = j.find("dates"); dates != j.end() && dates->is_object()) {
    if (const auto pick = dates->find("pick"); pick != dates->end() && pick->is_object()) {
      r.pickFrom = MonthDayOf(pick->value("from", json()));
      r.pickTo = MonthDayOf(pick->value("to", json()));
    }
  }
  if (const auto measure = j.find("measure"); measure != j.end() && measure->is_object()) {
    r.needsWeather = Text(*measure, "kind") == "probable_sunlight";
  }
  FindRequired(j, "", r.requiredFields);
  out = std::move(r);
  return Status::OK();
}

std::vector<RuleChoice> BuiltInRuleChoices() {
  std::vector<RuleChoice> out;
  for (const std::string& id : assess::BuiltInRuleIds()) {
    RuleChoice r;
    if (DescribeRule(std::string(assess::BuiltInRuleText(id)), r).ok()) out.push_back(std::move(r));
  }
  return out;
}

Status LoadJobRules(const std::vector<RuleChoice>& ticked, const std::vector<assess::RuleSetting>& settings,
                    std::vector<assess::Rule>& rules) {
  std::vector<std::string> ids, files;
  for (const RuleChoice& r : ticked) (r.file.empty() ? ids : files).push_back(r.file.empty() ? r.id : r.file);
  return assess::LoadRules(ids, files, settings, rules);
}

Status RunAssessment(const AssessmentJob& job, const std::atomic<bool>& stop,
                     const std::function<void(int done, int total)>& progress, assess::AssessReport& report) {
  // what the library would refuse, refused before any face is judged
  for (const assess::Rule& r : job.rules) {
    std::vector<double> days;
    if (Status st = assess::RuleDays(r, job.options, days); !st.ok()) return st;
  }
  if (job.rules.empty()) return Status::Error(StatusCode::Refused, "no rule is ticked");
  const int total = static_cast<int>(job.scene.faces.size() * job.rules.size());
  assess::AssessReport out;
  out.rules = job.rules;
  SceneFile one = job.scene;
  int done = 0;
  for (const SceneFace& face : job.scene.faces) {
    one.faces = {face};
    assess::FaceReport merged;
    for (const assess::Rule& rule : job.rules) {
      if (stop.load(std::memory_order_relaxed)) return Status::Error(StatusCode::Cancelled, "stopped");
      assess::AssessReport piece;
      if (Status st = assess::Assess(one, {rule}, job.options, piece); !st.ok()) return st;
      if (merged.results.empty()) merged = piece.faces.at(0);
      else merged.results.push_back(piece.faces.at(0).results.at(0));
      if (progress) progress(++done, total);
    }
    out.faces.push_back(std::move(merged));
  }
  out.notes = assess::ReportNotes(out.rules, out.faces, job.options);
  report = std::move(out);
  return Status::OK();
}

}  // namespace umbra::ui
