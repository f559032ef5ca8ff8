// Any bytes as a workbook to append to: opening, reading every sheet, a few
// cell writes and a save must end without a crash, and a workbook that opened
// must open again after its save.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "output/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  char path[] = "/tmp/fuzz-workbook-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return 0;
  const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
  ::close(fd);
  std::unique_ptr<umbra::xlsx::Workbook> wb;
  if (written && umbra::xlsx::Workbook::Open(path, wb).ok()) {
    const int sheet = wb->FirstWorksheet();
    int last = 0;
    for (int i = 0; i < wb->SheetCount(); ++i) {
      int count = 0, lastRow = 0;
      if (!wb->UsedRange(i, count, lastRow).ok()) continue;
      // what Open let through is within the sheet
      if (lastRow < 0 || lastRow > umbra::xlsx::kMaxRows || count < 0 || count > lastRow) std::abort();
      std::string text, code;
      wb->GetText(i, 1, 1, text);
      wb->GetNumberFormat(i, 1, 1, code);
      if (i == sheet) last = lastRow;
    }
    int added = -1;
    if (wb->AddSheet("Fuzz", added).ok()) {
      wb->SetNumber(added, 2, 1, 0.5);
      wb->SetNumberFormat(added, 2, 1, "0.0%");
      wb->AddComment(added, 2, 2, "Solar Noon");
    }
    if (sheet >= 0 && last + 2 <= umbra::xlsx::kMaxRows) {
      wb->SetText(sheet, last + 2, 3, "Sun not shining on selected face");
      wb->SetNumberFormat(sheet, last + 2, 3, "hh:mm");
    }
    if (wb->Save().ok()) {
      std::unique_ptr<umbra::xlsx::Workbook> again;
      if (!umbra::xlsx::Workbook::Open(path, again).ok()) std::abort();
    }
  }
  ::unlink(path);
  return 0;
}
