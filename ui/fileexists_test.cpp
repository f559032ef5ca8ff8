#include "ui/fileexists.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "ui/test_support.h"

namespace umbra::ui {
namespace {

using testing::Find;

// Every text has the room it needs, in the locales and font sizes the
// program runs with: no label or button is cut.
TEST(FileExistsPrompt, EveryTextFitsItsPlace) {
  const QFont appFont = QApplication::font();
  const QLocale appLocale;
  struct Case {
    const char* locale;
    int pointSize;  // 0: the platform's
  };
  const Case cases[] = {{"C", 0}, {"de_DE", 0}, {"C", 14}, {"de_DE", 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.pointSize) + "pt");
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    QFont font = appFont;
    if (c.pointSize > 0) font.setPointSize(c.pointSize);
    QApplication::setFont(font);
    for (const bool workbook : {true, false}) {
      TfmFileExists dlg;
      dlg.Prepare("/home/user/Documents/Projects/2031 Sydney terrace/results/shading-study.xlsx", workbook,
                  {"Sheet1", "Nachmittag"});
      dlg.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
      const QRect inside = dlg.rect();
      for (QWidget* child : dlg.findChildren<QWidget*>()) {
        if (!child->isVisible() || !(qobject_cast<QLabel*>(child) || qobject_cast<QAbstractButton*>(child)))
          continue;
        const QRect at = child->geometry();
        const std::string name = child->objectName().toStdString();
        EXPECT_TRUE(inside.contains(at)) << name << (workbook ? " (workbook)" : " (CSV)");
        EXPECT_GE(at.width(), child->minimumSizeHint().width()) << name;
        const auto* label = qobject_cast<QLabel*>(child);
        if (label && label->wordWrap()) {
          EXPECT_GE(at.height(), label->heightForWidth(at.width())) << name;
        } else {
          EXPECT_GE(at.width(), child->sizeHint().width()) << name;
          EXPECT_GE(at.height(), child->sizeHint().height()) << name;
        }
      }
    }
  }
  QApplication::setFont(appFont);
  QLocale::setDefault(appLocale);
}

// OK stays disabled until REPLACE or APPEND is chosen, so that it never
// silently cancels; Cancel is the way out without a choice.
TEST(FileExistsPrompt, FirstShowingHasNothingSelectedAndOkWaitsForAChoice) {
  TfmFileExists dlg;
  dlg.Prepare("/jobs/out.csv", false, {});
  EXPECT_EQ(Find<QLabel>(&dlg, "Label1")->text(),
            "/jobs/out.csv already exists.  Select one of the buttons below to choose how to proceed");
  EXPECT_EQ(Find<QRadioButton>(&dlg, "rbAppend")->text(), "APPEND data to the end of the existing file");
  EXPECT_FALSE(dlg.rbReplace->isChecked());
  EXPECT_FALSE(dlg.rbAppend->isChecked());
  EXPECT_FALSE(dlg.cbSheetName->isEnabled());
  EXPECT_TRUE(dlg.cbSheetName->isHidden());
  QPushButton* ok = Find<QPushButton>(&dlg, "btnOK");
  EXPECT_FALSE(ok->isEnabled());
  dlg.show();
  ok->click();  // a disabled button does not close the dialog
  EXPECT_TRUE(dlg.isVisible());
  dlg.btnCancel->click();
  EXPECT_EQ(dlg.result(), TfmFileExists::kCancelled);
  EXPECT_EQ(dlg.AnswerFor(dlg.result()).choice, ExistingFileChoice::Cancel);
  dlg.rbAppend->click();
  EXPECT_TRUE(ok->isEnabled());
  // the choice carries over, and with it an enabled OK
  dlg.Prepare("/jobs/out.csv", false, {});
  EXPECT_TRUE(ok->isEnabled());
}

TEST(FileExistsPrompt, ShownModallyAnswersReplaceOrCancel) {
  TfmFileExists dlg;
  // The dialog's own event loop runs the clicks.
  QTimer::singleShot(0, &dlg, [&] {
    dlg.rbReplace->click();
    dlg.btnOK->click();
  });
  EXPECT_EQ(dlg.Ask("/jobs/out.csv", false, {}).choice, ExistingFileChoice::Replace);
  QTimer::singleShot(0, &dlg, [&] { dlg.btnCancel->click(); });
  EXPECT_EQ(dlg.Ask("/jobs/out.csv", false, {}).choice, ExistingFileChoice::Cancel);
  // Escape and the window's close give 2 as well, whatever is selected.
  QTimer::singleShot(0, &dlg, [&] { dlg.close(); });
  EXPECT_EQ(dlg.Ask("/jobs/out.csv", false, {}).choice, ExistingFileChoice::Cancel);
  EXPECT_TRUE(dlg.rbReplace->isChecked());
}

TEST(FileExistsPrompt, StateCarriesOverBetweenShowings) {
  TfmFileExists dlg;
  dlg.Prepare("/jobs/a.xlsx", true, {"Sheet1", "Results"});
  EXPECT_EQ(dlg.rbAppend->text(), "APPEND add data to the end of an existing sheet, or create a new sheet");
  EXPECT_FALSE(dlg.cbSheetName->isHidden());
  dlg.rbAppend->click();
  EXPECT_TRUE(dlg.cbSheetName->isEnabled());
  EXPECT_TRUE(dlg.lblSheetName->isEnabled());
  dlg.cbSheetName->setCurrentIndex(1);
  dlg.btnOK->click();
  PromptAnswer a = dlg.AnswerFor(dlg.result());
  EXPECT_EQ(a.choice, ExistingFileChoice::Append);
  EXPECT_EQ(a.sheetName, "Results");
  EXPECT_FALSE(a.newSheet);

  // A second workbook: APPEND still chosen, the box enabled, empty, and
  // holding only the second workbook's sheets.
  dlg.Prepare("/jobs/b.xlsx", true, {"Summer"});
  EXPECT_TRUE(dlg.rbAppend->isChecked());
  EXPECT_TRUE(dlg.cbSheetName->isEnabled());
  EXPECT_EQ(dlg.cbSheetName->currentText(), "");
  ASSERT_EQ(dlg.cbSheetName->count(), 1);
  EXPECT_EQ(dlg.cbSheetName->itemText(0), "Summer");

  // For a CSV file the sheet box is not shown, whichever button is chosen.
  dlg.Prepare("/jobs/c.csv", false, {});
  EXPECT_TRUE(dlg.cbSheetName->isHidden());
  EXPECT_TRUE(dlg.rbAppend->isChecked());

  // REPLACE after APPEND disables the sheet box again.
  dlg.Prepare("/jobs/b.xlsx", true, {"Summer"});
  dlg.cbSheetName->setEditText("Typed");
  dlg.rbReplace->click();
  EXPECT_FALSE(dlg.cbSheetName->isEnabled());
  EXPECT_FALSE(dlg.lblSheetName->isEnabled());
  dlg.btnOK->click();
  EXPECT_EQ(dlg.AnswerFor(dlg.result()).choice, ExistingFileChoice::Replace);
}

TEST(FileExistsPrompt, TypedSheetNamesAndNewSheets) {
  struct Case {
    const char* typed;
    bool newSheet;
    const char* sheetName;
  };
  const Case cases[] = {
      {"Week 2", true, "Week 2"},
      {"", true, ""},               // Excel chooses the new sheet's name
      {"results", false, "Results"},  // sheet names ignore case: the existing sheet
  };
  TfmFileExists dlg;
  for (const Case& c : cases) {
    dlg.Prepare("/jobs/a.xlsx", true, {"Sheet1", "Results"});
    dlg.rbAppend->click();
    dlg.cbSheetName->setEditText(QString::fromLatin1(c.typed));
    dlg.btnOK->click();
    const PromptAnswer a = dlg.AnswerFor(dlg.result());
    EXPECT_EQ(a.choice, ExistingFileChoice::Append) << c.typed;
    EXPECT_EQ(a.newSheet, c.newSheet) << c.typed;
    EXPECT_EQ(a.sheetName, c.sheetName) << c.typed;
  }
}

}  // namespace
}  // namespace umbra::ui
