// The assessment window on small scenes: the faces listed, the rules'
// refusals, a run against the library's own verdicts, Stop, the maps of an
// area and the report's workbook.
#include "ui/assessment.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFontMetrics>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QAction>
#include <QTableWidget>
#include <QtTest/QTest>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "assess/assess.h"
#include "assess/report.h"
#include "assess/rules.h"
#include "scene/scene.h"
#include "ui/mainwindow.h"
#include "ui/results.h"
#include "ui/test_support.h"

namespace umbra::ui {
namespace {

using testing::Find;
using testing::RecordingPresenter;
using testing::TempFolder;
using testing::WaitUntil;

// London on UTC all year, +y north, metres: windows in a south-facing wall
// (y = 0, studied side y < 0) and a garden in front of it; an existing fence
// south of the garden and a proposed block beyond it that shades part of both.
std::string SceneText(int extraWindows = 0) {
  std::string faces =
      R"({"id": "W1", "label": "Living room", "kind": "window", "surface": [[-1, 0, 0], [1, 0, 0], [1, 0, 2], [-1, 0, 2]],
          "side": [0, -1, 1], "point": [0, 0, 1], "group": "No. 1"},
         {"id": "G1", "label": "Garden", "kind": "area", "surface": [[0, -20, 0], [10, -20, 0], [10, -10, 0], [0, -10, 0]],
          "side": [5, -15, 1], "group": "No. 1"},
         {"id": "W2", "kind": "window", "surface": [[6, 0, 0], [8, 0, 0], [8, 0, 2], [6, 0, 2]],
          "side": [7, -1, 1], "group": "No. 2"})";
  for (int i = 0; i < extraWindows; ++i) {
    const std::string x0 = std::to_string(10 + 3 * i), x1 = std::to_string(12 + 3 * i);
    faces += R"(, {"id": "X)" + std::to_string(i) + R"(", "kind": "window", "surface": [[)" + x0 + ", 0, 0], [" + x1 +
             ", 0, 0], [" + x1 + ", 0, 2], [" + x0 + R"(, 0, 2]], "side": [)" + x0 + ", -1, 1]}";
  }
  return R"({"units": "m", "real_size": 8,
    "site": {"country": "UK", "city": "London", "longitude": 0, "latitude": 51.5, "north_deg": 90, "zone_index": 15},
    "faces": [)" + faces + R"(],
    "group1": [[[-50, -22, 0], [50, -22, 0], [50, -22, 1.8], [-50, -22, 1.8]]],
    "group2": [[[-40, -24, 0], [8, -24, 0], [8, -24, 16], [-40, -24, 16]]]})";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class AssessmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DefaultShadStat1.xlsx", "DefaultShadStat1.xltx"}) {
      const QString from = QStringLiteral(UMBRASCOPE_BINARY_DIR "/bin/") + QLatin1String(name);
      QFile::copy(from, QString::fromStdString(program.file(name)));
    }
    WriteScene("scene.json", SceneText());
    AssessmentOptions o;
    o.presenter = &presenter;
    o.programDir = program.path();
    o.chooseSaveFile = [this](const QString&, const QString&, const QString&) { return saveChoice; };
    w = std::make_unique<TfmAssessment>(nullptr, o);
  }
  std::string WriteScene(const std::string& name, const std::string& text) {
    std::ofstream(work.file(name), std::ios::binary) << text;
    return work.file(name);
  }
  void RunToEnd() {
    ASSERT_TRUE(w->Run()) << (presenter.shown.empty() ? "" : presenter.shown.back().text.toStdString());
    ASSERT_TRUE(WaitUntil([&] { return !w->Running() && w->btnRun->isEnabled(); }));
  }
  // The library's own report for the window's scene and rules.
  assess::AssessReport Direct(const std::vector<std::string>& ids, const assess::AssessOptions& o) {
    SceneFile scene;
    EXPECT_TRUE(ReadSceneFile(work.file("scene.json"), scene).ok());
    std::vector<assess::Rule> rules;
    EXPECT_TRUE(assess::LoadRules(ids, {}, {}, rules).ok());
    assess::AssessReport report;
    const Status st = assess::Assess(scene, rules, o, report);
    EXPECT_TRUE(st.ok()) << st.message();
    return report;
  }
  int RowOf(const std::string& face, const std::string& rule) const {
    for (int r = 0; r < w->tblVerdicts->rowCount(); ++r)
      if (w->tblVerdicts->item(r, 0)->text().toStdString() == face &&
          w->tblVerdicts->item(r, 1)->text().toStdString() == rule)
        return r;
    return -1;
  }

  TempFolder program, work;
  RecordingPresenter presenter;
  std::optional<QString> saveChoice;
  std::unique_ptr<TfmAssessment> w;
};

TEST_F(AssessmentTest, ASceneWithFacesListsThemAndOthersAreRefused) {
  ASSERT_TRUE(w->LoadScene(work.file("scene.json")));
  QTableWidget* t = w->tblFaces;
  ASSERT_EQ(t->rowCount(), 3);
  t->sortItems(0);
  const char* expected[3][4] = {{"G1", "Garden", "area", "No. 1"},
                                {"W1", "Living room", "window", "No. 1"},
                                {"W2", "W2", "window", "No. 2"}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t->item(r, c)->text().toStdString(), expected[r][c]) << r << ", " << c;
  EXPECT_TRUE(w->btnRun->isEnabled());

  // a scene of one surface and a file that is no scene: refused, the faces stay
  const struct {
    const char* name;
    std::string text;
    const char* says;
  } refused[] = {
      {"plain.json",
       R"({"real_size": 8, "site": {"country": "UK", "city": "London", "longitude": 0, "latitude": 51.5, "north_deg": 90, "zone_index": 15},
           "surface": [[0, 0, 0], [1, 0, 0], [1, 0, 1]], "side": [0, -1, 0]})",
       "lists no \"faces\""},
      {"broken.json", "{\"faces\": [", "could not be opened"},
  };
  for (const auto& c : refused) {
    presenter.shown.clear();
    EXPECT_FALSE(w->LoadScene(WriteScene(c.name, c.text))) << c.name;
    ASSERT_EQ(presenter.shown.size(), 1u) << c.name;
    EXPECT_TRUE(presenter.shown[0].text.contains(QString::fromLatin1(c.says))) << presenter.shown[0].text.toStdString();
    EXPECT_EQ(w->scenePath(), work.file("scene.json")) << c.name;
    EXPECT_EQ(t->rowCount(), 3) << c.name;
  }
}

TEST_F(AssessmentTest, ARequiredValueIsAskedForInWordsAndRefusedEmptyInWords) {
  ASSERT_TRUE(w->LoadScene(work.file("scene.json")));
  w->SetRuleTicked("en17037", true);
  QLineEdit* altitude = w->requiredField("en17037", "min_altitude_deg");
  ASSERT_NE(altitude, nullptr);
  // the day picker keeps to the rule's span
  EXPECT_TRUE(w->deDate->isEnabled());
  w->sbYear->setValue(2026);
  EXPECT_EQ(w->deDate->minimumDate(), QDate(2026, 2, 1));
  EXPECT_EQ(w->deDate->maximumDate(), QDate(2026, 3, 21));

  // the field's label is the rule file's words, its note the rule's own reason and the usual value
  const QString label = QStringLiteral("Minimum solar altitude for EN 17037 (degrees)");
  QLabel* buddyOf = nullptr;
  for (QLabel* l : w->findChildren<QLabel*>())
    if (l->buddy() == altitude) buddyOf = l;
  ASSERT_NE(buddyOf, nullptr);
  EXPECT_EQ(buddyOf->text(), label + ":");
  auto* note = w->findChild<QLabel*>(QStringLiteral("note_en17037.min_altitude_deg"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->text().contains(QStringLiteral("national values"))) << note->text().toStdString();
  EXPECT_TRUE(note->text().contains(QStringLiteral("Typical: 11"))) << note->text().toStdString();

  EXPECT_FALSE(w->Run());
  EXPECT_FALSE(w->Running());
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_TRUE(presenter.shown[0].text.contains(label)) << presenter.shown[0].text.toStdString();
  // never the console program's syntax
  EXPECT_FALSE(presenter.shown[0].text.contains(QStringLiteral("--set"))) << presenter.shown[0].text.toStdString();
  EXPECT_FALSE(presenter.shown[0].text.contains(QStringLiteral("min_altitude_deg")))
      << presenter.shown[0].text.toStdString();
  EXPECT_EQ(w->tblVerdicts->rowCount(), 0);
  EXPECT_EQ(w->report(), nullptr);

  // given, it runs on the day picked
  altitude->setText(QStringLiteral("11"));
  w->deDate->setDate(QDate(2026, 3, 1));
  RunToEnd();
  ASSERT_NE(w->report(), nullptr);
  assess::AssessOptions o;
  o.year = 2026;
  o.date = DayNumber(QDate(2026, 3, 1));
  SceneFile scene;
  std::vector<assess::Rule> rules;
  ASSERT_TRUE(ReadSceneFile(work.file("scene.json"), scene).ok());
  ASSERT_TRUE(assess::LoadRules({"en17037"}, {}, {{"en17037", "min_altitude_deg", "11"}}, rules).ok());
  assess::AssessReport direct;
  ASSERT_TRUE(assess::Assess(scene, rules, o, direct).ok());
  EXPECT_EQ(w->report()->faces[0].results[0].reason, direct.faces[0].results[0].reason);
}

TEST_F(AssessmentTest, ARunGivesTheLibrarysVerdictsAndItsWorkbook) {
  ASSERT_TRUE(w->LoadScene(work.file("scene.json")));
  w->sbYear->setValue(2026);
  // in the list's order, the order the report takes
  std::vector<std::string> ids;
  for (const std::string& id : assess::BuiltInRuleIds())
    if (id == "din5034" || id == "bre209-garden" || id == "nsw-adg") ids.push_back(id);
  for (const std::string& id : ids) w->SetRuleTicked(id, true);
  RunToEnd();
  assess::AssessOptions o;
  o.year = 2026;
  const assess::AssessReport direct = Direct(ids, o);
  ASSERT_EQ(w->tblVerdicts->rowCount(), 9);
  EXPECT_EQ(w->pbProgress->value(), 3);  // faces judged
  // the console program's JSON, the same (its own options: one thread or two, no maps)
  for (int threads : {1, 2}) {
    o.threads = threads;
    EXPECT_EQ(assess::ReportJsonText(*w->report()), assess::ReportJsonText(Direct(ids, o))) << threads << " threads";
  }
  for (const assess::FaceReport& f : direct.faces) {
    for (const assess::FaceRuleResult& r : f.results) {
      const int row = RowOf(f.id, r.rule);
      ASSERT_GE(row, 0) << f.id << " " << r.rule;
      EXPECT_EQ(w->tblVerdicts->item(row, 5)->text().toStdString(), assess::VerdictText(r.verdict)) << f.id << " " << r.rule;
      EXPECT_EQ(w->tblVerdicts->item(row, 6)->text().toStdString(), r.reason) << f.id << " " << r.rule;
    }
  }
  EXPECT_EQ(w->report()->notes, direct.notes);  // the dwellings' shares, over every face
  EXPECT_FALSE(direct.notes.empty());

  // sorted by the value with the proposal: by number, rows without one last
  w->tblVerdicts->sortItems(3);
  double last = -1;
  bool valueless = false;
  for (int r = 0; r < w->tblVerdicts->rowCount(); ++r) {
    const QVariant v = w->tblVerdicts->item(r, 3)->data(Qt::UserRole);
    if (!v.isValid()) {
      valueless = true;
      continue;
    }
    EXPECT_FALSE(valueless) << "a value after a row without one, row " << r;
    EXPECT_GE(v.toDouble(), last) << "row " << r;
    last = v.toDouble();
  }

  // the workbook is the console program's, byte for byte
  const std::string mine = work.file("report.xlsx"), theirs = work.file("direct.xlsx");
  saveChoice = QString::fromStdString(mine);
  Find<QPushButton>(w.get(), "btnSaveReport")->click();
  ASSERT_TRUE(assess::WriteReportWorkbook(direct, theirs, program.path()).ok());
  const std::string bytes = ReadAll(mine);
  EXPECT_FALSE(bytes.empty());
  EXPECT_TRUE(bytes == ReadAll(theirs)) << "the workbooks differ";  // not printed: binary

  // a report that cannot be written says why and leaves nothing
  presenter.shown.clear();
  const std::string nowhere = work.file("missing/report.xlsx");
  EXPECT_FALSE(w->SaveReport(QString::fromStdString(nowhere)));
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_TRUE(presenter.shown[0].text.startsWith(QStringLiteral("The report could not be saved")));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(nowhere)));
  EXPECT_FALSE(w->SaveReport(QString::fromStdString(work.file("scene.json"))));  // not a workbook, nor the scene
  EXPECT_EQ(ReadAll(work.file("scene.json")), SceneText());

  // nor while another run writes the same workbook: refused, the file untouched
  {
    OutputLock other;
    ASSERT_TRUE(other.Acquire(mine).ok());
    presenter.shown.clear();
    EXPECT_FALSE(w->SaveReport(QString::fromStdString(mine)));
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_TRUE(presenter.shown[0].text.endsWith(QString::fromStdString(
        mine + " is being written by another run (process " + std::to_string(::getpid()) + ")")))
        << presenter.shown[0].text.toStdString();
    EXPECT_TRUE(ReadAll(mine) == bytes);
  }
  EXPECT_TRUE(w->SaveReport(QString::fromStdString(mine)));
}

TEST_F(AssessmentTest, ARuleFileJoinsTheListWithItsRequiredValues) {
  ASSERT_TRUE(w->LoadScene(work.file("scene.json")));
  const int builtIn = w->tblRules->rowCount();
  // not a rule: refused, the list as it was
  for (const char* text : {"{\"id\": ", "[1, 2]", "{\"title\": \"no id\"}"}) {
    presenter.shown.clear();
    EXPECT_FALSE(w->AddRuleFile(WriteScene("bad-rule.json", text))) << text;
    ASSERT_EQ(presenter.shown.size(), 1u) << text;
    EXPECT_TRUE(presenter.shown[0].text.startsWith(QStringLiteral("The rule file could not be added"))) << text;
    EXPECT_EQ(w->tblRules->rowCount(), builtIn) << text;
  }
  EXPECT_FALSE(w->AddRuleFile(work.file("no-such-rule.json")));

  const std::string file = WriteScene("town-plan.json", R"({
      // a plan's own rule, its threshold left to the user
      "id": "town-plan", "title": "Town plan, policy 7", "source": "Town plan 2020, policy 7",
      "faces": "window", "dates": {"list": ["03-21"]},
      "day": {"start": "09:00", "stop": "15:00", "time": "standard"},
      "measure": {"kind": "point_hours"}, "pass": {"at_least": "required"}})");
  presenter.shown.clear();
  ASSERT_TRUE(w->AddRuleFile(file));
  ASSERT_EQ(w->tblRules->rowCount(), builtIn + 1);
  EXPECT_EQ(w->tblRules->item(builtIn, 0)->checkState(), Qt::Checked);
  EXPECT_EQ(w->tblRules->item(builtIn, 1)->text(), QStringLiteral("Town plan, policy 7"));
  QLineEdit* threshold = w->requiredField("town-plan", "pass.at_least");
  ASSERT_NE(threshold, nullptr);
  EXPECT_FALSE(w->Run());
  ASSERT_EQ(presenter.shown.size(), 1u);
  // a rule file without words for its value: the field's name in words and the rule's title
  EXPECT_TRUE(presenter.shown[0].text.contains(QStringLiteral("At least for Town plan, policy 7")))
      << presenter.shown[0].text.toStdString();

  threshold->setText(QStringLiteral("3"));
  RunToEnd();
  ASSERT_NE(w->report(), nullptr);
  std::vector<assess::Rule> rules;
  ASSERT_TRUE(assess::LoadRules({}, {file}, {{"town-plan", "pass.at_least", "3"}}, rules).ok());
  assess::AssessOptions o;
  o.year = w->sbYear->value();
  SceneFile scene;
  ASSERT_TRUE(ReadSceneFile(work.file("scene.json"), scene).ok());
  assess::AssessReport direct;
  ASSERT_TRUE(assess::Assess(scene, rules, o, direct).ok());
  ASSERT_EQ(w->report()->faces.size(), direct.faces.size());
  for (size_t f = 0; f < direct.faces.size(); ++f)
    EXPECT_EQ(w->report()->faces[f].results.at(0).reason, direct.faces[f].results.at(0).reason) << f;
}

// The text of a PDF, each run of white space one space (empty without pdftotext).
std::string PdfText(const std::string& pdf) {
  std::string text, out;
  if (FILE* p = ::popen(("pdftotext -enc UTF-8 '" + pdf + "' - 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
  }
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
    if (!(space && !out.empty() && out.back() == ' ')) out += space ? ' ' : c;
  }
  return out;
}

// Save Report… writes the PDF the console program writes, its cover taken
// from the scene's "report" as edited in the window.
TEST_F(AssessmentTest, SaveReportWritesThePdfWithTheCoverAsEdited) {
  ASSERT_EQ(std::system("command -v pdftotext >/dev/null 2>&1"), 0) << "pdftotext is missing: scripts/deps.sh installs poppler-utils";
  std::string text = SceneText();
  text.insert(text.find("\"site\""), R"("report": {"project": "Garden room, 1 Long Lane", "author": "A. Planner"}, )");
  WriteScene("scene.json", text);
  ASSERT_TRUE(w->LoadScene(work.file("scene.json")));
  EXPECT_EQ(w->edProject->text(), "Garden room, 1 Long Lane");
  EXPECT_EQ(w->edAuthor->text(), "A. Planner");
  EXPECT_EQ(w->edAddress->text(), "");
  w->sbYear->setValue(2026);
  for (const char* id : {"din5034", "bre209-garden"}) w->SetRuleTicked(id, true);
  RunToEnd();
  w->edAddress->setText("1 Long Lane, London");
  w->edAuthor->setText("B. Architect");

  const std::string pdf = work.file("report.pdf");
  saveChoice = QString::fromStdString(pdf);
  Find<QPushButton>(w.get(), "btnSaveReport")->click();
  EXPECT_TRUE(presenter.shown.empty()) << presenter.shown[0].text.toStdString();
  const std::string read = PdfText(pdf);
  for (const char* want : {"Project Garden room, 1 Long Lane", "Address 1 Long Lane, London", "Author B. Architect",
                           "Made with Umbrascope " UMBRASCOPE_TEST_VERSION ".", "Assumptions", "Verdicts",
                           "W1 Living room din5034", "G1 Garden bre209-garden", "Not applicable"}) {
    EXPECT_NE(read.find(want), std::string::npos) << "missing: " << want;
  }
  EXPECT_EQ(read.find("A. Planner"), std::string::npos);  // the field as edited wins
  // the scene file itself is not changed by the cover's edits
  EXPECT_EQ(ReadAll(work.file("scene.json")), text);
  // neither a PDF nor a workbook: refused, nothing written
  presenter.shown.clear();
  EXPECT_FALSE(w->SaveReport(QString::fromStdString(work.file("report.txt"))));
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_TRUE(presenter.shown[0].text.contains(".pdf or .xlsx")) << presenter.shown[0].text.toStdString();
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(work.file("report.txt"))));
}

// A rule's title is read whole: in a narrow window its row grows and the
// title wraps rather than being cut with an ellipsis.
TEST_F(AssessmentTest, RuleTitlesWrapInsteadOfBeingCut) {
  ASSERT_TRUE(w->LoadScene(work.file("scene.json")));
  w->resize(520, 700);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  QTableWidget* t = w->tblRules;
  EXPECT_EQ(t->textElideMode(), Qt::ElideNone);
  EXPECT_TRUE(t->wordWrap());
  const QFontMetrics fm(t->font());
  int wrapped = 0;
  for (int row = 0; row < t->rowCount(); ++row) {
    const QString title = t->item(row, 1)->text();
    const int width = t->columnWidth(1) - 8;  // the cell's margins
    const QRect needed = fm.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, title);
    EXPECT_GE(t->rowHeight(row), needed.height()) << title.toStdString();
    if (fm.horizontalAdvance(title) > width) ++wrapped;
  }
  EXPECT_GT(wrapped, 0) << "no title long enough to need two lines at this width";
}

TEST_F(AssessmentTest, StopAndClosingEndARunCleanly) {
  // many windows judged every day of most of the year: long enough to stop
  WriteScene("scene.json", SceneText(400));
  ASSERT_TRUE(w->LoadScene(work.file("scene.json")));
  w->SetRuleTicked("nl-strict", true);
  ASSERT_TRUE(w->Run());
  EXPECT_FALSE(w->btnRun->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return w->pbProgress->value() >= 1; }));
  Find<QPushButton>(w.get(), "btnStop")->click();
  ASSERT_TRUE(WaitUntil([&] { return !w->Running() && w->btnRun->isEnabled(); }));
  EXPECT_EQ(w->lblStatus->text(), QStringLiteral("Stopped."));
  EXPECT_EQ(w->report(), nullptr);
  EXPECT_EQ(w->tblVerdicts->rowCount(), 0);
  EXPECT_TRUE(presenter.shown.empty());

  // closing during a run stops it and waits for it
  ASSERT_TRUE(w->Run());
  w->show();
  ASSERT_TRUE(WaitUntil([&] { return w->pbProgress->value() >= 1; }));
  w->close();
  EXPECT_FALSE(w->Running());
  QCoreApplication::processEvents();
  EXPECT_EQ(w->report(), nullptr);
}

TEST_F(AssessmentTest, AnAreasRowOpensItsMapsAWindowsDoesNot) {
  ASSERT_TRUE(w->LoadScene(work.file("scene.json")));
  w->sbYear->setValue(2026);
  w->SetRuleTicked("bre209-garden", true);
  w->SetRuleTicked("din5034", true);
  RunToEnd();
  ASSERT_FALSE(w->ShowMaps(RowOf("W1", "din5034")));
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(w->dlgMaps, nullptr);

  ASSERT_TRUE(w->ShowMaps(RowOf("G1", "bre209-garden")));
  ASSERT_NE(w->dlgMaps, nullptr);
  auto* maps = qobject_cast<TfmAssessmentMaps*>(w->dlgMaps);
  ASSERT_NE(maps, nullptr);
  EXPECT_TRUE(maps->isVisible());
  EXPECT_EQ(maps->cbDay->count(), 1);  // 21 March
  EXPECT_FALSE(maps->imgMap->image().isNull());
  EXPECT_TRUE(maps->lblMean->text().startsWith(QStringLiteral("Mean hours of sun")));
  // the map is the run's own, the one the PDF report draws
  const assess::FaceReport& garden = w->report()->faces.at(1);
  ASSERT_EQ(garden.id, "G1");
  SunMap counted;
  for (const assess::FaceRuleResult& r : garden.results)
    if (r.rule == "bre209-garden") counted = r.sunHours;
  ASSERT_FALSE(counted.empty());
  EXPECT_NE(maps->lblMean->text().indexOf(QLocale().toString(counted.MeanHoursExisting(), 'f', 2)), -1)
      << maps->lblMean->text().toStdString();
  // the lost map is another picture
  const QImage existing = maps->imgMap->image();
  maps->cbKind->setCurrentIndex(2);
  EXPECT_FALSE(maps->imgMap->image().isNull());
  EXPECT_NE(maps->imgMap->image(), existing);
}

TEST_F(AssessmentTest, TheMainWindowOpensItOnItsScene) {
  WindowOptions o;
  o.presenter = &presenter;
  o.today = [] { return QDate(2026, 3, 1); };
  o.programDir = program.path();
  TfmShadowStats main(o);
  ASSERT_TRUE(main.FormCreate(work.file("scene.json")).ok());
  Find<QAction>(&main, "Assessment1")->trigger();
  ASSERT_NE(main.fmAssessment, nullptr);
  EXPECT_TRUE(main.fmAssessment->isVisible());
  EXPECT_EQ(main.fmAssessment->scenePath(), work.file("scene.json"));
  EXPECT_EQ(main.fmAssessment->tblFaces->rowCount(), 3);

  // a study of one surface has no faces to judge: said in the window, no message box
  TfmShadowStats plain(o);
  ASSERT_TRUE(plain.FormCreate(WriteScene("plain.json", R"({"real_size": 8,
      "site": {"country": "UK", "city": "London", "longitude": 0, "latitude": 51.5, "north_deg": 90, "zone_index": 15},
      "surface": [[0, 0, 0], [1, 0, 0], [1, 0, 1]], "side": [0, -1, 0]})")).ok());
  Find<QAction>(&plain, "Assessment1")->trigger();
  ASSERT_NE(plain.fmAssessment, nullptr);
  EXPECT_TRUE(presenter.shown.empty()) << presenter.shown[0].text.toStdString();
  EXPECT_EQ(plain.fmAssessment->tblFaces->rowCount(), 0);
  EXPECT_TRUE(plain.fmAssessment->lblScene->text().contains(QStringLiteral("lists no faces")));
  EXPECT_FALSE(plain.fmAssessment->btnRun->isEnabled());
}

// The picture in the README: the assessment window after a run on the test
// scene. Written only when UMBRASCOPE_UPDATE_SCREENSHOT=1.
TEST_F(AssessmentTest, ScreenshotAfterARun) {
  ASSERT_TRUE(w->LoadScene(work.file("scene.json")));
  w->sbYear->setValue(2026);
  for (const char* id : {"din5034", "bre209-garden", "en17037"}) w->SetRuleTicked(id, true);
  w->requiredField("en17037", "min_altitude_deg")->setText(QStringLiteral("11"));
  w->deDate->setDate(QDate(2026, 2, 10));
  RunToEnd();
  w->resize(1180, 720);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  const QPixmap shot = w->grab();
  EXPECT_EQ(shot.size(), QSize(1180, 720));
  if (qEnvironmentVariable("UMBRASCOPE_UPDATE_SCREENSHOT") == "1") {
    const QString target = QStringLiteral(UMBRASCOPE_SOURCE_DIR "/docs/screenshot-assessment.png");
    QDir().mkpath(QFileInfo(target).absolutePath());
    EXPECT_TRUE(shot.save(target, "PNG"));
  }
}

}  // namespace
}  // namespace umbra::ui
