// Two or more pages chosen by a row of push-button style tabs.
#pragma once

#include <QWidget>

class QButtonGroup;
class QHBoxLayout;
class QStackedWidget;

namespace umbra::ui {

class ButtonPageControl : public QWidget {
  Q_OBJECT
 public:
  explicit ButtonPageControl(QWidget* parent = nullptr);

  // Adds a page; its button carries caption and the object name buttonName.
  int addPage(QWidget* page, const QString& caption, const QString& buttonName);
  int count() const;
  int currentIndex() const;
  void setCurrentIndex(int index);
  QWidget* page(int index) const;

 signals:
  void currentChanged(int index);

 private:
  QHBoxLayout* tabs_;
  QButtonGroup* group_;
  QStackedWidget* stack_;
};

}  // namespace umbra::ui
