// An assessment's report as a workbook: a summary sheet with one row per
// face and rule, and a sheet per rule with its source.
#pragma once

#include <string>

#include "assess/assess.h"
#include "core/status.h"

namespace umbra::assess {

// The workbook's first sheet.
inline constexpr char kSummarySheet[] = "Assessment";

// Writes report to path (.xlsx) as a new workbook made from the default
// workbook in dataDir (DefaultShadStat1.xlsx). The file is written beside
// path and renamed over it when complete: a failure leaves any file at path
// as it was. OutputFailed with the reason on failure.
Status WriteReportWorkbook(const AssessReport& report, const std::string& path, const std::string& dataDir);

// The report as the console program's --json prints it (indented by two,
// text not valid UTF-8 replaced), so that every host gives the same.
std::string ReportJsonText(const AssessReport& report);

}  // namespace umbra::assess
