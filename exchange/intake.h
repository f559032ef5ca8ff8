// Exchange folder intake: the four files that the CAD macro writes.
//
// Errors: every function returns a Status; a failure means the data is
// invalid and no run may start. The message of the Status says what was
// wrong (for logs and the console program); the programs show
// kInvalidDataMessage to the user.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/ini.h"
#include "core/model.h"
#include "core/study.h"
#include "core/status.h"

namespace umbra {

inline constexpr char kInvalidDataMessage[] =
    "Invalid data received from Macro\r\n(Application will terminate)";

inline constexpr char kSettingsFile[] = "ShStat.ini";
inline constexpr char kSurfaceFile[] = "ShSf.dat";
inline constexpr char kGroup1File[] = "ShEx.dat";
inline constexpr char kGroup2File[] = "ShNw.dat";

// Largest ".dat" file the intake reads (256 MiB); a larger one is refused
// as invalid data rather than exhausting memory.
inline constexpr std::size_t kMaxDatBytes = std::size_t{256} << 20;
// Most polygon records a group file may hold (8388608). Records of zero
// vertices take two bytes in the file but a whole list entry in memory; the
// cap keeps a file of nothing but those from taking gigabytes.
inline constexpr std::size_t kMaxGroupPolygons = std::size_t{1} << 23;

// Largest coordinate, in drawing units, of any face, side point or casting
// polygon, and its text for messages. Ten thousand kilometres in
// millimetres: a drawing in millimetres at projected (UTM) coordinates, whose
// northings reach ten million metres, still fits. Beyond it nothing real is
// drawn, while the shading's areas and cross products (products of two and
// three coordinates) overflow or swamp the face's own size: a box of 1e154
// cast no shadow at all. Such a number is a fault in the data, refused
// rather than dropped.
inline constexpr double kMaxCoordinate = 1e10;
inline constexpr char kMaxCoordinateText[] = "1e10";

// Offset in hours of zone index ndx (0..39); NaN outside the table.
double TimezoneFloat(int ndx);

// Reads and validates folder + "ShStat.ini" into rs (site, zone, daylight
// saving rule, suggested output). The
// validation stops at its first failing test (real size, site names for
// real size 8, longitude -180..180, latitude -90..90, zone index 0..39);
// the daylight-saving and output keys are read only after it passed. A
// missing file reads as all defaults and so fails on the real size; a file
// that cannot be read is an error naming the path.
Status GetMacroData(const std::string& folder, Study& rs);
// The part of GetMacroData after the file is read: the keys of an already
// parsed "ShStat.ini", in order, with the same validation and effects.
Status MacroDataFromIni(const IniFile& ini, Study& rs);

// Decodes the bytes of a "ShSf.dat": the side point, then at least three
// vertices; bytes after the last whole point are ignored. Reals are
// little-endian IEEE-754 of realSize bytes (4 or 8); NaN or infinite
// coordinates or ones beyond ±kMaxCoordinate (the message names the side
// point or the vertex, 1-based, and its byte), fewer than four whole points or another realSize are invalid
// data. side and surface are changed only on success.
Status ParseSurfaceBytes(std::string_view bytes, int realSize, point& side, pntarr& surface);
// Decodes the bytes of a group file: records of a little-endian signed
// 16-bit vertex count followed by that many points, until the end. A
// negative count, a file that ends inside a record, more than
// kMaxGroupPolygons records, NaN or infinite coordinates or ones beyond
// ±kMaxCoordinate (the message names the polygon and vertex, 1-based, and the
// byte) or a realSize other than 4 or 8 are invalid data. group is replaced
// on success and left empty on failure.
Status ParseGroupBytes(std::string_view bytes, int realSize, PolygonList& group);

// The side point must lie clearly off the face's plane, or the studied side
// is a matter of rounding: its distance from the face's plane (normal to the
// face's area vector, through the vertices' mean) must exceed NearZero times the face's
// largest extent (the largest side of its bounding box). An error saying so
// otherwise. A face without area has no plane and passes (the run refuses it
// for having no sample point inside).
Status CheckSurfaceSide(const point& side, const pntarr& surface);

// Reads folder + "ShSf.dat" into rs.SurfaceSide and rs.Surface (unchanged on
// failure), and checks the side point (CheckSurfaceSide). A missing or
// unreadable file, or one that is not a regular file, is an error with the
// reason and the path.
// A rs.RealSize other than 4 or 8 is an error.
Status GetSurface(const std::string& folder, Study& rs);
// Replaces group by the polygons of the file at path (the group is emptied
// first, so it exists even when the file fails).
Status GetCastingEnts(PolygonList& group, const std::string& path, int realSize);

// The whole intake in order: sets rs.ExchangeFolder to folder, then the three
// readers above for ShStat.ini, ShSf.dat, ShEx.dat, ShNw.dat. Stops at the
// first failure.
Status ReadExchangeFolder(const std::string& folder, Study& rs);

// A folder argument gets a trailing '/' when it has none; "" stays "" (the
// current folder).
std::string NormaliseExchangeFolder(const std::string& arg);

// The suggested output file (OutputPath followed by OutputFile) and whether
// it names a workbook (OutputFile ends in ".xlsx", exactly, lower case).
std::string SuggestedOutputFile(const Study& rs);
bool SuggestsWorkbook(const Study& rs);

// Writes the four exchange files for the site, face and groups into folder
// (which must exist; "" is the current folder, otherwise it needs its
// trailing '/'), reals of settings.RealSize bytes. Each file is written
// through a temporary file and renamed into place only after all four were
// written, so a failure leaves the folder's old files as they were. Refused:
// a RealSize other than 4 or 8, a non-finite real, a coordinate beyond
// ±kMaxCoordinate, a real that does not fit a single when RealSize is 4, a face of fewer than 3 vertices, a side point
// that CheckSurfaceSide refuses, a polygon of more than 32767 vertices. For
// tests, examples and the console program's make-exchange.
struct ExchangeSettings {
  std::string Version = "1";
  int RealSize = 8;
  std::string Country, City;
  double Longitude = 0, Latitude = 0, North = 0;
  int ZoneIndex = 15;
  int DS_Start_Ndx = -1, DS_End_Ndx = -1;
  std::string Path, File;
};
Status WriteExchangeFolder(const std::string& folder, const ExchangeSettings& settings,
                           const point& side, const pntarr& surface, const PolygonList& group1,
                           const PolygonList& group2);

}  // namespace umbra
