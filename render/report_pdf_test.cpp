#include "render/report_pdf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/test_support.h"

namespace umbra::render {
namespace {

using umbra::testing::ListDir;
using umbra::testing::ReadFile;
using umbra::testing::TempFolder;
using umbra::testing::WriteFile;

// The page count the PDF's page tree states.
int Pages(const std::string& pdf) {
  const size_t at = pdf.find("/Count ");
  return at == std::string::npos ? 0 : std::atoi(pdf.c_str() + at + 7);
}

// A document of rows of the given count, a plan of two blocks and one face.
ReportDocument Document(int rows, const std::string& reason) {
  ReportDocument d;
  d.title = "Report";
  d.sections.push_back({"Section", {"A paragraph", std::string(3000, 'x')}});  // a word wider than the page
  d.planHeading = "Plan";
  d.plan.existing = {{{0, 10, 0}, {5, 10, 0}, {5, 10, 6}, {0, 10, 6}}};
  d.plan.proposal = {{{10, 10, 0}, {15, 10, 0}, {15, 14, 0}, {10, 14, 0}}};
  d.plan.faces.push_back({"1", {{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}}, {1, 0, 1}, {1, -1, 1}, "2.00 × 2.00 m",
                           point{10, 10, 0}, "10.0 m"});
  d.plan.north = 1.5707963267948966;
  d.plan.unit_m = 1;
  d.table.heading = "Table";
  d.table.header = {"No.", "Reason"};
  d.table.widths = {1, 9};
  for (int k = 0; k < rows; ++k) d.table.rows.push_back({{std::to_string(k + 1), reason}, -1, 0});
  return d;
}

// Each block of text and each table row lands on a page: a long table and a
// row of long text take more pages, never a hang on text wider than a line
// or a row taller than a page.
TEST(ReportPdfTest, PagesGrowWithTheTable) {
  const std::string shortPdf = ReportPdfBytes(Document(3, "short"));
  const std::string longPdf = ReportPdfBytes(Document(400, "short"));
  const std::string tallPdf = ReportPdfBytes(Document(3, std::string(20000, 'w') + " end"));
  ASSERT_EQ(shortPdf.rfind("%PDF-", 0), 0u);
  // title and section, plan, one page of table
  EXPECT_EQ(Pages(shortPdf), 3);
  EXPECT_GT(Pages(longPdf), Pages(shortPdf) + 5);
  EXPECT_GT(Pages(tallPdf), Pages(shortPdf));
}

// The file appears whole or not at all.
TEST(ReportPdfTest, WrittenBesideItsNameThenRenamed) {
  TempFolder dir;
  const std::string path = dir.path() + "report.pdf";
  WriteFile(path, "old");
  ASSERT_TRUE(WriteReportPdf(Document(3, "r"), path).ok());
  EXPECT_EQ(ReadFile(path).rfind("%PDF-", 0), 0u);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"report.pdf"});
  const Status st = WriteReportPdf(Document(3, "r"), dir.path() + "missing/report.pdf");
  EXPECT_EQ(st.code(), StatusCode::OutputFailed);
  EXPECT_NE(st.message().find("could not be written"), std::string::npos) << st.message();
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"report.pdf"});
}

}  // namespace
}  // namespace umbra::render
