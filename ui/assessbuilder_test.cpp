// The faces' builder, and the window session it serves: open a bundled
// scene, tick its south windows, type a garden in, save the scene, run two
// rules and save the report as a planner hands it in.
#include "ui/assessbuilder.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "scene/scene.h"
#include "ui/assessment.h"
#include "ui/test_support.h"

namespace umbra::ui {
namespace {

using testing::Find;
using testing::RecordingPresenter;
using testing::TempFolder;
using testing::WaitUntil;

const char* const kFzkHaus = "/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc";
const std::string kExample = UMBRASCOPE_SOURCE_DIR "/examples/fzk-haus-assessment/";

std::string Output(const std::string& command) {
  std::string text;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ::pclose(p);
  }
  return text;
}

// The ids of the ticked objects in the builder's list.
std::set<std::string> Ticked(const TfmFaceBuilder& b) {
  std::set<std::string> out;
  for (int row = 0; row < b.tblObjects->rowCount(); ++row)
    if (b.tblObjects->item(row, 0)->checkState() == Qt::Checked) out.insert(b.tblObjects->item(row, 3)->text().toStdString());
  return out;
}

class FaceBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kFzkHaus)) GTEST_SKIP() << kFzkHaus << " is missing: install assimp-testmodels";
    for (const char* name : {"scene.json", "proposal.obj"})
      std::filesystem::copy_file(kExample + name, work.file(name));
    for (const char* name : {"DefaultShadStat1.xlsx", "DefaultShadStat1.xltx"}) {
      const QString from = QStringLiteral(UMBRASCOPE_BINARY_DIR "/bin/") + QLatin1String(name);
      QFile::copy(from, QString::fromStdString(program.file(name)));
    }
    AssessmentOptions o;
    o.presenter = &presenter;
    o.programDir = program.path();
    o.chooseSaveFile = [this](const QString&, const QString&, const QString&) { return saveChoice; };
    w = std::make_unique<TfmAssessment>(nullptr, o);
  }

  TempFolder work, program;
  RecordingPresenter presenter;
  std::optional<QString> saveChoice;
  std::unique_ptr<TfmAssessment> w;
};

// Typed faces that cannot be one are refused, each with what is wrong, and
// nothing is added.
TEST_F(FaceBuilderTest, TypedFacesAreCheckedBeforeTheyAreAdded) {
  TfmFaceBuilder b(nullptr, &presenter, {});
  ASSERT_TRUE(b.Load(work.file("scene.json")));
  const int before = b.tblTyped->rowCount();  // the scene's garden
  ASSERT_EQ(before, 1);
  EXPECT_EQ(b.tblTyped->item(0, 0)->text(), QStringLiteral("G1"));
  const struct {
    const char *id, *polygon, *side, *says;
  } cases[] = {
      {"", "0 0 0; 1 0 0; 1 1 0", "", "Give the face an id"},
      {"G1", "0 0 0; 1 0 0; 1 1 0", "", "is already the id of another face"},
      {"G2", "0 0 0; 1 0; 1 1 0", "", "Corner 2 of the outline"},
      {"G2", "0 0 0; 1 0 0; 2 0 0", "", "three corners or more that enclose an area"},
      {"G2", "0 0 0; 1 0 0", "", "three corners or more"},
      {"W9", "0 0 0; 1 0 0; 1 0 1; 0 0 1", "", "not level: give the studied side"},
      {"W9", "0 0 0; 1 0 0; 1 0 1; 0 0 1", "0 -1", "studied side is not three numbers"},
  };
  for (const auto& c : cases) {
    presenter.shown.clear();
    EXPECT_FALSE(b.AddTypedFace(c.id, "", FaceKind::Area, "", c.polygon, c.side)) << c.says;
    ASSERT_EQ(presenter.shown.size(), 1u) << c.says;
    EXPECT_TRUE(presenter.shown[0].text.contains(QString::fromUtf8(c.says))) << presenter.shown[0].text.toStdString();
    EXPECT_EQ(b.tblTyped->rowCount(), before) << c.says;
  }
  // a level area without a side is judged from above its middle
  ASSERT_TRUE(b.AddTypedFace("G2", "Yard", FaceKind::Area, "No. 2", "0, 0, 0; 4, 0, 0; 4, 2, 0; 0, 2, 0", ""));
  const std::vector<SceneFaceEntry> entries = b.Entries();
  ASSERT_FALSE(entries.empty());
  const SceneFaceEntry& g = entries.back();
  EXPECT_EQ(g.id, "G2");
  EXPECT_EQ(g.side, (point{2, 1, 1}));
}

// The window session a planner goes through, offscreen: the bundled FZK-Haus
// scene opened, its windows facing within 90 degrees of south ticked, a
// garden typed in, the scene saved and opened, EN 17037 and the BRE 209
// garden rule run, the report saved as PDF and workbook and read back.
TEST_F(FaceBuilderTest, AWindowSessionBuildsRunsAndReports) {
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "poppler-utils (scripts/deps.sh) not installed";
  SceneFile example;
  ASSERT_TRUE(ReadSceneFile(work.file("scene.json"), example).ok());
  std::set<std::string> southWindows;  // the example's own selection
  for (const SceneFace& f : example.faces)
    if (f.fromModel) southWindows.insert(f.objectId);
  ASSERT_FALSE(southWindows.empty());

  ASSERT_TRUE(w->LoadScene(work.file("scene.json")));
  TfmFaceBuilder* b = w->BuildFaces();
  ASSERT_NE(b, nullptr) << (presenter.shown.empty() ? "" : presenter.shown[0].text.toStdString());
  EXPECT_EQ(Ticked(*b), southWindows);  // the scene's faces come ticked

  // start afresh: nothing ticked, then the windows facing within 90 degrees of south
  b->TickShown(false);
  EXPECT_TRUE(Ticked(*b).empty());
  b->cbType->setCurrentText(QStringLiteral("IfcWindow"));
  b->chkSouth->setChecked(true);
  b->sbSouth->setValue(90);
  int shown = 0, windows = 0;
  for (int row = 0; row < b->tblObjects->rowCount(); ++row) {
    windows += b->tblObjects->item(row, 1)->text() == QStringLiteral("IfcWindow") ? 1 : 0;
    shown += b->tblObjects->isRowHidden(row) ? 0 : 1;
  }
  EXPECT_EQ(shown, static_cast<int>(southWindows.size()));
  EXPECT_LT(shown, windows);  // the house has windows facing north too
  Find<QPushButton>(b, "btnTickShown")->click();
  EXPECT_EQ(Ticked(*b), southWindows);
  b->edGroupAll->setText(QStringLiteral("FZK-Haus"));
  Find<QPushButton>(b, "btnSetGroup")->click();
  // one window labelled for the report; the others keep their objects' names
  std::string labelledId;
  for (int row = 0; row < b->tblObjects->rowCount() && labelledId.empty(); ++row) {
    if (b->tblObjects->isRowHidden(row) || b->tblObjects->item(row, 0)->checkState() != Qt::Checked) continue;
    labelledId = b->tblObjects->item(row, 3)->text().toStdString();
    b->tblObjects->item(row, 8)->setText(QStringLiteral(" Kitchen window "));
  }
  ASSERT_FALSE(labelledId.empty());

  // the example's garden replaced by one typed in
  b->tblTyped->setCurrentCell(0, 0);
  Find<QPushButton>(b, "btnRemoveFace")->click();
  EXPECT_EQ(b->tblTyped->rowCount(), 0);
  b->edFaceId->setText(QStringLiteral("G2"));
  b->edFaceLabel->setText(QStringLiteral("Back garden"));
  b->edFaceGroup->setText(QStringLiteral("FZK-Haus"));
  b->edPolygon->setText(QStringLiteral("-8, -9, 0; -1, -9, 0; -1, -2, 0; -8, -2, 0"));
  Find<QPushButton>(b, "btnAddFace")->click();
  ASSERT_EQ(b->tblTyped->rowCount(), 1) << (presenter.shown.empty() ? "" : presenter.shown[0].text.toStdString());

  w->edAuthor->setText(QStringLiteral("C. Planner"));
  const std::string saved = work.file("built.json");
  saveChoice = QString::fromStdString(saved);
  Find<QPushButton>(b, "btnSaveScene")->click();
  ASSERT_TRUE(presenter.shown.empty()) << presenter.shown[0].text.toStdString();
  EXPECT_EQ(w->scenePath(), saved);  // the saved scene is the one open now
  ASSERT_EQ(w->tblFaces->rowCount(), static_cast<int>(southWindows.size()) + 1);
  SceneFile built;
  ASSERT_TRUE(ReadSceneFile(saved, built).ok());
  EXPECT_EQ(built.report.author, "C. Planner");
  for (size_t i = 0; i + 1 < built.faces.size(); ++i) {
    EXPECT_EQ(built.faces[i].id, example.faces[i].id);
    EXPECT_EQ(built.faces[i].surface, example.faces[i].surface) << built.faces[i].id;
    EXPECT_EQ(built.faces[i].group, "FZK-Haus");
    if (built.faces[i].objectId == labelledId) {
      EXPECT_EQ(built.faces[i].label, "Kitchen window");
    } else {
      EXPECT_EQ(built.faces[i].label, example.faces[i].label) << built.faces[i].id;
    }
  }
  EXPECT_EQ(built.faces.back().id, "G2");
  EXPECT_EQ(built.faces.back().kind, FaceKind::Area);

  // EN 17037 and the garden rule, on the lowest speed the garden allows
  w->SetRuleTicked("en17037", true);
  w->SetRuleTicked("bre209-garden", true);
  w->requiredField("en17037", "min_altitude_deg")->setText(QStringLiteral("11"));
  w->sbYear->setValue(2026);
  w->deDate->setDate(QDate(2026, 3, 21));
  w->sbSpeed->setValue(w->sbSpeed->minimum());
  ASSERT_TRUE(w->Run()) << (presenter.shown.empty() ? "" : presenter.shown.back().text.toStdString());
  ASSERT_TRUE(WaitUntil([&] { return !w->Running() && w->btnRun->isEnabled(); }));
  ASSERT_NE(w->report(), nullptr) << (presenter.shown.empty() ? "" : presenter.shown.back().text.toStdString());

  const std::string pdf = work.file("report.pdf"), xlsx = work.file("report.xlsx");
  for (const std::string& file : {pdf, xlsx}) {
    saveChoice = QString::fromStdString(file);
    Find<QPushButton>(w.get(), "btnSaveReport")->click();
    ASSERT_TRUE(presenter.shown.empty()) << presenter.shown[0].text.toStdString();
    EXPECT_GT(std::filesystem::file_size(file), 0u) << file;
  }
  // every face with its verdict under each rule that applies to it, on one line of the table
  std::string text, line;
  for (char c : Output("pdftotext -layout -enc UTF-8 '" + pdf + "' - 2>/dev/null")) text += c;
  const assess::AssessReport& rep = *w->report();
  ASSERT_EQ(rep.rules.size(), 2u);
  for (const assess::FaceReport& face : rep.faces) {
    for (size_t r = 0; r < rep.rules.size(); ++r) {
      const assess::FaceRuleResult& res = face.results[r];
      if (res.verdict == assess::Verdict::NotApplicable) continue;
      const std::regex row("(^|\\n)[^\\n]*\\b" + face.id + "\\b[^\\n]*\\b" + std::string(assess::VerdictText(res.verdict)) +
                           "\\b");
      EXPECT_TRUE(std::regex_search(text, row)) << face.id << " " << rep.rules[r].id << " "
                                                 << assess::VerdictText(res.verdict);
    }
  }
  EXPECT_NE(text.find("Back garden"), std::string::npos);
  EXPECT_NE(text.find("Kitchen window"), std::string::npos);
  EXPECT_NE(text.find("C. Planner"), std::string::npos);
  EXPECT_EQ(text.find("--set"), std::string::npos);  // never the console's syntax
  EXPECT_EQ(text.find("min_altitude_deg"), std::string::npos);

  // the maps' legends print at 8 points or more: their words measured
  // against the page's running title, whose size is known (8.5 points)
  const std::string boxes = Output("pdftotext -bbox -enc UTF-8 '" + pdf + "' - 2>/dev/null");
  const std::regex word("yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">([^<]*)<");
  double title = 1e9, least = 1e9;
  int legends = 0;
  for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word); it != std::sregex_iterator(); ++it) {
    const double h = std::stod((*it)[2]) - std::stod((*it)[1]);
    const std::string token = (*it)[3];
    if (token == "Overshadowing") title = std::min(title, h);  // the running title is its smallest
    if (token == "(max)") {
      least = std::min(least, h);
      ++legends;
    }
  }
  ASSERT_LT(title, 1e9);
  ASSERT_GT(legends, 0);
  EXPECT_GE(8.5 * least / title, 8.0 - 1e-6) << least << " against " << title;
}

}  // namespace
}  // namespace umbra::ui
