// The assessment window's use of the assess library, in one place: what a
// rule file asks of the user (a day, required values, a weather file) and
// the assessment, run by the library's own Assess with its progress and stop
// hooks. No widgets here.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assess/assess.h"
#include "assess/epw.h"
#include "assess/rules.h"
#include "core/status.h"
#include "scene/scene.h"

namespace umbra::ui {

// A rule as the window lists it (a rule with "required" values cannot run
// until they are set).
struct RuleChoice {
  std::string id, title, source;
  std::string file;  // the rule file; empty for a built-in rule
  std::optional<assess::MonthDay> pickFrom, pickTo;  // a day the user picks within this span
  bool needsWeather = false;                          // probable sunlight from a weather file
  std::vector<std::string> requiredFields;            // dotted paths of the "required" values
  // What the window says of each required value, in the order of
  // requiredFields: its label in words with the unit, why the rule gives no
  // value (the rule's own note) and the values usually given ("" if none).
  struct RequiredWords {
    std::string label, note, typical;
  };
  std::vector<RequiredWords> requiredWords;
};

// A required value's label when its rule file words none: the field's name
// in words, its unit from the name's ending, and the rule's title
// ("min_altitude_deg" of "Some rule": "Min altitude for Some rule (degrees)").
std::string RequiredLabel(const std::string& field, const std::string& ruleTitle);

// The rule's description from its text, read by the rules library
// (ParseRuleDraft, "required" values listed); InvalidInput with the
// library's reason when the text is not a valid rule.
Status DescribeRule(const std::string& text, RuleChoice& out);
// The built-in rules, in their order.
std::vector<RuleChoice> BuiltInRuleChoices();

// An assessment as the window starts it: everything the worker reads, copied.
struct AssessmentJob {
  SceneFile scene;
  std::vector<assess::Rule> rules;
  assess::AssessOptions options;  // options.weather points into weather
  std::shared_ptr<const assess::WeatherFile> weather;
};

// Reads the rules of a job: the built-in ones named, then the rule files,
// each with the values set. The library's refusal when one cannot run.
Status LoadJobRules(const std::vector<RuleChoice>& ticked, const std::vector<assess::RuleSetting>& settings,
                    std::vector<assess::Rule>& rules);

// Judges every face of the job by each rule with assess::Assess, as the
// console program does (the job's options: its threads, and the maps of
// areas when options.sunMaps): progress(done, total) after each face, from
// the assessment's threads; a stop requested ends it with
// StatusCode::Cancelled. The report is filled only when every face was judged.
Status RunAssessment(const AssessmentJob& job, const std::atomic<bool>& stop,
                     const std::function<void(int done, int total)>& progress, assess::AssessReport& report);

}  // namespace umbra::ui
