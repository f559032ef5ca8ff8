/*
 * Turns rule texts into what the assessment window lists and asks for, and runs the assessment
 * itself, without touching a widget. DescribeRule parses one text into a RuleChoice and
 * BuiltInRuleChoices does so for each built-in id. The choices the user ticks come back through
 * LoadJobRules, which loads them as full rules with the typed values, and RunAssessment then
 * judges the job's scene by those rules on the caller's thread.
 */
#include "ui/assessjob.h"

#include <cstddef>
#include <utility>

namespace umbra::ui {

std::string RequiredLabel(const std::string& field, const std::string& ruleTitle) {
  // the last part of a dotted path names the value
  std::string name = field.substr(field.find_last_of('.') == std::string::npos ? 0 : field.find_last_of('.') + 1);
  // "_w_m2" has to stand before "_m2": the first match wins, and "_m2" would leave a stray "_w" in
  // the name.
  static const std::pair<const char*, const char*> kUnits[] = {
      {"_w_m2", "W/m²"}, {"_m2", "m²"}, {"_deg", "degrees"}, {"_min", "minutes"}, {"_h", "hours"}, {"_m", "m"}};
  std::string unit;
  for (const auto& [suffix, words] : kUnits) {
    const std::string s(suffix);
    // Strictly longer, so a name that is nothing but a suffix keeps its text. "a.sill_height_m"
    // arrives here as "sill_height_m", matches "_m" and becomes "sill_height" with unit "m".
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
      name.resize(name.size() - s.size());
      unit = words;
      break;
    }
  }
  for (char& ch : name)
    if (ch == '_') ch = ' ';
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name + " for " + ruleTitle + (unit.empty() ? "" : " (" + unit + ")");
}

// Fills a local choice and moves it to out at the end, so out is untouched when the text is
// refused.
Status DescribeRule(const std::string& text, RuleChoice& out) {
  // the library reads the rule; its "required" values are what the window asks for
  assess::Rule rule;
  RuleChoice r;
  if (Status st = assess::ParseRuleDraft(text, rule, r.requiredFields); !st.ok()) {
    return Status::Error(StatusCode::InvalidInput, "not a valid rule file: " + st.message());
  }
  r.id = rule.id;
  r.title = rule.title;
  r.source = rule.source;
  // A probable sunlight rule gets no day to pick, even when its dates are of the Pick kind.
  if (rule.measure != assess::Measure::ProbableSunlight && rule.dates.kind == assess::DatesKind::Pick) {
    r.pickFrom = rule.dates.from;
    r.pickTo = rule.dates.to;
  }
  r.needsWeather = rule.measure == assess::Measure::ProbableSunlight;
  // Adds one entry per required field, keeping requiredWords parallel to requiredFields. The
  // generated label stands unless the rule has help for that field.
  for (const std::string& field : r.requiredFields) {
    RuleChoice::RequiredWords words{RequiredLabel(field, rule.title), rule.requiredWhy, ""};
    for (const assess::Rule::RequiredHelp& h : rule.requiredHelp) {
      if (h.field != field) continue;
      words.label = h.label;
      words.typical = h.typical;
    }
    r.requiredWords.push_back(std::move(words));
  }
  out = std::move(r);
  return Status::OK();
}

std::vector<RuleChoice> BuiltInRuleChoices() {
  std::vector<RuleChoice> out;
  for (const std::string& id : assess::BuiltInRuleIds()) {
    RuleChoice r;
    // A built-in text that does not parse is left out of the list without a message.
    if (DescribeRule(std::string(assess::BuiltInRuleText(id)), r).ok()) out.push_back(std::move(r));
  }
  return out;
}

Status LoadJobRules(const std::vector<RuleChoice>& ticked, const std::vector<assess::RuleSetting>& settings,
                    std::vector<assess::Rule>& rules) {
  std::vector<std::string> ids, files;
  // An empty file marks a built-in rule. Built-in rules load ahead of files whatever the ticked
  // order, so the loaded rules need not line up with ticked.
  for (const RuleChoice& r : ticked) (r.file.empty() ? ids : files).push_back(r.file.empty() ? r.id : r.file);
  return assess::LoadRules(ids, files, settings, rules);
}

Status RunAssessment(const AssessmentJob& job, const std::atomic<bool>& stop,
                     const std::function<void(int done, int total)>& progress, assess::AssessReport& report) {
  if (job.rules.empty()) return Status::Error(StatusCode::Refused, "no rule is ticked");
  // The job is const, so the hooks go into a copy of its options. They refer to stop and progress,
  // which must both outlive this call.
  assess::AssessOptions options = job.options;
  options.cancel = &stop;
  if (progress) {
    options.progress = [&progress](std::size_t done, std::size_t total) {
      progress(static_cast<int>(done), static_cast<int>(total));
    };
  }
  return assess::Assess(job.scene, job.rules, options, report);
}

}  // namespace umbra::ui
