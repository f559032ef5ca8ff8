/*
 * Keeps a row of tab buttons and a stack of pages in step. A page's index in the stack is also its
 * button's id in the exclusive group, so one number names both. Clicks and program calls both end
 * in setCurrentIndex, which checks the button, turns the page and then signals.
 */
#include "ui/pagecontrol.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace umbra::ui {

ButtonPageControl::ButtonPageControl(QWidget* parent)
    : QWidget(parent), tabs_(new QHBoxLayout), group_(new QButtonGroup(this)), stack_(new QStackedWidget(this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  tabs_->setSpacing(2);
  // This stretch stays the last item: addPage inserts before it, which keeps the buttons to the
  // left.
  tabs_->addStretch(1);
  column->addLayout(tabs_);
  column->addWidget(stack_);
  group_->setExclusive(true);
  connect(group_, &QButtonGroup::idClicked, this, &ButtonPageControl::setCurrentIndex);
}

int ButtonPageControl::addPage(QWidget* page, const QString& caption, const QString& buttonName) {
  const int index = stack_->addWidget(page);
  auto* button = new QPushButton(caption, this);
  button->setObjectName(buttonName);
  button->setCheckable(true);
  button->setAutoDefault(false);
  button->setFocusPolicy(Qt::TabFocus);
  group_->addButton(button, index);
  tabs_->insertWidget(tabs_->count() - 1, button);
  // The stack makes its first page current by itself, without a currentChanged from here.
  if (index == stack_->currentIndex()) button->setChecked(true);
  return index;
}

int ButtonPageControl::count() const { return stack_->count(); }
int ButtonPageControl::currentIndex() const { return stack_->currentIndex(); }
QWidget* ButtonPageControl::page(int index) const { return stack_->widget(index); }

void ButtonPageControl::setCurrentIndex(int index) {
  if (index < 0 || index >= stack_->count()) return;
  // Checking by code does not raise idClicked, so this cannot call itself.
  if (QAbstractButton* b = group_->button(index)) b->setChecked(true);
  if (index == stack_->currentIndex()) return;
  stack_->setCurrentIndex(index);
  emit currentChanged(index);
}

}  // namespace umbra::ui
