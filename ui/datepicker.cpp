/*
 * Pairs a check box with a date editor in one row and keeps the date inside a fixed range; the
 * tick and the date are independent, so an unticked picker still holds a valid date.
 */
#include "ui/datepicker.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHBoxLayout>

namespace umbra::ui {

CheckedDatePicker::CheckedDatePicker(QWidget* parent)
    : QWidget(parent), check_(new QCheckBox(this)), edit_(new QDateEdit(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  check_->setObjectName(QStringLiteral("check"));
  edit_->setObjectName(QStringLiteral("date"));
  edit_->setCalendarPopup(true);
  // The range goes in before the first date, so the editor's own limits match those that setDate
  // tests.
  edit_->setDateRange(minimumDate(), maximumDate());
  edit_->setDate(minimumDate());
  row->addWidget(check_);
  row->addWidget(edit_, 1);
  setFocusProxy(edit_);
}

bool CheckedDatePicker::checked() const { return check_->isChecked(); }
void CheckedDatePicker::setChecked(bool on) { check_->setChecked(on); }
QDate CheckedDatePicker::date() const { return edit_->date(); }

bool CheckedDatePicker::setDate(const QDate& date) {
  if (!date.isValid() || date < minimumDate() || date > maximumDate()) return false;
  edit_->setDate(date);
  return true;
}

}  // namespace umbra::ui
