// A small reader and editor of .xlsx workbook files: exactly what the
// results writer needs, nothing more.
//
// A workbook is a ZIP package of XML parts. This layer parses only the parts
// it reads or changes (the package's content types and relationships, the
// workbook part, the styles, and the sheets it is asked about); every other
// entry is copied on Save exactly as it was, so other sheets, shared
// strings, defined names, charts and anything unknown survive unchanged.
//
// Errors: every operation returns a Status whose message names the file
// and the problem. Reading is bounded: no part larger than kMaxPartBytes is
// read, and external XML entities are never expanded.
//
// The promise to the user's file: a Save changes only the parts the edits
// needed (the package's lists, the workbook part, the styles, the sheets
// written to and their notes), keeps every existing cell's value, type and
// displayed format, and writes what it rewrites in UTF-8. Open refuses a file
// for which that cannot be kept: a part in an encoding other than UTF-8,
// ISO-8859-1 or UTF-16 with its byte-order mark; a relationship to a styles,
// sheet or notes part that is not there; row, column or style numbers that
// are not plain digits within the sheet's limits; cells or formats that refer
// to formats the styles do not define (number formats excepted: new ones
// take ids above every id in use).
//
// Rows and columns are 1-based (row 1, column 1 is A1). Sheet indices are
// 0-based positions in workbook order.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/status.h"

namespace umbra::xlsx {

// Largest uncompressed part read from a package (a defence against ZIP bombs).
inline constexpr std::size_t kMaxPartBytes = 256u << 20;
// The size of a worksheet: rows 1..kMaxRows, columns 1..kMaxColumns (A..XFD).
inline constexpr int kMaxRows = 1048576;
inline constexpr int kMaxColumns = 16384;

class Workbook {
 public:
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // Opens a workbook file (.xlsx, .xlsm, .xltx). A file that is not a ZIP
  // package, lacks the workbook part or its sheet list, or has a damaged or
  // oversized part gives an error and out stays empty. The file is not changed.
  static Status Open(const std::string& path, std::unique_ptr<Workbook>& out);

  const std::string& path() const { return path_; }

  // Sheet names in workbook order (worksheets and chart sheets alike).
  std::vector<std::string> SheetNames() const;
  int SheetCount() const;
  // Index of the sheet with this name, compared without regard to ASCII
  // case as the spreadsheet programs do; -1 when there is none.
  int SheetIndex(const std::string& name) const;
  // Index of the first worksheet (chart sheets skipped); -1 when there is none.
  int FirstWorksheet() const;

  // Rows of the sheet's used range (from its first to its last row that holds
  // a cell or a merged range), and that last row; both 0 for an empty sheet.
  Status UsedRange(int sheet, int& rowCount, int& lastRow);

  // Adds a sheet after the last sheet, made from the first sheet of the
  // template file (.xltx or .xlsx): its columns, rows, cells (shared strings
  // become inline text) and views, with its styles merged into this
  // workbook's styles. The new sheet gets the name "Sheet<N>" with the
  // smallest N >= the new sheet count that no sheet uses. index is its index.
  Status AddSheetFromTemplate(const std::string& templatePath, int& index);

  // Renames a sheet. The name must be 1 to 31 characters, without any of
  // : \ / ? * [ ], not start or end with an apostrophe, and not name another
  // sheet. Formulas that refer to the old name are not rewritten.
  Status RenameSheet(int sheet, const std::string& name);

  // Adds an empty worksheet after the last sheet, named name (the rules of
  // RenameSheet; a name another sheet has is refused). index is its index.
  Status AddSheet(const std::string& name, int& index);
  // Removes every row and cell of a worksheet (values, formulas, row
  // formats); its columns, views and other settings stay.
  Status ClearSheet(int sheet);

  // The text of a cell holding text (inline, shared or a formula's text
  // result); "" for an empty cell, a number or a cell that does not exist.
  Status GetText(int sheet, int row, int col, std::string& text);

  // Sets the width of one column, in characters of the default font
  // (0 < width <= 255); a range of columns given together is split.
  Status SetColumnWidth(int sheet, int col, double width);

  // Cell writes. A new cell takes the style of its row or column, as a
  // cell typed there would. An existing cell keeps its style.
  // A number (a date value is a day number from 30 December 1899).
  Status SetNumber(int sheet, int row, int col, double value);
  // A formula given with its leading "="; stored without a cached value,
  // and the workbook is marked to recalculate fully when it is loaded.
  Status SetFormula(int sheet, int row, int col, const std::string& formula);
  // A text (stored inline).
  Status SetText(int sheet, int row, int col, const std::string& text);
  // The number format code of a cell's style ("General" when it has none).
  Status GetNumberFormat(int sheet, int row, int col, std::string& code);
  // Gives the cell a style like its current one with this number format.
  Status SetNumberFormat(int sheet, int row, int col, const std::string& code);
  // Attaches a note to the cell (comments part and its drawing, so that
  // every spreadsheet program shows it); replaces a note already there.
  Status AddComment(int sheet, int row, int col, const std::string& text);

  // Writes the workbook with its changes to a new file beside the original
  // and renames it over the original only when it is complete; on failure
  // the original is left as it was. The workbook stays usable after Save.
  Status Save();
  // The same, to dest (a symbolic link is followed to the file it names):
  // the opened file stays as it was, and the workbook is from now on the one
  // at dest (path() is dest).
  Status SaveAs(const std::string& dest);

  struct Impl;

 private:
  Workbook();
  std::string path_;
  std::unique_ptr<Impl> impl_;
};

// "A1"-style column letters of a 1-based column number (1 -> "A", 27 -> "AA").
std::string ColumnLetters(int col);

}  // namespace umbra::xlsx
