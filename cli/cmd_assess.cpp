#include <atomic>
#include <csignal>
#include <cstdlib>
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
#include "assess/shard.h"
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

// The report's files by their endings: -o is a workbook, --pdf a PDF (either
// case); an empty name is not asked for.
Status CheckReportEndings(const std::string& output, const std::string& pdf) {
  if (!output.empty()) {
    const std::string ext = std::filesystem::path(output).extension().string();
    if (ext != ".xlsx" && ext != ".XLSX") return Status::Error("-o: the report is a workbook: give a file ending in .xlsx");
  }
  if (!pdf.empty()) {
    const std::string ext = std::filesystem::path(pdf).extension().string();
    if (ext != ".pdf" && ext != ".PDF") return Status::Error("--pdf: give a file ending in .pdf");
  }
  return Status::OK();
}

// A stop signal ended the assessment before its last face: nothing was
// written; 128 + the signal's number.
int Stopped() {
  std::cerr << "umbrascope: the assessment was stopped: no report was written\n" << kStoppedByUser << "\n";
  return StoppedStatus();
}

// The end of an assessment, whole or merged from shards: the workbook written
// (when asked) and the report printed, as JSON or as text. A report that
// cannot be written is said after the report is printed; the exit status is
// then 1.
int DeliverReport(const assess::AssessReport& report, const std::string& output, const std::string& pdf,
                  const Status& pdfWritten, bool json) {
  Status workbookWritten;
  if (!output.empty()) workbookWritten = assess::WriteReportWorkbook(report, output, ProgramDir());
  if (json) {
    std::cout << assess::ReportJsonText(report) << "\n";
  } else {
    PrintText(report);
    if (!output.empty() && workbookWritten.ok()) std::cout << "Report written to " << ConsoleText(output) << "\n";
    if (!pdf.empty() && pdfWritten.ok()) std::cout << "PDF report written to " << ConsoleText(pdf) << "\n";
  }
  int rc = kExitOk;
  if (!pdfWritten.ok()) rc = Error(pdfWritten.message());
  if (!workbookWritten.ok()) rc = Error(workbookWritten.message());
  return rc;
}

// Judges shard k of n of the scene's faces and writes the shard file.
int RunShard(const AssessCmdOptions& o, SceneFile scene, const std::vector<assess::Rule>& rules,
             const std::vector<std::string>& rulesAsRun, const assess::AssessOptions& options, int k, int n) {
  assess::ShardRun run;
  run.version = std::string(assess::ProgramVersion());
  run.sceneName = std::filesystem::path(o.scene).filename().string();
  std::vector<std::string> sceneFiles{o.scene};
  for (const std::string& m : scene.models) sceneFiles.push_back(m);
  if (Status st = assess::FingerprintOfFiles(sceneFiles, run.sceneFingerprint); !st.ok()) return ExitFor(st);
  run.ruleTexts = rulesAsRun;
  run.year = options.year;
  run.date = options.date;
  run.speed = options.speedSetting;
  if (!o.weather.empty()) {
    if (Status st = assess::FingerprintOfFiles({o.weather}, run.weatherFingerprint); !st.ok()) return ExitFor(st);
  }
  // an area's sun-hours maps travel with the shard, for the merge's PDF
  assess::AssessOptions withMaps = options;
  withMaps.sunMaps = true;
  assess::ShardFile shard;
  if (Status st = assess::AssessShard(std::move(scene), rules, withMaps, run, k, n, shard); !st.ok()) {
    if (st.code() == StatusCode::Cancelled && StopSignalled()) return Stopped();
    return ExitFor(st);
  }
  if (Status st = assess::WriteShard(shard, o.shardOut); !st.ok()) return Error(st.message());
  std::cout << "Shard " << k << " of " << n << " (" << shard.faces.size() << " of " << shard.facesInScene
            << " faces) written to " << ConsoleText(o.shardOut) << "\n";
  return kExitOk;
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
  options.exactAreas = o.exact;
  options.threads = RunThreadsSelected();  // UMBRASCOPE_THREADS=1 keeps it on one thread, as a run
  if (Status st = CheckYearOption("--year", options.year); !st.ok()) return Error(st.message());
  if (!o.date.empty()) {
    double day = 0;
    if (Status st = ParseDateOption("--date", o.date, day); !st.ok()) return Error(st.message());
    // the rules' fixed days and the day chosen are of one year: without
    // --year it is the date's, and another one given is refused
    const int dateYear = DecodeDateTime(day).year;
    if (o.year && *o.year != dateYear) {
      return Error("--date " + o.date + " lies in " + std::to_string(dateYear) + " but --year is " +
                   std::to_string(*o.year) + ": the rules' days and the date chosen must be of one year; give "
                   "a --date in " + std::to_string(*o.year) + ", or leave out --year");
    }
    options.year = dateYear;
    options.date = day;
  }
  const bool sharded = !o.shard.empty();
  int shardK = 0, shardN = 1;
  if (sharded) {
    // a shard writes only its part; the report is the merge's
    if (!o.output.empty() || !o.pdf.empty() || o.json) {
      return Error("--shard writes the shard's results with --shard-out PART.json; the report (-o, --pdf, --json) "
                   "comes from umbrascope merge");
    }
    if (o.shardOut.empty()) return Error("--shard: give the shard's file with --shard-out PART.json");
    // a shard file does not record the method: its merge would not know it
    if (o.exact) return Error("--exact cannot be used with --shard: assess the scene whole, or without --exact");
    Status st = o.shard == "auto" ? assess::ShardFromEnvironment(
                                        o.shards, [](const char* name) -> const char* { return std::getenv(name); },
                                        shardK, shardN)
                                  : assess::ParseShardSpec(o.shard, shardK, shardN);
    if (!st.ok()) return Error(st.message());
    if (o.shard != "auto" && o.shards && *o.shards != shardN) {
      return Error("--shards " + std::to_string(*o.shards) + " does not agree with --shard " + o.shard);
    }
  } else if (!o.shardOut.empty() || o.shards) {
    return Error(std::string(o.shards ? "--shards" : "--shard-out") + " goes with --shard K/N or --shard auto");
  } else if (o.output.empty() && o.pdf.empty() && !o.json) {
    return Error("give the report's workbook with -o REPORT.xlsx, its PDF with --pdf REPORT.pdf, or --json");
  }
  if (Status st = CheckReportEndings(o.output, o.pdf); !st.ok()) return Error(st.message());
  if (!o.pdf.empty()) options.sunMaps = true;

  // two outputs that are one file (a link from one to the other) would
  // leave only the second: refused before anything is read or written
  std::vector<std::pair<std::string, std::string>> outputs;
  if (!o.output.empty()) outputs.emplace_back("-o", o.output);
  if (!o.pdf.empty()) outputs.emplace_back("--pdf", o.pdf);
  if (Status st = CheckDistinctOutputs(outputs); !st.ok()) return Error(st.message());

  // one assessment at a time per report file, for the whole of its run (the
  // files it reads are checked once the scene has named its models)
  OutputLock locks[3];
  for (int i = 0; i < 3; ++i) {
    const std::string& out = i == 0 ? o.output : i == 1 ? o.pdf : o.shardOut;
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
  std::vector<std::string> rulesAsRun;
  if (Status st = assess::LoadRules(ids, o.ruleFiles, settings, rules, &rulesAsRun); !st.ok()) return ExitFor(st);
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
  for (const std::string* out : {&o.output, &o.pdf, &o.shardOut}) {
    if (out->empty()) continue;
    if (Status st = CheckOutputTarget(*out, inputs); !st.ok()) return Error(st.message());
  }
  if (StopSignalled()) return Stopped();

  // said before the work as well as in the report, for whoever watches the run
  if (const std::string far = assess::WeatherNote(rules, assess::SiteOfScene(scene), options); !far.empty()) {
    std::cerr << "umbrascope: " << ConsoleText(far) << "\n";
  }
  if (sharded) return RunShard(o, std::move(scene), rules, rulesAsRun, options, shardK, shardN);
  assess::AssessReport report;
  if (Status st = assess::Assess(scene, rules, options, report); !st.ok()) {
    if (st.code() == StatusCode::Cancelled && StopSignalled()) return Stopped();
    return ExitFor(st);
  }
  // Every face was judged: a signal from now on stops nothing, the reports
  // are completed and put in place (as a run's last save).
  Status pdfWritten;
  if (!o.pdf.empty()) {
    const std::string name = std::filesystem::path(o.scene).filename().string();
    pdfWritten = assess::WriteReportPdf(report, scene, options, name, o.pdf);
  }
  return DeliverReport(report, o.output, o.pdf, pdfWritten, o.json);
}

int CmdMerge(const MergeCmdOptions& o) {
  if (o.parts.empty()) return Error("give the shard files to merge: umbrascope merge PART.json... -o REPORT.xlsx");
  if (o.output.empty() && o.pdf.empty() && !o.json) {
    return Error("give the report's workbook with -o REPORT.xlsx, its PDF with --pdf REPORT.pdf, or --json");
  }
  if (Status st = CheckReportEndings(o.output, o.pdf); !st.ok()) return Error(st.message());
  if (!o.pdf.empty() && o.scene.empty()) {
    return Error("--pdf: the PDF draws the site's plan: give the shards' scene with --scene SCENE.json");
  }
  std::vector<std::pair<std::string, std::string>> outputs;
  if (!o.output.empty()) outputs.emplace_back("-o", o.output);
  if (!o.pdf.empty()) outputs.emplace_back("--pdf", o.pdf);
  if (Status st = CheckDistinctOutputs(outputs); !st.ok()) return Error(st.message());
  std::vector<std::string> inputs = o.parts;
  if (!o.scene.empty()) inputs.push_back(o.scene);
  OutputLock locks[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& out = i == 0 ? o.output : o.pdf;
    if (out.empty()) continue;
    if (Status st = CheckOutputTarget(out, inputs); !st.ok()) return Error(st.message());
    if (Status st = locks[i].Acquire(out); !st.ok()) return Error(st.message());
  }
  std::vector<assess::ShardFile> shards(o.parts.size());
  for (size_t i = 0; i < o.parts.size(); ++i) {
    if (Status st = assess::ReadShard(o.parts[i], shards[i]); !st.ok()) return ExitFor(st);
  }
  assess::AssessReport report;
  if (Status st = assess::MergeShards(shards, o.parts, report); !st.ok()) return ExitFor(st);
  if (shards.front().run.version != assess::ProgramVersion()) {
    std::cerr << "umbrascope: note: the shards were written by umbrascope " << ConsoleText(shards.front().run.version)
              << ", this is " << assess::ProgramVersion() << "\n";
  }
  Status pdfWritten;
  if (!o.pdf.empty()) {
    // the scene the shards judged, or none: its plan goes into the PDF
    SceneFile scene;
    if (Status st = ReadSceneFile(o.scene, scene); !st.ok()) return ExitFor(st);
    std::vector<std::string> sceneFiles{o.scene};
    for (const std::string& m : scene.models) sceneFiles.push_back(m);
    std::string fingerprint;
    if (Status st = assess::FingerprintOfFiles(sceneFiles, fingerprint); !st.ok()) return ExitFor(st);
    const assess::ShardRun& run = shards.front().run;
    if (fingerprint != run.sceneFingerprint) {
      return Error("--scene " + o.scene + ": not the scene of the shards (" + run.sceneName + ", fingerprint " +
                   run.sceneFingerprint + "; this one's is " + fingerprint + ")");
    }
    assess::WeatherFile weather;
    const assess::AssessOptions options = assess::OptionsOfRun(run, weather);
    pdfWritten = assess::WriteReportPdf(report, scene, options, run.sceneName, o.pdf);
  }
  return DeliverReport(report, o.output, o.pdf, pdfWritten, o.json);
}

}  // namespace umbra
