#include <atomic>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "assess/assess.h"
#include "assess/epw.h"
#include "assess/report.h"
#include "assess/report_pdf.h"
#include "assess/rules.h"
#include "cli/cliutil.h"
#include "cli/cmd_common.h"
#include "cli/commands.h"
#include "cli/stop_signal.h"
#include "core/datetime.h"
#include "core/fileutil.h"
#include "engine/lookahead.h"
#include "engine/worker.h"
#include "output/target.h"
#include "scene/scene.h"

namespace umbra {

namespace {

void PrintText(const assess::AssessReport& report) {
  for (const assess::FaceReport& f : report.faces) {
    std::cout << ConsoleText(f.id) << (f.label != f.id ? " (" + ConsoleText(f.label) + ")" : "") << "\n";
    for (const assess::FaceRuleResult& r : f.results) {
      std::cout << "  " << r.rule << ": " << assess::VerdictText(r.verdict) << " - " << ConsoleText(r.reason) << "\n";
    }
  }
  for (const std::string& n : report.notes) std::cout << "note: " << ConsoleText(n) << "\n";
}

// A stop signal ended the assessment before its last face: nothing was
// written; 128 + the signal's number.
int Stopped() {
  std::cerr << "umbrascope: the assessment was stopped: no report was written\n" << kStoppedByUser << "\n";
  return StoppedStatus();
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
  if (Status st = CheckYearOption("--year", options.year); !st.ok()) return Error(st.message());
  if (!o.date.empty()) {
    double day = 0;
    if (Status st = ParseDateOption("--date", o.date, day); !st.ok()) return Error(st.message());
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
    options.sunMaps = true;
  }

  // two outputs that are one file (a link from one to the other) would
  // leave only the second: refused before anything is read or written
  std::vector<std::pair<std::string, std::string>> outputs;
  if (!o.output.empty()) outputs.emplace_back("-o", o.output);
  if (!o.pdf.empty()) outputs.emplace_back("--pdf", o.pdf);
  if (Status st = CheckDistinctOutputs(outputs); !st.ok()) return Error(st.message());

  // one assessment at a time per report file, for the whole of its run (the
  // files it reads are checked once the scene has named its models)
  OutputLock locks[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& out = i == 0 ? o.output : o.pdf;
    if (out.empty()) continue;
    if (Status st = CheckOutputTarget(out, {}); !st.ok()) return Error(st.message());
    if (Status st = locks[i].Acquire(out); !st.ok()) return Error(st.message());
  }

  // a stop signal from here on ends the assessment after the faces being
  // studied: nothing is written then
  std::atomic<bool> stop{false};
  StopFlagScope stopFlagScope(stop);
  InstallStopHandlers();
  std::signal(SIGPIPE, SIG_IGN);
  options.cancel = &stop;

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
  if (StopSignalled()) return Stopped();

  // said before the work as well as in the report, for whoever watches the run
  if (const std::string far = assess::WeatherNote(rules, assess::SiteOfScene(scene), options); !far.empty()) {
    std::cerr << "umbrascope: " << ConsoleText(far) << "\n";
  }
  assess::AssessReport report;
  if (Status st = assess::Assess(scene, rules, options, report); !st.ok()) {
    if (st.code() == StatusCode::Cancelled && StopSignalled()) return Stopped();
    return ExitFor(st);
  }
  // Every face was judged: a signal from now on stops nothing, the reports
  // are completed and put in place (as a run's last save). A report that
  // cannot be written is said after the report is printed; the exit status
  // is then 1.
  Status pdfWritten, workbookWritten;
  if (!o.pdf.empty()) {
    const std::string name = std::filesystem::path(o.scene).filename().string();
    pdfWritten = assess::WriteReportPdf(report, scene, options, name, o.pdf);
  }
  if (!o.output.empty()) workbookWritten = assess::WriteReportWorkbook(report, o.output, ProgramDir());
  if (o.json) {
    std::cout << assess::ReportJsonText(report) << "\n";
  } else {
    PrintText(report);
    if (!o.output.empty() && workbookWritten.ok()) std::cout << "Report written to " << ConsoleText(o.output) << "\n";
    if (!o.pdf.empty() && pdfWritten.ok()) std::cout << "PDF report written to " << ConsoleText(o.pdf) << "\n";
  }
  int rc = kExitOk;
  for (const Status* st : {&pdfWritten, &workbookWritten}) {
    if (!st->ok()) rc = Error(st->message());
  }
  return rc;
}

}  // namespace umbra
