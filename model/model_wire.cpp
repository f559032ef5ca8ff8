// The model as the reading child sends it to its parent: explicit
// little-endian integers, doubles as their IEEE 754 bits, every string and
// list preceded by its length. The reader checks each length against the
// bytes that are actually there before it sizes anything by it.
#include <bit>
#include <cstring>

#include "model/model.h"

namespace umbra {
namespace {

// The array has no terminating NUL, so sizeof gives exactly 8, and the writer must pass that
// length when it appends.
constexpr char kMagic[8] = {'U', 'M', 'B', 'R', 'M', 'D', 'L', '1'};

class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  // Lowest byte first whatever the host's byte order: 0x0102 goes out as 02 01 and six zero bytes.
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  void F64(double v) { U64(std::bit_cast<std::uint64_t>(v)); }
  void Str(const std::string& s) {
    U64(s.size());
    out_ += s;
  }
  void OptF64(const std::optional<double>& v) {
    U8(v ? 1 : 0);
    if (v) F64(*v);
  }
  std::string& Bytes() { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool U8(std::uint8_t& v) {
    if (Left() < 1) return false;
    v = static_cast<std::uint8_t>(in_[pos_++]);
    return true;
  }
  bool U64(std::uint64_t& v) {
    if (Left() < 8) return false;
    v = 0;
    // The step through unsigned char keeps a byte such as 0xff from being sign-extended where
    // plain char is signed, which would set all the higher bits.
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<unsigned char>(in_[pos_ + i])} << (8 * i);
    pos_ += 8;
    return true;
  }
  // Where size_t is 32 bits, 2^32 would narrow to 0; comparing with the full value turns that into
  // a failure.
  bool Size(std::size_t& v) {
    std::uint64_t u = 0;
    if (!U64(u)) return false;
    v = static_cast<std::size_t>(u);
    return u == v;
  }
  bool F64(double& v) {
    std::uint64_t u = 0;
    if (!U64(u)) return false;
    v = std::bit_cast<double>(u);
    return true;
  }
  // The length is compared in 64 bits before it is narrowed, and Left() no longer counts the
  // prefix just read. So neither the cast nor the advance of pos_ can overflow.
  bool Str(std::string& s) {
    std::uint64_t n = 0;
    if (!U64(n) || n > Left()) return false;
    s.assign(in_.substr(pos_, static_cast<std::size_t>(n)));
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  bool OptF64(std::optional<double>& v) {
    std::uint8_t has = 0;
    // A flag other than 0 or 1 means the reader is out of step with the data, so it fails here.
    if (!U8(has) || has > 1) return false;
    if (has == 0) {
      v.reset();
      return true;
    }
    double d = 0.0;
    if (!F64(d)) return false;
    v = d;
    return true;
  }
  // A count of items of at least `each` bytes: no more than the bytes left can hold.
  bool Count(std::uint64_t& n, std::size_t each) { return U64(n) && n <= Left() / each; }
  bool Magic() {
    if (Left() < sizeof kMagic || std::memcmp(in_.data() + pos_, kMagic, sizeof kMagic) != 0) return false;
    pos_ += sizeof kMagic;
    return true;
  }
  // Each read checks Left() before it moves pos_, so pos_ never passes the end and this
  // subtraction cannot wrap.
  std::size_t Left() const { return in_.size() - pos_; }

 private:
  // Only a view: the caller's bytes must outlive the Reader.
  std::string_view in_;
  std::size_t pos_ = 0;
};

// Appends to list as it goes, so a failure can leave it partly filled; DecodeModel then drops the
// whole object.
bool ReadPolygons(Reader& r, PolygonList& list) {
  std::uint64_t polygons = 0;
  // Even an empty polygon takes 8 bytes, its vertex count.
  if (!r.Count(polygons, 8)) return false;
  pntarr ply;
  for (std::uint64_t i = 0; i < polygons; ++i) {
    std::uint64_t vertices = 0;
    // A vertex is three doubles, 24 bytes. With 50 bytes left, a count of 3 is refused because 50
    // / 24 is 2, so the reserve below stays within what the input can fill.
    if (!r.Count(vertices, 24)) return false;
    ply.clear();
    ply.reserve(static_cast<std::size_t>(vertices));
    for (std::uint64_t k = 0; k < vertices; ++k) {
      point p;
      if (!r.F64(p.x) || !r.F64(p.y) || !r.F64(p.z)) return false;
      ply.push_back(p);
    }
    list.push_back(ply);
  }
  return true;
}

}  // namespace

// Fields carry no tags, so their order and widths are the format: a change here needs the same
// change in DecodeModel.
std::string EncodeModel(const Model& model) {
  Writer w;
  w.Bytes().append(kMagic, sizeof kMagic);
  w.U64(model.objects.size());
  for (const ModelObject& o : model.objects) {
    w.Str(o.id);
    w.Str(o.name);
    w.Str(o.type);
    w.Str(o.building);
    w.U64(o.polygons.size());
    for (std::size_t i = 0; i < o.polygons.size(); ++i) {
      const PolygonView ply = o.polygons[i];
      w.U64(ply.size());
      for (const point& p : ply) {
        w.F64(p.x);
        w.F64(p.y);
        w.F64(p.z);
      }
    }
    w.OptF64(o.overallWidth);
    w.OptF64(o.overallHeight);
    w.Str(o.openingId);
    w.Str(o.hostId);
  }
  w.Str(model.units);
  w.Str(model.format);
  w.U64(model.trianglesRead);
  w.U64(model.degenerateDropped);
  w.U64(model.polygonsMerged);
  w.U8(model.site ? 1 : 0);
  if (model.site) {
    w.F64(model.site->latitudeDeg);
    w.F64(model.site->longitudeDeg);
    w.F64(model.site->northRad);
    w.Str(model.site->name);
  }
  w.OptF64(model.siteElevation);
  w.Str(model.crs);
  // Bytes() returns an lvalue reference, so without the move the whole buffer would be copied.
  return std::move(w.Bytes());
}

// Decodes into a local model and assigns out only at the end, so a failure leaves the caller's
// model as it was.
bool DecodeModel(std::string_view bytes, Model& out) {
  Reader r(bytes);
  if (!r.Magic()) return false;
  Model m;
  std::uint64_t objects = 0;
  // an object takes at least its four strings' and polygon count's lengths
  if (!r.Count(objects, 5 * 8)) return false;
  // The count bound is only a lower estimate: 100 bytes left allow 2 objects at 40 each, and a
  // shortfall inside an object is still caught by its own reads.
  for (std::uint64_t i = 0; i < objects; ++i) {
    ModelObject o;
    if (!r.Str(o.id) || !r.Str(o.name) || !r.Str(o.type) || !r.Str(o.building)) return false;
    if (!ReadPolygons(r, o.polygons)) return false;
    if (!r.OptF64(o.overallWidth) || !r.OptF64(o.overallHeight) || !r.Str(o.openingId) || !r.Str(o.hostId))
      return false;
    m.objects.push_back(std::move(o));
  }
  if (!r.Str(m.units) || !r.Str(m.format) || !r.Size(m.trianglesRead) || !r.Size(m.degenerateDropped) ||
      !r.Size(m.polygonsMerged))
    return false;
  std::uint8_t hasSite = 0;
  if (!r.U8(hasSite) || hasSite > 1) return false;
  if (hasSite == 1) {
    ModelSite site;
    if (!r.F64(site.latitudeDeg) || !r.F64(site.longitudeDeg) || !r.F64(site.northRad) || !r.Str(site.name))
      return false;
    m.site = site;
  }
  if (!r.OptF64(m.siteElevation) || !r.Str(m.crs)) return false;
  // Leftover bytes are an error too: the input must be exactly one model.
  if (r.Left() != 0) return false;
  out = std::move(m);
  return true;
}

// The first byte selects the payload: M for a model, S for a status code and message. With a
// failed status the model is not sent.
std::string EncodeImportResult(const Status& status, const Model& model) {
  if (status.ok()) return "M" + EncodeModel(model);
  Writer w;
  w.Bytes() = "S";
  w.U64(static_cast<std::uint64_t>(status.code()));
  w.Str(status.message());
  return std::move(w.Bytes());
}

// Returns whether the bytes could be decoded, not whether the import succeeded: a well-formed S
// payload returns true with an error in status and leaves out untouched.
bool DecodeImportResult(std::string_view bytes, Status& status, Model& out) {
  if (bytes.empty()) return false;
  if (bytes[0] == 'M') {
    if (!DecodeModel(bytes.substr(1), out)) return false;
    status = Status::OK();
    return true;
  }
  if (bytes[0] != 'S') return false;
  Reader r(bytes.substr(1));
  std::uint64_t code = 0;
  std::string message;
  if (!r.U64(code) || !r.Str(message) || r.Left() != 0) return false;
  // Checked before the cast, so only 1 up to Internal becomes a StatusCode. An enumerator added
  // above Internal would be refused until this bound moves.
  if (code == 0 || code > static_cast<std::uint64_t>(StatusCode::Internal)) return false;
  status = Status::Error(static_cast<StatusCode>(code), std::move(message));
  return true;
}

}  // namespace umbra
