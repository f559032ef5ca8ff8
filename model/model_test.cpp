/*
 * Checks the model reader from end to end, by writing models of known geometry in several formats,
 * reading them back and comparing areas, normals, extents, units and object names with worked
 * values. Ordinary cases go through ReadModel; inputs that may bring a mesh library down go
 * through ReadInChild, which forks and reports a crash, a hang or a refusal as a value. The text
 * builders share the box, roof and L triangles, so one set of expected parts serves several
 * formats. Later tests edit single lines of a real IFC house, or feed the merger and the STEP
 * facts reader directly.
 */
#include "model/model.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "model/planar.h"
#include "model/step.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The walk over the installed models starts here, and this prefix is cut off each path to get the
// keys of the expected results, so it carries no trailing slash.
const char* kTestModels = "/usr/share/assimp/models";

// What happened to one file read in a child process.
struct ChildRead {
  // Starts as Crashed, so that a return before the child has answered, such as a failed pipe,
  // counts as a failure. The order of the names is also the order of the words in kKinds.
  enum Kind { Read, Refused, Crashed, TimedOut } kind = Crashed;
  std::string detail;  // the refusal's message, the signal, or the polygons read
  std::string printed; // whatever the reader wrote to stdout or stderr
};

// Reads until end of file or an error. A pipe reports its end only when the last write end is
// closed, so the caller must have closed its own copies first, or this would wait for ever.
std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// Reads path in a forked child, so that a crash or a hang of the reader is
// seen as such instead of ending the test program. The reading itself runs
// in that child (ReadModelInProcess): through ReadModel's own child a crash
// of a library would come back as a refusal, hiding what these tests look for.
ChildRead ReadInChild(const std::string& path, int timeout_s, std::size_t memory_mb = 0) {
  ChildRead r;
  // Two pipes keep the child's answer apart from what the reader prints: result carries one letter
  // and a text, printed takes over the child's stdout and stderr.
  int result[2], printed[2];
  if (::pipe(result) != 0 || ::pipe(printed) != 0) {
    r.detail = "pipe failed";
    return r;
  }
  // nothing of ours may sit in a buffer the child would flush into its pipe
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(result[0]);
    ::close(printed[0]);
    ::dup2(printed[1], 1);
    ::dup2(printed[1], 2);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // the sanitizers reserve terabytes of address space: no limit under them
    if (memory_mb > 0) {
      // MiB to bytes by a shift: 1024 << 20 is 1073741824. Soft and hard limit are the same, so
      // the reader cannot raise its own limit again. An allocation beyond it fails in the child
      // alone.
      const rlimit limit{memory_mb << 20, memory_mb << 20};
      ::setrlimit(RLIMIT_AS, &limit);
    }
#else
    (void)memory_mb;
#endif
    Model m;
    const Status s = ReadModelInProcess(path, ModelOptions{}, m);
    // The first letter tells the parent which kind of answer follows: "R6" is a model read with
    // six merged polygons, "F..." a refusal with its message.
    std::string text = s.ok() ? "R" + std::to_string(m.polygonsMerged) : "F" + s.message();
    // A refusal that does not name its file is replaced by a text that starts differently. The
    // letter stays F, so the kind is still Refused, but a test that wants the detail to begin with
    // the path fails and shows why.
    if (!s.ok() && s.message().find(path) == std::string::npos) text = "Fmessage lacks the path: " + s.message();
    // A failed write ends the child with code 3, which the parent counts as a crash. Both exits
    // use _exit, so the forked copy of the test program runs none of its exit handlers; since
    // _exit does not flush either, the C streams are flushed by hand after the answer is sent.
    if (::write(result[1], text.data(), text.size()) < 0) ::_exit(3);
    ::fflush(nullptr);
    ::_exit(0);
  }
  ::close(result[1]);
  ::close(printed[1]);
  // Waits on the result pipe alone. A child that dies closes its write end, which also wakes poll,
  // so a crash is seen at once and does not use up the time limit. poll takes milliseconds: 60 s
  // becomes 60000.
  pollfd pfd{result[0], POLLIN, 0};
  const int ready = ::poll(&pfd, 1, timeout_s * 1000);
  // Zero means the time ran out, a negative value that poll failed. The child is killed in both
  // cases; otherwise the reads below would wait for its pipe ends to close and waitpid for its
  // exit.
  if (ready <= 0) {
    ::kill(pid, SIGKILL);
    r.kind = ChildRead::TimedOut;
  }
  // The parent closed its write ends above, so these reads end when the child is gone. They come
  // before waitpid, which then only has to collect the exit status.
  const std::string text = ReadAll(result[0]);
  r.printed = ReadAll(printed[0]);
  ::close(result[0]);
  ::close(printed[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Must come before the signal check: a child killed for its time limit also ends by a signal and
  // would be reported as crashed. What it had printed until then is kept.
  if (r.kind == ChildRead::TimedOut) return r;
  // An exit code of 0 with no answer is a crash as well: a library that calls exit(0) in the
  // middle of reading would otherwise look like a clean end. The detail then reads "exit 0".
  if (WIFSIGNALED(status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
    r.kind = ChildRead::Crashed;
    r.detail = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "exit " + std::to_string(WEXITSTATUS(status));
    return r;
  }
  // "R6" becomes Read with the detail "6"; "Fx.obj: empty" becomes Refused with the detail "x.obj:
  // empty".
  r.kind = text[0] == 'R' ? ChildRead::Read : ChildRead::Refused;
  r.detail = text.substr(1);
  return r;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can have outside ASCII. The test models need the lower case: one of them ends in
// .3DS.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---------------------------------------------------------------------------
// Models of known geometry, written by the tests in several formats.
// In the model's frame (z up): a unit box at the origin, a roof tilted
// towards -y whose node moves it by x + 3, and an L-shaped flat face (area
// 3, one vertex on a straight edge) whose node turns it a quarter turn and
// moves it to x in [8, 10].

using Tri = std::array<point, 3>;

// Twelve triangles over eight corners, 0 to 3 at the bottom and 4 to 7 at the top. The corner
// order fixes the outward normals that kBoxParts expects: the first quad 0, 3, 2, 1 runs (0,0,0),
// (0,1,0), (1,1,0), whose cross product points to -z.
std::vector<Tri> BoxTriangles() {
  const point p[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  // each face counter-clockwise seen from outside
  const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}};
  std::vector<Tri> t;
  for (const auto& q : quads) {
    // Each quad is cut along the diagonal from its first to its third corner, so both halves keep
    // the quad's winding and share that edge. The merger has to remove this diagonal again.
    t.push_back({p[q[0]], p[q[1]], p[q[2]]});
    t.push_back({p[q[0]], p[q[2]], p[q[3]]});
  }
  return t;
}
// before its node's move of x + 3
std::vector<Tri> RoofTriangles() {
  // A rectangle 4 long in x that climbs 1 over a depth of 2 in y, so its slope length is sqrt(5)
  // and its area 4 * sqrt(5), about 8.944. The cross product of b - a and c - a is (0, -4, 8),
  // which gives the normal of kRoofPart.
  const point a{0, 0, 2}, b{4, 0, 2}, c{4, 2, 3}, d{0, 2, 3};
  return {{a, b, c}, {a, c, d}};
}
// before its node's quarter turn (x, y) -> (10 - y, x)
std::vector<Tri> LTriangles() {
  // The L is a 2 x 2 square without its upper right unit square, so its area is 3: four triangles
  // of 0.5 and one of 1. The point (1, 0) is a corner of three triangles but lies on the straight
  // edge from (0, 0) to (2, 0), so a merged outline must drop it and keep six corners.
  auto P = [](double x, double y) { return point{x, y, 0}; };
  return {{P(0, 0), P(1, 0), P(1, 1)}, {P(1, 0), P(2, 0), P(2, 1)}, {P(1, 0), P(2, 1), P(1, 1)},
          {P(0, 0), P(1, 1), P(1, 2)}, {P(0, 0), P(1, 2), P(0, 2)}};
}
// Works on its own copy, so the caller's triangles stay at the origin. A move along x changes
// neither areas nor normals.
std::vector<Tri> Moved(std::vector<Tri> t, double dx) {
  for (Tri& tri : t)
    for (point& p : tri) p.x += dx;
  return t;
}
// A quarter turn counter-clockwise seen from above, then 10 along x: (2, 1) goes to (9, 2), and y
// in [0, 2] becomes x in [8, 10]. The new point is built from the old p before it is assigned, so
// x and y can change places without a temporary. The matrix in GltfText must do the same turn.
std::vector<Tri> Turned(std::vector<Tri> t) {
  for (Tri& tri : t)
    for (point& p : tri) p = {10 - p.y, p.x, p.z};
  return t;
}

// What a merged polygon is compared by. Area and unit normal do not depend on which corner the
// ring starts at, which differs with the format and the order of merging.
struct Part {
  double area;
  point normal;
};
std::vector<Part> Parts(const PolygonList& polygons) {
  std::vector<Part> parts;
  for (PolygonView p : polygons) {
    const PlanarPart pp = PolygonAreaNormal(p);
    parts.push_back({pp.area, pp.normal});
  }
  // The comparison is turned round, so the largest area comes first; equal areas are ordered by
  // the normal's x, then y, then z.
  std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
    return std::tie(a.area, a.normal.x, a.normal.y, a.normal.z) > std::tie(b.area, b.normal.x, b.normal.y, b.normal.z);
  });
  return parts;
}
// Relative to b, the expected value, but never finer than rel itself: with rel 1e-9 an expected
// 1e6 may be off by 1e-3, an expected 0 by 1e-9. Without the floor of 1 a zero component of a
// normal would have to match exactly.
bool Near(double a, double b, double rel) { return std::fabs(a - b) <= rel * std::max(1.0, std::fabs(b)); }

// Matches the polygons one to one with the wanted parts, in whatever order they come. The sizes
// are compared first, so once each wanted part has found a partner nothing is left over. A failed
// ASSERT here ends this function only; the calling test goes on.
void ExpectParts(const PolygonList& polygons, std::vector<Part> want, const std::string& what, double rel = 1e-9) {
  std::sort(want.begin(), want.end(), [](const Part& a, const Part& b) {
    return std::tie(a.area, a.normal.x, a.normal.y, a.normal.z) > std::tie(b.area, b.normal.x, b.normal.y, b.normal.z);
  });
  std::vector<Part> got = Parts(polygons);
  ASSERT_EQ(got.size(), want.size()) << what;
  // the box's six faces have one area: match the normals as a set
  for (const Part& w : want) {
    auto it = std::find_if(got.begin(), got.end(), [&](const Part& g) {
      return Near(g.area, w.area, rel) && Near(g.normal.x, w.normal.x, rel) && Near(g.normal.y, w.normal.y, rel) &&
             Near(g.normal.z, w.normal.z, rel);
    });
    ASSERT_NE(it, got.end()) << what << ": no part of area " << w.area << " and normal (" << w.normal.x << ", "
                             << w.normal.y << ", " << w.normal.z << ")";
    // A matched part is used up. Without this, two wanted parts that are alike could both match
    // one polygon and hide a missing face.
    got.erase(it);
  }
}

const std::vector<Part> kBoxParts{{1, {1, 0, 0}}, {1, {-1, 0, 0}}, {1, {0, 1, 0}},
                                  {1, {0, -1, 0}}, {1, {0, 0, 1}}, {1, {0, 0, -1}}};
// Worked from the corners in RoofTriangles, so a change there needs one here. The move along x
// leaves both values as they are, and the L's turn about z leaves its normal pointing up.
const double kRoofArea = 4 * std::sqrt(5.0);
const Part kRoofPart{kRoofArea, {0, -1 / std::sqrt(5.0), 2 / std::sqrt(5.0)}};
const Part kLPart{3, {0, 0, 1}};

// 17 significant digits bring a double back exactly when it is parsed, so the tests can compare
// extents with == after a trip through a text file. 0.1 is written as 0.10000000000000001.
std::string Num(double v) {
  std::ostringstream o;
  o.precision(17);
  o << v;
  return o.str();
}

// OBJ: the box and the roof as objects (o), the L as a group (g); the node
// moves are applied to the coordinates, since OBJ has no transforms.
std::string ObjText() {
  std::string text = "# generated\n";
  // OBJ numbers vertices from 1 through the whole file, not per object, so this counter runs on
  // between the calls of add: the box uses 1 to 36, the roof starts at 37 and the L at 43.
  int next = 1;
  auto add = [&](const std::string& head, const std::vector<Tri>& tris) {
    text += head + "\n";
    // Corners are written once per triangle and not shared, so neighbouring triangles meet by
    // equal coordinates and not by equal indices. The merger has to find the shared edges all the
    // same.
    for (const Tri& t : tris)
      for (const point& p : t) text += "v " + Num(p.x) + " " + Num(p.y) + " " + Num(p.z) + "\n";
    for (std::size_t i = 0; i < tris.size(); ++i, next += 3)
      text += "f " + std::to_string(next) + " " + std::to_string(next + 1) + " " + std::to_string(next + 2) + "\n";
  };
  add("o box", BoxTriangles());
  add("o roof", Moved(RoofTriangles(), 3));
  add("g lshape", Turned(LTriangles()));
  return text;
}

std::string StlText() {
  std::string text = "solid scene\n";
  std::vector<Tri> all = BoxTriangles();
  for (const Tri& t : Moved(RoofTriangles(), 3)) all.push_back(t);
  for (const Tri& t : Turned(LTriangles())) all.push_back(t);
  for (const Tri& t : all) {
    // The facet normals are written as zero, so the orientation that the tests check has to come
    // from the order of the vertices.
    text += " facet normal 0 0 0\n  outer loop\n";
    for (const point& p : t) text += "   vertex " + Num(p.x) + " " + Num(p.y) + " " + Num(p.z) + "\n";
    text += "  endloop\n endfacet\n";
  }
  return text + "endsolid scene\n";
}

// Three bytes make four characters of six bits each. The casts to unsigned char keep a byte above
// 127 from being sign-extended over its neighbours in v.
std::string Base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  if (i < bytes.size()) {
    // One or two bytes are left over, and the gaps are filled with '='. The single byte "M" is 77:
    // shifted up by 16 it gives the values 19 and 16, then two fillers, so "TQ==".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// glTF 2.0 is y up: a point (x, y, z) of the model is (x, z, -y) in the file.
// The roof's node carries a translation, the L's a matrix (a quarter turn
// about the file's y, then x + 10), so that the node transforms are checked.
std::string GltfText(const std::string& bufferUri = "") {
  // The three meshes lie one after the other in one buffer of packed floats, 12 bytes a vertex:
  // the box takes 432 bytes from 0, the roof 72 from 432, the L 180 from 504, together 684. With a
  // bufferUri the same text names an external file instead of carrying the data, which lets a test
  // ask for a buffer that is not there.
  std::string bin;
  std::vector<std::pair<std::size_t, std::size_t>> views;  // offset, vertices
  std::vector<std::array<double, 6>> bounds;
  for (const auto& tris : {BoxTriangles(), RoofTriangles(), LTriangles()}) {
    // Starts inverted, at plus and minus infinity, so that the first vertex sets both ends.
    std::array<double, 6> b{HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    views.push_back({bin.size(), tris.size() * 3});
    for (const Tri& t : tris)
      for (const point& p : t) {
        const float f[3] = {static_cast<float>(p.x), static_cast<float>(p.z), static_cast<float>(-p.y)};
        for (int k = 0; k < 3; ++k) {
          // The bounds are taken from the rounded floats and not from the doubles, so that the min
          // and max written to the file are those of the stored data.
          b[k] = std::min(b[k], static_cast<double>(f[k]));
          b[k + 3] = std::max(b[k + 3], static_cast<double>(f[k]));
        }
        bin.append(reinterpret_cast<const char*>(f), sizeof f);
      }
    bounds.push_back(b);
  }
  std::string bufferViews, accessors, meshes;
  for (std::size_t i = 0; i < views.size(); ++i) {
    const std::string sep = i ? "," : "";
    bufferViews += sep + "{\"buffer\":0,\"byteOffset\":" + std::to_string(views[i].first) +
                   ",\"byteLength\":" + std::to_string(views[i].second * 12) + "}";
    const auto& b = bounds[i];
    accessors += sep + "{\"bufferView\":" + std::to_string(i) + ",\"componentType\":5126,\"count\":" +
                 std::to_string(views[i].second) + ",\"type\":\"VEC3\",\"min\":[" + Num(b[0]) + "," + Num(b[1]) + "," +
                 Num(b[2]) + "],\"max\":[" + Num(b[3]) + "," + Num(b[4]) + "," + Num(b[5]) + "]}";
    // The primitives have no index list, so each three vertices in a row are one triangle, in the
    // order they were written.
    meshes += sep + "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(i) + "}}]}";
  }
  const std::string uri = bufferUri.empty() ? "data:application/octet-stream;base64," + Base64(bin) : bufferUri;
  // The matrix is stored by columns: it takes a file point (x, z, -y) to (10 - y, z, -x), which is
  // (10 - y, x, z) in the model's frame, the same as Turned. The L's corner (2, 1, 0) is (2, 0,
  // -1) in the file and comes out at (9, 2, 0). A reader that took the list by rows would turn it
  // the other way and lose the move.
  return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1,2]}],"nodes":[)"
         R"({"name":"box","mesh":0},)"
         R"({"name":"roof","mesh":1,"translation":[3,0,0]},)"
         R"({"name":"lshape","mesh":2,"matrix":[0,0,-1,0, 0,1,0,0, 1,0,0,0, 10,0,0,1]}],)"
         R"("meshes":[)" + meshes + R"(],"accessors":[)" + accessors + R"(],"bufferViews":[)" + bufferViews +
         R"(],"buffers":[{"byteLength":)" + std::to_string(bin.size()) + R"(,"uri":")" + uri + "\"}]}";
}

// COLLADA, z up, in units of `metres` (the node moves are in the coordinates).
std::string DaeText(double metres, const std::string& unitName) {
  std::string geometries, nodes;
  const std::pair<std::string, std::vector<Tri>> objects[] = {
      {"box", BoxTriangles()}, {"roof", Moved(RoofTriangles(), 3)}, {"lshape", Turned(LTriangles())}};
  for (const auto& [name, tris] : objects) {
    std::string pos, idx;
    // The lengths are divided by the unit, so the object has the same size in metres whatever unit
    // the file states: with metres = 0.01 an edge of 1 m is written as 100.
    for (const Tri& t : tris)
      for (const point& p : t) pos += Num(p.x / metres) + " " + Num(p.y / metres) + " " + Num(p.z / metres) + " ";
    for (std::size_t i = 0; i < tris.size() * 3; ++i) idx += std::to_string(i) + " ";
    // The number of floats and of vertices: 108 and 36 for the box. The damaged COLLADA cases name
    // these two numbers in the messages they expect, so a change of the box changes those too.
    const std::string n = std::to_string(tris.size() * 9), v = std::to_string(tris.size() * 3);
    geometries += "<geometry id=\"" + name + "-mesh\" name=\"" + name + "\"><mesh>"
                  "<source id=\"" + name + "-pos\"><float_array id=\"" + name + "-arr\" count=\"" + n + "\">" + pos +
                  "</float_array><technique_common><accessor source=\"#" + name + "-arr\" count=\"" + v +
                  "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
                  "<param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
                  "<vertices id=\"" + name + "-vtx\"><input semantic=\"POSITION\" source=\"#" + name + "-pos\"/></vertices>"
                  "<triangles count=\"" + std::to_string(tris.size()) + "\"><input semantic=\"VERTEX\" source=\"#" +
                  name + "-vtx\" offset=\"0\"/><p>" + idx + "</p></triangles></mesh></geometry>\n";
    nodes += "<node id=\"" + name + "\" name=\"" + name + "\"><instance_geometry url=\"#" + name + "-mesh\"/></node>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
         "<asset><unit name=\"" + unitName + "\" meter=\"" + Num(metres) + "\"/><up_axis>Z_UP</up_axis></asset>\n"
         "<library_geometries>\n" + geometries + "</library_geometries>\n"
         "<library_visual_scenes><visual_scene id=\"scene\">\n" + nodes + "</visual_scene></library_visual_scenes>\n"
         "<scene><instance_visual_scene url=\"#scene\"/></scene>\n</COLLADA>\n";
}

// Gives the first object of that name or null. The pointer leads into m.objects and is valid only
// as long as m lives and its list is not changed.
const ModelObject* Find(const Model& m, const std::string& name) {
  for (const ModelObject& o : m.objects)
    if (o.name == name) return &o;
  return nullptr;
}

void ExtentX(const PolygonList& polygons, double& lo, double& hi) {
  // Starts inverted, so that without polygons lo stays above hi and a comparison with real bounds
  // fails.
  lo = HUGE_VAL;
  hi = -HUGE_VAL;
  for (PolygonView p : polygons)
    for (const point& v : p) {
      lo = std::min(lo, v.x);
      hi = std::max(hi, v.x);
    }
}

TEST(GeneratedModels, EachFormatGivesTheKnownObjectsAndPlanarParts) {
  TempFolder dir;
  dir.Put("scene.obj", ObjText());
  dir.Put("scene.gltf", GltfText());
  dir.Put("scene.dae", DaeText(1.0, "meter"));
  struct Case {
    const char* file;
    const char* units;  // the unit the reader reports
  } cases[] = {{"scene.obj", ""}, {"scene.gltf", "m"}, {"scene.dae", "m"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Model m;
    const Status s = ReadModel(dir.path() + c.file, ModelOptions{}, m);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(m.units, c.units);
    // The box gives 12 triangles, the roof 2 and the L 5. After merging, eight polygons must be
    // left: six faces, one roof and one L.
    EXPECT_EQ(m.trianglesRead, 12u + 2u + 5u);
    EXPECT_EQ(m.degenerateDropped, 0u);
    EXPECT_EQ(m.polygonsMerged, 6u + 1u + 1u);
    ASSERT_EQ(m.objects.size(), 3u);
    const ModelObject* box = Find(m, "box");
    const ModelObject* roof = Find(m, "roof");
    const ModelObject* l = Find(m, "lshape");
    // Checked before the pointers are used: a missing name ends the test here and not in a null
    // dereference.
    ASSERT_TRUE(box && roof && l);
    EXPECT_NE(box->id, roof->id);
    ExpectParts(box->polygons, kBoxParts, "box");
    // Six parts of the right area could still carry surplus points on their edges; four corners
    // each show that the diagonals and nothing else went.
    for (PolygonView q : box->polygons) EXPECT_EQ(q.size(), 4u);
    ExpectParts(roof->polygons, {kRoofPart}, "roof");
    ExpectParts(l->polygons, {kLPart}, "lshape");
    // one ring: the L's six corners, the vertex on its straight edge dropped
    ASSERT_EQ(l->polygons.size(), 1u);
    EXPECT_EQ(l->polygons[0].size(), 6u);
    double lo, hi;
    ExtentX(roof->polygons, lo, hi);
    // The roof spans 0 to 4 and its node adds 3. These are exact comparisons because the
    // coordinates are small whole numbers, which a float holds without rounding.
    EXPECT_EQ(lo, 3.0);
    EXPECT_EQ(hi, 7.0);
    ExtentX(l->polygons, lo, hi);
    EXPECT_EQ(lo, 8.0);
    EXPECT_EQ(hi, 10.0);
  }
}

TEST(GeneratedModels, AnStlSolidIsOneObjectWithEveryPart) {
  TempFolder dir;
  dir.Put("scene.stl", StlText());
  Model m;
  const Status s = ReadModel(dir.path() + "scene.stl", ModelOptions{}, m);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_EQ(m.objects.size(), 1u);
  EXPECT_EQ(m.objects[0].name, "scene");
  EXPECT_EQ(m.trianglesRead, 19u);
  // Eight parts in a single object, since the text has one solid and no nodes. Pieces that do not
  // touch stay separate polygons.
  std::vector<Part> want = kBoxParts;
  want.push_back(kRoofPart);
  want.push_back(kLPart);
  ExpectParts(m.objects[0].polygons, want, "solid");
}

// A 3DS file written by hand: chunks of a 16-bit id and a 32-bit length
// (little-endian), an object "block" whose mesh is a box of 3 x 2 x 4 standing
// on z = 10, z up as drawn.
std::string ThreeDsBytes() {
  // The length counts the chunk's own 6-byte header: the vertex list has 2 + 8 * 12 = 98 bytes of
  // payload, so 104 is written, as the bytes 68 00 00 00 in hexadecimal. Lengths include the
  // nested chunks, so the inner ones have to be built before those around them.
  const auto chunk = [](unsigned id, const std::string& payload) {
    std::string c;
    const std::uint32_t length = static_cast<std::uint32_t>(6 + payload.size());
    c += static_cast<char>(id & 0xff);
    c += static_cast<char>(id >> 8);
    for (int k = 0; k < 4; ++k) c += static_cast<char>((length >> (8 * k)) & 0xff);
    return c + payload;
  };
  const auto u16 = [](unsigned v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
  const float corners[8][3] = {{0, 0, 10}, {3, 0, 10}, {3, 2, 10}, {0, 2, 10},
                               {0, 0, 14}, {3, 0, 14}, {3, 2, 14}, {0, 2, 14}};
  std::string vertices = u16(8);
  for (const auto& c : corners) vertices.append(reinterpret_cast<const char*>(c), sizeof c);
  const int quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}};
  // Twelve faces, two for each quad, of four 16-bit numbers each: three corner indices and a field
  // left at 0.
  std::string faces = u16(12);
  for (const auto& q : quads)
    faces += u16(q[0]) + u16(q[1]) + u16(q[2]) + u16(0) + u16(q[0]) + u16(q[2]) + u16(q[3]) + u16(0);
  const std::string mesh = chunk(0x4100, chunk(0x4110, vertices) + chunk(0x4120, faces));
  // The length 6 takes in the zero byte that ends the name; the mesh chunk follows directly after
  // it.
  const std::string object = chunk(0x4000, std::string("block", 6) + mesh);
  return chunk(0x4D4D, chunk(0x3D3D, object));
}

// A 3DS file is z up as drawn: the importer's turn to y up is undone, so the
// box stands upright where it was drawn, not on its side.
TEST(GeneratedModels, A3dsFileStandsAsDrawn) {
  TempFolder dir;
  dir.Put("block.3ds", ThreeDsBytes());
  Model m;
  const Status s = ReadModel(dir.path() + "block.3ds", ModelOptions{}, m);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_EQ(m.objects.size(), 1u);
  // A box of 3 x 2 x 4 has 3 * 2 = 6 at top and bottom, 3 * 4 = 12 towards y and 2 * 4 = 8 towards
  // x. With three different areas, a box lying on its side would have the wrong area for its up
  // normal. The tolerance is wider here because the corners pass through floats.
  ExpectParts(m.objects[0].polygons,
              {{6, {0, 0, 1}}, {6, {0, 0, -1}}, {12, {0, 1, 0}}, {12, {0, -1, 0}}, {8, {1, 0, 0}}, {8, {-1, 0, 0}}},
              "block", 1e-6);
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (PolygonView p : m.objects[0].polygons)
    for (const point& v : p) {
      lo = std::min(lo, v.z);
      hi = std::max(hi, v.z);
    }
  // The heights as drawn, from 10 to 14. Areas and normals alone would not notice a shift, or a
  // box turned upside down.
  EXPECT_EQ(lo, 10.0);
  EXPECT_EQ(hi, 14.0);
}

// A file's stated unit is converted to the one asked for; a file that states
// none is taken to be in it.
TEST(GeneratedModels, UnitsScaleFilesThatStateTheirs) {
  TempFolder dir;
  dir.Put("cm.dae", DaeText(0.01, "centimeter"));
  dir.Put("scene.gltf", GltfText());
  dir.Put("scene.obj", ObjText());
  // The factor is the square of the length ratio: a face of 1 m2 is 100 * 100 = 1e4 in cm, 1000 *
  // 1000 = 1e6 in mm and about 10.76 in ft. The OBJ states no unit, so asking for inches only
  // labels its coordinates and the factor stays 1.
  struct Case {
    const char* file;
    const char* units;
    double areaFactor;  // box face area in the result's unit
    double rel;         // COLLADA's unit scale passes through a float
  } cases[] = {{"cm.dae", "", 1.0, 1e-6},        {"cm.dae", "cm", 1e4, 1e-6}, {"scene.gltf", "mm", 1e6, 1e-9},
               {"scene.gltf", "ft", 1 / (0.3048 * 0.3048), 1e-9}, {"scene.obj", "in", 1.0, 1e-9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " in '" + c.units + "'");
    ModelOptions o;
    o.units = c.units;
    Model m;
    const Status s = ReadModel(dir.path() + c.file, o, m);
    ASSERT_TRUE(s.ok()) << s.message();
    // An empty request gives "m" here because the one case that makes it, cm.dae, states its unit.
    EXPECT_EQ(m.units, *c.units ? std::string(c.units) : std::string("m"));
    const ModelObject* box = Find(m, "box");
    ASSERT_NE(box, nullptr);
    std::vector<Part> want = kBoxParts;
    for (Part& p : want) p.area *= c.areaFactor;
    ExpectParts(box->polygons, want, "box", c.rel);
  }
}

// ---------------------------------------------------------------------------
// Files that are not usable models: each refused with a message naming the
// file, nothing printed, the model left as it was.

// Catches what the code under test writes to stdout and stderr (the file
// descriptors, so that a C library's printf is caught too).
class CapturedOutput {
 public:
  // Flushed before the switch, so that earlier output of the test program still goes to the real
  // stdout. The two duplicates are what Take needs to put the descriptors back.
  CapturedOutput() {
    std::cout.flush();
    std::fflush(nullptr);
    file_ = std::tmpfile();
    saved_[0] = ::dup(1);
    saved_[1] = ::dup(2);
    ::dup2(::fileno(file_), 1);
    ::dup2(::fileno(file_), 2);
  }
  // To be called exactly once for each object: it restores stdout and stderr, closes the
  // duplicates and the temporary file, and nothing else does. The flush comes first, while the
  // descriptors still lead to the file; later, buffered text would land on the real output and be
  // missed.
  std::string Take() {
    std::cout.flush();
    std::fflush(nullptr);
    ::dup2(saved_[0], 1);
    ::dup2(saved_[1], 2);
    ::close(saved_[0]);
    ::close(saved_[1]);
    std::rewind(file_);
    std::string s;
    // c is an int so that a byte of 255 is not taken for EOF.
    for (int c; (c = std::fgetc(file_)) != EOF;) s += static_cast<char>(c);
    std::fclose(file_);
    return s;
  }

 private:
  std::FILE* file_;
  int saved_[2];
};

// A header of 80 bytes, the count, then 50 bytes a triangle: a normal and three corners as floats,
// and two more bytes. declared and present are separate so that the count can lie: BinaryStl(2, 1)
// has 134 bytes where its count asks for 184.
std::string BinaryStl(std::uint32_t declared, std::uint32_t present) {
  std::string s(80, ' ');
  s.append(reinterpret_cast<const char*>(&declared), 4);
  for (std::uint32_t i = 0; i < present; ++i) {
    const float f[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    s.append(reinterpret_cast<const char*>(f), sizeof f);
    s.append(2, '\0');
  }
  return s;
}

// A chain of nodes, each the only child of the one before, with the mesh on the last, so the mesh
// can be reached only through the full depth. The depth must be at least 1.
std::string DeepGltf(int depth) {
  std::string nodes;
  for (int i = 0; i < depth; ++i)
    nodes += (i ? "," : "") + std::string("{\"name\":\"n") + std::to_string(i) + "\"" +
             (i + 1 < depth ? ",\"children\":[" + std::to_string(i + 1) + "]" : std::string(",\"mesh\":0")) + "}";
  std::string g = GltfText();
  // The scene also has a "nodes" list, but its first entry is a number, so the search with "[{"
  // finds the node objects. The scene's roots are then cut down to node 0: nodes 1 and 2 are
  // children now and no longer roots.
  const std::size_t a = g.find("\"nodes\":[{"), b = g.find("],\"meshes\"");
  g = g.substr(0, a) + "\"nodes\":[" + nodes + g.substr(b);
  const std::size_t sc = g.find("\"scenes\":[{\"nodes\":[0,1,2]}]");
  return g.replace(sc, std::string("\"scenes\":[{\"nodes\":[0,1,2]}]").size(), "\"scenes\":[{\"nodes\":[0]}]");
}

// text with its first `from` replaced; empty when there is none
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // An empty result keeps a pattern that no longer occurs from passing the good text on unchanged,
  // as if it had been damaged.
  const std::size_t at = text.find(from);
  return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
}

TEST(BadModels, AreRefusedWithTheFileNamedAndNothingPrinted) {
  TempFolder dir;
  // The box alone, 12 triangles in far more than 100 bytes, so the same good file breaks the byte
  // limit in one case and the triangle limit of 5 in the other.
  const std::string box = ObjText().substr(0, ObjText().find("o roof"));
  // Several cases put digits in front of a right number to make it false: "9" before 108 gives the
  // count 9108, "9999" before the buffer's 684 gives 9999684. In cut.glb the header claims 0xff =
  // 255 bytes while 12 + 8 = 20 are there. In chunk.glb the header's 20 is right, but the chunk
  // claims 0xfffffff0 = 4294967280 bytes with none left.
  struct Case {
    const char* file;
    std::string bytes;    // written unless the case makes its own file
    const char* because;  // part of the message after the file's name
    ModelOptions options = {};
  } cases[] = {
      {"empty.obj", "", "empty"},
      {"empty.stl", "", "empty"},
      {"blank.obj", "\n\n# nothing\n", "not a readable .obj model"},
      {"nan.obj", "v nan 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "not a finite number"},
      {"inf.obj", "v 1e999 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "not a finite number"},
      {"index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", "not a readable .obj model"},
      {"lines.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\n", "not a readable .obj model"},
      {"flat.obj", "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n", "without area"},
      {"point.obj", "v 1 1 1\nv 1 1 1\nv 1 1 1\nf 1 2 3\n", "no extent"},
      {"truncated.stl", BinaryStl(2, 1), "not a readable .stl model"},
      {"huge-count.stl", BinaryStl(0xFFFFFFFFu, 1), "not a readable .stl model"},
      {"missing-buffer.gltf", GltfText("missing.bin"), "not a readable .gltf model"},
      {"cut.gltf", GltfText().substr(0, 200), "not a readable .gltf model"},
      {"cut.glb", std::string("glTF\x02\0\0\0\xff\0\0\0", 12) + "{\"asset\"", "the header says the file has 255 bytes, but it has 20"},
      {"chunk.glb", std::string("glTF\x02\0\0\0\x14\0\0\0\xf0\xff\xff\xffJSON", 20), "chunk 0 claims 4294967280 bytes, but only 0 follow"},
      {"buffer.gltf", Replaced(GltfText(), "\"buffers\":[{\"byteLength\":", "\"buffers\":[{\"byteLength\":9999"),
       "buffer 0 claims 9999"},
      {"view.gltf", Replaced(GltfText(), "\"byteOffset\":0,\"byteLength\":", "\"byteOffset\":0,\"byteLength\":9999"),
       "bufferView 0 reaches beyond the"},
      {"accessor.gltf", Replaced(GltfText(), "\"componentType\":5126,\"count\":", "\"componentType\":5126,\"count\":4000000"),
       "accessor 0 with 4000000"},
      {"index.dae", Replaced(DaeText(1.0, "meter"), "<p>0 ", "<p>99 "), "has the index 99 for its VERTEX input, whose source has 36 elements"},
      // found by fuzzing: a <p> left open to the end of its primitive
      {"open-p.dae", Replaced(DaeText(1.0, "meter"), "</p></triangles>", "</triangles><p>7"), "not a readable .dae model"},
      {"negative.dae", Replaced(DaeText(1.0, "meter"), "<p>0 ", "<p>-1 "), "has the index '-1', not a whole number"},
      {"count.dae", Replaced(DaeText(1.0, "meter"), "id=\"box-arr\" count=\"", "id=\"box-arr\" count=\"9"), "says count=9108 but holds 108 values"},
      {"accessor.dae", Replaced(DaeText(1.0, "meter"), "source=\"#box-arr\" count=\"", "source=\"#box-arr\" count=\"9"),
       "reaches beyond the 108 values of 'box-arr'"},
      {"triangles.dae", Replaced(DaeText(1.0, "meter"), "<triangles count=\"", "<triangles count=\"9999"), "says count=9999"},
      {"far.obj", "v 0 0 0\nv 1 0 0\nv 0 1 2e9\nf 1 2 3\n", "line 3: the coordinate '2e9' is beyond the +-1e9"},
      {"hex.obj", "v 0 0 0\nv 1 0 0\nv 0 0x1p3 0\nf 1 2 3\n", "line 3: '0x1p3' is not a number"},
      {"short.obj", "v 0 0 0\nv 1 0\nv 0 1 0\nf 1 2 3\n", "line 2: a vertex of 2 numbers"},
      {"deep.gltf", DeepGltf(400), "deeper than"},
      {"cut.dae", DaeText(1.0, "meter").substr(0, 600), "not a readable .dae model"},
      {"garbage.dae", "this is not XML at all", "not a readable .dae model"},
      // a header without end_header sends the mesh reader into an endless loop
      {"header.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n", "end_header"},
      // a body cut short loops for ever (text) or aborts in triangulation (binary)
      {"cut-text.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0\n",
       "the file ends"},
      {"index.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n",
       "does not exist"},
      {"short.ply",
       "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n\x01\x02",
       "not a readable .ply model"},
      {"garbage.fbx", std::string("Kaydara FBX Binary  \0\x1a\0\xe8\x1c\0\0", 27), "not a readable .fbx model"},
      {"garbage.3ds", std::string("\x4d\x4d\xff\xff\0\0\x3d\x3d", 8), "not a readable .3ds model"},
      {"garbage.dxf", "0\nSECTION\n2\nENTITIES\n0\n3DFACE\n10\nabc\n", "not a readable .dxf model"},
      {"notes.txt", "v 0 0 0\n", "not a model file this program reads"},
      {"missing.obj", "", "no such file"},
      {"folder.obj", "", "a folder"},
      {"big.obj", box, "more than the 100 a model may have", ModelOptions{"", 100, 1000}},
      {"many.obj", box, "more than 5 triangles", ModelOptions{"", std::uintmax_t{1} << 30, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.path() + c.file;
    // Two cases are about the path and not the bytes: one makes a folder with a model's extension,
    // the other writes nothing.
    if (std::string(c.file) == "folder.obj") fs::create_directory(path);
    else if (std::string(c.file) != "missing.obj") dir.Put(c.file, c.bytes);
    Model m;
    // A mark in the output model. It must still be there after the refusal, which shows that a
    // failed read does not even clear the caller's model.
    m.units = "unchanged";
    // Covers the call and nothing more: Take comes before the first check, so that a failure
    // message goes to the real output and is not counted as printed by the reader.
    CapturedOutput captured;
    const Status s = ReadModel(path, c.options, m);
    const std::string printed = captured.Take();
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.code(), StatusCode::InvalidInput);
    // rfind from position 0 finds the text only at the very start, so this asks for a message that
    // begins with the path and a colon.
    EXPECT_EQ(s.message().rfind(path + ": ", 0), 0u) << s.message();
    EXPECT_NE(s.message().find(c.because), std::string::npos) << s.message();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(m.units, "unchanged");
    EXPECT_TRUE(m.objects.empty());
  }
}

// ---------------------------------------------------------------------------
// Merging, on triangles given directly.

TEST(MergeCoplanar, RegionsFollowPlanesEdgesAndWinding) {
  auto P = [](double x, double y, double z = 0) { return point{x, y, z}; };
  // a 3 x 3 square with a 1 x 1 hole, as eight triangles
  const std::vector<Tri> frame{{P(0, 0), P(3, 0), P(2, 1)}, {P(0, 0), P(2, 1), P(1, 1)}, {P(3, 0), P(3, 3), P(2, 2)},
                               {P(3, 0), P(2, 2), P(2, 1)}, {P(3, 3), P(0, 3), P(1, 2)}, {P(3, 3), P(1, 2), P(2, 2)},
                               {P(0, 3), P(0, 0), P(1, 1)}, {P(0, 3), P(1, 1), P(1, 2)}};
  // The folded half has one corner 1e-3 above the plane, a thousand times the tolerance given
  // below; its area grows from 0.5 to about 0.5000005, hence the total of 1.0000005. In the last
  // case one triangle has its corners in a line and one has two equal corners; both are counted,
  // and the two good halves become one square.
  struct Case {
    const char* what;
    std::vector<Tri> triangles;
    std::size_t polygons;
    double totalArea;
    std::size_t degenerate;
  } cases[] = {
      {"box", BoxTriangles(), 6, 6.0, 0},
      {"a square with a hole stays as triangles", frame, 8, 8.0, 0},
      // the two halves of a square folded along its diagonal by a hair more than the tolerance
      {"a fold is two polygons", {{P(0, 0), P(1, 0), P(1, 1)}, {P(0, 0), P(1, 1), P(0, 1, 1e-3)}}, 2, 1.0000005, 0},
      // a sheet seen from both sides: same plane, opposite winding
      {"opposite windings do not merge", {{P(0, 0), P(1, 0), P(1, 1)}, {P(0, 0), P(1, 1), P(1, 0)}}, 2, 1.0, 0},
      // three triangles on one edge: the edge is not a seam of one face
      {"an edge of three triangles does not merge",
       {{P(0, 0), P(1, 0), P(0, 1)}, {P(1, 0), P(0, 0), P(1, -1)}, {P(1, 0), P(0, 0), P(0.5, -1)}}, 3, 1.5, 0},
      {"degenerate triangles are dropped and counted",
       {{P(0, 0), P(1, 0), P(1, 1)}, {P(0, 0), P(1, 0), P(2, 0)}, {P(0, 0), P(0, 0), P(1, 1)}, {P(0, 0), P(1, 1), P(0, 1)}},
       1, 1.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MergeCounts counts;
    const PolygonList out = MergeCoplanar(c.triangles, 1e-6, counts);
    EXPECT_EQ(counts.degenerate, c.degenerate);
    EXPECT_EQ(out.size(), c.polygons);
    double total = 0;
    // The number of polygons alone would not show a merge that lost or doubled a piece; the summed
    // area does.
    for (PolygonView p : out) total += PolygonAreaNormal(p).area;
    EXPECT_NEAR(total, c.totalArea, 1e-6 * c.totalArea);
  }
}

// The supported files among Debian's test models, sorted.
std::vector<std::string> TestModelFiles() {
  std::vector<std::string> files;
  const auto& exts = ModelExtensions();
  for (const auto& e : fs::recursive_directory_iterator(kTestModels)) {
    if (!e.is_regular_file()) continue;
    // The extension comes with its dot while ModelExtensions lists names without, hence the size
    // check and the substr below. A file without an extension gives an empty string and is passed
    // over.
    const std::string ext = Lower(e.path().extension().string());
    if (ext.size() > 1 && std::find(exts.begin(), exts.end(), ext.substr(1)) != exts.end())
      files.push_back(e.path().string());
  }
  // The order in which a folder is walked is not specified; sorting gives each run the same order
  // of files and messages.
  std::sort(files.begin(), files.end());
  return files;
}

// Indexed by ChildRead::Kind, so the words must stay in the order of that enum.
const char* const kKinds[] = {"read", "refused", "crashed", "timed out"};

// No format is skipped: none of these files makes the reader hang (the PLY
// files that would are stopped by the structural check first).
TEST(RealModels, EveryFileOfTheSupportedFormatsIsReadOrRefusedCleanly) {
  // Has to come before the walk, since the directory iterator throws when the folder does not
  // exist.
  ASSERT_TRUE(fs::is_directory(kTestModels)) << kTestModels << " is missing: install assimp-testmodels (scripts/deps.sh)";
  const std::vector<std::string> files = TestModelFiles();
  // Guards against a nearly empty folder, with which the loop below would pass having checked next
  // to nothing.
  ASSERT_GT(files.size(), 100u);
  // known boxes read as six polygons; files made to be broken are refused
  const std::map<std::string, std::string> expected{
      {"OBJ/box.obj", "R6"},
      {"PLY/cube.ply", "R6"},
      {"PLY/cube_binary.ply", "R6"},
      {"FBX/box.fbx", "R6"},
      {"3DS/RotatingCube.3DS", "R6"},
      {"Collada/cube_triangulate.dae", "R6"},
      {"glTF2/BoxTextured-glTF/BoxTextured.gltf", "R6"},
      {"glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", "R6"},
      {"STL/triangle.stl", "R1"},
      {"invalid/empty.obj", "F"},
      {"invalid/malformed.obj", "F"},
      {"glTF2/MissingBin/BoxTextured.gltf", "F"},
      {"glTF2/IndexOutOfRange/AllIndicesOutOfRange.gltf", "F"},
      {"glTF2/BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb", "F"},
      {"glTF2/RecursiveNodes/RecursiveNodes.gltf", "F"},
  };
  std::size_t read = 0, checked = 0;
  for (const std::string& f : files) {
    const ChildRead r = ReadInChild(f, 120);
    EXPECT_TRUE(r.kind == ChildRead::Read || r.kind == ChildRead::Refused) << f << ": " << kKinds[r.kind] << " " << r.detail;
    EXPECT_EQ(r.printed, "") << f;
    read += r.kind == ChildRead::Read;
    // The keys are paths below the root; the 1 skips the slash, so that the file of the first
    // entry is looked up as "OBJ/box.obj". Files without an entry need only be read or refused.
    auto it = expected.find(f.substr(std::string(kTestModels).size() + 1));
    if (it == expected.end()) continue;
    ++checked;
    // With "R6" the count must match too: a refusal puts its message after the R and so fails the
    // comparison. For "F" any refusal will do.
    if (it->second[0] == 'R')
      EXPECT_EQ("R" + r.detail, it->second) << f << ": " << kKinds[r.kind] << " " << r.detail;
    else
      EXPECT_EQ(r.kind, ChildRead::Refused) << f << ": " << kKinds[r.kind] << " " << r.detail;
  }
  // Each entry must have met its file, so a model that was renamed or is not installed does not
  // drop out of the check unnoticed.
  EXPECT_EQ(checked, expected.size());
  std::cout << read << " of " << files.size() << " test models read, the others refused\n";
}

// Every small test model cut short at three places: refused or read, never a
// crash or a hang.
TEST(RealModels, TruncatedCopiesAreRefusedOrReadCleanly) {
  ASSERT_TRUE(fs::is_directory(kTestModels)) << kTestModels << " is missing: install assimp-testmodels (scripts/deps.sh)";
  TempFolder dir;
  std::size_t n = 0;
  for (const std::string& f : TestModelFiles()) {
    if (fs::file_size(f) > 512 * 1024) continue;
    std::ifstream in(f, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (double part : {0.1, 0.5, 0.9}) {
      // The running number keeps names apart, as files in different folders can share one. The
      // original name comes last, so the copy keeps its extension and goes to the same reader.
      const std::string cut = dir.path() + std::to_string(n++) + "-" + fs::path(f).filename().string();
      // The stream is a temporary that is closed at the end of this statement, so the bytes are on
      // disk before the child opens the file. A file of 1000 bytes gives copies of 100, 500 and
      // 900.
      std::ofstream(cut, std::ios::binary) << bytes.substr(0, static_cast<std::size_t>(bytes.size() * part));
      const ChildRead r = ReadInChild(cut, 120);
      EXPECT_TRUE(r.kind == ChildRead::Read || r.kind == ChildRead::Refused)
          << f << " cut at " << part << ": " << kKinds[r.kind] << " " << r.detail;
      EXPECT_EQ(r.printed, "") << f << " cut at " << part;
    }
  }
  // Three copies are made of each file, so more than 300 means that over a hundred small models
  // took part.
  EXPECT_GT(n, 300u);
}

// Files that crashed, hung, swelled or were misread by the mesh and city
// readers: each is refused with the reason, read in a child under a time and
// memory limit so that a regression shows as such.
TEST(BadModels, HostileFilesAreRefusedWithTheReason) {
  const std::string dir = std::string(UMBRASCOPE_SOURCE_DIR) + "/model/testdata/hostile/";
  const std::map<std::string, std::string> cases{
      {"ifc_dangling_ref.ifc", "line 44: #75 (IFCAXIS2PLACEMENT2D) refers to #74, which the file does not define"},
      {"ifc_selfplace.ifc", "a reference loop: #30 (IFCLOCALPLACEMENT) -> #30"},
      {"citygml_two_envelopes.gml", "line 4: a second gml:boundedBy envelope on one <CityModel>"},
      {"citygml_1e300_wall_vanishes.gml", "the coordinate '1e300' is beyond the +-1e9"},
      {"dae_bad_index_hang.dae", "has the index '-1e308', not a whole number"},
      {"dae_huge_offset_segv.dae", "count, offset or stride is not a whole number of at most 18 digits"},
      {"glb_chunk_4gib.glb", "the header says the file has 4294967295 bytes, but it has 520"},
      {"obj_garbage_coordinate.obj", "line 4: '2x' is not a number (in a 'v' line)"},
  };
  for (const auto& [file, because] : cases) {
    SCOPED_TRACE(file);
    const auto start = std::chrono::steady_clock::now();
    // 60 seconds and 1024 MiB, so an endless loop or a swelling allocation ends in the child and
    // comes back as a kind that is not Refused.
    const ChildRead r = ReadInChild(dir + file, 60, 1024);
    EXPECT_EQ(r.kind, ChildRead::Refused) << kKinds[r.kind] << " " << r.detail;
    // Also catches the text that ReadInChild puts in place of a message without the path, since
    // that one begins differently.
    EXPECT_EQ(r.detail.rfind(dir + file + ": ", 0), 0u) << r.detail;
    EXPECT_NE(r.detail.find(because), std::string::npos) << r.detail;
    EXPECT_EQ(r.printed, "");
    // Tighter than the child's 60 seconds: a refusal that comes only after long work fails here,
    // though its message is right.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

// ---------------------------------------------------------------------------
// IFC: Debian's FZK-Haus (IFC2X3, ArchiCAD) and small STEP texts.

const char* kFzkHaus = "/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc";

// A file that cannot be opened gives an empty string and no error, so the tests assert that the
// file exists before they rely on its text.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Counts plain text, so callers put the opening bracket in the pattern: "IFCWINDOW(" does not
// match a longer entity name that begins the same way.
std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The lowest and highest coordinates over all polygons of the model.
std::pair<point, point> Extent(const Model& m) {
  // Starts inverted; a model without polygons keeps infinite bounds and fails a comparison with
  // real ones.
  point lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const ModelObject& o : m.objects)
    for (PolygonView p : o.polygons)
      for (const point& v : p)
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], v[a]);
          hi[a] = std::max(hi[a], v[a]);
        }
  return {lo, hi};
}

// A copy of FZK-Haus with one line of it replaced.
std::string FzkWith(const std::string& line, const std::string& replacement) {
  // Replaces the first occurrence. An empty result means that the line was not found, which a
  // caller has to tell apart from an edited house.
  std::string text = FileText(kFzkHaus);
  const std::size_t at = text.find(line);
  if (at == std::string::npos) return std::string();
  return text.replace(at, line.size(), replacement);
}

TEST(IfcModels, FzkHausGivesItsElementsWithGlobalIdNameAndEntity) {
  ASSERT_TRUE(fs::exists(kFzkHaus)) << kFzkHaus << " is missing: install assimp-testmodels (scripts/deps.sh)";
  const std::string text = FileText(kFzkHaus);
  ASSERT_EQ(Occurrences(text, "IFCWINDOW("), 11u);
  Model m;
  const Status s = ReadModel(kFzkHaus, ModelOptions{}, m);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(m.units, "m");
  std::map<std::string, std::size_t> types;
  std::set<std::string> ids;
  for (const ModelObject& o : m.objects) {
    ++types[o.type];
    EXPECT_TRUE(ids.insert(o.id).second) << o.id;
    EXPECT_FALSE(o.polygons.empty()) << o.id;
    // An IFC GlobalId is written with 22 characters, so a node path used as the id by mistake
    // would show here.
    EXPECT_EQ(o.id.size(), 22u) << o.id;
    // the object is the instance of that entity with that GlobalId and Name
    std::string entity = o.type;
    for (char& c : entity) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // (names in plain ASCII only: the file escapes the others)
    const bool ascii = std::all_of(o.name.begin(), o.name.end(), [](char c) { return c > 0 && c < 127; });
    // Rebuilds the start of the instance as the file writes it, such as
    // IFCWINDOW('<id>',#13,'<name>', with $ for a missing name. Finding it exactly once ties type,
    // id and name to one and the same instance. For a name outside ASCII the last part is empty,
    // and only type and id are compared.
    const std::string name = !ascii ? "" : o.name.empty() ? "$," : "'" + o.name + "',";
    EXPECT_EQ(Occurrences(text, entity + "('" + o.id + "',#13," + name), 1u) << o.type << " " << o.id << " " << o.name;
  }
  EXPECT_EQ(types["IfcWindow"], 11u);
  EXPECT_EQ(types["IfcWallStandardCase"], Occurrences(text, "IFCWALLSTANDARDCASE("));
  EXPECT_EQ(types["IfcDoor"], Occurrences(text, "IFCDOOR("));
  EXPECT_GT(types["IfcSlab"], 0u);
  // openings only cut walls; spaces and the building itself have no shape of their own
  EXPECT_EQ(types.count("IfcOpeningElement") + types.count("IfcSpace") + types.count("IfcBuilding"), 0u);

  // #567= IFCSITE(...,(52,31,0),(13,24,0),...); TrueNorth #47 = (6.1232340E-17,1.)
  ASSERT_TRUE(m.site.has_value());
  // Degrees and minutes: 52 + 31/60 is about 52.5167, and 13 + 24/60 is 13.4. The direction's x is
  // almost zero, so true north comes out at a quarter turn from +x, along +y.
  EXPECT_NEAR(m.site->latitudeDeg, 52.0 + 31.0 / 60.0, 1e-9);
  EXPECT_NEAR(m.site->longitudeDeg, 13.0 + 24.0 / 60.0, 1e-9);
  EXPECT_NEAR(m.site->northRad, std::atan2(1.0, 6.1232340E-17), 1e-12);
  EXPECT_EQ(m.site->name, "Gel\xC3\xA4nde");
  // level faces stay level: the reader's turn to y up is undone exactly
  std::size_t level = 0;
  for (const ModelObject& o : m.objects)
    if (o.type == "IfcSlab")
      for (PolygonView p : o.polygons) {
        // Compared with exact zeros on purpose: a turn computed with the cosine of a right angle
        // leaves residues near 6e-17 in x and y. Slabs also have faces that are not level, so the
        // test asks for some level ones and not for all.
        const point n = PolygonAreaNormal(p).normal;
        level += n.x == 0.0 && n.y == 0.0;
      }
  EXPECT_GT(level, 0u);
  // z up: the house stands on its ground floor, its ridge a few metres above
  const auto [lo, hi] = Extent(m);
  // The height in metres has to be that of a house. A wrong length unit would miss the range by a
  // large factor.
  EXPECT_GT(hi.z - lo.z, 5.0);
  EXPECT_LT(hi.z - lo.z, 15.0);
}

TEST(IfcModels, TheStatedLengthUnitAndTrueNorthAreFollowed) {
  ASSERT_TRUE(fs::exists(kFzkHaus));
  Model metres;
  ASSERT_TRUE(ReadModel(kFzkHaus, ModelOptions{}, metres).ok());
  // The house as it is serves as the measure. The cases change what the file says about its unit
  // or its north but none of its coordinates, so the expected extents are these times a factor.
  const auto [mlo, mhi] = Extent(metres);
  TempFolder dir;
  const std::string unitLine = "#14= IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);";
  const std::string northLine = "#47= IFCDIRECTION((6.1232340E-17,1.));";
  // scale is the stated unit over the unit asked for: a centimetre read in mm gives 10, and an
  // inch of 25.4 mm read in feet gives 0.0254 / 0.3048, a twelfth. The north angles are counted
  // from +x: (-1, 0) gives pi and (1, -1) gives -pi/4. Cases about north leave the scale at 1,
  // cases about units leave north at pi/2.
  struct Case {
    const char* what;
    std::string line, replacement;
    const char* units;  // asked for
    double scale;       // of the coordinates against the file as it is
    double north;
  } cases[] = {
      {"millimetres read in metres", unitLine, "#14= IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);", "", 1e-3, std::numbers::pi / 2},
      {"centimetres read in mm", unitLine, "#14= IFCSIUNIT(*,.LENGTHUNIT.,.CENTI.,.METRE.);", "mm", 10.0, std::numbers::pi / 2},
      {"metres read in ft", unitLine, unitLine, "ft", 1 / 0.3048, std::numbers::pi / 2},
      {"feet (a conversion-based unit) read in metres", unitLine,
       "#14= IFCCONVERSIONBASEDUNIT(#990000001,.LENGTHUNIT.,'FOOT',#990000002);\n"
       "#990000001= IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
       "#990000002= IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048),#990000003);\n"
       "#990000003= IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);",
       "", 0.3048, std::numbers::pi / 2},
      {"inches of millimetres read in feet", unitLine,
       "#14= IFCCONVERSIONBASEDUNIT(#990000001,.LENGTHUNIT.,'INCH',#990000002);\n"
       "#990000001= IFCDIMENSIONALEXPONENTS(1,0,0,0,0,0,0);\n"
       "#990000002= IFCMEASUREWITHUNIT(IFCRATIOMEASURE(25.4),#990000003);\n"
       "#990000003= IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);",
       "ft", 0.0254 / 0.3048, std::numbers::pi / 2},
      {"north towards -x", northLine, "#47= IFCDIRECTION((-1.,0.));", "", 1.0, std::numbers::pi},
      {"north between +x and -y", northLine, "#47= IFCDIRECTION((1.,-1.,0.));", "", 1.0, -std::numbers::pi / 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = FzkWith(c.line, c.replacement);
    // Fails when the line to be replaced is not in the house's text, before an empty file could be
    // blamed on the reader.
    ASSERT_FALSE(text.empty());
    const std::string file = "fzk" + std::to_string(n++) + ".ifc";
    dir.Put(file, text);
    ModelOptions o;
    o.units = c.units;
    Model m;
    const Status s = ReadModel(dir.path() + file, o, m);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(m.units, *c.units ? c.units : "m");
    const auto [lo, hi] = Extent(m);
    for (int a = 0; a < 3; ++a) {
      // The tolerance goes with the scale: it is always 1e-4 of a unit of the house as it is,
      // expressed in the case's unit.
      EXPECT_NEAR(lo[a], mlo[a] * c.scale, 1e-4 * std::fabs(c.scale));
      EXPECT_NEAR(hi[a], mhi[a] * c.scale, 1e-4 * std::fabs(c.scale));
    }
    ASSERT_TRUE(m.site.has_value());
    EXPECT_NEAR(m.site->northRad, c.north, 1e-12);
  }
}

// RefElevation is reported in the asked unit and moves no geometry.
TEST(IfcModels, TheSiteElevationIsKeptApartFromTheGeometry) {
  ASSERT_TRUE(fs::exists(kFzkHaus));
  // The first of the three $ after the angles is the elevation. The second copy of the house
  // differs from the first in this one value, 100 m, which is about 328.08 ft.
  const std::string siteLine = "(52,31,0),(13,24,0),$,$,$);";
  TempFolder dir;
  dir.Put("raised.ifc", FzkWith(siteLine, "(52,31,0),(13,24,0),100.,$,$);"));
  ModelOptions feet;
  feet.units = "ft";
  Model plain, raised;
  ASSERT_TRUE(ReadModel(kFzkHaus, feet, plain).ok());
  const Status s = ReadModel(dir.path() + "raised.ifc", feet, raised);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_FALSE(plain.siteElevation.has_value());
  ASSERT_TRUE(raised.siteElevation.has_value());
  EXPECT_NEAR(*raised.siteElevation, 100 / 0.3048, 1e-9);
  // Exact equality holds because both reads do the same arithmetic on the same coordinates; an
  // elevation added to z would lift the second house by hundreds of feet.
  EXPECT_EQ(Extent(raised).first.z, Extent(plain).first.z);
  EXPECT_EQ(Extent(raised).second.z, Extent(plain).second.z);
}

// Windows and doors carry their stated size, in the asked unit, and the
// opening they fill with the wall it voids; a changed OverallWidth is read as
// written.
TEST(IfcModels, WindowsAndDoorsCarryTheirOverallSizeAndTheirOpening) {
  ASSERT_TRUE(fs::exists(kFzkHaus));
  // The end of one window's instance. The file writes the height before the width, so 1.2,2. is a
  // window 2 wide and 1.2 high, and the edit to 2.6 changes the width. In the unsized copy the
  // height is $ and the width is -1: an absent size and a negative one are both to be reported as
  // none.
  const std::string fenster6 = "'2872C43C-81BB-4535-95-65-B3AC3FB4DE23',1.2,2.);";
  TempFolder dir;
  dir.Put("wide.ifc", FzkWith(fenster6, "'2872C43C-81BB-4535-95-65-B3AC3FB4DE23',1.2,2.6);"));
  dir.Put("unsized.ifc", FzkWith(fenster6, "'2872C43C-81BB-4535-95-65-B3AC3FB4DE23',$,-1.);"));
  struct Case {
    const char* file;
    const char* units;
    const char* id;
    double width, height;  // NaN: none; in the case's unit
  } cases[] = {
      {kFzkHaus, "", "1srAI$R4T8ihLXSNHmUSET", 2.0, 1.2},           // EG-Fenster-6
      {kFzkHaus, "", "2ACmFFQhT1Ouf0x4YRUh9m", 1.0, 1.0},           // OG-Fenster-1
      {kFzkHaus, "", "2jTRqchjf7oB0yhQ6462T0", 1.01, 2.01},         // IfcDoor Haustuer
      {kFzkHaus, "mm", "1srAI$R4T8ihLXSNHmUSET", 2000.0, 1200.0},
      {"wide.ifc", "", "1srAI$R4T8ihLXSNHmUSET", 2.6, 1.2},
      {"unsized.ifc", "", "1srAI$R4T8ihLXSNHmUSET", NAN, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.id);
    ModelOptions o;
    o.units = c.units;
    Model m;
    // Compares pointers, not text: the table holds the very pointer kFzkHaus for the house itself,
    // and the other names are files in the temporary folder.
    const std::string path = c.file == kFzkHaus ? std::string(kFzkHaus) : dir.path() + c.file;
    const Status s = ReadModel(path, o, m);
    ASSERT_TRUE(s.ok()) << s.message();
    // Searched by id, since names need not be unique. The pointer leads into m.objects, and the
    // model is not changed while it is used.
    const ModelObject* w = nullptr;
    for (const ModelObject& obj : m.objects)
      if (obj.id == c.id) w = &obj;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->overallWidth.has_value(), !std::isnan(c.width));
    EXPECT_EQ(w->overallHeight.has_value(), !std::isnan(c.height));
    if (w->overallWidth) {
      EXPECT_NEAR(*w->overallWidth, c.width, 1e-9);
    }
    if (w->overallHeight) {
      EXPECT_NEAR(*w->overallHeight, c.height, 1e-9);
    }
    // it fills an opening of a wall of the model
    EXPECT_EQ(w->openingId.size(), 22u);
    // The wall has to be an object of the same model, so that the host id can be followed. The
    // opening is checked by the length of its id alone, because openings are not objects of the
    // model.
    const ModelObject* host = nullptr;
    for (const ModelObject& obj : m.objects)
      if (obj.id == w->hostId) host = &obj;
    ASSERT_NE(host, nullptr) << w->hostId;
    EXPECT_NE(host->type.find("Wall"), std::string::npos) << host->type;
  }
  // EG-Fenster-6 fills its opening 0ONCKt8ie0GYP_5u6XcWtK (IfcRelFillsElement
  // #8311), which voids the wall 3rPX_Juz59peXXY6wDJl18 (IfcRelVoidsElement)
  Model m;
  ASSERT_TRUE(ReadModel(kFzkHaus, ModelOptions{}, m).ok());
  for (const ModelObject& obj : m.objects) {
    // The table above has already asserted that the house holds this window, so the loop cannot
    // pass by finding nothing.
    if (obj.id != "1srAI$R4T8ihLXSNHmUSET") continue;
    EXPECT_EQ(obj.openingId, "0ONCKt8ie0GYP_5u6XcWtK");
    EXPECT_EQ(obj.hostId, "3rPX_Juz59peXXY6wDJl18");
  }
}

// The smallest IFC text the facts reader takes, with the site's line given.
std::string StepText(const std::string& data) {
  return "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition'),'2;1');\n"
         "FILE_NAME('t.ifc','2010-10-07T13:40:52',('A'),('B'),'','','');\nFILE_SCHEMA(('IFC2X3'));\nENDSEC;\n"
         "DATA;\n" + data + "\nENDSEC;\nEND-ISO-10303-21;\n";
}

TEST(IfcModels, TheFactsReaderTakesStepTextAsWritten) {
  // Angles are degrees, minutes, seconds and millionths of a second, all with one sign:
  // (-33,-52,-4,-500000) is -(33 + 52/60 + 4.5/3600), about -33.8679. Without a unit, metres is 0;
  // without a true north, the angle is pi/2. Of two contexts the one called 'Model' gives the
  // north, so (1, 1) counts and not (0, -2). A site without angles is no site at all.
  struct Case {
    const char* what;
    std::string text;
    bool site;
    double lat, lon, north;
    const char* name;
    double metres;
    double elevation = NAN;  // RefElevation as written; NAN: none
  } cases[] = {
      {"no site, no context, no unit", StepText("#1= IFCWALL('0ab',$,$,$,$,$,$,$);"), false, 0, 0, std::numbers::pi / 2, "", 0.0},
      {"millionths and negative angles, a comment and quotes holding ; ( ) and /*",
       StepText("/* a comment; with ( and ' */ #7= IFCSITE('g',$,'It''s; (a) /* site',$,$,$,$,$,.ELEMENT.,"
                "(-33,-52,-4,-500000),(151,12,30,250000),$,$,$);"),
       true, -(33 + 52 / 60.0 + 4.5 / 3600.0), 151 + 12 / 60.0 + 30.25 / 3600.0, std::numbers::pi / 2,
       "It's; (a) /* site", 0.0},
      {"escapes in the name, millimetres, north of a model context",
       StepText("#1= IFCSITE('g',$,'\\X2\\00FC\\X0\\ber \\S\\d \\X\\E9',$,$,$,$,$,$,(0,30,0),(0,0,0),$,$,$);\n"
                "#2= IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n#3= IFCDIRECTION((0.,-2.));\n#4= IFCDIRECTION((1.,1.));\n"
                "#5= IFCGEOMETRICREPRESENTATIONCONTEXT($,'Plan',3,1.E-5,#9,#3);\n"
                "#6= IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-5,#9,#4);\n"
                "#9= IFCAXIS2PLACEMENT3D(#10,$,$);\n#10= IFCCARTESIANPOINT((0.,0.,0.));"),
       true, 0.5, 0.0, std::numbers::pi / 4, "\xC3\xBC" "ber \xC3\xA4 \xC3\xA9", 1e-3},
      {"a site 34.5 m above the datum, in millimetres",
       StepText("#1= IFCSITE('g',$,'S',$,$,$,$,$,.ELEMENT.,(52,31,0),(13,24,0),34500.,$,$);\n"
                "#2= IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);"),
       true, 52 + 31 / 60.0, 13.4, std::numbers::pi / 2, "S", 1e-3, 34500.0},
      {"a site without reference angles",
       StepText("#1= IFCSITE('g',$,'S',$,$,$,$,$,$,$,$,$,$,$);\n#2= IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);"), false, 0, 0,
       std::numbers::pi / 2, "", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IfcFacts f;
    // Calls the facts reader directly on a text in memory; "t.ifc" is a name for messages, and no
    // such file is opened.
    const Status s = ReadIfcFacts("t.ifc", c.text, f);
    ASSERT_TRUE(s.ok()) << s.message();
    ASSERT_EQ(f.site.has_value(), c.site);
    if (c.site) {
      EXPECT_NEAR(f.site->latitudeDeg, c.lat, 1e-12);
      EXPECT_NEAR(f.site->longitudeDeg, c.lon, 1e-12);
      EXPECT_EQ(f.site->name, c.name);
    }
    EXPECT_NEAR(f.northRad, c.north, 1e-12);
    // The length of the file's unit in metres, compared exactly. The elevation below stays in that
    // unit: 34500 in a file of millimetres is reported as 34500 and not as 34.5.
    EXPECT_EQ(f.lengthMetres, c.metres);
    EXPECT_EQ(f.siteElevation.has_value(), !std::isnan(c.elevation));
    if (f.siteElevation) {
      EXPECT_EQ(*f.siteElevation, c.elevation);
    }
  }
}

TEST(IfcModels, BadStepTextIsRefusedWithTheFileNamed) {
  const std::string site = "#1= IFCSITE('g',$,'S',$,$,$,$,$,.ELEMENT.,(52,31,0),(13,24,0),$,$,$);";
  const std::string good = StepText(site);
  // Varies the latitude alone in an otherwise good site, so that a refusal can only be about that
  // list.
  auto siteWith = [](const std::string& lat) {
    return StepText("#1= IFCSITE('g',$,'S',$,$,$,$,$,.ELEMENT.,(" + lat + "),(13,24,0),$,$,$);");
  };
  // message is a part of the wanted text, chosen to name the reason and, for references, the
  // instances: a loop through #1, #2 and #3 has to be spelled out until it is back at #1. Cut
  // texts are made by searching the good one for a mark, so they follow changes of StepText.
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"cut in the site's line", good.substr(0, good.find("(13,24")), "cut short"},
      {"cut before the last line", good.substr(0, good.find("END-ISO")), "without END-ISO-10303-21"},
      {"cut in the header", good.substr(0, good.find("FILE_SCHEMA")), "cut short"},
      {"unterminated string", StepText("#1= IFCSITE('g,$);"), "a string is not closed"},
      {"unterminated comment", StepText("/* no end " + site), "a comment is not closed"},
      {"a ')' too many", StepText("#1= IFCSITE('g'));"), "')' without its '('"},
      {"latitude of two parts", siteWith("52,31"), "RefLatitude is not a list of 3 or 4"},
      {"latitude of five parts", siteWith("52,31,0,0,0"), "RefLatitude is not a list of 3 or 4"},
      {"latitude with mixed signs", siteWith("52,-31,0"), "mixes signs"},
      {"latitude with a fraction", siteWith("52,31,0.5"), "not a whole number"},
      {"latitude with 75 minutes", siteWith("52,75,0"), "out of range"},
      {"latitude beyond the pole", siteWith("91,0,0"), "beyond 90"},
      {"latitude of a huge count", siteWith("99999999999999999999999999,0,0"), "beyond 90"},
      {"latitude as text", siteWith("'52',31,0"), "not a whole number"},
      {"a number too large for a double", siteWith("1E999,0,0"), "is not a number"},
      {"an instance number of 22 digits", StepText("#1234567890123456789012= IFCSITE('g');"), "more than 18 digits"},
      {"lists nested 40 deep", StepText("#1= IFCWALL(" + std::string(40, '(') + std::string(40, ')') + ");"), "nested deeper"},
      {"a statement that is no instance", StepText("IFCSITE('g');"), "expected an instance"},
      {"not STEP", "solid box\nendsolid\n", "not a STEP file"},
      {"STEP but not IFC", "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n",
       "not an IFC2X3 or IFC4 file"},
      {"true north that is no direction",
       StepText("#1= IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-5,$,#8);\n#8= IFCCARTESIANPOINT((0.,0.));"),
       "not an IfcDirection"},
      {"true north without length", StepText("#1= IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-5,$,#2);\n#2= IFCDIRECTION((0.,0.));"),
       "no horizontal part"},
      // references the mesh reader would follow into a crash or an endless recursion
      {"a reference to an instance the file lacks", StepText("#1= IFCLOCALPLACEMENT(#7,$);"),
       "#1 (IFCLOCALPLACEMENT) refers to #7, which the file does not define"},
      {"a placement relative to itself", StepText("#1= IFCLOCALPLACEMENT(#1,$);"),
       "a reference loop: #1 (IFCLOCALPLACEMENT) -> #1 (IFCLOCALPLACEMENT)"},
      {"a loop through three instances",
       StepText("#1= IFCLOCALPLACEMENT(#2,$);\n#2= IFCLOCALPLACEMENT(#3,$);\n#3= IFCLOCALPLACEMENT(#1,$);"),
       "a reference loop: #1 (IFCLOCALPLACEMENT) -> #2 (IFCLOCALPLACEMENT) -> #3 (IFCLOCALPLACEMENT) -> #1"},
      {"a placement relative to a point", StepText("#1= IFCLOCALPLACEMENT(#2,$);\n#2= IFCCARTESIANPOINT((0.,0.));"),
       "is placed relative to #2 (IFCCARTESIANPOINT), which is not a placement"},
      {"a placement's location that is no point",
       StepText("#1= IFCAXIS2PLACEMENT2D(#2,$);\n#2= IFCCARTESIANPO(ITN(500.,50.));"),
       "#1 (IFCAXIS2PLACEMENT2D) refers to #2 (IFCCARTESIANPO) where its Location must be IFCCARTESIANPOINT"},
      {"an instance number used twice", StepText("#1= IFCCARTESIANPOINT((0.,0.));\n#1= IFCCARTESIANPOINT((1.,0.));"),
       "instance #1 is defined twice"},
      {"an extrusion of 1E300", StepText("#1= IFCEXTRUDEDAREASOLID($,$,$,1.E300);"),
       "#1 (IFCEXTRUDEDAREASOLID) has the number 1e+300, beyond the +-1000000000 model units"},
      {"a point at -2E9", StepText("#1= IFCCARTESIANPOINT((0.,-2.E9,0.));"), "has the number -2e+09"},
      {"a length unit in feet written as SI", StepText("#1= IFCSIUNIT(*,.LENGTHUNIT.,$,.FOOT.);"), "not METRE"},
  };
  TempFolder dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path() + "bad" + std::to_string(n++) + ".ifc";
    dir.Put(fs::path(path).filename().string(), c.text);
    Model m;
    m.format = "untouched";
    const Status s = ReadModel(path, ModelOptions{}, m);
    // Ends the whole test, since the checks below would read the message of a success; cases
    // further down the table are then not tried.
    ASSERT_FALSE(s.ok());
    // Stricter than for the other formats: the path must be followed by a line, so the fault can
    // be found in a long STEP text.
    EXPECT_EQ(s.message().rfind(path + ": line ", 0), 0u) << s.message();
    EXPECT_NE(s.message().find(c.message), std::string::npos) << s.message();
    EXPECT_EQ(m.format, "untouched");
  }
  // the real house cut short anywhere is refused before the mesh reader sees it
  const std::string text = FileText(kFzkHaus);
  // The last copy lacks only a thousandth of the text, so nearly all of its instances are whole
  // and the missing end is what has to give it away. n runs on from the table above, which keeps
  // the names apart.
  for (double part : {0.1, 0.5, 0.999}) {
    const std::string path = dir.path() + "cut" + std::to_string(n++) + ".ifc";
    dir.Put(fs::path(path).filename().string(), text.substr(0, static_cast<std::size_t>(text.size() * part)));
    Model m;
    const Status s = ReadModel(path, ModelOptions{}, m);
    EXPECT_FALSE(s.ok()) << part;
    EXPECT_NE(s.message().find("cut short"), std::string::npos) << s.message();
  }
}

}  // namespace
}  // namespace umbra
