// Umbrascope: the main window. The one argument is the exchange folder that
// the CAD macro wrote, or a scene file (.json).
#include <QApplication>
#include <clocale>
#include <string>

#include "engine/options.h"
#include "exchange/intake.h"
#include "scene/scene_study.h"
#include "ui/presenter.h"
#include "ui/program.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // After QApplication: the C library follows the user's locale for numbers
  // and month names.
  std::setlocale(LC_ALL, "");
  QApplication::setApplicationName(QStringLiteral("Umbrascope"));
  // the environment's choices for the engine, read here once
  umbra::SetEngineDefaults(umbra::EngineOptionsFromEnvironment());

  umbra::ui::QtMessagePresenter presenter;
  umbra::ui::WindowOptions options;
  options.presenter = &presenter;
  const std::string arg = argc > 1 ? argv[1] : "";
  const std::string study = umbra::IsSceneArgument(arg) ? arg : umbra::NormaliseExchangeFolder(arg);
  return umbra::ui::RunMainWindow(study, options, [&app](umbra::ui::TfmShadowStats&) { return app.exec(); });
}
