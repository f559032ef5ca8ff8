/*
 * Checks GLB, glTF, COLLADA and OBJ models for counts, sizes and references that do not fit the
 * data, and returns the first problem as a status that starts with the path. CheckGlb tests the
 * chunks, then passes the JSON and the binary chunk's size to CheckGltfJson, which follows lengths
 * from buffers to views to accessors. CheckCollada gathers counts during a single WalkXml pass and
 * compares the rest afterwards, while CheckObj goes line by line with ParseDecimal. JSON that does
 * not parse and XML that breaks off are not reported as such here.
 */
#include "model/precheck.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/xml_scan.h"

namespace umbra {
namespace {

Status Refuse(const std::string& path, const std::string& why) { return Status::Error(path + ": " + why); }

// Built byte by byte, so the machine's byte order and the alignment of the data do not matter. The
// casts to unsigned char keep a byte of 0x80 or more from spreading its sign into the higher
// bytes. The caller makes sure that four bytes follow at.
std::uint32_t Le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Independent of the locale, unlike std::isspace, and usable with negative char values.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The JSON nesting depth, outside strings; the parser below recurses on it.
std::size_t JsonDepth(std::string_view json) {
  // A plain loop, so deep input costs no stack here. For {"a":[1,{}]} the result is 3. A closing
  // bracket at depth 0 is ignored, which keeps the counter from wrapping on unbalanced text.
  std::size_t depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// A non-negative whole number member of o, or def when absent; nullopt when
// present but not one.
std::optional<std::uint64_t> Count(const nlohmann::json& o, const char* key, std::uint64_t def) {
  const auto it = o.find(key);
  if (it == o.end()) return def;
  // The parser stores whole numbers without a minus sign as unsigned, so -1, 2.0 and "2" are all
  // turned down.
  if (!it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// Bytes of a base64 data: URI's payload, or nullopt if it is not one.
std::optional<std::uint64_t> DataUriBytes(const std::string& uri) {
  if (uri.rfind("data:", 0) != 0) return std::nullopt;
  const std::size_t comma = uri.find(',');
  // rfind looks back from the comma, so only the part before the payload can mark it as base64.
  if (comma == std::string::npos || uri.rfind(";base64", comma) == std::string::npos) return std::nullopt;
  std::uint64_t n = uri.size() - comma - 1, pad = 0;
  for (std::size_t i = uri.size(); i > comma + 1 && uri[i - 1] == '=' && pad < 2; --i) ++pad;
  // Each whole group of four characters gives three bytes, less the padding: 8 characters ending
  // in == give 6 - 2 = 4. The min keeps a payload of padding alone from wrapping below zero.
  return n / 4 * 3 - std::min<std::uint64_t>(pad, n / 4 * 3);
}

// An unknown code gives 0, which makes the element size 0 in CheckGltfJson and so gets the
// accessor refused.
std::uint64_t ComponentBytes(std::uint64_t type) {
  switch (type) {
    case 5120: case 5121: return 1;
    case 5122: case 5123: return 2;
    case 5125: case 5126: return 4;
    default: return 0;
  }
}
// Also 0 for an unknown name, with the same effect as in ComponentBytes.
std::uint64_t Components(const std::string& type) {
  static const std::map<std::string, std::uint64_t> kTypes{{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4},
                                                          {"MAT2", 4},   {"MAT3", 9}, {"MAT4", 16}};
  const auto it = kTypes.find(type);
  return it == kTypes.end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------
// A small, bounded walk over XML text: start tags with their attributes,
// end tags and the text between them. Comments, CDATA, processing
// instructions and declarations are stepped over; anything malformed ends
// the walk, and the mesh reader's own parser says what is wrong.

struct XmlTag {
  // The views point into the text being walked and are valid only as long as it is.
  std::string_view name;        // local name, prefix removed
  // For an empty tag this still ends in its '/'.
  std::string_view attributes;  // the raw text after the name
  bool empty = false;           // <x/>
  std::size_t line = 0;
};

// Attributes of the formats checked here are matched as written.
std::optional<std::string_view> Attr(std::string_view attributes, std::string_view name) {
  return XmlAttribute(attributes, name, XmlKeyMatch::Whole);
}

// Each callback returns false to stop the walk. An empty tag is reported to onStart and then to
// onEnd, so handlers see a pair either way. Nesting is not checked, and an early end is not
// signalled: the caller works with what it has gathered so far.
template <typename Start, typename End, typename Text>
void WalkXml(std::string_view text, Start&& onStart, End&& onEnd, Text&& onText) {
  // counted is the position up to which newlines have been added to line, so the text is scanned
  // for them only once.
  std::size_t line = 1, counted = 0;
  std::size_t at = text.find('<');
  while (at != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    std::string_view skipTo;
    // The longer openings must be tried before "<!", which they also start with; otherwise a '>'
    // inside a comment would end it.
    if (rest.starts_with("<!--")) skipTo = "-->";
    else if (rest.starts_with("<![CDATA[")) skipTo = "]]>";
    else if (rest.starts_with("<?")) skipTo = "?>";
    else if (rest.starts_with("<!")) skipTo = ">";
    std::size_t end;
    if (!skipTo.empty()) {
      end = text.find(skipTo, at + 2);
      if (end == std::string_view::npos) return;
      // Leaves end on the closing '>', as the branch for tags does, so the text run after it
      // starts at end + 1 in both cases.
      end += skipTo.size() - 1;
    } else {
      // A '>' inside a quoted attribute value does not close the tag, and the other kind of quote
      // inside it is an ordinary character.
      char quote = 0;
      for (end = at + 1; end < text.size(); ++end) {
        const char c = text[end];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (end >= text.size()) return;
      for (; counted < at; ++counted) line += text[counted] == '\n';
      const bool closing = text[at + 1] == '/';
      const std::size_t nameStart = at + (closing ? 2 : 1);
      std::size_t nameEnd = nameStart;
      while (nameEnd < end && !IsSpace(text[nameEnd]) && text[nameEnd] != '/') ++nameEnd;
      std::string_view name = text.substr(nameStart, nameEnd - nameStart);
      // Turns "c:mesh" into "mesh", so the callbacks compare names without regard to the namespace
      // prefix.
      if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
      if (closing) {
        if (!onEnd(name)) return;
      } else {
        XmlTag tag{name, text.substr(nameEnd, end - nameEnd), text[end - 1] == '/', line};
        if (!onStart(tag)) return;
        if (tag.empty && !onEnd(name)) return;
      }
    }
    const std::size_t next = text.find('<', end + 1);
    if (next == std::string_view::npos) return;
    // A comment splits the text around it into two runs, so a handler must be ready for several
    // calls within one element.
    if (next > end + 1 && !onText(text.substr(end + 1, next - end - 1))) return;
    at = next;
  }
}

// The whole words of a text run, each handed to f until it returns false.
template <typename F>
bool Words(std::string_view text, F&& f) {
  // Words are views into text. The result is false only when f stopped the loop; a run of blanks
  // alone gives true.
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsSpace(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    if (!f(text.substr(i, end - i))) return false;
    i = end;
  }
  return true;
}

// A whole number of at most 18 digits, or nullopt.
std::optional<std::uint64_t> WholeNumber(std::string_view s) {
  // Eighteen digits stay below 2^63, so adding 1 to such a number, or adding two of them, cannot
  // overflow 64 bits.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars takes no blank or sign for an unsigned value, and the test of end refuses a number
  // with something after it, such as "12x".
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Cut to 60 characters so that a long word from the file does not swamp the message.
std::string Quote(std::string_view s) { return "'" + std::string(s.substr(0, 60)) + "'"; }

}  // namespace

// Reads the whole word or fails, whatever the locale. One leading '+' is allowed, but "++1" and
// "-+1" are not. Words such as "inf" and "nan" succeed with those values, so a caller that needs a
// finite number must test for it.
bool ParseDecimal(std::string_view w, double& value) {
  if (w.starts_with('+')) w.remove_prefix(1);  // from_chars takes '-' only
  if (w.empty() || w[0] == '+' || (w[0] == '-' && w.size() > 1 && w[1] == '+')) return false;
  double v = 0.0;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v, std::chars_format::general);
  if (end != w.data() + w.size()) return false;
  // from_chars leaves v unchanged when the result is out of range, so the value is chosen from the
  // text: 1e-400 becomes 0 and -1e400 becomes -HUGE_VAL.
  if (ec == std::errc::result_out_of_range) {
    const bool tiny = w.find("e-") != std::string_view::npos || w.find("E-") != std::string_view::npos;
    value = tiny ? 0.0 : (w[0] == '-' ? -HUGE_VAL : HUGE_VAL);
    return true;
  }
  if (ec != std::errc()) return false;
  value = v;
  return true;
}

Status CheckGlb(const std::string& path, std::string_view b) {
  // The size is tested first because the reads of version and length below need all 12 bytes.
  if (b.size() < 12 || b.substr(0, 4) != "glTF") return Refuse(path, "not a binary glTF file (no glTF header)");
  const std::uint32_t version = Le32(b, 4), length = Le32(b, 8);
  if (version != 2) return Refuse(path, "a binary glTF of version " + std::to_string(version) + ": only 2 is read");
  if (length != b.size())
    return Refuse(path, "the header says the file has " + std::to_string(length) + " bytes, but it has " +
                            std::to_string(b.size()));
  std::size_t at = 12;
  // -1 means no binary chunk, which CheckGltfJson tells apart from a chunk of 0 bytes.
  long long bin = -1;
  std::string_view json;
  for (int chunk = 0; at < b.size(); ++chunk) {
    if (b.size() - at < 8) return Refuse(path, "chunk " + std::to_string(chunk) + " is cut short in its header");
    const std::uint32_t size = Le32(b, at), type = Le32(b, at + 4);
    // The header test above guarantees 8 bytes from at, so the subtraction cannot wrap.
    if (size > b.size() - at - 8)
      return Refuse(path, "chunk " + std::to_string(chunk) + " claims " + std::to_string(size) + " bytes, but only " +
                              std::to_string(b.size() - at - 8) + " follow in the file");
    if (chunk == 0) {
      if (type != 0x4E4F534Au) return Refuse(path, "the first chunk is not the JSON chunk");
      json = b.substr(at + 8, size);
    } else if (chunk == 1 && type == 0x004E4942u) {
      // Only the second chunk can be the binary one; other chunks after the first are stepped over
      // once their size has been tested.
      bin = size;
    }
    // 8 + size is computed in 32 bits but cannot wrap: the chunk fits in the file, and the file's
    // length equals a 32-bit header field.
    at += 8 + size;
  }
  // Reached with a file that is all header, where the loop never runs, or with a JSON chunk of 0
  // bytes.
  if (json.empty()) return Refuse(path, "the file has no JSON chunk");
  return CheckGltfJson(path, json, std::filesystem::path(path).parent_path().string() + "/", bin);
}

// The three stages must run in this order, as each tests against the lengths recorded by the one
// before. An empty folder turns off the look at external buffer files, and a negative binChunk
// means that there is none.
Status CheckGltfJson(const std::string& path, std::string_view text, const std::string& folder, long long binChunk) {
  constexpr std::size_t kMaxDepth = 64;
  if (JsonDepth(text) > kMaxDepth)
    return Refuse(path, "its JSON nests deeper than " + std::to_string(kMaxDepth) + " levels");
  // With exceptions turned off, a syntax error comes back as a discarded value.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Status::OK();  // the mesh reader says what is wrong with it
  // Every entry of the JSON arrays either adds its length here or ends the check, so positions in
  // these vectors match the file's indices.
  std::vector<std::uint64_t> buffers, views;
  if (const auto it = doc.find("buffers"); it != doc.end() && it->is_array()) {
    for (std::size_t i = 0; i < it->size(); ++i) {
      const nlohmann::json& buf = (*it)[i];
      const std::string name = "buffer " + std::to_string(i);
      if (!buf.is_object()) return Refuse(path, name + " is not an object");
      const auto length = Count(buf, "byteLength", 0);
      if (!length) return Refuse(path, name + "'s byteLength is not a whole number");
      const auto uri = buf.find("uri");
      // Stays empty when the size of the data cannot be told here, for example for a uri with a
      // scheme or a file that cannot be sized. The claimed length is then taken as it stands.
      std::optional<std::uint64_t> present;
      std::string where;
      if (uri == buf.end()) {
        // The binary chunk serves buffer 0 alone. A later buffer without a uri holds nothing, so
        // any length above 0 is refused.
        if (binChunk >= 0 && i == 0) present = static_cast<std::uint64_t>(binChunk), where = "the binary chunk";
        else present = 0, where = "the file (no binary chunk, no uri)";
      } else if (uri->is_string()) {
        const std::string u = uri->get<std::string>();
        if ((present = DataUriBytes(u))) {
          where = "its data URI";
        } else if (!folder.empty() && u.find(':') == std::string::npos) {
          // With an error code, a missing file leaves present empty instead of throwing.
          std::error_code ec;
          const std::uintmax_t bytes = std::filesystem::file_size(folder + u, ec);
          if (!ec) present = bytes, where = "its file " + Quote(u);
        }
      }
      // More data than claimed is accepted, as a binary chunk may be padded at its end.
      if (present && *length > *present)
        return Refuse(path, name + " claims " + std::to_string(*length) + " bytes, but " + where + " holds " +
                                std::to_string(*present));
      buffers.push_back(*length);
    }
  }
  if (const auto it = doc.find("bufferViews"); it != doc.end() && it->is_array()) {
    for (std::size_t i = 0; i < it->size(); ++i) {
      const nlohmann::json& v = (*it)[i];
      const std::string name = "bufferView " + std::to_string(i);
      if (!v.is_object()) return Refuse(path, name + " is not an object");
      // The all-ones default is never below buffers.size(), so a missing buffer fails the same
      // test as an index that is too large.
      const auto buffer = Count(v, "buffer", ~std::uint64_t{0}), offset = Count(v, "byteOffset", 0),
                 length = Count(v, "byteLength", 0);
      if (!buffer || !offset || !length || *buffer >= buffers.size())
        return Refuse(path, name + " names no buffer of the file, or its offset or length is not a whole number");
      // Comparing with what is left after the offset avoids a sum that could overflow. In a buffer
      // of 100 bytes, offset 90 with length 20 fails because 20 > 10.
      if (*offset > buffers[*buffer] || *length > buffers[*buffer] - *offset)
        return Refuse(path, name + " reaches beyond the " + std::to_string(buffers[*buffer]) + " bytes of buffer " +
                                std::to_string(*buffer));
      views.push_back(*length);
    }
  }
  if (const auto it = doc.find("accessors"); it != doc.end() && it->is_array()) {
    for (std::size_t i = 0; i < it->size(); ++i) {
      const nlohmann::json& a = (*it)[i];
      const std::string name = "accessor " + std::to_string(i);
      if (!a.is_object()) return Refuse(path, name + " is not an object");
      const auto count = Count(a, "count", 0), offset = Count(a, "byteOffset", 0),
                 component = Count(a, "componentType", 0), view = Count(a, "bufferView", ~std::uint64_t{0});
      const auto type = a.find("type");
      if (!count || !offset || !component || !view) return Refuse(path, name + " has a field that is not a whole number");
      if (*view == ~std::uint64_t{0}) continue;  // zeros, or sparse only
      if (*view >= views.size()) return Refuse(path, name + " names no bufferView of the file");
      const std::uint64_t element =
          ComponentBytes(*component) * (type != a.end() && type->is_string() ? Components(type->get<std::string>()) : 0);
      if (element == 0) return Refuse(path, name + " has an unknown componentType or type");
      // The index was tested against views, which is filled only from a bufferViews array of
      // objects, so both lookups succeed. A missing stride means tightly packed elements.
      const auto stride = Count((*doc.find("bufferViews"))[*view], "byteStride", element);
      if (!stride || *stride > 255) return Refuse(path, "bufferView " + std::to_string(*view) + "'s byteStride is not 0 to 255");
      // Must come before the test below, where count - 1 would wrap.
      if (*count == 0) continue;
      // A stride of 0 or one smaller than the element counts as the element's size, so the
      // division below never has a zero divisor.
      const std::uint64_t step = std::max(*stride, element);
      // offset + step * (count - 1) + element <= view, without overflow
      const std::uint64_t room = views[*view];
      // With room 100, offset 4, element 12 and step 16, (100 - 4 - 12) / 16 = 5 steps fit, so 6
      // elements pass, the last ending at byte 96, and 7 do not. Each test makes the subtraction
      // to its right valid.
      if (*offset > room || element > room - *offset || (*count - 1) > (room - *offset - element) / step)
        return Refuse(path, name + " with " + std::to_string(*count) + " elements reaches beyond the " +
                                std::to_string(room) + " bytes of bufferView " + std::to_string(*view));
    }
  }
  return Status::OK();
}

Status CheckCollada(const std::string& path, std::string_view text) {
  // WalkXml steps over declarations and expands no entities, so counts taken from a text that
  // relies on them would differ from what a full parser sees.
  if (text.find("<!DOCTYPE") != std::string_view::npos || text.find("<!ENTITY") != std::string_view::npos)
    return Refuse(path, "has a document type declaration (<!DOCTYPE>), which COLLADA files do not use");
  // arrays by id: the values written; sources by id: the accessor's count;
  // vertices by id: the source of their POSITION input
  std::map<std::string, std::uint64_t, std::less<>> arrays, sources;
  // std::less<> lets the maps be searched with a string_view without building a string.
  std::map<std::string, std::string, std::less<>> vertices;
  struct Accessor {
    std::string source, array;
    std::uint64_t count, offset, stride;
    std::size_t line;
  };
  // Compared only after the walk, so an array may also be written after the accessor that uses it.
  std::vector<Accessor> accessors;
  struct Input {
    std::string semantic, source;
    std::uint64_t offset;
  };
  struct Primitive {
    std::string kind;
    std::size_t line = 0;
    std::uint64_t count = 0;
    std::vector<Input> inputs;
    // Rebuilt at each <p>, with entry k belonging to inputs[k].
    std::vector<std::optional<std::uint64_t>> limits;  // per input: its source's count, where known
    std::uint64_t stride = 0;                          // indices per vertex: the largest input offset + 1
    std::uint64_t total = 0, inThisP = 0;              // indices in all <p>, in the current one
    std::uint64_t vcountSum = 0;
  };
  std::vector<Primitive> primitives;
  std::vector<std::string> open;  // element names
  std::string currentSource, currentVertices, arrayId;
  // Holds a value only between the start and end of a primitive, which is how an <input> of a
  // primitive is told from one of <vertices>.
  std::optional<Primitive> prim;
  std::uint64_t arrayWords = 0;
  Status failed = Status::OK();
  bool inArray = false, inP = false, inVcount = false;
  // Counts the numbers of every <p> and <vcount> in the document, not those of one primitive.
  std::size_t indices = 0;
  constexpr std::size_t kMaxIndices = std::size_t{1} << 28;
  // Returns false so that a callback can record the reason and stop the walk in one statement.
  auto fail = [&](const std::string& why) {
    failed = Refuse(path, why);
    return false;
  };
  // An absent attribute gives the default, while one that is present but malformed gives nullopt
  // and is refused by the caller.
  auto number = [](const std::optional<std::string_view>& v, std::uint64_t def) -> std::optional<std::uint64_t> {
    if (!v) return def;
    return WholeNumber(*v);
  };
  const auto isArray = [](std::string_view n) {
    return n == "float_array" || n == "int_array" || n == "Name_array" || n == "IDREF_array" || n == "bool_array";
  };
  const auto isPrimitive = [](std::string_view n) {
    return n == "triangles" || n == "polylist" || n == "polygons" || n == "trifans" || n == "tristrips" ||
           n == "lines" || n == "linestrips";
  };
  WalkXml(
      text,
      [&](const XmlTag& t) {
        const std::string where = "line " + std::to_string(t.line) + ": ";
        if (t.name == "source") {
          currentSource = std::string(Attr(t.attributes, "id").value_or(""));
        } else if (t.name == "vertices") {
          currentVertices = std::string(Attr(t.attributes, "id").value_or(""));
        } else if (isArray(t.name)) {
          const auto count = number(Attr(t.attributes, "count"), 0);
          if (!count) return fail(where + "the count of <" + std::string(t.name) + "> is not a whole number");
          arrayId = std::string(Attr(t.attributes, "id").value_or(""));
          arrays[arrayId] = *count;
          arrayWords = 0;
          inArray = !t.empty;
          // An empty tag never sets inArray, so the comparison in the end handler would pass it
          // by; it is made here instead.
          if (t.empty && *count > 0)
            return fail(where + "<" + std::string(t.name) + "> says count=" + std::to_string(*count) + " but holds no values");
        } else if (t.name == "accessor") {
          const auto count = number(Attr(t.attributes, "count"), 0), offset = number(Attr(t.attributes, "offset"), 0),
                     stride = number(Attr(t.attributes, "stride"), 1);
          if (!count || !offset || !stride)
            return fail(where + "an <accessor>'s count, offset or stride is not a whole number of at most 18 digits");
          std::string_view src = Attr(t.attributes, "source").value_or("");
          if (src.starts_with("#")) src.remove_prefix(1);
          accessors.push_back({currentSource, std::string(src), *count, *offset, *stride, t.line});
          // Indices count elements, not values, so the limit is the accessor's count: 24 values
          // with stride 3 make 8 elements.
          sources[currentSource] = *count;
        } else if (isPrimitive(t.name)) {
          prim = Primitive{};
          prim->kind = std::string(t.name);
          prim->line = t.line;
          const auto count = number(Attr(t.attributes, "count"), 0);
          if (!count) return fail(where + "the count of <" + prim->kind + "> is not a whole number");
          prim->count = *count;
        } else if (t.name == "input") {
          std::string_view src = Attr(t.attributes, "source").value_or("");
          if (src.starts_with("#")) src.remove_prefix(1);
          const std::string semantic(Attr(t.attributes, "semantic").value_or(""));
          if (prim) {
            const auto offset = number(Attr(t.attributes, "offset"), 0);
            // The bound keeps the stride at 65 or less, which the product with vcountSum after the
            // walk relies on.
            if (!offset || *offset > 64) return fail(where + "an <input>'s offset is not a whole number up to 64");
            prim->inputs.push_back({semantic, std::string(src), *offset});
          } else if (!currentVertices.empty() && semantic == "POSITION") {
            vertices[currentVertices] = std::string(src);
          }
        } else if (t.name == "p" && prim) {
          // the mesh's sources come before its primitives: their counts are known here
          prim->limits.clear();
          prim->stride = 0;
          for (const Input& in : prim->inputs) {
            // Inputs may share an offset, so the largest one decides: offsets 0, 1 and 1 give 2
            // indices per vertex.
            prim->stride = std::max(prim->stride, in.offset + 1);
            std::string_view src = in.source;
            // A VERTEX input names a <vertices> element, so one more step is needed to reach the
            // source of its positions.
            if (in.semantic == "VERTEX") {
              const auto v = vertices.find(src);
              if (v == vertices.end())
                return fail(where + "<" + prim->kind + "> names vertices " + Quote(src) + " that the file does not define");
              src = v->second;
            }
            const auto found = sources.find(src);
            // A source that has not been seen gives no limit, and indices into it are then not
            // tested for range.
            prim->limits.push_back(found == sources.end() ? std::nullopt : std::optional<std::uint64_t>(found->second));
          }
          // Each <p> starts again at the first input, so the slot must not carry over from the one
          // before.
          prim->inThisP = 0;
          inP = !t.empty;
        } else if (t.name == "vcount" && prim) {
          inVcount = !t.empty;
        }
        if (!t.empty) open.emplace_back(t.name);
        return true;
      },
      [&](std::string_view name) {
        if (!open.empty()) open.pop_back();
        if (isArray(name) && inArray) {
          inArray = false;
          // Fewer values than claimed are refused; extra ones are let pass.
          if (arrayWords < arrays[arrayId])
            return fail("<" + std::string(name) + " id=" + Quote(arrayId) + "> says count=" +
                        std::to_string(arrays[arrayId]) + " but holds " + std::to_string(arrayWords) + " values");
        } else if (name == "source") {
          currentSource.clear();
        } else if (name == "vertices") {
          currentVertices.clear();
        } else if (name == "p") {
          inP = false;
        } else if (name == "vcount") {
          inVcount = false;
        } else if (isPrimitive(name) && prim) {
          primitives.push_back(std::move(*prim));
          prim.reset();
          inP = inVcount = false;  // a <p> left open ends with its primitive
        }
        return true;
      },
      [&](std::string_view run) {
        if (inArray) {
          Words(run, [&](std::string_view) { return ++arrayWords, true; });
        } else if ((inP || inVcount) && prim) {
          return Words(run, [&](std::string_view w) {
            const std::string where = "line " + std::to_string(prim->line) + ": <" + prim->kind + "> ";
            const auto v = WholeNumber(w);
            if (!v) return fail(where + "has the index " + Quote(w) + ", not a whole number");
            if (++indices > kMaxIndices) return fail("more than " + std::to_string(kMaxIndices) + " indices");
            if (!inP) {
              // At most 2^28 words, each capped at 2^28, keep the sum within 2^56, and multiplied
              // by a stride of up to 65 it still fits in 64 bits.
              prim->vcountSum += std::min<std::uint64_t>(*v, kMaxIndices);
              return true;
            }
            // Tells which input offset this index belongs to: with stride 2 the slots run 0, 1, 0,
            // 1. The max avoids a division by zero when the primitive has no inputs.
            const std::uint64_t slot = prim->inThisP++ % std::max<std::uint64_t>(prim->stride, 1);
            ++prim->total;
            // inputs written after a <p> have no limit known for it
            for (std::size_t k = 0; k < prim->limits.size(); ++k)
              if (prim->inputs[k].offset == slot && prim->limits[k] && *v >= *prim->limits[k])
                return fail(where + "has the index " + std::to_string(*v) + " for its " + prim->inputs[k].semantic +
                            " input, whose source has " + std::to_string(*prim->limits[k]) + " elements");
            return true;
          });
        }
        return true;
      });
  if (!failed.ok()) return failed;

  for (const Accessor& a : accessors) {
    const auto it = arrays.find(a.array);
    if (it == arrays.end()) continue;  // an array of another document: the mesh reader refuses it
    // For 24 values, offset 0 and stride 3, a count of 8 passes, as the last element starts at 21;
    // a count of 9 would start at 24 and fails. The test with the division comes first and bounds
    // count, so that the product after it cannot overflow.
    const std::uint64_t values = it->second;
    // offset + stride * count values, the last element's reach
    if (a.offset > values || (a.count > 0 && (a.stride == 0 || a.count > (values - a.offset) / a.stride + 1 ||
                                              a.offset + a.stride * (a.count - 1) >= values)))
      return Refuse(path, "line " + std::to_string(a.line) + ": the accessor of source " + Quote(a.source) +
                              " (count " + std::to_string(a.count) + ", offset " + std::to_string(a.offset) +
                              ", stride " + std::to_string(a.stride) + ") reaches beyond the " +
                              std::to_string(values) + " values of " + Quote(a.array));
  }
  for (const Primitive& pr : primitives) {
    const std::string where = "line " + std::to_string(pr.line) + ": <" + pr.kind + "> ";
    const std::uint64_t total = pr.total, stride = pr.stride;
    // A coarse bound that holds whatever the kind, since a primitive needs at least one index.
    if (pr.count > total)
      return Refuse(path, where + "says count=" + std::to_string(pr.count) + " but has " + std::to_string(total) +
                              " indices");
    // A <vcount> of "4 4" with stride 2 asks for 8 * 2 = 16 indices, summed over the primitive's
    // <p> elements.
    if (pr.kind == "polylist" && stride > 0 && pr.vcountSum * stride != total)
      return Refuse(path, where + "has " + std::to_string(total) + " indices where its <vcount> asks for " +
                              std::to_string(pr.vcountSum * stride));
  }
  return Status::OK();
}

Status CheckObj(const std::string& path, std::string_view text) {
  std::size_t line = 0, at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // The last line may lack a newline; at then moves past the end of the text and the loop stops.
    if (end == std::string_view::npos) end = text.size();
    ++line;
    std::string_view l = text.substr(at, end - at);
    at = end + 1;
    while (!l.empty() && IsSpace(l.front())) l.remove_prefix(1);
    // The blank or tab after the letter keeps "vt" and "vn" lines from being taken for positions.
    const bool position = l.starts_with("v ") || l.starts_with("v\t");
    if (!position && !l.starts_with("vt ") && !l.starts_with("vn ") && !l.starts_with("vp ") &&
        !l.starts_with("vt\t") && !l.starts_with("vn\t") && !l.starts_with("vp\t"))
      continue;
    const std::string_view keyword = l.substr(0, position ? 1 : 2);
    l.remove_prefix(keyword.size());
    // Cuts a trailing comment so that its words are not read as numbers.
    if (const std::size_t hash = l.find('#'); hash != std::string_view::npos) l = l.substr(0, hash);
    int n = 0;
    std::string bad;
    Words(l, [&](std::string_view w) {
      ++n;
      // Shortened for the messages only: a word over 64 characters is never whole, so it is
      // refused as not a number.
      const std::string word(w.substr(0, 64));
      double v = 0.0;
      const bool whole = w.size() <= 64 && ParseDecimal(w, v);
      // the mesh reader takes "2x" as 2 and stops at the first bad character
      if (whole && !std::isfinite(v)) bad = "the coordinate '" + word.substr(0, 40) + "' is not a finite number";
      else if (!whole || word.find_first_not_of("0123456789+-.eE") != std::string::npos)
        bad = "'" + word.substr(0, 40) + "' is not a number";
      else if (position && !(std::fabs(v) <= kMaxMeshCoordinate))
        bad = "the coordinate '" + word.substr(0, 40) + "' is beyond the +-1e9 a coordinate may have";
      // Stops at the first bad word, so the message names that one.
      return bad.empty();
    });
    if (!bad.empty()) return Refuse(path, "line " + std::to_string(line) + ": " + bad + " (in a '" + std::string(keyword) + "' line)");
    // n is the full count here, as a bad word has already returned. Further numbers after x y z
    // are accepted.
    if (position && n < 3)
      return Refuse(path, "line " + std::to_string(line) + ": a vertex of " + std::to_string(n) + " numbers, not x y z");
  }
  return Status::OK();
}

}  // namespace umbra
