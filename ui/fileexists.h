// The prompt shown when the output file exists: replace it, append to it
// (for a workbook, to a chosen or new sheet), or give up the run. One
// instance lives as long as the main window; which radio button is selected
// and whether the sheet controls are enabled carry over between showings.
#pragma once

#include <QDialog>
#include <QStringList>

#include "engine/session.h"

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace umbra::ui {

class TfmFileExists : public QDialog {
  Q_OBJECT
 public:
  // Result codes of the dialog.
  static constexpr int kReplace = 1;
  static constexpr int kCancelled = 2;
  static constexpr int kAppend = 10;

  explicit TfmFileExists(QWidget* parent = nullptr);

  // Sets the captions, empties the sheet name, fills the sheet list (a
  // workbook) and shows or hides the sheet box. fileNameText: the text of
  // the main window's file name box.
  void Prepare(const QString& fileNameText, bool workbook, const QStringList& sheets);
  // Prepares and shows the dialog modally; returns 1, 2 or 10 with the
  // sheet choice of an append.
  PromptAnswer Ask(const QString& fileNameText, bool workbook, const QStringList& sheets);
  // The answer for a dialog that closed with code: for an append, the sheet
  // name and whether it names no sheet of the list (a new sheet).
  PromptAnswer AnswerFor(int code) const;

  // Handlers.
  void rbReplaceClick();
  void rbAppendClick();
  void btnOKClick();
  // Escape, Cancel and the window's close all end with 2.
  void reject() override;

  QLabel* Label1;
  QRadioButton* rbReplace;
  QRadioButton* rbAppend;
  QLabel* lblSheetName;
  QComboBox* cbSheetName;
  QPushButton* btnCancel;
  QPushButton* btnOK;
};

}  // namespace umbra::ui
