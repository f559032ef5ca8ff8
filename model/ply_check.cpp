/*
 * Walks a PLY header into a list of elements with their properties, then steps through the body in
 * that declared order, one value at a time, keeping only a read position. CheckPly drives both
 * halves: TypeSize turns type names into byte widths, Body reads numbers from text or binary data,
 * and IsFaceIndexList picks the lists whose items must be vertex numbers. The first problem ends
 * the walk and becomes the returned status. Counts taken from the file are compared with the bytes
 * left before a loop runs on them.
 */
#include "model/ply_check.h"

#include <bit>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <locale>
#include <utility>
#include <sstream>
#include <vector>

namespace umbra {
namespace {

// A header longer than this is not a header.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;

// CheckPly refuses unknown types while it reads the header, so in the body size is 1, 2, 4 or 8,
// and a list's countSize is 1, 2 or 4.
struct Property {
  bool list = false;
  int countSize = 0;  // bytes of a list's count
  int size = 0;       // bytes of the value, or of each list item
  bool isFloat = false;
  std::string name;
};
struct Element {
  std::string name;
  std::uint64_t count = 0;
  // Kept in header order, which is the order of the values in the body.
  std::vector<Property> props;
};

// Returns 0 for an unknown name, which the caller must refuse. Signedness is not reported, because
// Body::Next reads binary integers as unsigned.
int TypeSize(const std::string& t, bool& isFloat) {
  isFloat = t == "float" || t == "float32" || t == "double" || t == "float64";
  if (t == "char" || t == "int8" || t == "uchar" || t == "uint8") return 1;
  if (t == "short" || t == "int16" || t == "ushort" || t == "uint16") return 2;
  if (t == "int" || t == "int32" || t == "uint" || t == "uint32" || t == "float" || t == "float32") return 4;
  if (t == "double" || t == "float64") return 8;
  return 0;
}

bool IsFaceIndexList(const Element& e, const Property& p) {
  return e.name == "face" && p.list && (p.name == "vertex_indices" || p.name == "vertex_index");
}

// A cursor over the caller's bytes, which must outlive it. pos_ never passes the end, so the
// subtractions from d_.size() cannot wrap.
class Body {
 public:
  Body(std::string_view data, bool ascii, bool bigEndian) : d_(data), ascii_(ascii), big_(bigEndian) {}

  // One value: false at the end of the data or for text that is not a number.
  bool Next(int size, bool isFloat, double& value) {
    // In text, size and isFloat play no part: each word is parsed as a double, whatever type was
    // declared.
    if (ascii_) {
      while (pos_ < d_.size() && std::isspace(static_cast<unsigned char>(d_[pos_]))) ++pos_;
      const std::size_t start = pos_;
      while (pos_ < d_.size() && !std::isspace(static_cast<unsigned char>(d_[pos_]))) ++pos_;
      if (start == pos_) return false;
      std::istringstream in(std::string(d_.substr(start, pos_ - start)));
      // The classic locale keeps '.' as the decimal point whatever the program's global locale is.
      in.imbue(std::locale::classic());
      return static_cast<bool>(in >> value);
    }
    if (d_.size() - pos_ < static_cast<std::size_t>(size)) return false;
    unsigned char b[8];
    std::memcpy(b, d_.data() + pos_, static_cast<std::size_t>(size));
    pos_ += static_cast<std::size_t>(size);
    if (isFloat) {
      // Reverses the bytes only when the file's order differs from the machine's, so that memcpy
      // yields a native value.
      if (big_ != (std::endian::native == std::endian::big))
        for (int i = 0; i < size / 2; ++i) std::swap(b[i], b[size - 1 - i]);
      if (size == 4) {
        float f;
        std::memcpy(&f, b, 4);
        value = f;
      } else {
        std::memcpy(&value, b, 8);
      }
      return true;
    }
    // unsigned, in the file's byte order: a negative index or count reads as too large
    std::uint64_t u = 0;
    // The bytes 01 02 give 258 in a big-endian file and 513 in a little-endian one.
    for (int i = 0; i < size; ++i) u |= std::uint64_t{b[big_ ? size - 1 - i : i]} << (8 * i);
    value = static_cast<double>(u);
    return true;
  }
  std::size_t Remaining() const { return d_.size() - pos_; }

 private:
  std::string_view d_;
  std::size_t pos_ = 0;
  bool ascii_, big_;
};

}  // namespace

Status CheckPly(const std::string& path, std::string_view bytes) {
  auto bad = [&](const std::string& why) { return Status::Error(path + ": not a readable .ply model: " + why); };
  const std::size_t end = bytes.substr(0, kMaxHeaderBytes).find("end_header");
  if (bytes.substr(0, 3) != "ply" || end == std::string_view::npos)
    return bad("the header does not start with 'ply' and end with 'end_header'");
  // Searching for the newline from end_header also steps over a '\r' before it.
  std::size_t bodyStart = bytes.find('\n', end);
  if (bodyStart == std::string_view::npos) return bad("the header's last line is cut short");
  ++bodyStart;

  std::istringstream header{std::string(bytes.substr(0, end))};
  std::vector<Element> elements;
  std::string line, format;
  std::getline(header, line);  // "ply"
  while (std::getline(header, line)) {
    std::istringstream words(line);
    std::string key;
    if (!(words >> key) || key == "comment" || key == "obj_info") continue;
    if (key == "format") {
      words >> format;
    } else if (key == "element") {
      Element e;
      if (!(words >> e.name >> e.count)) return bad("an element line without a name and a count: " + line);
      elements.push_back(e);
    } else if (key == "property") {
      // A property belongs to the element named last, so elements.back() needs one to exist.
      if (elements.empty()) return bad("a property before any element");
      Property p;
      std::string type;
      if (!(words >> type)) return bad("a property without a type");
      if (type == "list") {
        std::string countType, itemType;
        bool countFloat = false;
        if (!(words >> countType >> itemType >> p.name)) return bad("an incomplete list property: " + line);
        p.list = true;
        p.countSize = TypeSize(countType, countFloat);
        p.size = TypeSize(itemType, p.isFloat);
        if (p.countSize == 0 || countFloat || p.size == 0) return bad("a list property of unknown types: " + line);
      } else {
        p.size = TypeSize(type, p.isFloat);
        if (p.size == 0 || !(words >> p.name)) return bad("a property of unknown type: " + line);
      }
      elements.back().props.push_back(p);
    }
    // other lines are passed over, as the mesh reader does: some exporters
    // write free text into the header

  }
  const bool ascii = format == "ascii";
  if (!ascii && format != "binary_little_endian" && format != "binary_big_endian")
    return bad("an unknown format '" + format + "'");

  std::uint64_t vertices = 0;
  // Taken before the body is walked, so faces may come before the vertices. Without a vertex
  // element it stays 0 and every face index fails.
  for (const Element& e : elements)
    if (e.name == "vertex") vertices = e.count;

  Body body(bytes.substr(bodyStart), ascii, format == "binary_big_endian");
  for (const Element& e : elements) {
    // Such items take no bytes, so the body's length could not bound the loop over them.
    if (e.props.empty()) continue;
    // every item takes at least a byte (a value and a separator in text)
    if (e.count > body.Remaining()) return bad("the file ends before its " + e.name + " elements");
    for (std::uint64_t i = 0; i < e.count; ++i)
      for (const Property& p : e.props) {
        double v = 0.0;
        if (!p.list) {
          if (!body.Next(p.size, p.isFloat, v)) return bad("the file ends or is not a number in its " + e.name + " elements");
          continue;
        }
        // The comparison with the whole part matters for text, where a length such as 3.5 can be
        // written.
        if (!body.Next(p.countSize, false, v) || v < 0 || v != static_cast<double>(static_cast<std::uint64_t>(v)))
          return bad("a list length in its " + e.name + " elements is missing or not a count");
        const auto n = static_cast<std::uint64_t>(v);
        const bool faceIndices = IsFaceIndexList(e, p);
        if (faceIndices && n < 3) return bad("a face with fewer than 3 vertices");
        // An item takes at least a byte, so a huge length fails here instead of after a long loop.
        if (n > body.Remaining()) return bad("the file ends inside its " + e.name + " elements");
        for (std::uint64_t k = 0; k < n; ++k) {
          if (!body.Next(p.size, p.isFloat, v)) return bad("the file ends inside its " + e.name + " elements");
          // Written as a negated range so that a NaN index fails too.
          if (faceIndices && !(v >= 0 && v < static_cast<double>(vertices)))
            return bad("a face refers to a vertex that does not exist");
        }
      }
  }
  return Status::OK();
}

}  // namespace umbra
