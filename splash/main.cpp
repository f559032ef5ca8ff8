// UmbrascopeHelp: shows the splash window until it is dismissed.
#include <QApplication>
#include <QStringList>

#include "splash/floorwick.h"

int main(int argc, char** argv) {
  // Taken before QApplication removes the options it knows, so a version
  // text such as "-style" still reaches the label unchanged.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  QApplication app(argc, argv);
  umbra::TFloorwick window(arguments, umbra::SystemDesktopOpener());
  window.show();
  window.exec();
  return 0;
}
