#include "exchange/intake.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>

#include "core/test_support.h"

namespace umbra {
namespace {

using testing::ScopedLocale;
using testing::TempFolder;

// --- byte builders, written independently of the reader ---

void AddU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void AddReal(std::string& out, double v, int realSize) {
  std::uint64_t u = realSize == 4 ? std::bit_cast<std::uint32_t>(static_cast<float>(v))
                                  : std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < realSize; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

void AddPoint(std::string& out, const point& p, int realSize) {
  AddReal(out, p.x, realSize);
  AddReal(out, p.y, realSize);
  AddReal(out, p.z, realSize);
}

std::string SurfaceFile(const point& side, const pntarr& verts, int realSize) {
  std::string out;
  AddPoint(out, side, realSize);
  for (const point& p : verts) AddPoint(out, p, realSize);
  return out;
}

std::string GroupFile(const PolygonList& group, int realSize) {
  std::string out;
  for (PolygonView ply : group) {
    AddU16(out, static_cast<std::uint16_t>(ply.size()));
    for (const point& p : ply) AddPoint(out, p, realSize);
  }
  return out;
}

// Each coordinate rounded to the nearest single. The volatile keeps g++ 12's
// SLP vectorizer from folding the double -> float -> double pair of x and y
// into a plain copy (seen at -O2).
double AsSingle(double v) {
  volatile float f = static_cast<float>(v);
  return f;
}

point AsSingles(const point& p) { return {AsSingle(p.x), AsSingle(p.y), AsSingle(p.z)}; }

const char kGoodIni[] =
    "[Macro Information]\r\n"
    "Version=2.1\r\n"
    "Real Size=8\r\n"
    "[Location]\r\n"
    "Country=Australia\r\n"
    "City=Sydney\r\n"
    "Longitude=151.2\r\n"
    "Latitude=-33.86\r\n"
    "[Orientation]\r\n"
    "North=0.25\r\n"
    "[Time]\r\n"
    "Zone Index=32\r\n"
    "DS Start Ndx=7\r\n"
    "DS End Ndx=2\r\n"
    "[Output]\r\n"
    "Path=C:\\Jobs\\\r\n"
    "File=Shade.xlsx\r\n";

const point kSide{0, 0, 1};
const pntarr kFace{{0, 0, 0}, {10, 0, 0}, {10, 5.5, 0}, {0, 5.5, 0}};
const PolygonList kGroup1{{{0, 0, 0}, {1, 2, 3}, {4, 5, 6}}, {}, {{-1, -2, -3}}};
const PolygonList kGroup2{{{7, 8, 9}, {10, 11, 12.5}}};

void WriteGoodFolder(const TempFolder& dir, int realSize = 8) {
  std::string ini = kGoodIni;
  if (realSize == 4) ini.replace(ini.find("Real Size=8"), 11, "Real Size=4");
  dir.Put(kSettingsFile, ini);
  dir.Put(kSurfaceFile, SurfaceFile(kSide, kFace, realSize));
  dir.Put(kGroup1File, GroupFile(kGroup1, realSize));
  dir.Put(kGroup2File, GroupFile(kGroup2, realSize));
}

// Replaces the line that starts with key= in text, or removes it when
// value is null.
std::string WithKey(std::string text, const std::string& key, const char* value) {
  const size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no key " << key;
    return text;
  }
  const size_t end = text.find('\n', at + 1);
  text.replace(at + 1, end - at, value ? key + "=" + value + "\r\n" : "");
  return text;
}

TEST(TimezoneFloat, TableAndOutside) {
  const struct {
    int ndx;
    double hours;
  } cases[] = {{0, -12}, {3, -9.5}, {11, -3.5}, {15, 0}, {24, 5.75}, {29, 8.75},
               {31, 9.5}, {37, 12.75}, {38, 13}, {39, 14}};
  for (const auto& c : cases) EXPECT_EQ(TimezoneFloat(c.ndx), c.hours) << "index " << c.ndx;
  for (int bad : {-1, 40, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()})
    EXPECT_TRUE(std::isnan(TimezoneFloat(bad))) << "index " << bad;
}

TEST(MacroData, GoodSettingsFillTheStudy) {
  IniFile ini;
  ini.Parse(kGoodIni);
  Study rs;
  ASSERT_TRUE(MacroDataFromIni(ini, rs).ok());
  EXPECT_EQ(rs.MacroVersion, "2.1");
  EXPECT_EQ(rs.RealSize, 8);
  EXPECT_EQ(rs.Country, "Australia");
  EXPECT_EQ(rs.City, "Sydney");
  EXPECT_EQ(rs.Longitude, 151.2);
  EXPECT_EQ(rs.Latitude, -33.86);
  EXPECT_EQ(rs.North, 0.25);
  EXPECT_EQ(rs.ZoneIndex, 32);
  EXPECT_EQ(rs.TimeZone, 10.0);
  EXPECT_EQ(rs.DS_Start_Ndx, 7);
  EXPECT_EQ(rs.DS_End_Ndx, 2);
  EXPECT_TRUE(rs.useDS);
  EXPECT_EQ(SuggestedOutputFile(rs), "C:\\Jobs\\Shade.xlsx");
  EXPECT_TRUE(SuggestsWorkbook(rs));
}

TEST(MacroData, ValidationCases) {
  const struct {
    const char* name;
    const char* key;
    const char* value;  // nullptr removes the key
    bool ok;
    const char* messagePart;  // for failures: which test failed
  } cases[] = {
      {"real size 4", "Real Size", "4", true, ""},
      {"real size 5", "Real Size", "5", false, "Real Size"},
      {"real size missing", "Real Size", nullptr, false, "Real Size"},
      {"real size not an integer", "Real Size", "8.0", false, "Real Size"},
      {"empty city with size 8", "City", "", false, "City"},
      {"empty country with size 8", "Country", "", false, "Country"},
      {"longitude 180", "Longitude", "180", true, ""},
      {"longitude -180", "Longitude", "-180", true, ""},
      {"longitude 180.0001", "Longitude", "180.0001", false, "Longitude"},
      {"longitude missing", "Longitude", nullptr, false, "Longitude"},
      {"longitude unparsable", "Longitude", "151.2E", false, "Longitude"},
      {"longitude with trailing text", "Longitude", "151.2 east", false, "Longitude"},
      {"longitude nan text", "Longitude", "nan", false, "Longitude"},
      {"longitude overflow", "Longitude", "1e400", false, "Longitude"},
      {"latitude -90", "Latitude", "-90", true, ""},
      {"latitude 90", "Latitude", "90", true, ""},
      {"latitude -90.5", "Latitude", "-90.5", false, "Latitude"},
      {"latitude missing", "Latitude", nullptr, false, "Latitude"},
      {"north unparsable takes 0", "North", "north", true, ""},
      {"zone 39", "Zone Index", "39", true, ""},
      {"zone 40", "Zone Index", "40", false, "Zone Index"},
      {"zone -1", "Zone Index", "-1", false, "Zone Index"},
      {"zone missing", "Zone Index", nullptr, false, "Zone Index"},
      {"zone not an integer", "Zone Index", "3x", false, "Zone Index"},
  };
  for (const auto& c : cases) {
    IniFile ini;
    ini.Parse(WithKey(kGoodIni, c.key, c.value));
    Study rs;
    const Status s = MacroDataFromIni(ini, rs);
    EXPECT_EQ(s.ok(), c.ok) << c.name << ": " << s.message();
    if (!c.ok) {
      EXPECT_NE(s.message().find(c.messagePart), std::string::npos)
          << c.name << ": " << s.message();
    }
  }
}

TEST(MacroData, RealSize4AcceptsEmptySiteNames) {
  std::string text = WithKey(kGoodIni, "Real Size", "4");
  text = WithKey(WithKey(text, "Country", ""), "City", nullptr);
  IniFile ini;
  ini.Parse(text);
  Study rs;
  EXPECT_TRUE(MacroDataFromIni(ini, rs).ok());
}

TEST(MacroData, TestsRunInOrderAndStopAtTheFirst) {
  // Everything wrong at once: the real size is reported, and nothing after
  // the validation (daylight saving, output) is read.
  const char text[] =
      "[Macro Information]\nReal Size=3\n[Location]\nLongitude=500\n[Time]\nZone Index=99\n"
      "DS Start Ndx=1\nDS End Ndx=1\n[Output]\nFile=x.csv\n";
  IniFile ini;
  ini.Parse(text);
  Study rs;
  const Status s = MacroDataFromIni(ini, rs);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("Real Size"), std::string::npos) << s.message();
  EXPECT_EQ(rs.DS_Start_Ndx, -1);
  EXPECT_EQ(rs.OutputFile, "");
}

TEST(MacroData, DaylightSavingNeedsBothRules) {
  const struct {
    const char* start;
    const char* end;
    bool useDS;
  } cases[] = {{"3", "-1", false}, {"-1", "2", false}, {"0", "0", true},
               {"9", "7", true},  // beyond the rule tables: not checked here
               {"x", "2", false}};
  for (const auto& c : cases) {
    IniFile ini;
    ini.Parse(WithKey(WithKey(kGoodIni, "DS Start Ndx", c.start), "DS End Ndx", c.end));
    Study rs;
    ASSERT_TRUE(MacroDataFromIni(ini, rs).ok());
    EXPECT_EQ(rs.useDS, c.useDS) << c.start << "/" << c.end;
  }
}

TEST(MacroData, SectionAndKeyNamesIgnoreCase) {
  const char text[] =
      "[MACRO INFORMATION]\nreal size=8\n[location]\ncOUNTRY=UK\nCITY=London\n"
      "LONGITUDE=-0.5\nlatitude=51.5\n[TIME]\nzone index=15\n";
  IniFile ini;
  ini.Parse(text);
  Study rs;
  ASSERT_TRUE(MacroDataFromIni(ini, rs).ok());
  EXPECT_EQ(rs.Country, "UK");
  EXPECT_EQ(rs.Longitude, -0.5);
  EXPECT_EQ(rs.TimeZone, 0.0);
}

TEST(MacroData, RealsFollowTheLocale) {
  ScopedLocale de("de_DE.UTF-8");
  ASSERT_TRUE(de.ok()) << "de_DE.UTF-8 is missing: scripts/deps.sh generates it";
  {
    IniFile ini;
    ini.Parse(WithKey(WithKey(kGoodIni, "Longitude", "151,2"), "Latitude", "-33,86"));
    Study rs;
    ASSERT_TRUE(MacroDataFromIni(ini, rs).ok());
    EXPECT_EQ(rs.Longitude, 151.2);
    EXPECT_EQ(rs.Latitude, -33.86);
  }
  {
    // a point is not the decimal separator here: the value is unparsable
    IniFile ini;
    ini.Parse(kGoodIni);
    Study rs;
    EXPECT_FALSE(MacroDataFromIni(ini, rs).ok());
  }
}

// A folder without its settings file: said to be missing, not taken for an
// empty file that lacks its Real Size.
TEST(MacroData, MissingSettingsFileIsSaidToBeMissing) {
  TempFolder dir;
  Study rs;
  const Status s = GetMacroData(dir.path(), rs);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), dir.path() + "ShStat.ini: ShStat.ini is missing");
}

// --- ShSf.dat ---

TEST(SurfaceBytes, DecodesLittleEndianWhateverTheHost) {
  // 1.0f is 0x3F800000, 2.0 is 0x4000000000000000, written byte by byte
  const std::string one_f("\x00\x00\x80\x3F", 4);
  const std::string minus2_f("\x00\x00\x00\xC0", 4);
  std::string singles;
  for (int i = 0; i < 4; ++i) singles += one_f + minus2_f + one_f;
  point side;
  pntarr face;
  ASSERT_TRUE(ParseSurfaceBytes(singles, 4, side, face).ok());
  EXPECT_EQ(side, (point{1, -2, 1}));
  ASSERT_EQ(face.size(), 3u);
  EXPECT_EQ(face[2], (point{1, -2, 1}));

  const std::string two_d("\x00\x00\x00\x00\x00\x00\x00\x40", 8);
  const std::string zero_d(8, '\0');
  std::string doubles;
  for (int i = 0; i < 4; ++i) doubles += zero_d + two_d + zero_d;
  ASSERT_TRUE(ParseSurfaceBytes(doubles, 8, side, face).ok());
  EXPECT_EQ(side, (point{0, 2, 0}));
  EXPECT_EQ(face.size(), 3u);
}

TEST(SurfaceBytes, SizeDecidesTheVertexCount) {
  const std::string full = SurfaceFile(kSide, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, 4);  // 48 bytes
  const struct {
    size_t bytes;
    bool ok;
  } cases[] = {{47, false}, {48, true}, {50, true}};
  for (const auto& c : cases) {
    std::string bytes = full;
    bytes.resize(c.bytes, '\x7F');
    point side;
    pntarr face;
    const Status s = ParseSurfaceBytes(bytes, 4, side, face);
    EXPECT_EQ(s.ok(), c.ok) << c.bytes << " bytes: " << s.message();
    if (c.ok) {
      EXPECT_EQ(side, kSide) << c.bytes << " bytes";
      EXPECT_EQ(face, (pntarr{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}})) << c.bytes << " bytes";
    }
  }
}

TEST(SurfaceBytes, EveryTruncatedPrefix) {
  for (int realSize : {4, 8}) {
    const std::string full = SurfaceFile(kSide, kFace, realSize);
    const size_t pointBytes = 3 * static_cast<size_t>(realSize);
    for (size_t n = 0; n <= full.size(); ++n) {
      point side{9, 9, 9};
      pntarr face{{9, 9, 9}};
      const Status s = ParseSurfaceBytes(std::string_view(full).substr(0, n), realSize, side, face);
      const size_t whole = n / pointBytes;
      ASSERT_EQ(s.ok(), whole >= 4) << "size " << realSize << ", prefix " << n;
      if (s.ok()) {
        EXPECT_EQ(face, pntarr(kFace.begin(), kFace.begin() + static_cast<long>(whole - 1)))
            << "prefix " << n;
      } else {
        // a failure changes nothing
        EXPECT_EQ(side, (point{9, 9, 9})) << "prefix " << n;
        EXPECT_EQ(face.size(), 1u) << "prefix " << n;
      }
    }
  }
}

TEST(SurfaceBytes, RejectsNonFiniteAndBadRealSize) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    point side;
    point vertex;
  } cases[] = {{"NaN side", {nan, 0, 0}, {1, 1, 1}},
               {"infinite vertex", {0, 0, 1}, {1, -inf, 1}},
               {"NaN z", {0, 0, 1}, {1, 1, nan}}};
  for (int realSize : {4, 8}) {
    for (const auto& c : cases) {
      const std::string bytes = SurfaceFile(c.side, {{0, 0, 0}, {1, 0, 0}, c.vertex}, realSize);
      point side;
      pntarr face;
      const Status s = ParseSurfaceBytes(bytes, realSize, side, face);
      EXPECT_FALSE(s.ok()) << c.name << ", size " << realSize;
      EXPECT_NE(s.message().find("finite"), std::string::npos) << s.message();
    }
  }
  // the range is the same for singles and doubles: its ends are read, beyond them refused by vertex
  for (int realSize : {4, 8}) {
    point side;
    pntarr face;
    EXPECT_TRUE(ParseSurfaceBytes(SurfaceFile({0, 0, 1}, {{-1e10, 0, 0}, {1e10, 0, 0}, {0, 1e10, 0}}, realSize),
                                  realSize, side, face).ok()) << realSize;
    const Status s = ParseSurfaceBytes(SurfaceFile({0, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {1, -4e10, 0}}, realSize),
                                       realSize, side, face);
    EXPECT_EQ(s.message(), "vertex 3 (byte " + std::to_string(9 * realSize) +
                               "): the coordinate -40000000000 is outside -1e10 to 1e10 drawing units")
        << realSize;
  }
  const std::string good = SurfaceFile(kSide, kFace, 8);
  for (int realSize : {0, 2, 6, 16, -8}) {
    point side;
    pntarr face;
    EXPECT_FALSE(ParseSurfaceBytes(good, realSize, side, face).ok()) << "real size " << realSize;
  }
}

// --- group files ---

TEST(GroupBytes, RecordsInFileOrder) {
  const struct {
    const char* name;
    PolygonList group;
  } cases[] = {
      {"empty file", {}},
      {"one empty polygon", {{}}},
      {"two polygons", {{{1, 2, 3}, {4, 5, 6}}, {{7, 8, 9}}}},
      {"empty between", kGroup1},
  };
  for (int realSize : {4, 8}) {
    for (const auto& c : cases) {
      PolygonList got{{{9, 9, 9}}};
      const Status s = ParseGroupBytes(GroupFile(c.group, realSize), realSize, got);
      ASSERT_TRUE(s.ok()) << c.name << ": " << s.message();
      EXPECT_EQ(got, c.group) << c.name << ", size " << realSize;
    }
  }
}

TEST(GroupBytes, SinglesWidenExactly) {
  const double third_f = static_cast<double>(1.0f / 3.0f);
  PolygonList got;
  ASSERT_TRUE(ParseGroupBytes(GroupFile({{{third_f, -1234567891.0, 16777217.0}}}, 4), 4, got).ok());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0].x, third_f);
  EXPECT_EQ(got[0][0].y, AsSingle(-1234567891.0));
  EXPECT_EQ(got[0][0].z, 16777216.0);  // nearest single
}

TEST(GroupBytes, EveryTruncatedPrefix) {
  for (int realSize : {4, 8}) {
    const std::string full = GroupFile(kGroup1, realSize);
    // record boundaries and the polygons complete at each
    std::vector<size_t> bounds{0};
    for (PolygonView ply : kGroup1)
      bounds.push_back(bounds.back() + 2 + ply.size() * 3 * static_cast<size_t>(realSize));
    for (size_t n = 0; n <= full.size(); ++n) {
      PolygonList got{{{9, 9, 9}}};
      const Status s = ParseGroupBytes(std::string_view(full).substr(0, n), realSize, got);
      size_t complete = 0;
      bool atBoundary = false;
      for (size_t k = 0; k < bounds.size(); ++k)
        if (bounds[k] == n) {
          atBoundary = true;
          complete = k;
        }
      ASSERT_EQ(s.ok(), atBoundary) << "size " << realSize << ", prefix " << n;
      if (s.ok()) {
        PolygonList want;
        for (size_t k = 0; k < complete; ++k) want.push_back(kGroup1[k]);
        EXPECT_EQ(got, want) << "prefix " << n;
      } else {
        EXPECT_TRUE(got.empty()) << "prefix " << n;
      }
    }
  }
}

TEST(GroupBytes, MalformedRecords) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::string oneVertex;  // one record of one vertex, real size 8
  AddU16(oneVertex, 1);
  AddPoint(oneVertex, {1, 2, 3}, 8);

  std::string negative1, negativeMin, oversized, strayByte, nanCoord, infCoord;
  AddU16(negative1, 0xFFFF);  // -1
  AddPoint(negative1, {1, 2, 3}, 8);
  negativeMin = oneVertex;
  AddU16(negativeMin, 0x8000);  // -32768
  AddU16(oversized, 32767);     // announces 786 KB, holds one point
  AddPoint(oversized, {1, 2, 3}, 8);
  strayByte = oneVertex + "\x01";
  AddU16(nanCoord, 2);
  AddPoint(nanCoord, {1, 2, 3}, 8);
  AddPoint(nanCoord, {1, nan, 3}, 8);
  AddU16(infCoord, 1);
  AddPoint(infCoord, {std::numeric_limits<double>::infinity(), 0, 0}, 8);
  // a far vertex in the second polygon: named by polygon, vertex and byte
  std::string farCoord = oneVertex, justBeyond = oneVertex;
  AddU16(farCoord, 2);
  AddPoint(farCoord, {1, 2, 3}, 8);
  AddPoint(farCoord, {1, 2, -1e154}, 8);
  AddU16(justBeyond, 1);
  AddPoint(justBeyond, {1.000001e10, 0, 0}, 8);

  const struct {
    const char* name;
    std::string bytes;
    const char* messagePart;
  } cases[] = {
      {"negative count", negative1, "negative"},
      {"most negative count after a good record", negativeMin, "negative"},
      {"count beyond the file", oversized, "ends first"},
      {"stray byte after the last record", strayByte, "ends inside"},
      {"NaN coordinate", nanCoord, "polygon 1, vertex 2 (byte 26): a coordinate is not a finite number"},
      {"infinite coordinate", infCoord, "polygon 1, vertex 1 (byte 2): a coordinate is not a finite number"},
      {"coordinate of 1e154", farCoord,
       "polygon 2, vertex 2 (byte 52): the coordinate -1E154 is outside -1e10 to 1e10 drawing units"},
      {"coordinate just beyond 1e10", justBeyond, "polygon 2, vertex 1 (byte 28): the coordinate 10000010000"},
  };
  for (const auto& c : cases) {
    PolygonList got{{{9, 9, 9}}};
    const Status s = ParseGroupBytes(c.bytes, 8, got);
    EXPECT_FALSE(s.ok()) << c.name;
    EXPECT_NE(s.message().find(c.messagePart), std::string::npos) << c.name << ": "
                                                                  << s.message();
    EXPECT_TRUE(got.empty()) << c.name;
  }
  for (int realSize : {0, 3, 12}) {
    PolygonList got;
    EXPECT_FALSE(ParseGroupBytes(oneVertex, realSize, got).ok()) << "real size " << realSize;
  }
}

TEST(GroupBytes, TooManyRecordsAreRefusedBeforeAnyAllocation) {
  // zero-vertex records: two bytes each in the file
  const std::string bytes(2 * (kMaxGroupPolygons + 1), '\0');
  PolygonList got;
  const Status s = ParseGroupBytes(bytes, 4, got);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("polygons"), std::string::npos) << s.message();
  EXPECT_TRUE(got.empty());
}

// --- the whole folder ---

TEST(ExchangeFolder, RoundTripThroughTheWriter) {
  for (int realSize : {4, 8}) {
    TempFolder dir;
    ExchangeSettings st;
    st.Version = "3";
    st.RealSize = realSize;
    st.Country = "United Kingdom";
    st.City = "London";
    st.Longitude = -0.1278;
    st.Latitude = 51.5074;
    st.North = 1.0 / 3.0;  // needs all 17 digits
    st.ZoneIndex = 15;
    st.DS_Start_Ndx = 3;
    st.DS_End_Ndx = 4;
    st.Path = "/home/me/jobs/";
    st.File = "Street.csv";
    // the large and the tiny value sit where the side point still lies clearly off the face
    const point side{0.1, -0.2, 1e10};
    const pntarr face{{0, 0, 0}, {12.3, 0, 0}, {12.3, 7.7, 0}, {0, 7.7, 1e-7}};
    const PolygonList g1{{{1, 2, 3}, {4.5, 5.5, 6.5}, {-7, 8, 9}}, {}};
    const PolygonList g2{};
    ASSERT_TRUE(WriteExchangeFolder(dir.path(), st, side, face, g1, g2).ok());

    Study rs;
    const Status s = ReadExchangeFolder(dir.path(), rs);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(rs.ExchangeFolder, dir.path());
    EXPECT_EQ(rs.MacroVersion, "3");
    EXPECT_EQ(rs.RealSize, realSize);
    EXPECT_EQ(rs.City, "London");
    EXPECT_EQ(rs.Longitude, -0.1278);
    EXPECT_EQ(rs.Latitude, 51.5074);
    EXPECT_EQ(rs.North, 1.0 / 3.0);
    EXPECT_EQ(rs.TimeZone, 0.0);
    EXPECT_TRUE(rs.useDS);
    EXPECT_EQ(SuggestedOutputFile(rs), "/home/me/jobs/Street.csv");
    EXPECT_FALSE(SuggestsWorkbook(rs));

    // singles carry the nearest single of every coordinate
    auto stored = [realSize](const point& p) { return realSize == 4 ? AsSingles(p) : p; };
    EXPECT_EQ(rs.SurfaceSide, stored(side)) << "real size " << realSize;
    ASSERT_EQ(rs.Surface.size(), face.size());
    for (size_t i = 0; i < face.size(); ++i)
      EXPECT_EQ(rs.Surface[i], stored(face[i])) << "vertex " << i << ", real size " << realSize;
    ASSERT_EQ(rs.Group1.size(), 2u);
    EXPECT_EQ(rs.Group1[0][1], stored(g1[0][1]));
    EXPECT_TRUE(rs.Group1[1].empty());
    EXPECT_TRUE(rs.Group2.empty());
  }
}

TEST(ExchangeFolder, RealsRoundTripInACommaLocale) {
  ScopedLocale de("de_DE.UTF-8");
  ASSERT_TRUE(de.ok()) << "de_DE.UTF-8 is missing: scripts/deps.sh generates it";
  TempFolder dir;
  ExchangeSettings st;
  st.Country = "Deutschland";
  st.City = "Berlin";
  st.Longitude = 13.404954;
  st.Latitude = 52.520008;
  st.North = -0.1;
  st.ZoneIndex = 16;
  ASSERT_TRUE(WriteExchangeFolder(dir.path(), st, kSide, kFace, {}, {}).ok());
  EXPECT_NE(dir.Get(kSettingsFile).find("Longitude=13,404954\r\n"), std::string::npos)
      << dir.Get(kSettingsFile);
  Study rs;
  ASSERT_TRUE(ReadExchangeFolder(dir.path(), rs).ok());
  EXPECT_EQ(rs.Longitude, 13.404954);
  EXPECT_EQ(rs.Latitude, 52.520008);
  EXPECT_EQ(rs.North, -0.1);
}

TEST(ExchangeFolder, MalformedFolders) {
  std::string negativeGroup;
  AddU16(negativeGroup, 0xFFFE);
  std::string oversizedGroup;
  AddU16(oversizedGroup, 30000);
  AddPoint(oversizedGroup, {0, 0, 0}, 8);
  const std::string goodSurface = SurfaceFile(kSide, kFace, 8);

  const struct {
    const char* name;
    const char* file;      // file to change
    const char* contents;  // nullptr removes the file
    std::string bytes;     // used when contents is ""
    const char* messagePart;
  } cases[] = {
      {"no settings file", kSettingsFile, nullptr, "", "ShStat.ini is missing"},
      {"no surface file", kSurfaceFile, nullptr, "", "No such file"},
      {"no group 1 file", kGroup1File, nullptr, "", "No such file"},
      {"no group 2 file", kGroup2File, nullptr, "", "No such file"},
      {"surface of three points", kSurfaceFile, "", goodSurface.substr(0, 72), "bytes"},
      {"negative count in group 1", kGroup1File, "", negativeGroup, "negative"},
      {"oversized count in group 2", kGroup2File, "", oversizedGroup, "ends first"},
      {"truncated group 2", kGroup2File, "", GroupFile(kGroup2, 8).substr(0, 30), "ends first"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    WriteGoodFolder(dir);
    const std::string path = dir.path() + c.file;
    if (c.contents == nullptr)
      std::filesystem::remove(path);
    else
      dir.Put(c.file, c.bytes);
    Study rs;
    const Status s = ReadExchangeFolder(dir.path(), rs);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_NE(s.message().find(c.messagePart), std::string::npos) << c.name << ": "
                                                                  << s.message();
    if (std::string(c.file) != kSettingsFile) {  // the message names the file
      EXPECT_NE(s.message().find(path), std::string::npos) << c.name << ": " << s.message();
    }
  }
}

// Each exchange file replaced by something that is not a regular file: a
// named pipe without a writer would block an ordinary open for ever, the
// others cannot be read as data. Each is refused, naming the file and what it is.
TEST(ExchangeFolder, SpecialFilesAreRefusedWithoutBlocking) {
  enum Kind { kFolder, kFifo, kSocket, kDevice };
  const struct {
    const char* name;
    Kind kind;
    const char* messagePart;
  } kinds[] = {
      {"folder", kFolder, "a folder"},
      {"named pipe", kFifo, "FIFO"},
      {"socket", kSocket, "a socket"},
      {"character device", kDevice, "a character device"},
  };
  for (const char* file : {kSettingsFile, kSurfaceFile, kGroup1File, kGroup2File}) {
    for (const auto& k : kinds) {
      const std::string what = std::string(file) + " as " + k.name;
      TempFolder dir;
      WriteGoodFolder(dir);
      const std::string path = dir.path() + file;
      std::filesystem::remove(path);
      int sock = -1;
      switch (k.kind) {
        case kFolder:
          std::filesystem::create_directory(path);
          break;
        case kFifo:
          ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << what;
          break;
        case kSocket: {
          sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
          sockaddr_un addr{};
          addr.sun_family = AF_UNIX;
          if (path.size() >= sizeof addr.sun_path) GTEST_SKIP() << "temporary path too long for a socket";
          std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
          ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << what;
          break;
        }
        case kDevice:
          std::filesystem::create_symlink("/dev/zero", path);  // endless, were it read
          break;
      }
      // on another thread, so that a reader that blocks fails the test instead of hanging it
      Study rs;
      auto reading = std::async(std::launch::async, [&] { return ReadExchangeFolder(dir.path(), rs); });
      if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << what << ": the intake blocked";
        // a writer that comes and goes releases a reader blocked on the pipe
        const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) ::close(w);
      }
      const Status s = reading.get();
      if (sock >= 0) ::close(sock);
      ASSERT_FALSE(s.ok()) << what;
      EXPECT_NE(s.message().find(path), std::string::npos) << what << ": " << s.message();
      EXPECT_NE(s.message().find(k.messagePart), std::string::npos) << what << ": " << s.message();
    }
  }
}

// Which side of the face is studied must not be a matter of rounding: a side
// point within NearZero x the face's largest extent (10 here: 1e-5) of the
// face's plane is invalid data, whatever the plane's tilt.
TEST(ExchangeFolder, SidePointMustLieOffTheFacesPlane) {
  const pntarr level = kFace;  // 10 x 5.5 in z = 0
  // the same face tilted 30 degrees about x; unit normal (0, -0.5, c30)
  const double c30 = std::sqrt(3.0) / 2;
  pntarr tilted;
  for (const point& p : level) tilted.push_back({p.x, p.y * c30, p.y * 0.5});
  const auto along = [&](const point& at, double d) { return point{at.x, at.y - 0.5 * d, at.z + c30 * d}; };
  const point inTilted{5, 2 * c30, 2 * 0.5};
  const struct {
    const char* name;
    pntarr face;
    point side;
    bool accepted;
  } cases[] = {
      {"in the plane", level, {5, 2, 0}, false},
      {"at a vertex", level, {10, 0, 0}, false},
      {"1e-6 off a vertex", level, {10, 0, 1e-6}, false},
      {"1e-9 relative off the plane", level, {5, 2, 1e-8}, false},
      {"in the plane beyond the face", level, {50, -20, 0}, false},
      {"just beyond the tolerance", level, {5, 2, 2e-5}, true},
      {"clearly in front", level, {5, 2, 1}, true},
      {"clearly behind", level, {5, 2, -1}, true},
      {"tilted: in the plane", tilted, inTilted, false},
      {"tilted: 1e-9 relative off", tilted, along(inTilted, 1e-8), false},
      {"tilted: clearly off, one side", tilted, along(inTilted, 0.5), true},
      {"tilted: clearly off, the other", tilted, along(inTilted, -0.5), true},
      // one vertex far off: 1 unit is rounding at that scale, 1e9 is not
      {"far vertex, 1 off", {{0, 0, 0}, {10, 0, 0}, {4e9, 4e9, 0}, {0, 10, 0}}, {5, 5, 1}, false},
      {"far vertex, far off", {{0, 0, 0}, {10, 0, 0}, {4e9, 4e9, 0}, {0, 10, 0}}, {5, 5, 1e9}, true},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    WriteGoodFolder(dir);
    dir.Put(kSurfaceFile, SurfaceFile(c.side, c.face, 8));
    Study rs;
    const Status s = ReadExchangeFolder(dir.path(), rs);
    EXPECT_EQ(s.ok(), c.accepted) << c.name << ": " << s.message();
    if (!c.accepted) {
      EXPECT_NE(s.message().find("side point"), std::string::npos) << c.name << ": " << s.message();
      EXPECT_NE(s.message().find(kSurfaceFile), std::string::npos) << c.name << ": " << s.message();
      EXPECT_TRUE(rs.Surface.empty()) << c.name;  // nothing half-read
    }
  }
}

TEST(ExchangeFolder, OversizedFilesAreRefusedUnread) {
  TempFolder dir;
  WriteGoodFolder(dir);
  // sparse: takes no disk space
  std::filesystem::resize_file(dir.path() + kGroup2File, kMaxDatBytes + 1);
  Study rs;
  const Status s = ReadExchangeFolder(dir.path(), rs);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("too large"), std::string::npos) << s.message();
  EXPECT_NE(s.message().find(kGroup2File), std::string::npos) << s.message();
}

TEST(ExchangeFolder, GroupExistsEmptyAfterAFailedFile) {
  TempFolder dir;
  WriteGoodFolder(dir);
  PolygonList group{{{1, 1, 1}}};
  EXPECT_FALSE(GetCastingEnts(group, dir.path() + "nothing.dat", 8).ok());
  EXPECT_TRUE(group.empty());
  ASSERT_TRUE(GetCastingEnts(group, dir.path() + kGroup1File, 8).ok());
  EXPECT_EQ(group, kGroup1);
}

TEST(ExchangeFolder, WithoutAFolderTheCurrentFolderIsUsed) {
  TempFolder dir;
  WriteGoodFolder(dir, 4);
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Study rs;
  const Status s = ReadExchangeFolder(NormaliseExchangeFolder(""), rs);
  std::filesystem::current_path(before);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(rs.RealSize, 4);
  EXPECT_EQ(rs.Group2, kGroup2);
}

TEST(ExchangeFolder, NormaliseAddsOneSeparator) {
  EXPECT_EQ(NormaliseExchangeFolder(""), "");
  EXPECT_EQ(NormaliseExchangeFolder("/tmp/x"), "/tmp/x/");
  EXPECT_EQ(NormaliseExchangeFolder("/tmp/x/"), "/tmp/x/");
  EXPECT_EQ(NormaliseExchangeFolder("rel"), "rel/");
}

TEST(ExchangeFolder, WorkbookSuggestionIsCaseSensitive) {
  const struct {
    const char* file;
    bool workbook;
  } cases[] = {{"Shade.xlsx", true}, {"Shade.XLSX", false}, {"Shade.xls", false},
               {"Shade.xlsx.csv", false}, {"", false}, {".xlsx", true}};
  for (const auto& c : cases) {
    Study rs;
    rs.OutputPath = "C:\\Jobs\\";
    rs.OutputFile = c.file;
    EXPECT_EQ(SuggestsWorkbook(rs), c.workbook) << c.file;
    EXPECT_EQ(SuggestedOutputFile(rs), std::string("C:\\Jobs\\") + c.file);
  }
}

TEST(ExchangeWriter, RefusesWhatTheReaderWouldRejectAndKeepsOldFiles) {
  TempFolder dir;
  ExchangeSettings st;
  st.Country = "A";
  st.City = "B";
  ASSERT_TRUE(WriteExchangeFolder(dir.path(), st, kSide, kFace, kGroup1, kGroup2).ok());
  const std::string oldIni = dir.Get(kSettingsFile);
  const std::string oldSurface = dir.Get(kSurfaceFile);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  pntarr bigPolygon(32768);
  ExchangeSettings size4 = st;
  size4.RealSize = 4;
  ExchangeSettings size6 = st;
  size6.RealSize = 6;
  ExchangeSettings nanLongitude = st;
  nanLongitude.Longitude = nan;
  const struct {
    const char* name;
    ExchangeSettings settings;
    pntarr face;
    PolygonList group1;
  } cases[] = {
      {"real size 6", size6, kFace, {}},
      {"NaN longitude", nanLongitude, kFace, {}},
      {"NaN in the face", st, {{0, 0, 0}, {1, nan, 0}, {1, 1, 0}}, {}},
      {"face of two vertices", st, {{0, 0, 0}, {1, 0, 0}}, {}},
      {"beyond a single's range", size4, kFace, {{{1e39, 0, 0}}}},
      {"beyond the coordinates' range", st, kFace, {{{0, 2e10, 0}}}},
      {"polygon too long for its count", st, kFace, {bigPolygon}},
      {"side point in the face's plane", st, {{0, 0, 1}, {10, 0, 1}, {10, 5.5, 1}, {0, 5.5, 1}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(WriteExchangeFolder(dir.path(), c.settings, kSide, c.face, c.group1, {}).ok())
        << c.name;
    EXPECT_EQ(dir.Get(kSettingsFile), oldIni) << c.name;
    EXPECT_EQ(dir.Get(kSurfaceFile), oldSurface) << c.name;
  }
  // no temporary files stay behind
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 4u);

  EXPECT_FALSE(
      WriteExchangeFolder(dir.path() + "missing/", st, kSide, kFace, kGroup1, kGroup2).ok());
}

}  // namespace
}  // namespace umbra
