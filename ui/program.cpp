#include "ui/program.h"

#include "exchange/intake.h"

namespace umbra::ui {

int RunMainWindow(const std::string& exchangeFolder, const WindowOptions& options,
                  const std::function<int(TfmShadowStats&)>& eventLoop) {
  TfmShadowStats fmShadowStats(options);
  const Status created = fmShadowStats.FormCreate(exchangeFolder);
  if (!created.ok()) {
    options.presenter->Show(nullptr, MessageKind::Error, QString::fromLatin1(kInvalidDataMessage));
    return 1;
  }
  fmShadowStats.show();
  return eventLoop(fmShadowStats);
}

}  // namespace umbra::ui
