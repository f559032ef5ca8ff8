#include "ui/view3d.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QDockWidget>
#include <QTabWidget>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>
#include <cmath>
#include <fstream>

#include "core/geometry.h"
#include "engine/prepare.h"
#include "exchange/intake.h"
#include "scene/scene_study.h"
#include "ui/mainwindow.h"
#include "ui/runcontrols.h"
#include "ui/studypanel.h"
#include "ui/test_support.h"

namespace umbra::ui {
namespace {

// A wall 4 wide and 3 high in the plane y = 0, studied from the south (-y,
// true north along +y), under a level canopy 2 deep over its western half
// at 3.5: near noon in June at Berlin the canopy shades that half down to
// the ground and leaves the eastern half in the sun.
Study CanopyStudy() {
  Study rs;
  rs.City = "Berlin";
  rs.Country = "Germany";
  rs.Latitude = 52.5167;
  rs.Longitude = 13.405;
  rs.TimeZone = 1;
  rs.North = pi / 2;
  rs.Surface = {{0, 0, 0}, {4, 0, 0}, {4, 0, 3}, {0, 0, 3}};
  rs.SurfaceSide = {2, -1, 1.5};
  rs.Group1.push_back({{0, -2, 3.5}, {2, -2, 3.5}, {2, 0, 3.5}, {0, 0, 3.5}});
  return rs;
}

double JuneNoon() { return DayNumber(QDateTime(QDate(2026, 6, 21), QTime(12, 0))); }

QColor Pixel(const QImage& image, const QPointF& at) {
  return image.pixelColor(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
}

// The flag of the engine's grid point nearest a drawing point of the face.
ShadeFlag EngineFlagAt(const ViewSun& sun, const point& drawing) {
  const point f = ReplayHistory(drawing, sun.history);
  const SampleGrid& g = sun.snapshot->grid;
  auto nearest = [](const std::vector<double>& v, double x) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < v.size(); ++i)
      if (std::abs(v[i] - x) < std::abs(v[best] - x)) best = i;
    return static_cast<int>(best);
  };
  return g.flag(nearest(g.Xflagpos, f.x), nearest(g.Yflagpos, f.y));
}

TEST(View3D, FaceAndItsShadowAreDrawnWhereTheEngineShadesIt) {
  const Study rs = CanopyStudy();
  const ViewScene scene = MakeViewScene(rs);
  ASSERT_EQ(scene.faces.size(), 1u);
  const ViewSun sun = ShadeFaceAt(rs, scene, 0, JuneNoon());
  ASSERT_TRUE(sun.up);
  ASSERT_TRUE(sun.snapshot.has_value());
  ASSERT_EQ(sun.snapshot->result, TProcessResult::ProcessOK);
  EXPECT_GT(sun.altitude_deg, 55);
  EXPECT_NEAR(sun.azimuth_deg, 180, 10);

  const QSize size(400, 300);
  const ViewCamera cam = FaceSquareOn(scene, 0, size);
  const QImage image = RenderViewImage(size, scene, cam, sun, 0);
  const ViewColours& col = Colours();
  struct Case {
    point at;
    ShadeFlag engine;
    QColor drawn;
  };
  const Case cases[] = {
      {{1, 0, 1.5}, ShadedG1, col.faceShadow},  // under the canopy
      {{0.5, 0, 0.4}, ShadedG1, col.faceShadow},
      {{3, 0, 1.5}, NotShaded, col.face},  // in the sun
      {{3.5, 0, 2.6}, NotShaded, col.face},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EngineFlagAt(sun, c.at), c.engine) << c.at.x << "," << c.at.z;
    EXPECT_EQ(Pixel(image, cam.project(c.at, size)), c.drawn) << c.at.x << "," << c.at.z;
  }
  // beside the face: the background
  EXPECT_EQ(Pixel(image, cam.project({4.3, 0, 1.5}, size)), col.background);

  // the sun behind the face (a June evening from the north-west): all of it in shade
  const ViewSun evening = ShadeFaceAt(rs, scene, 0, DayNumber(QDateTime(QDate(2026, 6, 21), QTime(20, 0))));
  ASSERT_TRUE(evening.snapshot.has_value());
  EXPECT_EQ(evening.snapshot->result, TProcessResult::WrongFace);
  const QImage late = RenderViewImage(size, scene, cam, evening, 0);
  EXPECT_EQ(Pixel(late, cam.project({3, 0, 1.5}, size)), col.faceBehind);
}

TEST(View3D, GroundShadowFallsAlongTheSunAndNorthPointsTrueNorth) {
  const Study rs = CanopyStudy();
  ViewScene scene = MakeViewScene(rs);
  const ViewSun sun = ShadeFaceAt(rs, scene, 0, JuneNoon());
  const QSize size(400, 400);
  const ViewCamera plan = PlanView(scene, size);
  const QImage image = RenderViewImage(size, scene, plan, sun, 0);
  const ViewColours& col = Colours();
  // the canopy's shadow on the ground lies north of it, behind the wall
  EXPECT_EQ(Pixel(image, plan.project({1.5, 0.5, 0}, size)), col.groundShadow);
  EXPECT_EQ(Pixel(image, plan.project({3.5, 0.5, 0}, size)), col.ground);
  // the canopy itself, seen from above, south of the wall
  EXPECT_NE(Pixel(image, plan.project({1.5, -1.5, 0}, size)), col.ground);

  // plan: x right, y up; true north 90° from x is straight up, 30° is up-right
  for (double north_deg : {90.0, 30.0, 200.0}) {
    scene.north_rad = north_deg / 180 * pi;
    const NorthArrow a = NorthArrowAt(scene, plan, size);
    const QPointF d = a.tip - a.foot;
    EXPECT_NEAR(std::atan2(-d.y(), d.x()) * 180 / pi, north_deg > 180 ? north_deg - 360 : north_deg, 1e-6);
    const QImage drawn = RenderViewImage(size, scene, plan, ViewSun{}, -1);
    EXPECT_EQ(Pixel(drawn, a.foot + d * 0.6), col.north) << north_deg;
    EXPECT_NE(Pixel(drawn, a.foot - d * 0.6), col.north) << north_deg;
  }
}

TEST(View3D, PreparedStudyIsDrawnInTheDrawingsFrame) {
  Study rs = CanopyStudy();
  const ViewScene before = MakeViewScene(rs);
  PrepareGeometry(rs, false, std::string());
  ASSERT_TRUE(rs.AlreadyTransformed);
  const ViewScene after = MakeViewScene(rs);
  // the same corners, whatever vertex the preparation starts the outline at
  ASSERT_EQ(after.faces[0].surface.size(), before.faces[0].surface.size());
  for (const point& p : before.faces[0].surface) {
    bool found = false;
    for (const point& q : after.faces[0].surface)
      found = found || (std::abs(p.x - q.x) < 1e-9 && std::abs(p.y - q.y) < 1e-9 && std::abs(p.z - q.z) < 1e-9);
    EXPECT_TRUE(found) << p.x << "," << p.y << "," << p.z;
  }
  ASSERT_EQ(after.group1.size(), 1u);
  EXPECT_NEAR(after.group1[0][0].z, 3.5, 1e-9);
}

// Two windows in the canopy study's wall, side by side.
std::vector<ViewFace> TwoWindows() {
  return {
      {"w1", "West window", {{0.5, 0, 1}, {1.5, 0, 1}, {1.5, 0, 2}, {0.5, 0, 2}}, {1, -1, 1.5}},
      {"w2", "East window", {{2.5, 0, 1}, {3.5, 0, 1}, {3.5, 0, 2}, {2.5, 0, 2}}, {3, -1, 1.5}},
  };
}

// The view on the study and faces at noon on 21 June, shown.
void ShowAtNoon(TfmView3D& view, const Study& rs, const std::vector<ViewFace>& faces) {
  view.resize(600, 500);
  view.SetDateTime(QDateTime(QDate(2026, 6, 21), QTime(12, 0)));
  view.SetStudy(rs, faces);
  view.show();
}

TEST(View3D, ClickingAFaceSelectsItAndShowsItsResults) {
  Study rs = CanopyStudy();
  const std::vector<ViewFace> faces = TwoWindows();
  TfmView3D view;
  ShowAtNoon(view, rs, faces);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_EQ(view.selectedFace(), 0);
  view.canvas->camera = FaceSquareOn(view.scene(), 1, view.canvas->size());
  ViewFaceResult pass{ViewVerdict::Pass, QStringLiteral("EN 17037: 2.5 h, pass"), {}};
  view.SetResults({ViewFaceResult{ViewVerdict::Fail, QStringLiteral("EN 17037: 0.5 h, fail"), {}}, pass});

  const QPointF east = view.canvas->camera.project({3, 0, 1.5}, view.canvas->size());
  QTest::mouseClick(view.canvas, Qt::LeftButton, {}, east.toPoint());
  EXPECT_EQ(view.selectedFace(), 1);
  EXPECT_TRUE(view.lblFaceInfo->text().contains("w2")) << view.lblFaceInfo->text().toStdString();
  EXPECT_TRUE(view.lblFaceInfo->text().contains("2.5 h, pass"));
  // the east window in the sun, coloured by its verdict; the west one by its own
  const QImage frame = view.Frame(view.canvas->size());
  EXPECT_EQ(Pixel(frame, view.canvas->camera.project({3.2, 0, 1.2}, view.canvas->size())), Colours().pass);
  EXPECT_EQ(Pixel(frame, view.canvas->camera.project({0.8, 0, 1.2}, view.canvas->size())), Colours().fail);

  // beside every face: the selection stays
  QTest::mouseClick(view.canvas, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(view.selectedFace(), 1);
  // a later time of day moves the sun
  const double noonAzimuth = view.sun().azimuth_deg;
  view.tbViewTime->setValue(16 * 60);
  EXPECT_GT(view.sun().azimuth_deg, noonAzimuth + 30);
}

TEST(StudyPanel, SaysWhatTheStudyIs) {
  Study rs = CanopyStudy();
  // a polygon lying in the face's plane
  rs.Group2.push_back({{5, 0, 0}, {6, 0, 0}, {6, 0, 1}});
  StudySource source;
  source.path = "/data/canopy.json";
  source.units = "m";
  source.isScene = true;
  source.models = {SceneModel{"/data/site.obj", "OBJ", 12, 1, 5, ""}, SceneModel{"/data/house.ifc", "IFC", 30, 0, 9, "m"}};
  StudyPanel panel;
  panel.SetStudy(rs, source);
  const StudyFacts& f = panel.facts();
  auto value = [&](const QString& label) {
    for (const auto& [l, v] : f.rows)
      if (l == label) return v;
    return QStringLiteral("(missing)");
  };
  EXPECT_EQ(value("Position"), QStringLiteral("52.5167° N, 13.4050° E"));
  EXPECT_EQ(value("Site"), QStringLiteral("Berlin, Germany"));
  EXPECT_EQ(value("Units"), QStringLiteral("m"));
  EXPECT_EQ(value("Face"), QStringLiteral("area 12.00 m², facing 180.0° (S), tilt 90.0°"));
  EXPECT_EQ(value("Existing objects (group 1)"), QStringLiteral("1 polygon"));
  EXPECT_EQ(value("Proposal (group 2)"), QStringLiteral("1 polygon"));
  EXPECT_EQ(value("Model site.obj"), QStringLiteral("OBJ: 12 triangles read, 1 without area dropped, 5 polygons"));
  ASSERT_EQ(f.warnings.size(), 2u);
  EXPECT_TRUE(f.warnings[0].startsWith("site.obj states no units")) << f.warnings[0].toStdString();
  EXPECT_EQ(f.warnings[1].toStdString(), InPlaneLabel(InPlaneCounts{0, 1}));
  EXPECT_EQ(panel.tvFacts->topLevelItemCount(), static_cast<int>(f.rows.size()));
  EXPECT_FALSE(panel.lblWarnings->isHidden());

  // south and west, north rotated: the compass follows true north
  struct Orientation {
    double north_deg;
    pntarr surface;
    point side;
    double azimuth, tilt;
  };
  const Orientation cases[] = {
      {90, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}, {0.5, 1, 0.5}, 0, 90},      // facing +y, north
      {0, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}, {0.5, 1, 0.5}, 270, 90},     // north along +x: +y is west
      {90, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0.5, 0.5, 1}, NAN, 0},     // a roof looking up
      {90, {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}}, {0.5, -1, 2}, 180, 45},     // sloping to the south
  };
  for (const Orientation& c : cases) {
    double az = 0, tilt = 0;
    FaceOrientation(c.surface, c.side, c.north_deg / 180 * pi, az, tilt);
    if (std::isnan(c.azimuth))
      EXPECT_TRUE(std::isnan(az));
    else
      EXPECT_NEAR(az, c.azimuth, 1e-9);
    EXPECT_NEAR(tilt, c.tilt, 1e-9);
  }
  EXPECT_EQ(SiteText(-33.8688, -151.2093), QStringLiteral("33.8688° S, 151.2093° W"));
}

TEST(StudyPanel, WarnsOfBytesThatMakeNoWholeVertex) {
  testing::TempFolder dir;
  ExchangeSettings settings;
  settings.City = "Berlin";
  settings.Country = "Germany";
  const Study model = CanopyStudy();
  ASSERT_TRUE(WriteExchangeFolder(dir.path(), settings, model.SurfaceSide, model.Surface, model.Group1, {}).ok());
  Study rs;
  const Status read = ReadExchangeFolder(dir.path(), rs);
  ASSERT_TRUE(read.ok()) << read.message();
  StudySource source;
  source.path = dir.path();
  EXPECT_TRUE(DescribeStudy(rs, source).warnings.empty());
  EXPECT_EQ(DescribeStudy(rs, source).rows[4].second, QStringLiteral("not given"));  // units
  {
    std::ofstream out(dir.file(kSurfaceFile), std::ios::binary | std::ios::app);
    out.write("\1\2\3\4\5", 5);
  }
  Study again;
  ASSERT_TRUE(ReadExchangeFolder(dir.path(), again).ok());
  const StudyFacts f = DescribeStudy(again, source);
  ASSERT_EQ(f.warnings.size(), 1u);
  EXPECT_EQ(f.warnings[0], QStringLiteral("ShSf.dat ends in 5 bytes that make no whole vertex; they were ignored."));
}

// After an assessment the faces may be coloured by a rule's values: the
// lowest value at one end of the ramp, the highest at the other, a face
// without a value grey; the legend names the values.
TEST(View3D, FacesColouredByTheValuesOfARule) {
  Study rs = CanopyStudy();
  std::vector<ViewFace> faces = TwoWindows();
  faces.push_back({"w3", "Door", {{1.7, 0, 0.1}, {2.3, 0, 0.1}, {2.3, 0, 0.9}, {1.7, 0, 0.9}}, {2, -1, 0.5}});
  TfmView3D view;
  ShowAtNoon(view, rs, faces);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_FALSE(view.cbColourBy->isEnabled());
  view.canvas->camera = FaceSquareOn(view.scene(), 1, view.canvas->size());
  // rule 0 fails the west window, rule 1 gives values: west 4.5, east 1.5, none for the door
  std::vector<ViewFaceResult> results(3);
  results[0] = {ViewVerdict::Fail, QStringLiteral("w1"), {0.5, 4.5}};
  results[1] = {ViewVerdict::Pass, QStringLiteral("w2"), {2.5, 1.5}};
  results[2] = {ViewVerdict::Pass, QStringLiteral("w3"), {3.0, std::nullopt}};
  view.SetResults(results, {QStringLiteral("a: value"), QStringLiteral("b: value")});
  view.SelectFace(1);  // in the sun: no shadow drawn over the faces looked at
  ASSERT_EQ(view.cbColourBy->count(), 3);
  EXPECT_TRUE(view.cbColourBy->isEnabled());
  const auto at = [&](const point& p) { return view.canvas->camera.project(p, view.canvas->size()); };
  // by verdict first
  QImage frame = view.Frame(view.canvas->size());
  EXPECT_EQ(Pixel(frame, at({0.8, 0, 1.2})), Colours().fail);
  // by the second rule's values: the east window lowest, the west highest
  view.cbColourBy->setCurrentIndex(2);
  EXPECT_EQ(view.scene().valueRule, 1);
  EXPECT_EQ(view.scene().valueName, QStringLiteral("b: value"));
  frame = view.Frame(view.canvas->size());
  EXPECT_EQ(Pixel(frame, at({0.8, 0, 1.2})), ValueColour(1));
  EXPECT_EQ(Pixel(frame, at({3.2, 0, 1.2})), ValueColour(0));
  EXPECT_EQ(Pixel(frame, at({1.8, 0, 0.2})), Colours().notApplicable);
  EXPECT_NE(ValueColour(0), ValueColour(1));
  // by the first: 0.5 lowest, 2.5 half way to 3.0 ... the door now the highest
  view.ColourBy(0);
  EXPECT_EQ(view.cbColourBy->currentIndex(), 1);
  frame = view.Frame(view.canvas->size());
  EXPECT_EQ(Pixel(frame, at({0.8, 0, 1.2})), ValueColour(0));
  EXPECT_EQ(Pixel(frame, at({3.2, 0, 1.2})), ValueColour(0.8));
  EXPECT_EQ(Pixel(frame, at({1.8, 0, 0.2})), ValueColour(1));
  // a new study forgets the values
  view.SetStudy(rs, faces);
  EXPECT_EQ(view.cbColourBy->count(), 1);
  EXPECT_EQ(view.scene().valueRule, -1);
}

TEST(View3D, VerdictsOfAnAssessmentColourTheFacesByTheirId) {
  const std::vector<ViewFace> faces = {{"a", "", {}, {}}, {"b", "", {}, {}}, {"c", "", {}, {}}, {"d", "", {}, {}}};
  assess::AssessReport report;
  report.rules.resize(2);
  report.rules[0].id = "en17037";
  report.rules[1].id = "bre209";
  auto face = [](const std::string& id, assess::Verdict first, assess::Verdict second) {
    assess::FaceReport f;
    f.id = id;
    f.results.resize(2);
    f.results[0].verdict = first;
    f.results[1].verdict = second;
    f.results[1].reason = "lost 0.9 h";
    f.results[1].after = 2.5;
    return f;
  };
  using assess::Verdict;
  // out of the view's order, and "d" not judged
  report.faces = {face("c", Verdict::NotApplicable, Verdict::Reported), face("a", Verdict::Pass, Verdict::Pass),
                  face("b", Verdict::Pass, Verdict::NoticeableLoss)};
  const std::vector<ViewFaceResult> r = ViewResultsOf(report, faces);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].verdict, ViewVerdict::Pass);
  EXPECT_EQ(r[1].verdict, ViewVerdict::Fail);
  EXPECT_EQ(r[2].verdict, ViewVerdict::NotApplicable);
  EXPECT_EQ(r[3].verdict, ViewVerdict::None);
  EXPECT_EQ(r[1].text, QStringLiteral("en17037: pass\nbre209: noticeable loss - lost 0.9 h"));
  // the values with the proposal, per rule
  ASSERT_EQ(r[1].values.size(), 2u);
  EXPECT_EQ(r[1].values[1], std::optional<double>(2.5));
  EXPECT_EQ(r[1].values[0], std::nullopt);
  EXPECT_TRUE(r[3].values.empty());
  EXPECT_EQ(ViewValueNamesOf(report), QStringList({"en17037: value with the proposal", "bre209: value with the proposal"}));
  EXPECT_TRUE(r[3].text.isEmpty());
}

TEST(View3D, MainWindowShowsTheStudyItOpens) {
  testing::TempFolder program, exchange;
  ASSERT_TRUE(testing::WriteWallExchange(exchange.path()).ok());
  testing::RecordingPresenter presenter;
  WindowOptions o;
  o.presenter = &presenter;
  o.programDir = program.path();
  TfmShadowStats w(o);
  ASSERT_TRUE(w.FormCreate(exchange.path()).ok());
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_FALSE(w.dkStudy->isHidden());
  EXPECT_TRUE(w.StudyView1->isChecked());
  const QString folderName = QDir(QString::fromStdString(exchange.path())).dirName();
  EXPECT_EQ(w.dkStudy->windowTitle(), QStringLiteral("Study: ") + folderName);
  EXPECT_EQ(w.tcStudy->count(), 3);  // 3D View, Study, Shadow Plans
  ASSERT_EQ(w.fmView3D->scene().faces.size(), 1u);
  EXPECT_EQ(w.fmStudyPanel->facts().rows.front().second.toStdString(), w.studyPath());

  // another study: a scene, its faces and models in the view and the panel
  const std::string scene = std::string(UMBRASCOPE_SOURCE_DIR) + "/examples/london-street/scene.json";
  ASSERT_TRUE(w.OpenStudy(scene));
  EXPECT_EQ(w.dkStudy->windowTitle(), QStringLiteral("Study: scene.json"));
  EXPECT_EQ(w.fmStudyPanel->facts().rows.front().second.toStdString(), scene);
  EXPECT_GT(w.fmView3D->scene().group1.size(), 0u);
  EXPECT_TRUE(w.fmView3D->scene().results.empty());
  // a scene of faces: each face drawn and described, by its id
  const std::string faces = program.file("faces.json");
  std::ofstream(faces) << R"({"units": "m", "real_size": 8,
    "site": {"country": "UK", "city": "London", "longitude": 0, "latitude": 51.5, "north_deg": 90, "zone_index": 15},
    "faces": [{"id": "W1", "kind": "window", "surface": [[0, 0, 1], [1, 0, 1], [1, 0, 2], [0, 0, 2]], "side": [0.5, -1, 1.5]},
              {"id": "G1", "kind": "area", "surface": [[0, -5, 0], [4, -5, 0], [4, -1, 0], [0, -1, 0]], "side": [2, -3, 1]}],
    "group1": [{"box": {"origin": [0, 0, 0], "size": [4, 3, 3]}}], "group2": []})";
  ASSERT_TRUE(w.OpenStudy(faces)) << (presenter.shown.empty() ? "" : presenter.shown.back().text.toStdString());
  ASSERT_EQ(w.fmView3D->scene().faces.size(), 2u);
  EXPECT_EQ(w.fmView3D->scene().faces[1].id, "G1");
  auto row = [&](const QString& label) {
    for (const auto& [l, v] : w.fmStudyPanel->facts().rows)
      if (l == label) return v;
    return QStringLiteral("(missing)");
  };
  EXPECT_EQ(row("Faces"), QStringLiteral("2"));
  EXPECT_EQ(row("Face 2 (G1)"), QStringLiteral("area 16.00 m², facing up, tilt 0.0°"));
  EXPECT_EQ(row("Units"), QStringLiteral("m"));

  // hidden and shown again from the View menu
  w.StudyView1->trigger();
  EXPECT_TRUE(w.dkStudy->isHidden());
  w.StudyView1->trigger();
  EXPECT_FALSE(w.dkStudy->isHidden());
}

// The README's pictures of the view and the panel, on the FZK-Haus example
// (when its IFC file is installed) or else the London street.
TEST(View3D, ScreenshotOfTheViewAndThePanel) {
  std::string example = std::string(UMBRASCOPE_SOURCE_DIR) + "/examples/fzk-haus/scene.json";
  if (!QFileInfo::exists(QStringLiteral("/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc")))
    example = std::string(UMBRASCOPE_SOURCE_DIR) + "/examples/london-street/scene.json";
  SceneStudy scene;
  Study rs;
  ASSERT_TRUE(scene.Open(example, rs).ok());
  TfmView3D view;
  view.resize(860, 640);
  view.SetDateTime(QDateTime(QDate(2026, 6, 21), QTime(17, 0)));
  view.SetStudy(rs);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.btnFitAll->click();
  const QPixmap shot = view.grab();
  EXPECT_GT(shot.width(), 600);
  // seen square-on, the face is drawn with the engine's shadow on it, in the share the engine gives
  view.btnFace->click();
  const QImage frame = view.Frame(view.canvas->size());
  ASSERT_TRUE(view.sun().snapshot.has_value());
  const double shaded = view.sun().snapshot->pctTot;
  int lit = 0, dark = 0;
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) {
      const QColor c = frame.pixelColor(x, y);
      lit += c == Colours().face;
      dark += c == Colours().faceShadow;
    }
  ASSERT_GT(lit + dark, 0);
  EXPECT_NEAR(100.0 * dark / (lit + dark), shaded, 10) << lit << " lit, " << dark << " in shade";
  StudyPanel panel;
  StudySource source;
  source.path = example.substr(std::string(UMBRASCOPE_SOURCE_DIR).size() + 1);  // as a user types it
  source.isScene = true;
  source.units = scene.units();
  source.models = scene.models();
  panel.SetStudy(rs, source);
  panel.resize(640, 420);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  if (qEnvironmentVariable("UMBRASCOPE_UPDATE_SCREENSHOT") == "1") {
    QDir().mkpath(QStringLiteral(UMBRASCOPE_SOURCE_DIR "/docs"));
    EXPECT_TRUE(shot.save(QStringLiteral(UMBRASCOPE_SOURCE_DIR "/docs/screenshot-view3d.png"), "PNG"));
    EXPECT_TRUE(panel.grab().save(QStringLiteral(UMBRASCOPE_SOURCE_DIR "/docs/screenshot-study-panel.png"), "PNG"));
  }
}

}  // namespace
}  // namespace umbra::ui
