#include "output/target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/test_support.h"
#include "output/writer.h"

namespace umbra {
namespace {

using testing::TempFolder;

// An output that names a file the run reads, or the folder of those files,
// would overwrite the study's own data; a folder that is missing or cannot
// be written is named, not the file.
TEST(CheckOutputTargetTest, RefusesTheInputsAndNamesTheFolder) {
  TempFolder dir;
  const std::string d = dir.path();
  ::mkdir((d + "ex").c_str(), 0755);
  ::mkdir((d + "locked").c_str(), 0555);
  dir.Put("ex/ShSf.dat", "face");
  dir.Put("ex/ShStat.ini", "settings");
  dir.Put("plain", "x");
  ASSERT_EQ(::symlink("ex/ShSf.dat", (d + "face-link.csv").c_str()), 0);
  ASSERT_EQ(::link((d + "ex/ShStat.ini").c_str(), (d + "hard.csv").c_str()), 0);
  ASSERT_EQ(::symlink("missing/out.csv", (d + "dangling.csv").c_str()), 0);
  const std::vector<std::string> inputs = {d + "ex/ShStat.ini", d + "ex/ShSf.dat", d + "ex/ShEx.dat",
                                           d + "ex/ShNw.dat"};
  const bool root = ::geteuid() == 0;  // root writes anywhere
  const struct {
    std::string path;
    std::string message;  // "" when the output is fine
  } cases[] = {
      {d + "out.csv", ""},
      {d + "ex/out.xlsx", ""},
      {d + "ex/ShSf.dat", d + "ex/ShSf.dat is one of the files this run reads"},
      {d + "ex/../ex/ShStat.ini", "is " + d + "ex/ShStat.ini, and is one of the files this run reads"},
      {d + "face-link.csv", "is " + d + "ex/ShSf.dat, and is one of the files this run reads"},
      {d + "hard.csv", "is " + d + "ex/ShStat.ini, and is one of the files this run reads"},
      {d + "ex", "is the folder that this run reads"},
      {d + "ex/", "is the folder that this run reads"},
      {d + "missing/out.xlsx", "The folder " + d + "missing/ does not exist"},
      {d + "dangling.csv", "The folder " + d + "missing/ does not exist"},
      {d + "plain/out.csv", "Not a directory"},
      {d + "locked/out.csv", root ? "" : "The folder " + d + "locked/ cannot be written: Permission denied"},
      {"", "no output file"},
  };
  for (const auto& c : cases) {
    const Status s = CheckOutputTarget(c.path, inputs);
    if (c.message.empty()) {
      EXPECT_TRUE(s.ok()) << c.path << ": " << s.message();
      continue;
    }
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.message().rfind(kErrorOpeningOutput, 0), 0u) << s.message();
    EXPECT_NE(s.message().find(c.message), std::string::npos) << c.path << ": " << s.message();
  }
}

TEST(PartialPathTest, GoesBeforeTheExtension) {
  EXPECT_EQ(PartialPath("/a/out.csv"), "/a/out.partial.csv");
  EXPECT_EQ(PartialPath("book.xlsx"), "book.partial.xlsx");
  EXPECT_EQ(PartialPath("/a.b/results"), "/a.b/results.partial");
  // a name of 255 bytes keeps within the limit, cut between characters
  const std::string longStem = std::string(248, 'n') + "\xc3\xa9";  // ...né
  EXPECT_EQ(PartialPath("/a/" + longStem + ".xlsx"), "/a/" + std::string(242, 'n') + ".partial.xlsx");
  const std::string cutInside = std::string(242, 'n') + "\xc3\xa9" + "nnnnnn";  // 243 bytes fit
  EXPECT_EQ(PartialPath(cutInside + ".csv"), std::string(242, 'n') + ".partial.csv");
}

TEST(OutputFailedMessageTest, SaysWhatBecameOfTheFileAndTheRows) {
  EXPECT_EQ(OutputFailedMessage("No space left on device", "/a/out.csv", true, "/a/out.partial.csv", Status::OK()),
            "No space left on device\r\n\r\n/a/out.csv was left as it was. The rows computed are kept in "
            "/a/out.partial.csv.");
  EXPECT_EQ(OutputFailedMessage("File too large", "new.xlsx", false, "new.partial.xlsx",
                                Status::Error("File too large: new.partial.xlsx")),
            "File too large\r\n\r\nnew.xlsx was not written. The rows computed could not be kept either "
            "(File too large: new.partial.xlsx).");
}

}  // namespace
}  // namespace umbra
