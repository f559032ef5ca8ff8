// A date with a check box in front of it: the specific-date pickers.
#pragma once

#include <QDate>
#include <QWidget>

class QCheckBox;
class QDateEdit;

namespace umbra::ui {

class CheckedDatePicker : public QWidget {
  Q_OBJECT
 public:
  // Dates from 1 January 2020 to 31 December 3000.
  explicit CheckedDatePicker(QWidget* parent = nullptr);

  static QDate minimumDate() { return QDate(2020, 1, 1); }
  static QDate maximumDate() { return QDate(3000, 12, 31); }

  bool checked() const;
  void setChecked(bool on);
  QDate date() const;
  // false, keeping the current date, for an invalid date or one outside the range.
  bool setDate(const QDate& date);

  QCheckBox* checkBox() const { return check_; }
  QDateEdit* dateEdit() const { return edit_; }

 private:
  QCheckBox* check_;
  QDateEdit* edit_;
};

}  // namespace umbra::ui
