// Workbook output (.xlsx): the writer's operations 1 to 7 on top of the
// workbook layer (workbook.h). The default workbooks and templates come from
// dataDir ("DefaultShadStat1.xlsx", "DefaultShadStat2.xlsx",
// "DefaultShadStat1.xltx", "DefaultShadStat2.xltx").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/status.h"
#include "output/study.h"
#include "output/writer.h"

namespace umbra {

struct WorkbookTarget {
  std::string FileName;
  std::string dataDir;    // folder of the four data files, with trailing '/'
  bool twoGroups = false;
  ExistingFileChoice existing = ExistingFileChoice::New;
  std::string SheetName;
  bool newSheet = false;
  bool solarAnchor = false;
  // When set, Finish also writes the sun-hours summary it holds then into a
  // "Summary" sheet (output/summary_file.h), in the same save as the rows.
  // Read on the worker's thread in Finish only: whoever fills it must do so
  // before Finish (the engine's SummaryWriter does).
  std::shared_ptr<const StudySummary> summary;
};

// Operation 1: the sheet names of an existing workbook, in workbook order.
// Also refuses a workbook another program has open (its lock file beside it),
// and one that the workbook layer will not edit (xlsx::Workbook::Open); those
// messages end in "\r\n\r\nProcessing cancelled".
Status ListWorkbookSheets(const std::string& fileName, std::vector<std::string>& names);
// The sheets offered for an append: ListWorkbookSheets without the summary
// sheets this program wrote (IsOurSummarySheet), which every run with a
// summary rewrites and which take no rows. Sheets that cannot be read are
// offered as they are.
Status ListAppendSheets(const std::string& fileName, std::vector<std::string>& names);
// Operation 3, replace, as a check only: the file is not touched until the
// run's results are saved over it. Refused when another program holds the
// workbook open or the default workbook of the layout cannot be read, with
// "Could not replace file (<default path>)\r\nThe file may be in use, or
// there could be a problem with the default file\r\n\r\nProcessing cancelled".
Status CheckWorkbookReplace(const std::string& fileName, const std::string& dataDir, bool twoGroups);
// The writer for operations 4 to 7. OpenOnWorker writes nothing: it checks
// the output's folder (output/target.h), refuses a workbook another program
// holds open (CopyFailed, message asking to close it there), and reads the
// workbook the rows go into: on append the user's, otherwise (new file,
// replace) the default workbook of the layout (CopyFailed with "Failed to
// copy default file (<path>)\r\n\r\nProcessing cancelled" when it cannot be
// read). It chooses the sheet: on append a new sheet from the template when
// newSheet is set and SheetName names no sheet (renamed to SheetName when it
// is not empty), else the sheet SheetName, written from one row after its
// last used row plus one empty row (CopyFailed with a message ending in
// "Processing cancelled" when that is past the sheet's last row); otherwise
// the first worksheet, from row 2. Failed (message set, ending in "Processing cancelled") when the
// workbook cannot be read, the sheet does not exist or the new name is not a
// valid sheet name.
// Rows are written into that copy in memory, and Finish saves it to
// FileName in one go (a new file beside it, renamed over it; a symbolic link
// is followed). When a row, the summary sheet or the save fails, Finish
// saves nothing into FileName and returns a failure that says so; the rows
// of the run then go into a new default workbook NAME.partial.xlsx beside it
// (output/target.h, OutputFailedMessage); so also when a row would fall past
// the sheet's last row. A run that is stopped is finished
// as one that completed: its rows are saved.
std::unique_ptr<ResultWriter> MakeWorkbookWriter(const WorkbookTarget& target);

}  // namespace umbra
