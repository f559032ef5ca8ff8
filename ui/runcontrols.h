// Pure rules behind the run controls of the main window: the clock-time
// lists, the rule that keeps the stop time from falling before the start
// time, "One Year", the output choice that follows a chosen file name, and
// the version text. No widgets here, so tests need no dialog.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/progress.h"
#include "engine/run.h"

namespace umbra::ui {

// A clock time as the lists show it: "4:00am", "9:15am", "12:00noon",
// "12:15pm", "1:00pm". minutes: minutes after midnight, 0..1439.
QString ClockTimeText(int minutes);

// "Sunrise" then 4:00am .. 5:00pm every 15 minutes (54 entries).
QStringList StartTimeEntries();
// "Sunset" then 7:00am .. 8:00pm every 15 minutes (54 entries).
QStringList StopTimeEntries();

// The daily window's ends for the positions of the two lists: position 0
// is the sun's ("Sunrise", "Sunset"), the others their clock times.
DayBound StartBoundAt(int startIndex);
DayBound StopBoundAt(int stopIndex);
// The frequency list's positions: "Every Day", "Every Second Day", "Weekly",
// "Monthly"; any other position counts as every day.
DateFrequency FrequencyAt(int index);

// Which list changed: the start list carries tag 0, the stop list tag 1.
enum class TimeListTag { Start = 0, Stop = 1 };

// The stop-before-start rule on the selected positions s (start) and e
// (stop): nothing when the pair is allowed; otherwise the new position of
// the list that changed (moved back to the clock time of the other list).
std::optional<int> TimeChangeCorrection(int s, int e, TimeListTag changed);

inline constexpr char kStopBeforeStartTime[] = "Stop Time cannot be less than Start Time";
inline constexpr char kManualNotFound[] = "Manual not found";

// "One Year": 12 calendar months later less 24 hours, the time of day kept
// (10 March 2024 gives 9 March 2025, 29 February 2024 gives 27 February 2025).
QDateTime OneYearLater(const QDateTime& start);

// The output choice after a file was chosen in the output-file dialog: true
// for "Excel", false for "CSV". A path ending in ".csv" gives CSV, one ending
// in ".xlsx" Excel (both exactly, lower case); any other ending keeps
// currentExcel.
bool ExcelChoiceForChosenFile(const QString& path, bool currentExcel);

// The file name after the output type was switched to Excel (excel true) or
// CSV: a name ending in ".csv" or ".xlsx" (any case) gets the type's
// extension in its place; a name with no extension, or with another one
// ("site.v2", "run.txt"), keeps all it has and gets the type's extension
// added, since a dot may belong to the name. Only the last part of the path
// counts; an empty name or one ending in a separator stays as it is.
QString NameForOutputType(const QString& name, bool excel);
// Whether the name's extension contradicts the type: ".csv" (any case) with
// Excel, or ".xlsx" (any case) with CSV. Other extensions contradict nothing.
bool ExtensionContradictsType(const QString& name, bool excel);
// The refusal at Start for such a name: what is wrong, what to do, an empty
// line and "Processing cancelled".
QString ExtensionMismatchMessage(const QString& name, bool excel);

// The message when the desktop found no program to open the manual at path.
QString ManualNotOpenedMessage(const QString& path);

// A duration as the progress bar shows it: "0:42", "12:05", "1:02:03"
// (rounded to whole seconds; negative counts as 0).
QString DurationText(double seconds);
// The main window's title: the study's scene file or exchange folder as a
// whole path, then " - Umbrascope"; "Umbrascope" alone without a study.
QString StudyWindowTitle(const QString& studyPath);
// What the window says when the desktop has no program for the results.
QString ResultsNotOpenedMessage(const QString& path);
// A relative output name (a bare "out.csv") resolved beside the study: in
// the folder that holds the scene file or the exchange folder. An absolute
// or empty name, or an empty studyPath, is returned as it is.
QString OutputBesideStudy(const QString& name, const QString& studyPath);

// The progress bar's text. While running: the date being processed, its
// place among the run's dates and the time left at the pace so far
// ("Processing 21-Dec-31: date 3 of 10, about 1:05 left"), the time left
// only once two dates are done. After the run: "Complete (100 %): 10 dates
// in 3:12" when it completed, else the date it ended on.
QString ProgressText(const RunProgress& progress, double elapsed_s, bool running, bool complete);

// The dialog's filter and which of its two entries is preselected.
inline constexpr char kOutputFilter[] = "Excel Files (*.xlsx);;Comma Separated Values (*.csv)";
QString ExcelFilterEntry();
QString CsvFilterEntry();

// Text from outside the program (site names from the CAD macro, month names
// of the C library): UTF-8 when it is valid UTF-8, otherwise an 8-bit code
// page (read as Latin-1).
QString DecodeText(const std::string& bytes);

// Day numbers (days since 30 December 1899) to and from dates.
double DayNumber(const QDate& date);
double DayNumber(const QDateTime& dateTime);  // the time of day as the fraction
QDate DateOfDayNumber(double dayNumber);

// The four-part version of this build as four 16-bit numbers (major, minor,
// release, build); numbers that the build's version text lacks stay 0.
std::array<std::uint16_t, 4> BuildVersion();
// "1.0.0.0".
QString BuildVersionText();

}  // namespace umbra::ui
