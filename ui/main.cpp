// Umbrascope: the main window. The one argument is the exchange folder that
// the CAD macro wrote.
#include <QApplication>
#include <clocale>
#include <string>

#include "exchange/intake.h"
#include "ui/mainwindow.h"
#include "ui/presenter.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // After QApplication: the C library follows the user's locale for numbers
  // and month names.
  std::setlocale(LC_ALL, "");
  QApplication::setApplicationName(QStringLiteral("Umbrascope"));

  const std::string folder = umbra::NormaliseExchangeFolder(argc > 1 ? argv[1] : "");
  umbra::ui::QtMessagePresenter presenter;
  umbra::ui::WindowOptions options;
  options.presenter = &presenter;
  umbra::ui::TfmShadowStats fmShadowStats(options);
  const umbra::Status created = fmShadowStats.FormCreate(folder);
  if (!created.ok()) {
    // Before any window appears; the program ends once it is acknowledged.
    presenter.Show(nullptr, umbra::MessageKind::Error, QString::fromLatin1(umbra::kInvalidDataMessage));
    return 1;
  }
  fmShadowStats.show();
  return app.exec();
}
