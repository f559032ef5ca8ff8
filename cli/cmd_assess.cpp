#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "assess/assess.h"
#include "assess/epw.h"
#include "assess/report.h"
#include "assess/report_pdf.h"
#include "assess/rules.h"
#include "cli/cliutil.h"
#include "cli/cmd_common.h"
#include "cli/commands.h"
#include "core/datetime.h"
#include "core/fileutil.h"
#include "engine/lookahead.h"
#include "output/target.h"
#include "scene/scene.h"

namespace umbra {

using json = nlohmann::json;

namespace {

json Value(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

json ReportJson(const assess::AssessReport& report) {
  json j;
  j["rules"] = json::array();
  for (const assess::Rule& r : report.rules) {
    j["rules"].push_back({{"id", r.id}, {"title", r.title}, {"source", r.source}, {"notes", r.notes}});
  }
  j["faces"] = json::array();
  for (const assess::FaceReport& f : report.faces) {
    json results = json::array();
    for (const assess::FaceRuleResult& r : f.results) {
      results.push_back({{"rule", r.rule},
                         {"before", Value(r.before)},
                         {"after", Value(r.after)},
                         {"ratio", Value(r.ratio)},
                         {"verdict", std::string(assess::VerdictText(r.verdict))},
                         {"reason", r.reason},
                         {"point", r.referencePoint ? json{{"x", r.referencePoint->x},
                                                           {"y", r.referencePoint->y},
                                                           {"z", r.referencePoint->z},
                                                           {"plane", r.referencePlane},
                                                           {"note", r.pointNote}}
                                                    : json(nullptr)}});
    }
    j["faces"].push_back({{"id", f.id}, {"label", f.label}, {"group", f.group}, {"results", std::move(results)}});
  }
  j["notes"] = report.notes;
  return j;
}

void PrintText(const assess::AssessReport& report) {
  for (const assess::FaceReport& f : report.faces) {
    std::cout << f.id << (f.label != f.id ? " (" + f.label + ")" : "") << "\n";
    for (const assess::FaceRuleResult& r : f.results) {
      std::cout << "  " << r.rule << ": " << assess::VerdictText(r.verdict) << " - " << ConsoleText(r.reason) << "\n";
    }
  }
  for (const std::string& n : report.notes) std::cout << "note: " << n << "\n";
}

int ExitFor(const Status& st) {
  std::cerr << "umbrascope: " << ConsoleText(st.message()) << "\n";
  return st.code() == StatusCode::InvalidInput ? kExitInvalidData : kExitRefused;
}

}  // namespace

int CmdAssess(const AssessCmdOptions& o) {
  // the options first, so that a refusal costs no reading
  std::vector<std::string> ids;
  for (size_t start = 0; start <= o.rules.size() && !o.rules.empty();) {
    const size_t comma = o.rules.find(',', start);
    const std::string id = o.rules.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (id.empty()) return Error("--rules: an empty rule id in \"" + o.rules + "\"");
    ids.push_back(id);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (ids.empty() && o.ruleFiles.empty()) {
    std::string known;
    for (const std::string& k : assess::BuiltInRuleIds()) known += (known.empty() ? "" : ",") + k;
    return Error("give the rules with --rules ID[,ID...] (" + known + ") or --rule-file FILE");
  }
  std::vector<assess::RuleSetting> settings;
  for (const std::string& s : o.settings) {
    assess::RuleSetting one;
    if (Status st = assess::ParseRuleSetting(s, one); !st.ok()) return ExitFor(st);
    settings.push_back(std::move(one));
  }
  assess::AssessOptions options;
  options.year = o.year ? *o.year : YearOf(Today());
  options.speedSetting = o.speed;
  options.threads = RunThreadsSelected();  // UMBRASCOPE_THREADS=1 keeps it on one thread, as a run
  if (options.year < 1 || options.year > 9999) return Error("--year must be from 1 to 9999");
  if (!o.date.empty()) {
    double day = 0;
    if (!ParseIsoDate(o.date, day)) return Error("--date must be a date YYYY-MM-DD, not \"" + o.date + "\"");
    options.date = day;
  }
  if (o.output.empty() && o.pdf.empty() && !o.json) {
    return Error("give the report's workbook with -o REPORT.xlsx, its PDF with --pdf REPORT.pdf, or --json");
  }
  if (!o.output.empty()) {
    const std::string ext = std::filesystem::path(o.output).extension().string();
    if (ext != ".xlsx" && ext != ".XLSX") return Error("-o: the report is a workbook: give a file ending in .xlsx");
  }
  if (!o.pdf.empty()) {
    const std::string ext = std::filesystem::path(o.pdf).extension().string();
    if (ext != ".pdf" && ext != ".PDF") return Error("--pdf: give a file ending in .pdf");
    if (!o.output.empty() && std::filesystem::path(o.pdf) == std::filesystem::path(o.output)) {
      return Error("--pdf and -o name the same file");
    }
    options.sunMaps = true;
  }

  std::vector<assess::Rule> rules;
  if (Status st = assess::LoadRules(ids, o.ruleFiles, settings, rules); !st.ok()) return ExitFor(st);
  SceneFile scene;
  if (Status st = ReadSceneFile(o.scene, scene); !st.ok()) return ExitFor(st);
  if (scene.faces.empty()) {
    return Error(o.scene + ": the scene lists no \"faces\": an assessment judges the faces a scene lists");
  }
  assess::WeatherFile weather;
  if (!o.weather.empty()) {
    if (Status st = assess::ReadEpw(o.weather, weather); !st.ok()) return ExitFor(st);
    options.weather = &weather;
  }
  // the reports never replace what they read
  std::vector<std::string> inputs = scene.models;
  inputs.push_back(o.scene);
  for (const std::string& f : o.ruleFiles) inputs.push_back(f);
  if (!o.weather.empty()) inputs.push_back(o.weather);
  for (const std::string* out : {&o.output, &o.pdf}) {
    if (out->empty()) continue;
    if (Status st = CheckOutputTarget(*out, inputs); !st.ok()) return Error(st.message());
  }

  assess::AssessReport report;
  if (Status st = assess::Assess(scene, rules, options, report); !st.ok()) return ExitFor(st);
  if (!o.pdf.empty()) {
    const std::string name = std::filesystem::path(o.scene).filename().string();
    if (Status st = assess::WriteReportPdf(report, scene, options, name, o.pdf); !st.ok()) return Error(st.message());
  }
  if (!o.output.empty()) {
    if (Status st = assess::WriteReportWorkbook(report, o.output, ProgramDir()); !st.ok()) return Error(st.message());
  }
  if (o.json) {
    std::cout << Dump(ReportJson(report)) << "\n";
  } else {
    PrintText(report);
    if (!o.output.empty()) std::cout << "Report written to " << o.output << "\n";
    if (!o.pdf.empty()) std::cout << "PDF report written to " << o.pdf << "\n";
  }
  return kExitOk;
}

}  // namespace umbra
