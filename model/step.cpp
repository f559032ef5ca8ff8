#include "model/step.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <unordered_map>
#include <utility>
#include <vector>

namespace umbra {
namespace {

// Thrown inside this file only; ReadIfcFacts turns it into a Status.
struct StepError {
  std::size_t line;
  std::string why;
};

struct Value {
  enum Kind { Null, Derived, Number, String, Binary, Enum, Ref, List, Typed } kind = Null;
  double number = 0.0;
  bool integer = false;
  std::uint64_t ref = 0;
  std::string_view text;  // a string's raw contents, an enum's or a typed value's name
  std::vector<Value> items;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsWordChar(char c) { return IsUpper(c) || IsDigit(c) || c == '_' || c == '-'; }

class Cursor {
 public:
  Cursor(std::string_view text, std::size_t line) : t_(text), line_(line) {}

  bool AtEnd() const { return pos_ >= t_.size(); }
  char Peek() const { return pos_ < t_.size() ? t_[pos_] : '\0'; }
  std::size_t Pos() const { return pos_; }
  std::size_t Line() const { return line_; }

  void SkipSpace() {
    while (pos_ < t_.size()) {
      const char c = t_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '*') {
        SkipComment();
      } else {
        return;
      }
    }
  }

  // One statement, up to its ';' (not included); false at the end of text.
  bool Statement(std::string_view& out, std::size_t& line) {
    SkipSpace();
    if (AtEnd()) return false;
    const std::size_t start = pos_;
    line = line_;
    int depth = 0;
    while (true) {
      if (pos_ - start > kMaxStepInstanceBytes)
        throw StepError{line, "a statement longer than " + std::to_string(kMaxStepInstanceBytes) + " bytes"};
      if (pos_ >= t_.size()) throw StepError{line, "the file ends inside a statement without its ';' (cut short?)"};
      const char c = t_[pos_];
      if (c == '\'' || c == '"') {
        Quoted();
      } else if (c == '/' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '*') {
        SkipComment();
      } else if (c == '(') {
        if (++depth > kMaxStepDepth)
          throw StepError{line_, "lists nested deeper than " + std::to_string(kMaxStepDepth) + " levels"};
        ++pos_;
      } else if (c == ')') {
        if (--depth < 0) throw StepError{line_, "a ')' without its '('"};
        ++pos_;
      } else if (c == ';' && depth == 0) {
        out = t_.substr(start, pos_ - start);
        ++pos_;
        return true;
      } else {
        if (c == '\n') ++line_;
        ++pos_;
      }
    }
  }

  // A quoted string or binary at the cursor; returns its contents.
  std::string_view Quoted() {
    const char q = t_[pos_];
    const std::size_t line = line_, start = ++pos_;
    while (true) {
      if (pos_ >= t_.size()) throw StepError{line, "a string is not closed"};
      const char c = t_[pos_];
      if (c == q) {
        if (q == '\'' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '\'') {
          pos_ += 2;
          continue;
        }
        return t_.substr(start, pos_++ - start);
      }
      if (c == '\n') ++line_;
      ++pos_;
    }
  }

  std::string_view Word() {
    const std::size_t start = pos_;
    while (pos_ < t_.size() && IsWordChar(t_[pos_])) ++pos_;
    return t_.substr(start, pos_ - start);
  }

  void Expect(char c, const char* what) {
    SkipSpace();
    if (Peek() != c) throw StepError{line_, std::string("expected ") + what};
    ++pos_;
  }

  Value Parse(int depth) {
    if (depth > kMaxStepDepth)
      throw StepError{line_, "lists nested deeper than " + std::to_string(kMaxStepDepth) + " levels"};
    SkipSpace();
    Value v;
    const char c = Peek();
    if (c == '$') {
      ++pos_;
    } else if (c == '*') {
      ++pos_;
      v.kind = Value::Derived;
    } else if (c == '\'' || c == '"') {
      v.kind = c == '\'' ? Value::String : Value::Binary;
      v.text = Quoted();
    } else if (c == '#') {
      ++pos_;
      v.kind = Value::Ref;
      v.ref = Id();
    } else if (c == '.') {
      ++pos_;
      v.kind = Value::Enum;
      v.text = Word();
      if (Peek() != '.') throw StepError{line_, "an enumeration value without its closing '.'"};
      ++pos_;
    } else if (c == '(') {
      v.kind = Value::List;
      v.items = List(depth);
    } else if (IsDigit(c) || c == '+' || c == '-') {
      v.kind = Value::Number;
      Number(v);
    } else if (IsUpper(c)) {
      v.kind = Value::Typed;
      v.text = Word();
      SkipSpace();
      if (Peek() != '(') throw StepError{line_, "expected '(' after " + std::string(v.text)};
      v.items = List(depth);
    } else {
      throw StepError{line_, AtEnd() ? std::string("a value is missing") : "unexpected character '" + std::string(1, c) + "'"};
    }
    return v;
  }

  std::vector<Value> List(int depth) {
    Expect('(', "'('");
    std::vector<Value> items;
    SkipSpace();
    if (Peek() == ')') {
      ++pos_;
      return items;
    }
    while (true) {
      items.push_back(Parse(depth + 1));
      SkipSpace();
      if (Peek() == ')') {
        ++pos_;
        return items;
      }
      Expect(',', "',' or ')' in a list");
    }
  }

  std::uint64_t Id() {
    const std::size_t start = pos_;
    while (pos_ < t_.size() && IsDigit(t_[pos_])) ++pos_;
    const std::size_t n = pos_ - start;
    if (n == 0) throw StepError{line_, "'#' without an instance number"};
    if (n > 18) throw StepError{line_, "an instance number with more than 18 digits"};
    std::uint64_t id = 0;
    std::from_chars(t_.data() + start, t_.data() + pos_, id);
    return id;
  }

 private:
  void SkipComment() {
    const std::size_t line = line_;
    pos_ += 2;
    while (true) {
      if (pos_ + 1 >= t_.size()) throw StepError{line, "a comment is not closed"};
      if (t_[pos_] == '*' && t_[pos_ + 1] == '/') {
        pos_ += 2;
        return;
      }
      if (t_[pos_] == '\n') ++line_;
      ++pos_;
    }
  }

  void Number(Value& v) {
    const std::size_t start = pos_;
    if (t_[pos_] == '+' || t_[pos_] == '-') ++pos_;
    bool integer = true;
    while (pos_ < t_.size()) {
      const char c = t_[pos_];
      if (IsDigit(c)) {
        ++pos_;
      } else if (c == '.' || c == 'E' || c == 'e' || ((c == '+' || c == '-') && (t_[pos_ - 1] == 'E' || t_[pos_ - 1] == 'e'))) {
        integer = false;
        ++pos_;
      } else {
        break;
      }
    }
    std::string_view s = t_.substr(start, pos_ - start);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    // STEP allows "1." for a real; from_chars wants a digit after the point
    std::string buf(s);
    if (!buf.empty() && buf.back() == '.') buf.push_back('0');
    const std::size_t e = buf.find_first_of("Ee");
    if (e != std::string::npos && e > 0 && buf[e - 1] == '.') buf.insert(e, "0");
    double d = 0.0;
    const auto [end, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), d);
    if (ec != std::errc() || end != buf.data() + buf.size() || !std::isfinite(d))
      throw StepError{line_, "'" + std::string(t_.substr(start, pos_ - start)) + "' is not a number"};
    v.number = d;
    v.integer = integer;
  }

  std::string_view t_;
  std::size_t pos_ = 0;
  std::size_t line_;
};

std::vector<Value> Arguments(std::string_view args, std::size_t line) {
  Cursor c(args, line);
  std::vector<Value> items = c.List(0);
  c.SkipSpace();
  if (!c.AtEnd()) throw StepError{c.Line(), "text after an instance's closing ')'"};
  return items;
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

struct Instance {
  std::size_t line = 0;
  std::string_view args;  // from the '(' on
};

// Every instance of the DATA section, for the reference checks.
struct Entity {
  std::uint64_t id = 0;
  std::size_t line = 0;
  std::string_view name;  // as written
  std::string_view args;
  std::vector<std::uint64_t> refs;  // in the order written
};

void CollectRefs(const Value& v, std::vector<std::uint64_t>& refs) {
  if (v.kind == Value::Ref) refs.push_back(v.ref);
  for (const Value& i : v.items) CollectRefs(i, refs);
}

// Entities whose numbers are lengths or coordinates of the shapes: each must
// lie within kMaxStepCoordinate, lest the mesh reader turn it into an
// infinity or drop the part it bounds. Other numbers (quantities, time stamps,
// costs) may be larger.
bool IsGeometryEntity(const std::string& upper) {
  static const char* const kNames[] = {"IFCCARTESIANPOINT", "IFCCARTESIANPOINTLIST2D", "IFCCARTESIANPOINTLIST3D",
                                       "IFCEXTRUDEDAREASOLID", "IFCBLOCK", "IFCVECTOR", "IFCCIRCLE", "IFCELLIPSE",
                                       "IFCSWEPTDISKSOLID", "IFCRIGHTCIRCULARCYLINDER", "IFCRIGHTCIRCULARCONE",
                                       "IFCSPHERE", "IFCRECTANGULARPYRAMID", "IFCBOUNDINGBOX", "IFCPLANARBOX",
                                       "IFCPLANAREXTENT", "IFCOFFSETCURVE2D", "IFCOFFSETCURVE3D"};
  for (const char* n : kNames)
    if (upper == n) return true;
  return upper.size() > 10 && upper.ends_with("PROFILEDEF");
}

// The first number of v (or of its lists) beyond the limit, if any.
const Value* OutOfRange(const Value& v) {
  if (v.kind == Value::Number && !(std::fabs(v.number) <= kMaxStepCoordinate)) return &v;
  if (v.kind == Value::Typed) return nullptr;  // a measure with its own type: not a coordinate
  for (const Value& i : v.items)
    if (const Value* bad = OutOfRange(i)) return bad;
  return nullptr;
}

// Attributes of the geometry entities that must name one of the given
// entities (the schema's own types, or the kinds of them the reader knows).
struct TypedAttribute {
  const char* entity;
  std::size_t index;
  const char* attribute;
  const char* allowed[2];
};
constexpr TypedAttribute kTypedAttributes[] = {
    {"IFCAXIS2PLACEMENT3D", 0, "Location", {"IFCCARTESIANPOINT", nullptr}},
    {"IFCAXIS2PLACEMENT3D", 1, "Axis", {"IFCDIRECTION", nullptr}},
    {"IFCAXIS2PLACEMENT3D", 2, "RefDirection", {"IFCDIRECTION", nullptr}},
    {"IFCAXIS2PLACEMENT2D", 0, "Location", {"IFCCARTESIANPOINT", nullptr}},
    {"IFCAXIS2PLACEMENT2D", 1, "RefDirection", {"IFCDIRECTION", nullptr}},
    {"IFCLOCALPLACEMENT", 1, "RelativePlacement", {"IFCAXIS2PLACEMENT3D", "IFCAXIS2PLACEMENT2D"}},
    {"IFCPOLYLINE", 0, "Points", {"IFCCARTESIANPOINT", nullptr}},
    {"IFCPOLYLOOP", 0, "Polygon", {"IFCCARTESIANPOINT", nullptr}},
    {"IFCEXTRUDEDAREASOLID", 1, "Position", {"IFCAXIS2PLACEMENT3D", nullptr}},
    {"IFCEXTRUDEDAREASOLID", 2, "ExtrudedDirection", {"IFCDIRECTION", nullptr}},
    {"IFCVECTOR", 0, "Orientation", {"IFCDIRECTION", nullptr}},
};

std::string Named(const Entity& e) { return "#" + std::to_string(e.id) + " (" + std::string(e.name) + ")"; }

// Every reference names an instance of the file, placements are placed
// relative to placements, and no instance refers back to itself through
// others: the mesh reader follows references without these checks and
// crashes on a missing one or recurses without end on a loop.
void CheckReferences(std::vector<Entity>& entities) {
  std::unordered_map<std::uint64_t, std::size_t> index;
  index.reserve(entities.size());
  for (std::size_t i = 0; i < entities.size(); ++i)
    if (!index.emplace(entities[i].id, i).second)
      throw StepError{entities[i].line, "instance #" + std::to_string(entities[i].id) + " is defined twice"};
  for (Entity& e : entities) {
    const std::vector<Value> a = Arguments(e.args, e.line);
    const std::string upper = Upper(e.name);
    for (const Value& v : a) CollectRefs(v, e.refs);
    for (std::uint64_t r : e.refs)
      if (!index.contains(r))
        throw StepError{e.line, Named(e) + " refers to #" + std::to_string(r) + ", which the file does not define"};
    if (IsGeometryEntity(upper))
      for (const Value& v : a)
        if (const Value* bad = OutOfRange(v)) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "%g", bad->number);
          throw StepError{e.line, Named(e) + " has the number " + buf + ", beyond the +-" +
                                      std::to_string(static_cast<long long>(kMaxStepCoordinate)) +
                                      " model units a coordinate or length may have"};
        }
    // the geometry's references the mesh reader follows without looking at
    // what they name: a point or direction of another entity crashes it
    for (const TypedAttribute& t : kTypedAttributes) {
      if (upper != t.entity || t.index >= a.size()) continue;
      std::vector<std::uint64_t> refs;
      CollectRefs(a[t.index], refs);
      for (std::uint64_t r : refs) {
        const std::string to = Upper(entities[index.at(r)].name);
        bool allowed = false;
        for (const char* ok : t.allowed)
          allowed = allowed || (ok != nullptr && to == ok);
        if (!allowed)
          throw StepError{e.line, Named(e) + " refers to #" + std::to_string(r) + " (" + to + ") where its " +
                                      t.attribute + " must be " + t.allowed[0] +
                                      (t.allowed[1] != nullptr ? std::string(" or ") + t.allowed[1] : std::string())};
      }
    }
    if (upper == "IFCLOCALPLACEMENT" && !a.empty() && a[0].kind == Value::Ref) {
      const std::string to = Upper(entities[index.at(a[0].ref)].name);
      if (to != "IFCLOCALPLACEMENT" && to != "IFCGRIDPLACEMENT")
        throw StepError{e.line, Named(e) + " is placed relative to #" + std::to_string(a[0].ref) + " (" + to +
                                    "), which is not a placement"};
    }
  }
  // depth-first, without recursion: 0 not seen, 1 on the path, 2 done
  std::vector<unsigned char> state(entities.size(), 0);
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // entity, next reference
  for (std::size_t root = 0; root < entities.size(); ++root) {
    if (state[root] != 0) continue;
    stack.push_back({root, 0});
    state[root] = 1;
    while (!stack.empty()) {
      auto& [at, next] = stack.back();
      if (next == entities[at].refs.size()) {
        state[at] = 2;
        stack.pop_back();
        continue;
      }
      const std::size_t to = index.at(entities[at].refs[next++]);
      if (state[to] == 1) {
        std::string loop;
        for (auto it = std::find_if(stack.begin(), stack.end(), [&](const auto& f) { return f.first == to; });
             it != stack.end(); ++it)
          loop += Named(entities[it->first]) + " -> ";
        throw StepError{entities[to].line, "a reference loop: " + loop + Named(entities[to]) +
                                               " (an instance may not refer back to itself)"};
      }
      if (state[to] == 0) {
        state[to] = 1;
        stack.push_back({to, 0});
      }
    }
  }
}

// IfcCompoundPlaneAngleMeasure: degrees, minutes, seconds and optionally
// millionths of a second, all of one sign.
double CompoundAngle(const Value& v, const char* what, double limit, std::size_t line) {
  const std::string bad = std::string("the IfcSite's ") + what + " ";
  if (v.kind != Value::List || v.items.size() < 3 || v.items.size() > 4)
    throw StepError{line, bad + "is not a list of 3 or 4 whole numbers (degrees, minutes, seconds, millionths)"};
  bool negative = false, positive = false;
  for (const Value& p : v.items) {
    if (p.kind != Value::Number || !p.integer) throw StepError{line, bad + "has a part that is not a whole number"};
    negative |= p.number < 0;
    positive |= p.number > 0;
  }
  if (negative && positive) throw StepError{line, bad + "mixes signs between its parts"};
  const double m = std::fabs(v.items[1].number), s = std::fabs(v.items[2].number);
  const double u = v.items.size() == 4 ? std::fabs(v.items[3].number) : 0.0;
  if (m >= 60 || s >= 60 || u >= 1e6) throw StepError{line, bad + "has minutes, seconds or millionths out of range"};
  const double deg = v.items[0].number + v.items[1].number / 60.0 + v.items[2].number / 3600.0 +
                     (v.items.size() == 4 ? v.items[3].number / 3.6e9 : 0.0);
  if (!(std::fabs(deg) <= limit)) throw StepError{line, bad + "is beyond " + std::to_string(static_cast<int>(limit)) + " degrees"};
  return deg;
}

double SiPrefix(std::string_view prefix) {
  static const std::pair<const char*, double> kPrefixes[] = {
      {"KILO", 1e3}, {"HECTO", 1e2}, {"DECA", 1e1}, {"DECI", 1e-1}, {"CENTI", 1e-2}, {"MILLI", 1e-3}, {"MICRO", 1e-6}};
  for (const auto& [name, factor] : kPrefixes)
    if (prefix == name) return factor;
  return 0.0;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x110000) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += '?';
  }
}

bool Hex(std::string_view s, std::uint32_t& v) {
  if (s.empty()) return false;
  v = 0;
  for (char c : s) {
    int d = IsDigit(c) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return true;
}

// The position of the next "\X0\" at or after i, found once for a run of
// escapes so that many of them without an end stay linear.
std::size_t NextX0(std::string_view raw, std::size_t i, std::size_t& cached) {
  if (cached == std::string_view::npos || cached < i) cached = raw.find("\\X0\\", i);
  if (cached == std::string_view::npos) cached = raw.size() + 1;  // none from here on
  return cached > raw.size() ? std::string_view::npos : cached;
}

// The length of an SI length unit (METRE with a prefix) or of a
// conversion-based one (foot, inch: its IfcMeasureWithUnit's value times its
// unit component's length), in metres.
double LengthUnitMetres(const Entity& u, const std::unordered_map<std::uint64_t, const Entity*>& byId, int depth = 0) {
  const std::vector<Value> a = Arguments(u.args, u.line);
  const std::string name = Upper(u.name);
  if (name == "IFCSIUNIT") {
    if (a.size() < 4 || a[3].kind != Value::Enum || Upper(a[3].text) != "METRE")
      throw StepError{u.line, "the SI length unit is not METRE"};
    double factor = 1.0;
    if (a[2].kind == Value::Enum) factor = SiPrefix(Upper(a[2].text));
    else if (a[2].kind != Value::Null) factor = 0.0;
    if (factor == 0.0) throw StepError{u.line, "the length unit's prefix is not one this program knows"};
    return factor;
  }
  const std::string bad = Named(u) + ": a length unit ";
  if (name != "IFCCONVERSIONBASEDUNIT" || depth > 4)
    throw StepError{u.line, bad + "that is neither an SI unit nor converted from one"};
  if (a.size() < 4 || a[3].kind != Value::Ref) throw StepError{u.line, bad + "without its ConversionFactor"};
  const Entity& m = *byId.at(a[3].ref);
  const std::vector<Value> f = Arguments(m.args, m.line);
  if (Upper(m.name) != "IFCMEASUREWITHUNIT" || f.size() < 2 || f[1].kind != Value::Ref)
    throw StepError{m.line, bad + "whose ConversionFactor is not an IfcMeasureWithUnit"};
  // IFCLENGTHMEASURE(0.3048), IFCRATIOMEASURE(...), IFCPOSITIVELENGTHMEASURE(...) or a bare number
  const Value* value = &f[0];
  if (value->kind == Value::Typed && value->items.size() == 1) value = &value->items[0];
  if (value->kind != Value::Number || !(value->number > 0.0))
    throw StepError{m.line, bad + "whose conversion value is not a positive number"};
  const double metres = value->number * LengthUnitMetres(*byId.at(f[1].ref), byId, depth + 1);
  if (!(metres > 1e-9 && metres < 1e6)) throw StepError{m.line, bad + "of an implausible length"};
  return metres;
}

}  // namespace

std::string DecodeStepString(std::string_view raw) {
  std::string out;
  std::size_t i = 0, nextX0 = std::string_view::npos;
  while (i < raw.size()) {
    const std::string_view rest = raw.substr(i);
    std::uint32_t v = 0;
    if (rest.starts_with("''")) {
      out += '\'';
      i += 2;
    } else if (rest.starts_with("\\\\")) {
      out += '\\';
      i += 2;
    } else if (rest.starts_with("\\S\\") && rest.size() >= 4) {
      AppendUtf8(out, static_cast<unsigned char>(rest[3]) + 128u);
      i += 4;
    } else if (rest.starts_with("\\X\\") && rest.size() >= 5 && Hex(rest.substr(3, 2), v)) {
      AppendUtf8(out, v);
      i += 5;
    } else if ((rest.starts_with("\\X2\\") || rest.starts_with("\\X4\\")) && NextX0(raw, i, nextX0) != std::string_view::npos) {
      const std::size_t width = rest[2] == '2' ? 4 : 8, end = nextX0 - i;
      const std::string_view hex = rest.substr(4, end - 4);
      std::uint32_t high = 0;
      for (std::size_t k = 0; k + width <= hex.size(); k += width) {
        if (!Hex(hex.substr(k, width), v)) v = '?';
        if (width == 4 && v >= 0xD800 && v < 0xDC00) {
          high = v;
          continue;
        }
        if (width == 4 && v >= 0xDC00 && v < 0xE000 && high != 0) v = 0x10000 + ((high - 0xD800) << 10) + (v - 0xDC00);
        high = 0;
        AppendUtf8(out, v);
      }
      i += end + 4;
    } else if (rest.size() >= 4 && rest[0] == '\\' && rest[1] == 'P' && rest[3] == '\\') {
      i += 4;  // a code page switch: \S\ above stays Latin-1
    } else {
      out += raw[i++];
    }
  }
  return out;
}

Status ReadIfcFacts(const std::string& path, std::string_view text, IfcFacts& out) {
  try {
    Cursor top(text, 1);
    std::string_view st;
    std::size_t line = 1;
    if (!Trim(text.substr(0, 64)).starts_with("ISO-10303-21") || !top.Statement(st, line) || Trim(st) != "ISO-10303-21")
      throw StepError{line, "not a STEP file (it does not begin with ISO-10303-21;)"};
    if (!top.Statement(st, line) || Trim(st) != "HEADER") throw StepError{line, "expected HEADER;"};
    std::string schema;
    while (true) {
      if (!top.Statement(st, line)) throw StepError{line, "the file ends inside its header (cut short?)"};
      st = Trim(st);
      if (st == "ENDSEC") break;
      Cursor c(st, line);
      const std::string name = Upper(c.Word());
      const std::vector<Value> args = Arguments(st.substr(c.Pos()), line);
      if (name == "FILE_SCHEMA" && !args.empty() && args[0].kind == Value::List)
        for (const Value& s : args[0].items)
          if (s.kind == Value::String) schema += Upper(s.text) + " ";
    }
    if (schema.find("IFC2X3") == std::string::npos && schema.find("IFC4") == std::string::npos)
      throw StepError{line, schema.empty() ? std::string("not an IFC file (the header names no schema)")
                                           : "not an IFC2X3 or IFC4 file (its schema is " + std::string(Trim(schema)) + ")"};

    std::vector<Instance> sites, contexts, units;
    std::unordered_map<std::uint64_t, Instance> directions;
    std::vector<Entity> entities;
    bool ended = false;
    while (!ended) {
      if (!top.Statement(st, line)) throw StepError{line, "the file ends without END-ISO-10303-21; (cut short?)"};
      st = Trim(st);
      if (st == "DATA") {
        while (true) {
          if (!top.Statement(st, line)) throw StepError{line, "the file ends inside its data (cut short?)"};
          st = Trim(st);
          if (st == "ENDSEC") break;
          Cursor c(st, line);
          if (c.Peek() != '#') throw StepError{line, "expected an instance '#N= ...' or ENDSEC"};
          c.Expect('#', "'#'");
          const std::uint64_t id = c.Id();
          c.Expect('=', "'=' after the instance number");
          c.SkipSpace();
          const std::string_view word = c.Word();
          const std::string name = Upper(word);
          c.SkipSpace();
          if (c.Peek() != '(') throw StepError{c.Line(), "expected '(' after the entity name"};
          const Instance inst{c.Line(), st.substr(c.Pos())};
          entities.push_back(Entity{id, line, word, inst.args, {}});
          if (name == "IFCSITE") sites.push_back(inst);
          else if (name == "IFCGEOMETRICREPRESENTATIONCONTEXT") contexts.push_back(inst);
          else if (name == "IFCSIUNIT") units.push_back(inst);
          else if (name == "IFCDIRECTION" && !directions.emplace(id, inst).second)
            throw StepError{line, "instance #" + std::to_string(id) + " is defined twice"};
        }
      } else if (st == "END-ISO-10303-21") {
        ended = true;
      } else {
        throw StepError{line, "expected DATA; or END-ISO-10303-21;"};
      }
    }

    CheckReferences(entities);

    IfcFacts facts;
    if (!sites.empty()) {
      const std::vector<Value> a = Arguments(sites[0].args, sites[0].line);
      if (a.size() < 11) throw StepError{sites[0].line, "the IfcSite has fewer than 11 attributes"};
      if (a.size() > 11 && a[11].kind == Value::Number) {
        if (!(std::fabs(a[11].number) <= kMaxStepCoordinate))
          throw StepError{sites[0].line, "the IfcSite's RefElevation is beyond the +-1e9 a length may have"};
        facts.siteElevation = a[11].number;
      }
      if (a[9].kind != Value::Null && a[10].kind != Value::Null) {
        IfcSiteFacts s;
        s.latitudeDeg = CompoundAngle(a[9], "RefLatitude", 90.0, sites[0].line);
        s.longitudeDeg = CompoundAngle(a[10], "RefLongitude", 180.0, sites[0].line);
        if (a[2].kind == Value::String) s.name = DecodeStepString(a[2].text);
        facts.site = s;
      }
    }

    // the model context's true north; without one, +y is north
    facts.northRad = std::numbers::pi / 2;
    const Instance* context = nullptr;
    std::vector<Value> ctx;
    for (const Instance& c : contexts) {
      std::vector<Value> a = Arguments(c.args, c.line);
      if (context == nullptr || (a.size() > 1 && a[1].kind == Value::String && Upper(a[1].text) == "MODEL")) {
        const bool model = a.size() > 1 && a[1].kind == Value::String && Upper(a[1].text) == "MODEL";
        context = &c;
        ctx = std::move(a);
        if (model) break;
      }
    }
    if (context != nullptr && ctx.size() >= 6 && ctx[5].kind != Value::Null) {
      if (ctx[5].kind != Value::Ref) throw StepError{context->line, "the context's TrueNorth is not a reference"};
      const auto it = directions.find(ctx[5].ref);
      if (it == directions.end())
        throw StepError{context->line, "the context's TrueNorth #" + std::to_string(ctx[5].ref) + " is not an IfcDirection of the file"};
      const std::vector<Value> d = Arguments(it->second.args, it->second.line);
      if (d.size() != 1 || d[0].kind != Value::List || d[0].items.size() < 2 || d[0].items.size() > 3 ||
          d[0].items[0].kind != Value::Number || d[0].items[1].kind != Value::Number)
        throw StepError{it->second.line, "the TrueNorth direction is not a list of 2 or 3 numbers"};
      const double x = d[0].items[0].number, y = d[0].items[1].number;
      if (x == 0.0 && y == 0.0) throw StepError{it->second.line, "the TrueNorth direction has no horizontal part"};
      facts.northRad = std::atan2(y, x);
    }

    // the length unit the project assigns; without an assignment, the first
    // SI length unit of the file
    std::unordered_map<std::uint64_t, const Entity*> byId;
    for (const Entity& e : entities) byId.emplace(e.id, &e);
    const Entity* lengthUnit = nullptr;
    for (const Entity& e : entities) {
      if (Upper(e.name) != "IFCUNITASSIGNMENT") continue;
      for (std::uint64_t r : e.refs) {
        const Entity& u = *byId.at(r);
        const std::vector<Value> a = Arguments(u.args, u.line);
        const std::string n = Upper(u.name);
        if ((n == "IFCSIUNIT" || n == "IFCCONVERSIONBASEDUNIT") && a.size() >= 2 && a[1].kind == Value::Enum &&
            Upper(a[1].text) == "LENGTHUNIT")
          lengthUnit = &u;
      }
      break;
    }
    if (lengthUnit == nullptr)
      for (const Instance& u : units) {
        const std::vector<Value> a = Arguments(u.args, u.line);
        if (a.size() >= 4 && a[1].kind == Value::Enum && Upper(a[1].text) == "LENGTHUNIT") {
          lengthUnit = byId.at(std::find_if(entities.begin(), entities.end(), [&](const Entity& e) {
                                  return e.args.data() == u.args.data();
                                })->id);
          break;
        }
      }
    // windows and doors: their overall size (the same attribute positions in
    // IFC2X3 and IFC4: PredefinedType and the rest come after) and the
    // opening each fills, with the element that opening voids
    const auto globalId = [&](std::uint64_t ref) {
      const Entity& e = *byId.at(ref);
      const std::vector<Value> a = Arguments(e.args, e.line);
      return !a.empty() && a[0].kind == Value::String ? DecodeStepString(a[0].text) : std::string();
    };
    std::unordered_map<std::uint64_t, std::uint64_t> voids;  // opening -> the element it voids
    for (const Entity& e : entities) {
      const std::string n = Upper(e.name);
      if (n != "IFCRELVOIDSELEMENT") continue;
      const std::vector<Value> a = Arguments(e.args, e.line);
      if (a.size() >= 6 && a[4].kind == Value::Ref && a[5].kind == Value::Ref) voids[a[5].ref] = a[4].ref;
    }
    for (const Entity& e : entities) {
      const std::string n = Upper(e.name);
      const bool element = n == "IFCWINDOW" || n == "IFCWINDOWSTANDARDCASE" || n == "IFCDOOR" || n == "IFCDOORSTANDARDCASE";
      if (!element && n != "IFCRELFILLSELEMENT") continue;
      const std::vector<Value> a = Arguments(e.args, e.line);
      if (element) {
        if (a.size() < 10 || a[0].kind != Value::String) continue;
        IfcElementFacts& f = facts.elements[DecodeStepString(a[0].text)];
        // a size of zero or less, or beyond any coordinate, is no size
        const auto size = [](const Value& v) {
          const Value* x = v.kind == Value::Typed && v.items.size() == 1 ? &v.items[0] : &v;
          return x->kind == Value::Number && x->number > 0.0 && x->number <= kMaxStepCoordinate
                     ? std::optional<double>(x->number)
                     : std::nullopt;
        };
        f.overallHeight = size(a[8]);
        f.overallWidth = size(a[9]);
      } else if (a.size() >= 6 && a[4].kind == Value::Ref && a[5].kind == Value::Ref) {
        const std::string filler = globalId(a[5].ref);
        if (filler.empty()) continue;
        IfcElementFacts& f = facts.elements[filler];
        f.openingId = globalId(a[4].ref);
        if (const auto host = voids.find(a[4].ref); host != voids.end()) f.hostId = globalId(host->second);
      }
    }

    if (lengthUnit != nullptr) facts.lengthMetres = LengthUnitMetres(*lengthUnit, byId);
    facts.conversionBased = lengthUnit != nullptr && Upper(lengthUnit->name) == "IFCCONVERSIONBASEDUNIT";
    out = std::move(facts);
    return Status::OK();
  } catch (const StepError& e) {
    return Status::Error(path + ": line " + std::to_string(e.line) + ": " + e.why);
  }
}

}  // namespace umbra
