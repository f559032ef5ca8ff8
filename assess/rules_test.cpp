/*
 * Checks how rules get into a run: the built-in ones and their numbers, rules written as JSON text
 * or files, settings applied on top, and drafts whose required values are still open. Most tests
 * load or parse a rule, then look either at the parsed fields or at the status code and message of
 * a refusal. Many refusals start from kUserRule or a built-in text with one piece swapped by
 * Replace, so a case differs from a valid rule in that piece alone. The message checks matter as
 * much as the codes, because a user finds the field to correct through them.
 */
#include "assess/rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace umbra::assess {
namespace {

// Swaps the first occurrence only. When from is not in the text, the expectation fails and the
// text comes back unchanged, so a case whose search string no longer matches the base rule is
// reported instead of quietly testing the unedited rule. It uses EXPECT and not ASSERT because
// googletest's ASSERT macros return without a value and so do not compile in a function that
// returns a string.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t pos = text.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
  return text;
}

TEST(RulesTest, EveryBuiltInRuleIsValidAndNamesItsSource) {
  // Without this check an empty list would skip the loop and the test would pass having looked at
  // nothing.
  ASSERT_FALSE(BuiltInRuleIds().empty());
  for (const std::string& id : BuiltInRuleIds()) {
    Rule r;
    Status st = ParseRule(BuiltInRuleText(id), r);
    if (st.code() == StatusCode::Refused) {
      // a value no source gives: required, and said so
      EXPECT_NE(st.message().find("is required"), std::string::npos) << id << ": " << st.message();
      continue;
    }
    ASSERT_TRUE(st.ok()) << id << ": " << st.message();
    // The id inside the JSON must equal the id the text is looked up by, as settings and reports
    // name a rule by it.
    EXPECT_EQ(r.id, id);
    EXPECT_FALSE(r.source.empty()) << id;
  }
}

// Pins the numbers of four built-in rules, so an edit to their JSON text shows up here. The
// setting for en17037 is needed for the load to succeed at all, since that rule leaves its minimum
// altitude required.
TEST(RulesTest, BuiltInRulesCarryTheirNumbers) {
  std::vector<Rule> rules;
  ASSERT_TRUE(LoadRules({"en17037", "din5034", "nl-strict", "bre209-garden"}, {},
                        {{"en17037", "min_altitude_deg", "11"}}, rules)
                  .ok());
  // The checks below reach into rules by position, in the order the ids were given, so a wrong
  // count has to stop the test first.
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0].dates.kind, DatesKind::Pick);
  EXPECT_EQ(rules[0].dates.from, (MonthDay{2, 1}));
  EXPECT_EQ(rules[0].dates.to, (MonthDay{3, 21}));
  ASSERT_EQ(rules[0].levels.size(), 3u);
  EXPECT_EQ(rules[0].levels[0].atLeast, 1.5);
  EXPECT_EQ(rules[0].levels[2].atLeast, 4);
  EXPECT_EQ(*rules[0].minAltitude_deg, 11);
  EXPECT_EQ(*rules[1].minAltitude_deg, 6);
  // One threshold for each listed date, in the order of the dates: 4 hours on the first, 1 hour on
  // the second.
  EXPECT_EQ(rules[1].atLeastPerDate, (std::vector<double>{4, 1}));
  EXPECT_EQ(rules[2].dates.kind, DatesKind::EveryDay);
  EXPECT_EQ(rules[2].dates.from, (MonthDay{1, 21}));
  EXPECT_EQ(rules[2].dates.to, (MonthDay{11, 22}));
  EXPECT_EQ(rules[2].levels[0].atLeast, 3);
  EXPECT_EQ(rules[3].minHours, 2);
  EXPECT_EQ(rules[3].levels[0].atLeast, 50);
  // Exact comparison of 0.8 works because the JSON reader and the C++ literal both round to the
  // same nearest double; nothing is computed in between.
  EXPECT_EQ(*rules[3].ratioAtLeast, 0.8);
}

// The refusal has to carry three things at once: the field left open, the reason it has no value,
// and the --set text that supplies one.
TEST(RulesTest, En17037WithoutAMinimumAltitudeIsRefused) {
  std::vector<Rule> rules;
  const Status st = LoadRules({"en17037"}, {}, {}, rules);
  EXPECT_EQ(st.code(), StatusCode::Refused);
  EXPECT_NE(st.message().find("min_altitude_deg is required"), std::string::npos) << st.message();
  EXPECT_NE(st.message().find("the standard's national values"), std::string::npos) << st.message();
  EXPECT_NE(st.message().find("--set en17037.min_altitude_deg="), std::string::npos) << st.message();
}

// A host lists a rule before its required values are set: the draft reads
// every other field and names the ones still "required"; a rule that is
// wrong elsewhere is refused as ParseRule refuses it.
TEST(RulesTest, ADraftNamesItsRequiredValues) {
  Rule r;
  std::vector<std::string> required;
  // ParseRule refuses this same text; the draft reading succeeds and hands back the open field's
  // path instead.
  ASSERT_TRUE(ParseRuleDraft(BuiltInRuleText("en17037"), r, required).ok());
  EXPECT_EQ(r.id, "en17037");
  EXPECT_EQ(r.dates.kind, DatesKind::Pick);
  EXPECT_EQ(r.dates.from, (MonthDay{2, 1}));
  EXPECT_EQ(required, std::vector<std::string>{"min_altitude_deg"});
  // its words for a window that asks for it
  ASSERT_EQ(r.requiredHelp.size(), 1u);
  EXPECT_EQ(r.requiredHelp[0].field, "min_altitude_deg");
  EXPECT_EQ(r.requiredHelp[0].label, "Minimum solar altitude for EN 17037 (degrees)");
  // rfind with position 0 can only match at the start, so this asks that the text begin with "11 "
  // and not merely contain it. The same idiom is used for message prefixes further down.
  EXPECT_EQ(r.requiredHelp[0].typical.rfind("11 ", 0), 0u) << r.requiredHelp[0].typical;
  // The same rule and list are used again on purpose: required still holds min_altitude_deg from
  // the first call, so an empty list afterwards shows that a call replaces the old content and
  // does not append to it.
  ASSERT_TRUE(ParseRuleDraft(BuiltInRuleText("din5034"), r, required).ok());
  EXPECT_TRUE(required.empty());
  // The edited text has two problems, the open altitude and an unknown face kind. Only the first
  // is forgiven in a draft, so the reading must fail on faces.
  const std::string broken = Replace(std::string(BuiltInRuleText("en17037")), "\"faces\": \"window\"", "\"faces\": \"door\"");
  const Status st = ParseRuleDraft(broken, r, required);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.message().rfind("faces: ", 0), 0u) << st.message();
}

TEST(RulesTest, SettingsChangeOneField) {
  std::vector<Rule> rules;
  ASSERT_TRUE(LoadRules({"nl-light"}, {}, {{"nl-light", "pass.at_least", "2.5"}, {"nl-light", "step_min", "2"}}, rules)
                  .ok());
  // A single pass.at_least is stored as one level, which is why the changed threshold is read from
  // levels[0].
  EXPECT_EQ(rules[0].levels[0].atLeast, 2.5);
  EXPECT_EQ(*rules[0].step_min, 2);
  struct Case {
    RuleSetting setting;
    const char* message;
  };
  // Each setting spoils one thing: a value out of range, a misspelt last or first part of the
  // path, a wrong type, a rule outside this run, the id itself. The value noon is not JSON, so it
  // arrives as text and is then refused as a time. Quoted values such as "\"roof\"" are JSON
  // strings.
  const Case cases[] = {
      {{"nl-light", "pass.at_least", "30"}, "pass.at_least: must be from 0 to 24"},
      {{"nl-light", "pass.at_leest", "3"}, "pass.at_leest: unknown field"},
      {{"nl-light", "pas.at_least", "3"}, "has no field pas"},
      {{"nl-light", "day.start", "noon"}, "day.start: must be"},
      {{"din5034", "step_min", "1"}, "rule din5034 is not in this run"},
      {{"nl-light", "id", "\"other\""}, "may not change the id"},
      {{"nl-light", "pass.at_least", "1e999"}, "pass.at_least: must be a number"},
      {{"nl-light", "point.plane", "\"roof\""}, "point.plane: must be \"facade\", \"glazing\" or \"inner\""},
      {{"nl-light", "point.above_sill_m", "-1"}, "point.above_sill_m: must be from 0"},
      {{"nl-light", "point.height", "\"top\""}, "point.height: must be"},
  };
  for (const Case& c : cases) {
    const Status st = LoadRules({"nl-light"}, {}, {c.setting}, rules);
    // A bad value that comes from a setting gives Refused, while the same kind of fault in a
    // rule's own text gives InvalidInput, as AnInvalidRuleNamesTheField checks.
    EXPECT_EQ(st.code(), StatusCode::Refused) << c.message;
    EXPECT_NE(st.message().find(c.message), std::string::npos) << c.message << ": got " << st.message();
  }
  RuleSetting s;
  EXPECT_TRUE(ParseRuleSetting("en17037.min_altitude_deg=11", s).ok());
  EXPECT_EQ(s.rule, "en17037");
  EXPECT_EQ(s.field, "min_altitude_deg");
  EXPECT_EQ(s.value, "11");
  // In turn: no field after the rule, an empty rule name, an empty field, and no equals sign.
  for (const char* bad : {"en17037=11", ".x=1", "en17037.=1", "en17037.x"}) {
    EXPECT_EQ(ParseRuleSetting(bad, s).code(), StatusCode::Refused) << bad;
  }
}

// The valid rule that the later tests edit. Their search strings are matched letter by letter, so
// changing the spacing or wording here breaks those cases. The comment inside the JSON is
// deliberate too: it shows that ParseRule accepts comments.
const char kUserRule[] = R"({
  // three hours at the equinox between nine and three
  "id": "town-plan",
  "title": "Town plan, policy 7",
  "source": "Town plan 2020, policy 7",
  "faces": "window",
  "dates": {"list": ["03-21"]},
  "day": {"start": "09:00", "stop": "15:00", "time": "standard"},
  "min_altitude_deg": 5,
  "measure": {"kind": "point_hours"},
  "pass": {"at_least": 3}
})";

TEST(RulesTest, ParsesAUserRule) {
  Rule r;
  const Status st = ParseRule(kUserRule, r);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(r.id, "town-plan");
  EXPECT_EQ(r.start.kind, BoundKind::Clock);
  // Clock bounds are minutes after midnight: 09:00 is 540 and 15:00 is 900.
  EXPECT_EQ(r.start.clock_min, 9 * 60);
  EXPECT_EQ(r.stop.clock_min, 15 * 60);
  EXPECT_TRUE(r.standardTime);
  EXPECT_EQ(r.applies, Applies::Window);
  Rule offset;
  ASSERT_TRUE(ParseRule(Replace(kUserRule, R"("start": "09:00")", R"("start": {"sun": "sunrise", "offset_min": 90})"),
                        offset)
                  .ok());
  EXPECT_EQ(offset.start.kind, BoundKind::Sunrise);
  EXPECT_EQ(offset.start.offset_min, 90);
}

// A day that holds no time on any date is refused naming day.start; one
// whose length depends on the date is the rule's own business.
TEST(RulesTest, ADayWindowMustStartBeforeItStops) {
  struct Case {
    const char* day;
    const char* message;  // empty: read
  };
  // Two bounds of the same kind can be compared without a date: sunrise + 60 against sunrise + 30
  // is empty on any day. Sunset - 600 to sunrise + 600 is accepted, because it holds time whenever
  // the day is shorter than 1200 minutes, or 20 hours.
  const Case cases[] = {
      {R"({"start": "09:00", "stop": "15:00"})", ""},
      {R"({"start": "15:00", "stop": "09:00"})",
       "day.start: (15:00) must be before day.stop (09:00): the rule's day would hold no time on any date"},
      {R"({"start": "12:00", "stop": "12:00"})", "day.start: (12:00) must be before day.stop (12:00)"},
      {R"({"start": "00:00", "stop": "24:00"})", ""},
      {R"({"start": {"sun": "sunrise", "offset_min": 60}, "stop": {"sun": "sunrise", "offset_min": 30}})",
       "day.start: (sunrise + 60 min) must be before day.stop (sunrise + 30 min)"},
      {R"({"start": {"sun": "sunset", "offset_min": -30}, "stop": "sunset"})", ""},
      {R"({"start": "sunset", "stop": "sunrise"})", "day.start: (sunset) must be before day.stop (sunrise)"},
      {R"({"start": {"sun": "sunset", "offset_min": -600}, "stop": {"sun": "sunrise", "offset_min": 600}})", ""},
      // the default start (sunrise) after a stop before it
      {R"({"stop": {"sun": "sunrise", "offset_min": -10}})", "day.start: (sunrise) must be before day.stop (sunrise - 10 min)"},
      // the sun against the clock depends on the date and latitude
      {R"({"start": "sunrise", "stop": "05:00"})", ""},
  };
  for (const Case& c : cases) {
    Rule r;
    const Status st =
        ParseRule(Replace(kUserRule, R"({"start": "09:00", "stop": "15:00", "time": "standard"})", c.day), r);
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(st.ok()) << c.day << ": " << st.message();
    } else {
      ASSERT_FALSE(st.ok()) << c.day;
      EXPECT_EQ(st.message().rfind(c.message, 0), 0u) << c.day << ": got " << st.message();
    }
  }
}

TEST(RulesTest, TheBuiltInRulesPlaceTheirPoints) {
  struct Case {
    const char* id;
    PointPlane plane;
    bool atSill;
    std::optional<double> aboveFloor_m, aboveSill_m;
  };
  const Case cases[] = {
      {"din5034", PointPlane::Facade, false, std::nullopt, std::nullopt},
      {"bre209-apsh", PointPlane::Facade, false, std::nullopt, std::nullopt},
      {"en17037", PointPlane::Inner, false, 1.2, 0.3},
      {"nl-light", PointPlane::Inner, true, std::nullopt, std::nullopt},
      {"nl-strict", PointPlane::Inner, true, std::nullopt, std::nullopt},
      {"nsw-adg", PointPlane::Glazing, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<Rule> rules;
    std::vector<RuleSetting> settings;
    // Only en17037 has a required value here; a setting for a rule that is not in the run would
    // itself be refused.
    if (std::string(c.id) == "en17037") settings.push_back({"en17037", "min_altitude_deg", "11"});
    const Status st = LoadRules({c.id}, {}, settings, rules);
    ASSERT_TRUE(st.ok()) << st.message();
    const RulePoint& p = rules.at(0).point;
    EXPECT_EQ(p.plane, c.plane) << c.id;
    EXPECT_EQ(p.atSill, c.atSill) << c.id;
    // These compare optionals, so a rule without a bound must hold no value at all; a stored 0
    // would not equal nullopt.
    EXPECT_EQ(p.heightAboveFloor_m, c.aboveFloor_m) << c.id;
    EXPECT_EQ(p.aboveSill_m, c.aboveSill_m) << c.id;
    EXPECT_EQ(p.source.empty(), c.plane == PointPlane::Glazing) << c.id;  // every position names its source
  }
}

TEST(RulesTest, AnInvalidRuleNamesTheField) {
  struct Case {
    const char* from;
    const char* to;
    const char* field;
  };
  // Each row swaps one piece of kUserRule and names the path the message must begin with. Some
  // pieces are valid alone and wrong only in company: min_hours does not belong to point_hours but
  // is needed by area_share, two thresholds per date do not fit one listed date, and levels of 3
  // then 2 do not rise.
  const Case cases[] = {
      {R"("03-21")", R"("03-32")", "dates.list[0]:"},
      {R"("03-21")", R"("3/21")", "dates.list[0]:"},
      {R"({"list": ["03-21"]})", R"({"every_day": {"from": "05-01", "to": "04-01"}})", "dates.every_day.to:"},
      {R"({"list": ["03-21"]})", R"({})", "dates:"},
      {R"("15:00")", R"("25:00")", "day.stop:"},
      {R"("standard")", R"("summer")", "day.time:"},
      {R"("min_altitude_deg": 5)", R"("min_altitude_deg": "5")", "min_altitude_deg:"},
      {R"("point_hours")", R"("sun_hours")", "measure.kind:"},
      {R"({"kind": "point_hours"})", R"({"kind": "point_hours", "min_hours": 2})", "measure.min_hours:"},
      {R"({"kind": "point_hours"})", R"({"kind": "area_share"})", "measure.min_hours: missing"},
      {R"({"kind": "point_hours"})", R"({"kind": "vsc"})", "dates: the measure vsc"},
      {R"({"at_least": 3})", R"({})", "pass:"},
      {R"({"at_least": 3})", R"({"at_least": -1})", "pass.at_least:"},
      {R"({"at_least": 3})", R"({"levels": [{"name": "a", "at_least": 3}, {"name": "b", "at_least": 2}]})",
       "pass.levels[1].at_least: levels must rise"},
      {R"({"at_least": 3})", R"({"at_least_per_date": [1, 2]})", "pass.at_least_per_date:"},
      {R"("faces": "window")", R"("faces": "door")", "faces:"},
      {R"("faces": "window")", R"("faces": "window", "point": {"plane": "facade"})", "point.source: missing"},
      {R"("source": "Town plan 2020, policy 7")", R"("source": "")", "source:"},
      {R"("title")", R"("titel")", "titel: unknown field"},
      {R"("id": "town-plan")", R"("id": "town.plan")", "id:"},
      {R"("faces": "window")", R"("faces": "window", "required_help": [])", "required_help: must be an object"},
      {R"("faces": "window")", R"("faces": "window", "required_help": {"pass.at_least": {"typical": "3"}})",
       "required_help.pass.at_least.label: missing"},
      {R"("faces": "window")", R"("faces": "window", "required_help": {"pass.at_least": {"label": ""}})",
       "required_help.pass.at_least.label: must not be empty"},
      {R"("faces": "window")", R"("faces": "window", "required_help": {"x": {"label": "X", "note": "n"}})",
       "required_help.x.note: unknown field"},
  };
  for (const Case& c : cases) {
    Rule r;
    r.id = "untouched";
    const Status st = ParseRule(Replace(kUserRule, c.from, c.to), r);
    ASSERT_EQ(st.code(), StatusCode::InvalidInput) << c.field;
    EXPECT_EQ(st.message().rfind(c.field, 0), 0u) << c.field << ": got " << st.message();
    // A failed parse must leave the caller's rule as it was, so the id set before the call has to
    // survive.
    EXPECT_EQ(r.id, "untouched") << c.field;
  }
  Rule r;
  EXPECT_EQ(ParseRule("{", r).code(), StatusCode::InvalidInput);
  // a number beyond a double is not valid JSON either, never an exception
  EXPECT_EQ(ParseRule("8e88888e", r).code(), StatusCode::InvalidInput);
  EXPECT_EQ(ParseRule(Replace(kUserRule, "\"at_least\": 3", "\"at_least\": 1e999"), r).code(), StatusCode::InvalidInput);
}

TEST(RulesTest, RuleFilesJoinTheRun) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "rules_test";
  std::filesystem::create_directories(dir);
  const std::string good = (dir / "town.json").string(), bad = (dir / "bad.json").string();
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // file is complete before LoadRules opens it.
  std::ofstream(good) << kUserRule;
  std::ofstream(bad) << Replace(kUserRule, R"("point_hours")", R"("sun_hours")");
  std::vector<Rule> rules;
  // A setting reaches a rule from a file by the id written inside it, not by the file's name.
  // Built-in rules come first, which puts the town plan at index 1.
  Status st = LoadRules({"nl-light"}, {good}, {{"town-plan", "pass.at_least", "4"}}, rules);
  ASSERT_TRUE(st.ok()) << st.message();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[1].id, "town-plan");
  EXPECT_EQ(rules[1].levels[0].atLeast, 4);
  st = LoadRules({}, {bad}, {}, rules);
  EXPECT_EQ(st.code(), StatusCode::InvalidInput);
  // For a rule file the path stands before the field, so that a run with several files shows which
  // one is at fault.
  EXPECT_NE(st.message().find(bad + ": measure.kind:"), std::string::npos) << st.message();
  // The same file twice means the same id twice, which is Refused like an unknown id; a file that
  // cannot be read is InvalidInput.
  EXPECT_EQ(LoadRules({}, {good, good}, {}, rules).code(), StatusCode::Refused);  // an id twice
  EXPECT_EQ(LoadRules({"no-such-rule"}, {}, {}, rules).code(), StatusCode::Refused);
  EXPECT_EQ(LoadRules({}, {(dir / "missing.json").string()}, {}, rules).code(), StatusCode::InvalidInput);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace umbra::assess
