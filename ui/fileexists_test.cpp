#include "ui/fileexists.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "ui/test_support.h"

namespace umbra::ui {
namespace {

using testing::Find;

TEST(FileExistsPrompt, FirstShowingHasNothingSelectedAndOkCancels) {
  TfmFileExists dlg;
  dlg.Prepare("/jobs/out.csv", false, {});
  EXPECT_EQ(Find<QLabel>(&dlg, "Label1")->text(),
            "/jobs/out.csv already exists.  Select one of the buttons below to choose how to proceed");
  EXPECT_EQ(Find<QRadioButton>(&dlg, "rbAppend")->text(), "APPEND data to the end of the existing file");
  EXPECT_FALSE(dlg.rbReplace->isChecked());
  EXPECT_FALSE(dlg.rbAppend->isChecked());
  EXPECT_FALSE(dlg.cbSheetName->isEnabled());
  EXPECT_TRUE(dlg.cbSheetName->isHidden());
  Find<QPushButton>(&dlg, "btnOK")->click();
  EXPECT_EQ(dlg.result(), TfmFileExists::kCancelled);
  EXPECT_EQ(dlg.AnswerFor(dlg.result()).result, 2);
}

TEST(FileExistsPrompt, ShownModallyAnswersReplaceOrCancel) {
  TfmFileExists dlg;
  // The dialog's own event loop runs the clicks.
  QTimer::singleShot(0, &dlg, [&] {
    dlg.rbReplace->click();
    dlg.btnOK->click();
  });
  EXPECT_EQ(dlg.Ask("/jobs/out.csv", false, {}).result, 1);
  QTimer::singleShot(0, &dlg, [&] { dlg.btnCancel->click(); });
  EXPECT_EQ(dlg.Ask("/jobs/out.csv", false, {}).result, 2);
  // Escape and the window's close give 2 as well, whatever is selected.
  QTimer::singleShot(0, &dlg, [&] { dlg.close(); });
  EXPECT_EQ(dlg.Ask("/jobs/out.csv", false, {}).result, 2);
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
  EXPECT_EQ(a.result, 10);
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
  EXPECT_EQ(dlg.AnswerFor(dlg.result()).result, 1);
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
    EXPECT_EQ(a.result, 10) << c.typed;
    EXPECT_EQ(a.newSheet, c.newSheet) << c.typed;
    EXPECT_EQ(a.sheetName, c.sheetName) << c.typed;
  }
}

}  // namespace
}  // namespace umbra::ui
