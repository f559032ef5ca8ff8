/*
 * Turns list positions, file names, seconds and dates into the bounds, names and texts that a run
 * window needs. The functions keep no state between calls. The position rules lean on one layout:
 * ClockEntries puts the sun entry at 0 and clock times from 1 on, StartBoundAt and StopBoundAt map
 * positions back to times, and TimeChangeCorrection compares positions of the two lists directly.
 * The output-name rules share FileExtension, so renaming and the mismatch check agree on what an
 * extension is.
 */
#include "ui/runcontrols.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>

namespace umbra::ui {

namespace {
const QDate kDayZero(1899, 12, 30);
// 52 steps of 15 minutes lie between the first and the last entry: 4:00am plus 13 hours is 5:00pm.
constexpr int kQuarters = 53;  // clock-time entries per list
}  // namespace

QString ClockTimeText(int minutes) {
  const int h24 = (minutes / 60) % 24;
  const int m = minutes % 60;
  const QString mm = QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'));
  if (h24 == 12 && m == 0) return QStringLiteral("12:00noon");
  // Hours 0 and 12 both leave remainder 0 and must read 12: minute 15 gives "12:15am", minute 735
  // "12:15pm".
  const int h12 = h24 % 12 == 0 ? 12 : h24 % 12;
  return QStringLiteral("%1:%2%3").arg(h12).arg(mm, h24 < 12 ? QStringLiteral("am") : QStringLiteral("pm"));
}

static QStringList ClockEntries(const QString& first, int firstMinutes) {
  QStringList out{first};
  // The labels step by 15 while the bounds step by kClockStep_min; the two must be equal, or a
  // chosen label would stand for another time.
  for (int i = 0; i < kQuarters; ++i) out << ClockTimeText(firstMinutes + 15 * i);
  return out;
}

QStringList StartTimeEntries() { return ClockEntries(QStringLiteral("Sunrise"), kFirstStartClock_min); }
QStringList StopTimeEntries() { return ClockEntries(QStringLiteral("Sunset"), kFirstStopClock_min); }

DayBound StartBoundAt(int startIndex) {
  // Position 1 is the first clock time, hence the minus 1. A negative position, as a list without
  // a selection reports, counts as the sun's.
  return startIndex <= 0 ? DayBound::Sun() : DayBound::Clock(kFirstStartClock_min + kClockStep_min * (startIndex - 1));
}

DayBound StopBoundAt(int stopIndex) {
  return stopIndex <= 0 ? DayBound::Sun() : DayBound::Clock(kFirstStopClock_min + kClockStep_min * (stopIndex - 1));
}

DateFrequency FrequencyAt(int index) {
  switch (index) {
    case 1:
      return DateFrequency::TwoDays;
    case 2:
      return DateFrequency::Week;
    case 3:
      return DateFrequency::Month;
    default:
      return DateFrequency::Day;
  }
}

std::optional<int> TimeChangeCorrection(int s, int e, TimeListTag changed) {
  // Stop entry j shows the clock time of start entry j + 12; a stop at or
  // after 5:00pm, a start at or before 7:00am, and "Sunset" can never clash.
  if (e >= 41 || s <= 13 || e == 0 || e >= s - 12) return std::nullopt;
  // Both results make the two times equal, which is allowed. With s = 20 (8:45am) and e = 5
  // (8:00am), a changed stop moves to 8 (8:45am), a changed start to 17 (8:00am).
  return changed == TimeListTag::Stop ? s - 12 : e + 12;
}

QDateTime OneYearLater(const QDateTime& start) {
  QDateTime end = start;
  // Months go first, then the day: 1 March 2023 gives 1 March 2024, then 29 February 2024.
  // addMonths cuts a day the target month lacks back to its last one.
  end.setDate(start.date().addMonths(12).addDays(-1));
  return end;
}

bool ExcelChoiceForChosenFile(const QString& path, bool currentExcel) {
  if (path.endsWith(QStringLiteral(".csv"), Qt::CaseSensitive)) return false;
  if (path.endsWith(QStringLiteral(".xlsx"), Qt::CaseSensitive)) return true;
  return currentExcel;
}

namespace {
// The extension of the file part of name, with its dot; "" when it has none.
QString FileExtension(const QString& name) {
  // Without a slash this is -1, so the test below then rejects a dot at position 0 as well as no
  // dot at all. A dot in a folder name ("a.b/run") lies before the slash and is rejected too.
  const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // a leading dot (".csv" alone) names a hidden file, not an extension
  if (dot <= slash + 1) return QString();
  return name.mid(dot);
}
}  // namespace

QString NameForOutputType(const QString& name, bool excel) {
  if (name.isEmpty() || name.endsWith(QLatin1Char('/'))) return name;
  const QString wanted = excel ? QStringLiteral(".xlsx") : QStringLiteral(".csv");
  const QString ext = FileExtension(name);
  // A fitting extension keeps its own spelling, so "run.CSV" is not rewritten for CSV.
  if (ext.compare(wanted, Qt::CaseInsensitive) == 0) return name;
  const bool ours = ext.compare(QStringLiteral(".csv"), Qt::CaseInsensitive) == 0 ||
                    ext.compare(QStringLiteral(".xlsx"), Qt::CaseInsensitive) == 0;
  return (ours ? name.left(name.size() - ext.size()) : name) + wanted;
}

bool ExtensionContradictsType(const QString& name, bool excel) {
  const QString other = excel ? QStringLiteral(".csv") : QStringLiteral(".xlsx");
  return FileExtension(name).compare(other, Qt::CaseInsensitive) == 0;
}

QString ExtensionMismatchMessage(const QString& name, bool excel) {
  const QString ext = FileExtension(name);
  const QString type = excel ? QStringLiteral("Excel") : QStringLiteral("CSV");
  const QString other = excel ? QStringLiteral("CSV") : QStringLiteral("Excel");
  const QString wanted = excel ? QStringLiteral(".xlsx") : QStringLiteral(".csv");
  return QStringLiteral("The output file name ends in \"%1\" but the output type is %2\r\n"
                        "Choose %3, or end the file name in \"%4\"\r\n\r\nProcessing cancelled")
      .arg(ext, type, other, wanted);
}

QString ResultsNotOpenedMessage(const QString& path) {
  // The path is appended rather than passed through arg, so a percent sign in it stays plain text.
  return QStringLiteral("No program was found to open the results\r\n") + path;
}

QString OutputBesideStudy(const QString& name, const QString& studyPath) {
  if (name.isEmpty() || studyPath.isEmpty() || QDir::isAbsolutePath(name)) return name;
  // the folder that holds the scene file or the exchange folder, where the
  // study's other files are
  const QString folder = QFileInfo(QDir::cleanPath(QFileInfo(studyPath).absoluteFilePath())).absolutePath();
  // cleanPath drops a closing slash, so it is put back: NameForOutputType tells a folder from a
  // file name by it.
  return QDir::cleanPath(QDir(folder).absoluteFilePath(name)) + (name.endsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString());
}

QString StudyWindowTitle(const QString& studyPath) {
  if (studyPath.isEmpty()) return QStringLiteral("Umbrascope");
  // the whole path: exchange folders are mostly all called "exchange"
  return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(studyPath).absoluteFilePath())) +
         QStringLiteral(" - Umbrascope");
}

QString ManualNotOpenedMessage(const QString& path) {
  return QStringLiteral("No program was found to open the manual\r\n") + path;
}

QString DurationText(double seconds) {
  // Rounding comes before the split into units, so 59.6 seconds reads "1:00" and not "0:60".
  const long t = static_cast<long>(std::llround(std::max(0.0, seconds)));
  const QString secs = QStringLiteral("%1").arg(t % 60, 2, 10, QLatin1Char('0'));
  if (t < 3600) return QStringLiteral("%1:%2").arg(t / 60).arg(secs);
  return QStringLiteral("%1:%2:%3").arg(t / 3600).arg(t / 60 % 60, 2, 10, QLatin1Char('0')).arg(secs);
}

QString ProgressText(const RunProgress& progress, double elapsed_s, bool running, bool complete) {
  const QString date = QString::fromStdString(progress.currentDate());
  const int total = progress.datesTotal();
  // Completion is tested first and so wins over running and over an empty date.
  if (complete) {
    return QStringLiteral("Complete (100 %): %1 %2 in %3")
        .arg(total)
        .arg(total == 1 ? QStringLiteral("date") : QStringLiteral("dates"), DurationText(elapsed_s));
  }
  if (date.isEmpty()) return running ? QStringLiteral("Starting…") : QString();
  // The date in work is one past those done; the cap keeps the place from passing the total once
  // all are done.
  const QString place = QStringLiteral("date %1 of %2").arg(std::min(progress.datesDone() + 1, total)).arg(total);
  if (!running) return QStringLiteral("Ended during %1 (%2)").arg(date, place);
  // The first dates carry the start-up (the grid, the first write): a pace
  // taken from them promises minutes for a run of seconds.
  const double left = progress.datesDone() < 2 ? -1.0 : RemainingSeconds(elapsed_s, progress.fraction());
  return QStringLiteral("Processing %1: %2, %3")
      .arg(date, place,
           left < 0 ? QStringLiteral("time left not known yet")
                    : QStringLiteral("about %1 left").arg(DurationText(left)));
}

QString ExcelFilterEntry() { return QStringLiteral("Excel Files (*.xlsx)"); }
QString CsvFilterEntry() { return QStringLiteral("Comma Separated Values (*.csv)"); }

QString DecodeText(const std::string& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!utf8.hasError()) return text;
  // Latin-1 gives every byte a character, so this fallback cannot fail.
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

double DayNumber(const QDate& date) { return static_cast<double>(kDayZero.daysTo(date)); }

double DayNumber(const QDateTime& dateTime) {
  const QTime t = dateTime.time();
  // The fraction is the clock time's share of 86400000 milliseconds: 6:00pm adds 0.75.
  return DayNumber(dateTime.date()) + t.msecsSinceStartOfDay() / 86400000.0;
}

QDate DateOfDayNumber(double dayNumber) {
  // floor, not truncation, keeps times before day zero on their own date: -0.25 is 6:00pm on 29
  // December 1899, day -1.
  return kDayZero.addDays(static_cast<qint64>(std::floor(dayNumber)));
}

std::array<std::uint16_t, 4> BuildVersion() {
  std::array<std::uint16_t, 4> v{0, 0, 0, 0};
#ifdef UMBRASCOPE_VERSION
  const QStringList parts = QStringLiteral(UMBRASCOPE_VERSION).split(QLatin1Char('.'));
  for (int i = 0; i < 4 && i < parts.size(); ++i) {
    bool ok = false;
    const uint n = parts[i].toUInt(&ok);
    // A part that is no number or exceeds 65535 leaves its place at 0 without shifting the others:
    // "1.x.3" gives 1, 0, 3, 0.
    if (ok && n <= 0xFFFF) v[static_cast<size_t>(i)] = static_cast<std::uint16_t>(n);
  }
#endif
  return v;
}

QString BuildVersionText() {
  const auto v = BuildVersion();
  return QStringLiteral("%1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]);
}

}  // namespace umbra::ui
