#include "ui/fileexists.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace umbra::ui {

TfmFileExists::TfmFileExists(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("fmFileExists"));
  setWindowTitle(QStringLiteral("Output File Already Exists"));
  setModal(true);

  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  // Siblings, so auto-exclusive; neither is selected until the user picks one.
  rbReplace = new QRadioButton(QStringLiteral("REPLACE (overwrite the existing file)"), this);
  rbReplace->setObjectName(QStringLiteral("rbReplace"));
  rbAppend = new QRadioButton(this);
  rbAppend->setObjectName(QStringLiteral("rbAppend"));

  lblSheetName = new QLabel(QStringLiteral("Sheet Name"), this);
  lblSheetName->setObjectName(QStringLiteral("lblSheetName"));
  lblSheetName->setEnabled(false);
  cbSheetName = new QComboBox(this);
  cbSheetName->setObjectName(QStringLiteral("cbSheetName"));
  cbSheetName->setEditable(true);
  cbSheetName->setInsertPolicy(QComboBox::NoInsert);
  cbSheetName->setMinimumContentsLength(24);
  cbSheetName->setEnabled(false);
  lblSheetName->setBuddy(cbSheetName);

  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setAutoDefault(false);
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnOK->setMinimumWidth(btnCancel->sizeHint().width() * 2);

  // Laid out rather than placed, so that every text keeps its room whatever
  // the font and its size; the dialog takes the size its texts need.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 10);
  column->addWidget(Label1);
  column->addSpacing(8);
  auto* choices = new QVBoxLayout;
  choices->setContentsMargins(16, 0, 0, 0);
  choices->addWidget(rbReplace);
  choices->addWidget(rbAppend);
  auto* sheet = new QHBoxLayout;
  sheet->setContentsMargins(30, 0, 0, 0);
  sheet->addWidget(lblSheetName);
  sheet->addWidget(cbSheetName, 1);
  choices->addLayout(sheet);
  column->addLayout(choices);
  column->addSpacing(12);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnCancel);
  buttons->addSpacing(24);
  buttons->addWidget(btnOK);
  column->addLayout(buttons);
  // The size follows the texts: set afresh from the layout at each showing.
  column->setSizeConstraint(QLayout::SetFixedSize);
  // The file name may be long: the label wraps within this width.
  Label1->setMinimumWidth(431);

  connect(rbReplace, &QRadioButton::clicked, this, &TfmFileExists::rbReplaceClick);
  connect(rbAppend, &QRadioButton::clicked, this, &TfmFileExists::rbAppendClick);
  connect(btnOK, &QPushButton::clicked, this, &TfmFileExists::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfmFileExists::reject);
}

void TfmFileExists::Prepare(const QString& fileNameText, bool workbook, const QStringList& sheets) {
  cbSheetName->setCurrentIndex(-1);
  cbSheetName->setEditText(QString());
  Label1->setText(fileNameText + QStringLiteral(" already exists.  ") +
                  QStringLiteral("Select one of the buttons below to choose how to proceed"));
  if (workbook) {
    rbAppend->setText(QStringLiteral("APPEND add data to the end of an existing sheet, or create a new sheet"));
    cbSheetName->clear();
    cbSheetName->addItems(sheets);
    cbSheetName->setCurrentIndex(-1);
    cbSheetName->setEditText(QString());
  } else {
    rbAppend->setText(QStringLiteral("APPEND data to the end of the existing file"));
  }
  cbSheetName->setVisible(workbook);
  lblSheetName->setVisible(workbook);
  // OK means a choice: until one is made only Cancel closes the dialog.
  btnOK->setEnabled(rbReplace->isChecked() || rbAppend->isChecked());
}

PromptAnswer TfmFileExists::Ask(const QString& fileNameText, bool workbook, const QStringList& sheets) {
  Prepare(fileNameText, workbook, sheets);
  // The busy cursor of the Start gives way to the normal one while asking.
  QApplication::setOverrideCursor(Qt::ArrowCursor);
  const int code = exec();
  QApplication::restoreOverrideCursor();
  return AnswerFor(code);
}

PromptAnswer TfmFileExists::AnswerFor(int code) const {
  PromptAnswer a;
  a.choice = code == kReplace  ? ExistingFileChoice::Replace
             : code == kAppend ? ExistingFileChoice::Append
                               : ExistingFileChoice::Cancel;
  if (a.choice == ExistingFileChoice::Append) {
    const QString text = cbSheetName->currentText();
    const int match = text.isEmpty() ? -1 : cbSheetName->findText(text, Qt::MatchFixedString);
    // A name typed that matches a sheet (sheet names ignore case) is that sheet.
    a.newSheet = match < 0;
    a.sheetName = (match < 0 ? text : cbSheetName->itemText(match)).toStdString();
  }
  return a;
}

void TfmFileExists::rbReplaceClick() {
  lblSheetName->setEnabled(false);
  cbSheetName->setEnabled(false);
  btnOK->setEnabled(true);
}

void TfmFileExists::rbAppendClick() {
  lblSheetName->setEnabled(true);
  cbSheetName->setEnabled(true);
  btnOK->setEnabled(true);
}

void TfmFileExists::btnOKClick() {
  if (rbReplace->isChecked()) done(kReplace);
  else if (rbAppend->isChecked()) done(kAppend);
  else done(kCancelled);
}

void TfmFileExists::reject() { done(kCancelled); }

}  // namespace umbra::ui
