#include "ui/runcontrols.h"

#include <QStringDecoder>
#include <cmath>

namespace umbra::ui {

namespace {
const QDate kDayZero(1899, 12, 30);
constexpr int kQuarters = 53;  // clock-time entries per list
}  // namespace

QString ClockTimeText(int minutes) {
  const int h24 = (minutes / 60) % 24;
  const int m = minutes % 60;
  const QString mm = QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'));
  if (h24 == 12 && m == 0) return QStringLiteral("12:00noon");
  const int h12 = h24 % 12 == 0 ? 12 : h24 % 12;
  return QStringLiteral("%1:%2%3").arg(h12).arg(mm, h24 < 12 ? QStringLiteral("am") : QStringLiteral("pm"));
}

static QStringList ClockEntries(const QString& first, int firstMinutes) {
  QStringList out{first};
  for (int i = 0; i < kQuarters; ++i) out << ClockTimeText(firstMinutes + 15 * i);
  return out;
}

QStringList StartTimeEntries() { return ClockEntries(QStringLiteral("Sunrise"), 4 * 60); }
QStringList StopTimeEntries() { return ClockEntries(QStringLiteral("Sunset"), 7 * 60); }

std::optional<int> TimeChangeCorrection(int s, int e, TimeListTag changed) {
  // Stop entry j shows the clock time of start entry j + 12; a stop at or
  // after 5:00pm, a start at or before 7:00am, and "Sunset" can never clash.
  if (e >= 41 || s <= 13 || e == 0 || e >= s - 12) return std::nullopt;
  return changed == TimeListTag::Stop ? s - 12 : e + 12;
}

QDateTime OneYearLater(const QDateTime& start) {
  QDateTime end = start;
  end.setDate(start.date().addMonths(12).addDays(-1));
  return end;
}

bool ExcelChoiceForChosenFile(const QString& path, bool currentExcel) {
  if (path.endsWith(QStringLiteral(".csv"), Qt::CaseSensitive)) return false;
  if (path.endsWith(QStringLiteral(".xlsx"), Qt::CaseSensitive)) return true;
  return currentExcel;
}

QString ExcelFilterEntry() { return QStringLiteral("Excel Files (*.xlsx)"); }
QString CsvFilterEntry() { return QStringLiteral("Comma Separated Values (*.csv)"); }

QString DecodeText(const std::string& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

double DayNumber(const QDate& date) { return static_cast<double>(kDayZero.daysTo(date)); }

double DayNumber(const QDateTime& dateTime) {
  const QTime t = dateTime.time();
  return DayNumber(dateTime.date()) + t.msecsSinceStartOfDay() / 86400000.0;
}

QDate DateOfDayNumber(double dayNumber) {
  return kDayZero.addDays(static_cast<qint64>(std::floor(dayNumber)));
}

std::array<std::uint16_t, 4> BuildVersion() {
  std::array<std::uint16_t, 4> v{0, 0, 0, 0};
#ifdef UMBRASCOPE_VERSION
  const QStringList parts = QStringLiteral(UMBRASCOPE_VERSION).split(QLatin1Char('.'));
  for (int i = 0; i < 4 && i < parts.size(); ++i) {
    bool ok = false;
    const uint n = parts[i].toUInt(&ok);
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
