#include "ui/program.h"

#include <iostream>

#include "exchange/intake.h"
#include "ui/runcontrols.h"

namespace umbra::ui {

int RunMainWindow(const std::string& exchangeFolder, const WindowOptions& options,
                  const std::function<int(TfmShadowStats&)>& eventLoop) {
  TfmShadowStats fmShadowStats(options);
  const Status created = fmShadowStats.FormCreate(exchangeFolder);
  if (!created.ok()) {
    // The box keeps its one sentence; the cause (the file, the byte or key,
    // what was wrong) goes behind its details and to stderr, as the console
    // program prints it.
    const QString message = QString::fromLatin1(kInvalidDataMessage);
    const QString cause = DecodeText(created.message());
    std::cerr << "Umbrascope: " << QString(message + QStringLiteral("\r\n") + cause)
                                       .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                       .toStdString()
              << "\n";
    options.presenter->ShowDetails(nullptr, MessageKind::Error, message, cause);
    return 1;
  }
  fmShadowStats.show();
  return eventLoop(fmShadowStats);
}

}  // namespace umbra::ui
