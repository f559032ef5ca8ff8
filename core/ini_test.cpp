/*
 * Checks IniFile both on text in memory and on real files. The plain tests parse or write text and
 * compare what the readers and Text() return. The fixture tests each get their own temporary
 * directory, where they save, load and provoke failures, then look at the bytes and the number of
 * entries left behind.
 */
#include "core/ini.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <fstream>

#include "core/test_support.h"

namespace umbra {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "umbra-ini-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer. A failed
    // assertion here keeps the test body from running.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing out of the teardown.
    std::filesystem::remove_all(dir_, ec);
  }
  void Put(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // test goes on.
    std::ofstream(dir_ + name, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) {
    std::ifstream in(dir_ + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Counts files and directories at the top level alike, which is how a leftover temporary file
  // shows up.
  size_t Entries() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++n;
    return n;
  }
  std::string dir_;
};

// Mixes the awkward cases: a byte-order mark, CRLF and LF ends, a key repeated in other case, a
// padded header, a line without '=' and a section that returns.
const char kSample[] =
    "\xEF\xBB\xBF; written by hand\r\n"
    "[Settings]\r\n"
    "MinAltitude = 5 \r\n"
    "minaltitude=7\r\n"
    "Interval=15\r\n"
    "\r\n"
    "[ Other ]\n"
    "Key=value with = sign\n"
    "NoEquals\n"
    "[settings]\n"
    "Late=1\n";

TEST(IniFile, LookupIgnoresCaseAndBlanksFirstOccurrenceWins) {
  IniFile ini;
  ini.Parse(kSample);
  EXPECT_EQ(ini.ReadInteger("SETTINGS", "MINALTITUDE", -1), 5);
  EXPECT_EQ(ini.ReadString("settings", "interval", ""), "15");
  EXPECT_EQ(ini.ReadString("other", "KEY", ""), "value with = sign");
  EXPECT_TRUE(ini.HasKey("Settings", "Late"));  // a section may come back
  // Key stands under Other; a section ends at the next header.
  EXPECT_FALSE(ini.HasKey("Settings", "Key"));
  EXPECT_FALSE(ini.HasKey("Other", "NoEquals"));
  EXPECT_FALSE(ini.HasKey("Settings", "; written by hand"));
  EXPECT_EQ(ini.ReadString("Nowhere", "Key", "def"), "def");
}

TEST(IniFile, NumbersThatDoNotParseWholeTakeTheDefault) {
  // -99 appears in no input, so getting it back means the default was taken. The bool default is
  // true, so only "0" can give false. "99999999999" overflows an int but still fits a double.
  const struct {
    const char* value;
    int asInt;
    double asReal;
    bool asBool;
  } cases[] = {
      {"12", 12, 12, true},       {" -3 ", -3, -3, true},   {"0", 0, 0, false},
      {"2", 2, 2, true},          {"1.5", -99, 1.5, true},  {"12abc", -99, -99, true},
      {"", -99, -99, true},       {"yes", -99, -99, true},  {"1e3", -99, 1000, true},
      {"99999999999", -99, 99999999999.0, true},             {"nan", -99, -99, true},
      {"inf", -99, -99, true},    {"0x10", -99, -99, true},
  };
  for (const auto& c : cases) {
    IniFile ini;
    // An empty value gives the line "K=": the key exists, yet its text is no number.
    ini.Parse(std::string("[S]\nK=") + c.value + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "K", -99), c.asInt) << "'" << c.value << "'";
    EXPECT_EQ(ini.ReadFloat("S", "K", -99), c.asReal) << "'" << c.value << "'";
    EXPECT_EQ(ini.ReadBool("S", "K", true), c.asBool) << "'" << c.value << "'";
  }
}

TEST(IniFile, RealsUseTheLocaleSeparator) {
  testing::ScopedLocale de("de_DE.UTF-8");
  if (!de.ok()) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  IniFile ini;
  ini.Parse("[S]\nComma=-33,86\nPoint=1.5\n");
  EXPECT_EQ(ini.ReadFloat("S", "Comma", 0), -33.86);
  // The comma is the decimal separator here, so "1.5" is not a complete number. The default of 7
  // differs from anything a partial parse would give.
  EXPECT_EQ(ini.ReadFloat("S", "Point", 7), 7);
}

TEST(IniFile, WritesKeepOrderSpellingAndComments) {
  IniFile ini;
  ini.Parse(kSample);
  ini.WriteInteger("SETTINGS", "minALTITUDE", 10);  // the first of the two
  ini.WriteBool("Settings", "DateRange", false);     // new key, first block
  ini.WriteBool("Other", "Flag", true);
  ini.WriteString("Other", "Padded", " \tx y  ");  // reads back as after a reload
  ini.WriteString("New Section", "Text", "two\r\nlines");
  // The byte-order mark is gone and all ends are CRLF. Flag and Padded follow Key but precede
  // NoEquals, since a line without a key does not move the insertion point. The later [settings]
  // block is untouched.
  EXPECT_EQ(ini.Text(),
            "; written by hand\r\n"
            "[Settings]\r\n"
            "MinAltitude=10\r\n"
            "minaltitude=7\r\n"
            "Interval=15\r\n"
            "DateRange=0\r\n"
            "\r\n"
            "[ Other ]\r\n"
            "Key=value with = sign\r\n"
            "Flag=1\r\n"
            "Padded=x y\r\n"
            "NoEquals\r\n"
            "[settings]\r\n"
            "Late=1\r\n"
            "[New Section]\r\n"
            "Text=two  lines\r\n");
  // Read without a reload, to show that the stored values agree with the rewritten lines.
  EXPECT_EQ(ini.ReadInteger("Settings", "MinAltitude", 0), 10);
  EXPECT_FALSE(ini.ReadBool("Settings", "DateRange", true));
  EXPECT_TRUE(ini.ReadBool("other", "flag", false));
  EXPECT_EQ(ini.ReadString("Other", "Padded", ""), "x y");
}

TEST_F(IniFileTest, SaveAndLoadRoundTrip) {
  IniFile out;
  // Nothing was loaded, so this first write also creates the section header.
  out.WriteInteger("Settings", "MinAltitude", 3);
  out.WriteString("Settings", "StartTime", "08:00");
  out.WriteBool("Settings", "ShowDebugInfo", true);
  ASSERT_TRUE(out.Save(dir_ + "a.ini").ok());
  EXPECT_EQ(Get("a.ini"), "[Settings]\r\nMinAltitude=3\r\nStartTime=08:00\r\nShowDebugInfo=1\r\n");

  IniFile in;
  ASSERT_TRUE(in.Load(dir_ + "a.ini").ok());
  EXPECT_FALSE(in.missing());
  EXPECT_EQ(in.Text(), out.Text());
  EXPECT_TRUE(in.ReadBool("Settings", "ShowDebugInfo", false));
  EXPECT_EQ(Entries(), 1u);  // no temporary file left
}

TEST_F(IniFileTest, MissingFileIsEmptyAndOk) {
  IniFile ini;
  // Fills the object first, so that the load has something to discard.
  ini.Parse("[S]\nK=1\n");
  const Status s = ini.Load(dir_ + "none.ini");
  EXPECT_TRUE(s.ok());
  EXPECT_TRUE(ini.missing());
  EXPECT_FALSE(ini.HasKey("S", "K"));  // nothing of the earlier text stays
  EXPECT_EQ(ini.Text(), "");
}

TEST_F(IniFileTest, UnreadableFilesAreErrors) {
  // A directory under the file's name exists but cannot be read as a file, which must count as an
  // error and not as missing.
  std::filesystem::create_directory(dir_ + "dir.ini");
  IniFile ini;
  Status s = ini.Load(dir_ + "dir.ini");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("dir.ini"), std::string::npos) << s.message();
  EXPECT_FALSE(ini.missing());

  // over the 1 MiB limit: refused, not read
  {
    std::ofstream big(dir_ + "big.ini", std::ios::binary);
    // Seeking past the end and writing one byte gives a file of 1048578 bytes, two over the limit,
    // without writing a mebibyte. The enclosing block closes the stream before the load.
    big.seekp((1 << 20) + 1);
    big.put('x');
  }
  s = ini.Load(dir_ + "big.ini");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("too large"), std::string::npos) << s.message();
}

TEST_F(IniFileTest, FailedSaveKeepsTheOldFile) {
  Put("keep.ini", "[S]\r\nK=old\r\n");
  IniFile ini;
  ini.WriteString("S", "K", "new");
  // The parent folders do not exist, and Save is expected to fail rather than create them.
  EXPECT_FALSE(ini.Save(dir_ + "no/such/folder/keep.ini").ok());
  ::chmod(dir_.c_str(), 0500);  // the temporary file cannot be made
  // The status is kept and checked only after the permissions are restored, so that the folder can
  // be written again for the cleanup.
  const Status s = ini.Save(dir_ + "keep.ini");
  ::chmod(dir_.c_str(), 0700);
  if (::geteuid() != 0) {  // root ignores the folder's permissions
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(Get("keep.ini"), "[S]\r\nK=old\r\n");
  }
  // Holds for root too: whether or not the save went through, keep.ini is the sole entry.
  EXPECT_EQ(Entries(), 1u);
}

}  // namespace
}  // namespace umbra
