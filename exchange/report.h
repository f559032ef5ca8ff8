// The diagnostic listing of what the macro sent, as lines for the status
// memo (the window and the console program decide where they go).
#pragma once

#include <string>
#include <vector>

#include "core/study.h"

namespace umbra {

// The lines ShowDebugData appends. When memoIsEmpty, the text of
// rs.ExchangeFolder + "ShStat.ini" comes first, line for line. The caller
// checks ShowDebugInfo.
std::vector<std::string> ShowDebugData(const Study& rs, bool memoIsEmpty);

// The text of rs.ExchangeFolder + "ShStat.ini" line for line, as
// ShowDebugData puts it first (none when it cannot be read).
std::vector<std::string> SettingsTextLines(const Study& rs);

}  // namespace umbra
