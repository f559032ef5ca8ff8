// The program's start: the main window on an exchange folder, or the
// invalid-data message and a failing exit status.
#pragma once

#include <functional>
#include <string>

#include "ui/mainwindow.h"

namespace umbra::ui {

// Creates the main window (with its prompt and about box) and runs its
// start-up on exchangeFolder. Invalid exchange data shows kInvalidDataMessage
// as an error through options.presenter (REQUIRES: set) before any window is
// shown, with the cause (the intake's Status message, as `umbrascope info`
// prints it) as the message's details and on stderr, and returns 1. Otherwise shows the window and returns what
// eventLoop returns (the application's exec()).
int RunMainWindow(const std::string& exchangeFolder, const WindowOptions& options,
                  const std::function<int(TfmShadowStats&)>& eventLoop);

}  // namespace umbra::ui
