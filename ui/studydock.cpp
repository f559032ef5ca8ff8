// The main window's dock of the study seen: the 3D view, the study panel
// and the shadow plans of a scene.
#include <QDockWidget>
#include <QFileInfo>
#include <QMenuBar>
#include <QTabWidget>
#include <algorithm>

#include "scene/scene_study.h"
#include "ui/assessment.h"
#include "ui/mainwindow.h"
#include "ui/shadowplans.h"
#include "ui/studypanel.h"
#include "ui/view3d.h"

namespace umbra::ui {

// The widgets made here are used by ShowStudyView and by the slot of ConnectAssessmentToView, so
// this has to run before a study is shown or a report arrives.
void TfmShadowStats::BuildStudyView() {
  dkStudy = new QDockWidget(QStringLiteral("Study"), this);
  dkStudy->setObjectName(QStringLiteral("dkStudy"));
  dkStudy->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                       QDockWidget::DockWidgetFloatable);
  tcStudy = new QTabWidget(dkStudy);
  tcStudy->setObjectName(QStringLiteral("tcStudy"));
  fmView3D = new TfmView3D(tcStudy);
  fmStudyPanel = new StudyPanel(tcStudy);
  tcStudy->addTab(fmView3D, QStringLiteral("3D View"));
  tcStudy->addTab(fmStudyPanel, QStringLiteral("Study"));
  fmShadowPlans = new TfmShadowPlans(tcStudy, presenter_);
  tcStudy->addTab(fmShadowPlans, QStringLiteral("Shadow Plans"));
  dkStudy->setWidget(tcStudy);
  addDockWidget(Qt::RightDockWidgetArea, dkStudy);
  dkStudy->hide();  // until a study is shown

  QMenu* view = menuBar()->addMenu(QStringLiteral("View"));
  view->setObjectName(QStringLiteral("View1"));
  // A dock's own toggle action is checkable and follows the dock's visibility, so the menu entry
  // needs no slot of its own.
  StudyView1 = dkStudy->toggleViewAction();
  StudyView1->setText(QStringLiteral("Study View"));
  StudyView1->setObjectName(QStringLiteral("StudyView1"));
  view->addAction(StudyView1);
  // the menu bar keeps Help last
  for (QAction* a : menuBar()->actions())
    if (a->menu() != nullptr && a->menu()->objectName() == QStringLiteral("Help")) {
      // Removing the action and adding it again puts it at the end, behind View. This relies on
      // the Help menu existing already: if none has that object name, nothing moves.
      menuBar()->removeAction(a);
      menuBar()->addAction(a);
      break;
    }
}

void TfmShadowStats::ShowStudyView() {
  StudySource source;
  source.path = studyPath_;
  std::vector<ViewFace> faces;
  // For an exchange folder both face lists stay empty, and the panel then describes the study's
  // single surface instead.
  if (scene_) {
    source.isScene = true;
    source.units = scene_->units();
    source.models = scene_->models();
    source.faces = scene_->faces();
    for (const SceneFace& f : scene_->faces())
      faces.push_back(ViewFace{f.id, f.label, f.surface, f.side});
  }
  fmStudyPanel->SetStudy(rs_, source);
  fmView3D->SetStudy(rs_, faces);
  fmShadowPlans->SetScene(scene_ ? studyPath_ : std::string());
  // the study's file in the dock's title bar
  // (an exchange folder by its folder's name)
  QString name = QString::fromStdString(studyPath_);
  while (name.size() > 1 && name.endsWith(QLatin1Char('/'))) name.chop(1);
  // QFileInfo gives an empty file name for a path that ends in '/', hence the chopping above:
  // "/jobs/wall/" becomes "/jobs/wall" and the title "Study: wall".
  dkStudy->setWindowTitle(QStringLiteral("Study: ") + QFileInfo(name).fileName());
  // The window is widened only when a hidden, docked pane comes up: 800 pixels become 1100, while
  // 1400 stay. With the dock already visible, the user's window size is left alone.
  if (dkStudy->isHidden() && !dkStudy->isFloating()) {
    dkStudy->show();
    resize(std::max(width(), 1100), height());
  }
}

void TfmShadowStats::ConnectAssessmentToView() {
  connect(fmAssessment, &TfmAssessment::reportReady, this, [this] {
    const assess::AssessReport* report = fmAssessment->report();
    // A report for another scene than the one on view is dropped, since its results are matched to
    // the shown faces by id and equal ids could belong to different faces.
    if (report == nullptr || fmAssessment->scenePath() != studyPath_) return;
    fmView3D->SetResults(ViewResultsOf(*report, fmView3D->scene().faces), ViewValueNamesOf(*report));
  });
}

}  // namespace umbra::ui
