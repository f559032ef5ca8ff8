// Umbrascope: the main window. The one argument is the exchange folder that
// the CAD macro wrote.
#include <QApplication>
#include <clocale>
#include <string>

#include "exchange/intake.h"
#include "ui/presenter.h"
#include "ui/program.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // After QApplication: the C library follows the user's locale for numbers
  // and month names.
  std::setlocale(LC_ALL, "");
  QApplication::setApplicationName(QStringLiteral("Umbrascope"));

  umbra::ui::QtMessagePresenter presenter;
  umbra::ui::WindowOptions options;
  options.presenter = &presenter;
  const std::string folder = umbra::NormaliseExchangeFolder(argc > 1 ? argv[1] : "");
  return umbra::ui::RunMainWindow(folder, options, [&app](umbra::ui::TfmShadowStats&) { return app.exec(); });
}
