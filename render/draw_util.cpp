/*
 * Turns colours, numbers, dates and text into what Cairo can draw, and works out where a face goes
 * on a page. For a face the rotation is chosen first, then the box of the rotated points, then a
 * plot size and a scale; LayoutFacePage runs these in that order and keeps the result. ToDevice
 * maps polygons through that placement and clips them, and the path helpers pass them to Cairo.
 * Face coordinates have y upwards and the page has y downwards, so the mapping flips y. A text
 * log, if wanted, travels on the Cairo context.
 */
#include "render/draw_util.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/datetime.h"
#include "core/textfmt.h"

namespace umbra::render::detail {

Rgb Hex(unsigned rgb) {
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0};
}

void SetColor(cairo_t* cr, Rgb c, double alpha) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Alpha 255 goes in the top byte, then red, green and blue. It undoes Hex: the byte 0x8a becomes
// 138/255 there and rounds back to 138 here. The clamp keeps a value over 1 from spilling into the
// next channel.
std::uint32_t PackOpaque(Rgb c) {
  const auto byte = [](double v) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
  };
  return 0xff000000u | (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
}

std::string Fixed(double v, int decimals) {
  if (!std::isfinite(v)) return "\u2013";
  decimals = std::clamp(decimals, 0, 6);
  const double scale = std::pow(10.0, decimals);
  if (std::fabs(v) * scale < 0.5) v = 0.0;  // no "-0.0"
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return "\u2013";
  return std::string(buf, res.ptr);
}

std::string WholeDegrees(double deg) {
  if (!std::isfinite(deg)) return "\u2013";
  double d = std::fmod(deg, 360.0);
  if (d < 0) d += 360.0;
  long long whole = std::llround(d);
  // 359.7 rounds to 360, which is north again and is written 0; -90 has already become 270.
  if (whole >= 360) whole -= 360;
  return std::to_string(whole);
}

namespace {

bool UsableDateTime(double dt) { return std::isfinite(dt) && dt > -600000.0 && dt < 3000000.0; }

}  // namespace

// An empty result means that no date can be named; the chart's title then leaves the date out.
std::string LongDate(double dt) {
  if (!UsableDateTime(dt)) return "";
  const CivilDateTime c = DecodeDateTime(dt);
  if (c.month < 1 || c.month > 12) return "";
  return DayMonthText(c.day, c.month) + " " + std::to_string(c.year);
}

std::string ClockTime(double dt) {
  if (!UsableDateTime(dt)) return "";
  return FormatTime_hhmm(dt);
}

namespace {

void SelectFont(cairo_t* cr, double size, bool bold, bool italic) {
  cairo_select_font_face(cr, kFontFamily, italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

double Advance(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text.c_str(), &ext);
  return ext.x_advance;
}

// Drops the last UTF-8 character.
void PopChar(std::string& s) {
  // Takes continuation bytes (10xxxxxx) off the end until the lead byte has gone too: for C3 A9
  // both bytes, for an ASCII letter just one.
  while (!s.empty()) {
    const unsigned char c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xc0) != 0x80) break;
  }
}

// Cairo refuses text that is not valid UTF-8 (and stops drawing): such
// bytes (a study named from raw file-system bytes) show as U+FFFD.
std::string ValidUtf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    int len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    }
    // Checked before the loop reads ahead, so a character cut off by the end of the text is not
    // read past it. A length of 0 means that the byte cannot start a character.
    bool ok = len > 0 && i + len <= in.size();
    for (int k = 1; ok && k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(in[i + k]);
      ok = (d & 0xc0) == 0x80;
      cp = (cp << 6) | (d & 0x3f);
    }
    // no overlong forms, surrogates or code points past U+10FFFF, no NUL
    static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the 0x80 that two bytes must reach. NUL is refused because Cairo
    // is given c_str(), and the text would end there.
    ok = ok && cp >= kMin[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff) && cp != 0;
    if (ok) {
      out.append(in, i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
    } else {
      out += "\uFFFD";
      // Only one byte is skipped, so the next one gets its own chance: C3 41 becomes U+FFFD and
      // then A.
      ++i;
    }
  }
  return out;
}

}  // namespace

namespace {
// Cairo tells user data apart by the key's address; the value inside does not matter.
const cairo_user_data_key_t kTextLogKey = {0};
}  // namespace

// The context borrows the log: no destroy function is given, so the caller keeps ownership and the
// log must outlive the drawing. A null log turns logging off.
void AttachTextLog(cairo_t* cr, TextLog* log) { cairo_set_user_data(cr, &kTextLogKey, log, nullptr); }

double TextWidth(cairo_t* cr, const std::string& text, double size, bool bold) {
  cairo_save(cr);
  SelectFont(cr, size, bold, false);
  const double w = Advance(cr, ValidUtf8(text));
  cairo_restore(cr);
  return w;
}

// Draws text with its baseline at y and with x as its left edge, centre or right edge, and returns
// the width it took. A maxWidth of 0 or less sets no limit. A caller must finish its own path
// first, since drawing text clears the current path.
double DrawText(cairo_t* cr, const std::string& text, double x, double y, double size, Align align,
                bool bold, double maxWidth, bool italic) {
  if (text.empty()) return 0;
  cairo_save(cr);
  SelectFont(cr, size, bold, italic);
  const std::string valid = ValidUtf8(text);
  std::string shown = valid;
  double w = Advance(cr, shown);
  if (maxWidth > 0 && w > maxWidth) {
    // a little smaller first, then shortened
    const double minSize = std::max(std::min(size, kMinTextPx), size * 0.8);
    // Steps down by half a pixel, but to no less than 80% of the size; text already at or below
    // kMinTextPx is not shrunk at all.
    while (w > maxWidth && size > minSize) {
      size = std::max(minSize, size - 0.5);
      cairo_set_font_size(cr, size);
      w = Advance(cr, shown);
    }
    // Measured with the ellipsis on, at the reduced size. If even that is too wide, shown ends up
    // empty and the ellipsis alone is drawn.
    while (w > maxWidth && !shown.empty()) {
      PopChar(shown);
      w = Advance(cr, shown + "\u2026");
    }
    if (shown != valid) shown += "\u2026";
  }
  double left = x;
  if (align == Align::Center) left = x - w / 2;
  if (align == Align::Right) left = x - w;
  cairo_move_to(cr, left, y);
  cairo_show_text(cr, shown.c_str());
  // cairo_show_text leaves the current point behind the text, and cairo_restore does not undo
  // that; a following arc would be joined to it by a line.
  cairo_new_path(cr);
  if (auto* log = static_cast<TextLog*>(cairo_get_user_data(cr, &kTextLogKey))) {
    // the size on the device, whatever the scale or rotation
    double dx = 0, dy = size;
    cairo_user_to_device_distance(cr, &dx, &dy);
    log->entries.push_back({shown, std::hypot(dx, dy)});
  }
  cairo_restore(cr);
  return w;
}

namespace {

struct Stop {
  double t;
  unsigned rgb;
};

Rgb Ramp(const Stop* stops, std::size_t n, double t) {
  if (!(t > 0)) t = 0;  // NaN too
  if (t > 1) t = 1;
  for (std::size_t k = 1; k < n; ++k) {
    if (t <= stops[k].t) {
      // For t = 0.3125, halfway between the stops 0.25 and 0.375 of kSunStops, f is 0.5 and red is
      // the mean of 0x3e and 0x31, 55.5/255. The stops must ascend, or the divisor could be 0.
      const double f = (t - stops[k - 1].t) / (stops[k].t - stops[k - 1].t);
      const Rgb a = Hex(stops[k - 1].rgb), b = Hex(stops[k].rgb);
      return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
    }
  }
  return Hex(stops[n - 1].rgb);
}

// perceptually even sequential ramp, dark blue-violet to yellow
constexpr Stop kSunStops[] = {{0.0, 0x440154},   {0.125, 0x482878}, {0.25, 0x3e4989},
                              {0.375, 0x31688e}, {0.5, 0x26828e},   {0.625, 0x1f9e89},
                              {0.75, 0x35b779},  {0.875, 0x6ece58}, {0.9375, 0xb5de2b},
                              {1.0, 0xfde725}};
constexpr Stop kLossStops[] = {
    {0.0, 0xfff5f0}, {0.25, 0xfcbba1}, {0.5, 0xfb6a4a}, {0.75, 0xcb181d}, {1.0, 0x67000d}};

}  // namespace

Rgb SunRamp(double t) { return Ramp(kSunStops, std::size(kSunStops), t); }
Rgb LossRamp(double t) { return Ramp(kLossStops, std::size(kLossStops), t); }

// Smallest step of 1, 2, 2.5 or 5 times a power of ten that covers the range in at most maxTicks
// steps. For a range of 100 and 6 ticks, raw is 16.7 and mag 10; 2 * 10 is the first to reach raw,
// giving 5 steps.
double NiceStep(double range, int maxTicks) {
  if (!(range > 0) || !std::isfinite(range) || maxTicks < 1) return 1;
  const double raw = range / maxTicks;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * mag >= raw) return m * mag;
  return 10 * mag;
}

int StepDecimals(double step) {
  for (int d = 0; d < 4; ++d) {
    const double scaled = step * std::pow(10.0, d);
    if (std::fabs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, scaled)) return d;
  }
  return 4;
}

// Turns a direction in the face's plane into a unit vector on the page, y downwards. Position and
// scale have no effect. Returns false and leaves out untouched when the vector is too short to
// have a direction.
bool FacePlacement::Direction(double dx, double dy, Pt& out) const {
  const double rx = cosR * dx - sinR * dy, ry = sinR * dx + cosR * dy;
  const double len = std::hypot(rx, ry);
  if (!(len > 1e-12) || !std::isfinite(len)) return false;
  out = {rx / len, -ry / len};
  return true;
}

cairo_matrix_t FacePlacement::Matrix() const {
  cairo_matrix_t m;
  // Rotation, then scale with y flipped, then a shift that takes the box's centre to (devX, devY).
  // With no rotation, scale 2, centre (10, 5) and device point (100, 80), the point (12, 6) lands
  // at (104, 78).
  m.xx = scale * cosR;
  m.xy = -scale * sinR;
  m.yx = -scale * sinR;
  m.yy = -scale * cosR;
  m.x0 = devX - scale * rcx;
  m.y0 = devY + scale * rcy;
  return m;
}

// Angle that makes the face's up direction point up the page. On a face lying nearly flat that
// direction has almost no length in the plane, so north is used instead, and 0 if that fails too.
// An up of (1, 0) gives a quarter turn. At most one flag is set; DrawOrientation depends on
// upUsed.
double FaceRotation(const FaceView& face, bool* upUsed, bool* northUsed) {
  if (upUsed) *upUsed = false;
  if (northUsed) *northUsed = false;
  const double up = std::hypot(face.upX, face.upY);
  if (up > 0.1 && std::isfinite(up)) {
    if (upUsed) *upUsed = true;
    return kPi / 2 - std::atan2(face.upY, face.upX);
  }
  const double north = std::hypot(face.northX, face.northY);
  if (north > 0.1 && std::isfinite(north)) {
    if (northUsed) *northUsed = true;
    return kPi / 2 - std::atan2(face.northY, face.northX);
  }
  return 0;
}

// Bounds the points after rotation, with y still upwards. Points that are not finite are skipped;
// if none is left it returns false and box keeps its old content. (4, 2) turned by 90 degrees
// counts as (-2, 4).
bool RotatedBox(const std::vector<std::pair<double, double>>& pts, double rotation, Box& box) {
  const double c = std::cos(rotation), s = std::sin(rotation);
  bool any = false;
  for (const auto& [x, y] : pts) {
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    const double rx = c * x - s * y, ry = s * x + c * y;
    if (!std::isfinite(rx) || !std::isfinite(ry)) continue;
    if (!any) {
      box = {rx, ry, rx, ry};
      any = true;
    } else {
      box.minX = std::min(box.minX, rx);
      box.maxX = std::max(box.maxX, rx);
      box.minY = std::min(box.minY, ry);
      box.maxY = std::max(box.maxY, ry);
    }
  }
  return any;
}

FacePlacement PlaceFace(const Box& b, double rotation, double bx, double by, double bw, double bh) {
  FacePlacement p;
  p.cosR = std::cos(rotation);
  p.sinR = std::sin(rotation);
  p.rcx = (b.minX + b.maxX) / 2;
  p.rcy = (b.minY + b.maxY) / 2;
  p.devX = bx + bw / 2;
  p.devY = by + bh / 2;
  const double w = b.w(), h = b.h();
  // Infinite until a side limits it, so a line with no width is scaled by its height alone. A 10
  // by 5 box in 400 by 300 gets min(40, 60) = 40, the same on both axes to keep the shape.
  double s = std::numeric_limits<double>::infinity();
  if (w > 0) s = std::min(s, bw / w);
  if (h > 0) s = std::min(s, bh / h);
  // a face of no size shows as a point; a vanishing one is not magnified
  // into numbers Cairo cannot hold
  const double extent = std::max({std::fabs(p.rcx), std::fabs(p.rcy), w, h, 1e-300});
  s = std::min(s, 1e9 / extent);
  if (!std::isfinite(s) || !(s > 0)) s = 1;
  p.scale = s;
  p.valid = std::isfinite(p.rcx) && std::isfinite(p.rcy) && std::isfinite(p.scale * w) &&
            std::isfinite(p.scale * h);
  return p;
}

// Largest plot with the face's proportions inside maxW by maxH, then raised to the minimum. In 900
// by 700, a face of 20 by 5 gives 900 by 225. Each minimum must not exceed its maximum, or
// std::clamp has no defined result.
void FitPlotSize(const Box& b, double maxW, double maxH, double minW, double minH, double& w,
                 double& h) {
  const double fw = b.w(), fh = b.h();
  if (!(fw > 0) || !(fh > 0) || !std::isfinite(fw / fh)) {
    w = maxW;
    h = (fw > 0 && !(fh > 0)) ? minH : maxH;
    if (!(fw > 0) && fh > 0) w = minW;
  } else if (fw / fh > maxW / maxH) {
    w = maxW;
    h = maxW * fh / fw;
  } else {
    h = maxH;
    w = maxH * fw / fh;
  }
  w = std::clamp(w, minW, maxW);
  h = std::clamp(h, minH, maxH);
}

bool UsablePolygon(PolygonView p) {
  if (p.size() < 3) return false;
  for (const point& q : p)
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
  return true;
}

namespace {

// One edge of Sutherland-Hodgman against a half-plane given by inside().
template <typename Inside, typename Cut>
Poly ClipEdge(const Poly& in, Inside inside, Cut cut) {
  Poly out;
  if (in.empty()) return out;
  out.reserve(in.size() + 4);
  // Starting from the last corner brings in the edge that closes the polygon.
  Pt prev = in.back();
  bool prevIn = inside(prev);
  for (const Pt& cur : in) {
    const bool curIn = inside(cur);
    // The crossing goes in before cur so that the corners keep their order. cut is called only for
    // ends on opposite sides of the border, so its divisor is not 0.
    if (curIn != prevIn) out.push_back(cut(prev, cur));
    if (curIn) out.push_back(cur);
    prev = cur;
    prevIn = curIn;
  }
  return out;
}

}  // namespace

Poly ToDevice(PolygonView p, const FacePlacement& place, double left, double top, double right,
              double bottom) {
  Poly d;
  if (!UsablePolygon(p) || !place.valid) return d;
  d.reserve(p.size());
  for (const point& q : p) {
    const Pt m = place.Map(q.x, q.y);
    if (!std::isfinite(m.x) || !std::isfinite(m.y)) return {};
    d.push_back(m);
  }
  const auto atX = [](double x) {
    return [x](const Pt& a, const Pt& b) {
      const double t = (x - a.x) / (b.x - a.x);
      return Pt{x, a.y + t * (b.y - a.y)};
    };
  };
  const auto atY = [](double y) {
    return [y](const Pt& a, const Pt& b) {
      const double t = (y - a.y) / (b.y - a.y);
      return Pt{a.x + t * (b.x - a.x), y};
    };
  };
  d = ClipEdge(d, [&](const Pt& a) { return a.x >= left; }, atX(left));
  d = ClipEdge(d, [&](const Pt& a) { return a.x <= right; }, atX(right));
  d = ClipEdge(d, [&](const Pt& a) { return a.y >= top; }, atY(top));
  d = ClipEdge(d, [&](const Pt& a) { return a.y <= bottom; }, atY(bottom));
  if (d.size() < 3) d.clear();
  return d;
}

// Shoelace sum. With y downwards a positive area means clockwise on the page: (0, 0), (1, 0), (1,
// 1), (0, 1) gives 1.
double SignedArea(const Poly& p) {
  double a = 0;
  for (std::size_t i = 0, n = p.size(); i < n; ++i) {
    const Pt& u = p[i];
    const Pt& v = p[(i + 1) % n];
    a += u.x * v.y - v.x * u.y;
  }
  return a / 2;
}

void AddPath(cairo_t* cr, const Poly& p, bool reverse) {
  if (p.size() < 2) return;
  const std::size_t n = p.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Pt& q = p[reverse ? n - 1 - k : k];
    if (k == 0)
      cairo_move_to(cr, q.x, q.y);
    else
      cairo_line_to(cr, q.x, q.y);
  }
  cairo_close_path(cr);
}

void StrokeOutline(cairo_t* cr, const Poly& outline) {
  if (outline.empty()) return;
  cairo_save(cr);
  AddPath(cr, outline);
  SetColor(cr, palette::kOutline);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Gives the polygons the same winding. Under Cairo's default winding rule overlaps then fill once,
// as one shape; opposite windings would cancel to 0 and leave a hole.
void AddUnionPath(cairo_t* cr, const std::vector<Poly>& polys) {
  for (const Poly& p : polys) {
    const double a = SignedArea(p);
    // Drops slivers, whose sign may be mere rounding, and NaN.
    if (!(std::fabs(a) > 1e-9)) continue;
    AddPath(cr, p, a < 0);
  }
}

std::string FacingText(const FaceView& face) {
  if (std::isfinite(face.facingAzimuth)) {
    return "Studied side faces " + WholeDegrees(face.facingAzimuth) + "\u00b0 (" +
           CompassPoint(face.facingAzimuth) + ")";
  }
  if (!std::isfinite(face.tilt)) return "Facing not known";
  return std::string(face.tilt <= 90 ? "Face looks up" : "Face looks down") + ", tilt " +
         Fixed(face.tilt, 0) + "\u00b0";
}

std::string TiltText(const FaceView& face) {
  // FacingText already states the tilt when there is no azimuth, so it is not repeated here.
  if (!std::isfinite(face.facingAzimuth) || !std::isfinite(face.tilt)) return "";
  if (std::fabs(face.tilt - 90) < 0.5) return "";
  return "Tilt " + Fixed(face.tilt, 0) + "\u00b0 (90\u00b0 is upright)";
}

namespace {

// dir must be a unit vector. Size 10 puts the back corners 10 behind the tip and 5 to either side.
void ArrowHead(cairo_t* cr, Pt tip, Pt dir, double size) {
  const Pt side{-dir.y, dir.x};
  cairo_move_to(cr, tip.x, tip.y);
  cairo_line_to(cr, tip.x - dir.x * size + side.x * size * 0.5,
                tip.y - dir.y * size + side.y * size * 0.5);
  cairo_line_to(cr, tip.x - dir.x * size - side.x * size * 0.5,
                tip.y - dir.y * size - side.y * size * 0.5);
  cairo_close_path(cr);
  cairo_fill(cr);
}

}  // namespace

void DrawCompass(cairo_t* cr, double cx, double cy, double radius, const FaceView& face) {
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
  SetColor(cr, Hex(0xffffff));
  cairo_fill_preserve(cr);
  SetColor(cr, Hex(0x8a8a8a));
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);
  // ticks every 45 degrees, longer at the cardinal points
  for (int k = 0; k < 8; ++k) {
    const double a = k * kPi / 4;
    const double inner = radius * (k % 2 == 0 ? 0.80 : 0.88);
    cairo_move_to(cr, cx + std::sin(a) * inner, cy - std::cos(a) * inner);
    cairo_line_to(cr, cx + std::sin(a) * radius, cy - std::cos(a) * radius);
  }
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  const double labelR = radius + 10;
  SetColor(cr, Hex(0x222222));
  DrawText(cr, "N", cx, cy - labelR + 4, 13, Align::Center, true);
  SetColor(cr, Hex(0x666666));
  DrawText(cr, "E", cx + labelR, cy + 4.5, 12, Align::Center);
  DrawText(cr, "S", cx, cy + labelR + 4.5, 12, Align::Center);
  DrawText(cr, "W", cx - labelR, cy + 4.5, 12, Align::Center);
  // north marker on the rim, clear of the facing arrow
  SetColor(cr, Hex(0x222222));
  cairo_move_to(cr, cx, cy - radius * 1.0);
  cairo_line_to(cr, cx - radius * 0.11, cy - radius * 0.78);
  cairo_line_to(cr, cx + radius * 0.11, cy - radius * 0.78);
  cairo_close_path(cr);
  cairo_fill(cr);

  const Rgb accent = Hex(0xc62828);
  if (std::isfinite(face.facingAzimuth)) {
    const double a = face.facingAzimuth * kPi / 180;
    // Azimuths run clockwise from north and y points down, hence (sin, -cos): 90 degrees gives (1,
    // 0), to the right.
    const Pt dir{std::sin(a), -std::cos(a)};
    const Pt side{-dir.y, dir.x};
    // the face in plan, and the arrow leaving its studied side
    SetColor(cr, Hex(0x333333));
    cairo_set_line_width(cr, 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_move_to(cr, cx - side.x * radius * 0.42, cy - side.y * radius * 0.42);
    cairo_line_to(cr, cx + side.x * radius * 0.42, cy + side.y * radius * 0.42);
    cairo_stroke(cr);
    SetColor(cr, accent);
    cairo_set_line_width(cr, 2.5);
    // At 0.72 of the radius the tip stops short of the north marker, whose base is at 0.78.
    const Pt tip{cx + dir.x * radius * 0.72, cy + dir.y * radius * 0.72};
    cairo_move_to(cr, cx + dir.x * 3, cy + dir.y * 3);
    // The shaft ends 8 before the tip, inside the head of 11, so its square end does not show.
    cairo_line_to(cr, tip.x - dir.x * 8, tip.y - dir.y * 8);
    cairo_stroke(cr);
    ArrowHead(cr, tip, dir, 11);
  } else {
    // looking straight up (a dot) or down (a cross), as seen from above
    SetColor(cr, accent);
    cairo_set_line_width(cr, 2);
    cairo_arc(cr, cx, cy, radius * 0.22, 0, 2 * kPi);
    cairo_stroke(cr);
    if (std::isfinite(face.tilt) && face.tilt > 90) {
      // 0.155 times the square root of 2 is about 0.22, so the cross ends on the circle.
      const double d = radius * 0.155;
      cairo_move_to(cr, cx - d, cy - d);
      cairo_line_to(cr, cx + d, cy + d);
      cairo_move_to(cr, cx - d, cy + d);
      cairo_line_to(cr, cx + d, cy - d);
      cairo_stroke(cr);
    } else {
      cairo_arc(cr, cx, cy, radius * 0.07, 0, 2 * kPi);
      cairo_fill(cr);
    }
  }
  cairo_restore(cr);
}

void DrawNorthArrow(cairo_t* cr, double x, double y, Pt north) {
  cairo_save(cr);
  const double len = 34;
  const Pt tail{x - north.x * len / 2, y - north.y * len / 2};
  const Pt tip{x + north.x * len / 2, y + north.y * len / 2};
  SetColor(cr, Hex(0x222222));
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, tail.x, tail.y);
  cairo_line_to(cr, tip.x - north.x * 6, tip.y - north.y * 6);
  cairo_stroke(cr);
  ArrowHead(cr, tip, north, 10);
  DrawText(cr, "N", tip.x + north.x * 10, tip.y + north.y * 10 + 5, 13, Align::Center, true);
  cairo_restore(cr);
}

void FillBackground(cairo_t* cr, int width, int height) {
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, width, height);
  SetColor(cr, Hex(0xffffff));
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace umbra::render::detail

namespace umbra::render::detail {

namespace {
constexpr double kMargin = 28;
constexpr double kPlotTop = 84;
constexpr double kColW = 230;
constexpr double kPad = 14;
// the narrowest face box: the notes under the face (the sun's position the
// longest) still fit without being cut short
constexpr double kMinFitW = 340;
}  // namespace

// Works out the whole page before anything is drawn. A first size within 900 by 700 decides
// whether the blocks go under the face or beside it. A second pass fits that form to fitW by fitH
// if both are given; otherwise a plot beside the column is made at least as tall as the column.
// The notes and what lies below them follow from the face's final height.
FaceLayout LayoutFacePage(const FaceView& face, const std::vector<std::pair<double, double>>& pts,
                          int noteLines, double columnH, double columnMinH, double bandH, double fitW,
                          double fitH) {
  FaceLayout l;
  const double rotation = FaceRotation(face, &l.upUsed, &l.northUsed);
  Box box;
  l.hasFace = RotatedBox(pts, rotation, box);
  if (!l.hasFace) box = {-1, -1, 1, 1};
  double w = 0, h = 0;
  FitPlotSize(box, 900, 700, 440, 160, w, h);
  // a face much lower than the side column gets its blocks underneath
  l.wide = h < columnH * 0.55;
  // the page's height besides the face: heading, paddings, the notes, the margin
  const double notesH = 2 * kPad + 30 + 22.0 * std::max(1, noteLines) - 8;
  const bool fit = fitW > 0 && fitH > 0 && std::isfinite(fitW) && std::isfinite(fitH);
  double faceBoxH = h;  // the box the face is fitted into (the plot box may be taller)
  if (fit && l.wide) {
    // the face over the notes over the blocks
    const double maxH = std::max(60.0, fitH - kPlotTop - notesH + 2 * kPad - 22 - bandH - 16);
    // notesH counts the two paddings that the box holds as well, so maxH adds them back. With fitH
    // 800, bandH 200 and 3 notes, notesH is 116 and maxH 390: a face filling it has its notes end
    // at 562 and the blocks at 784, and 16 more make 800.
    FitPlotSize(box, std::max(kMinFitW, fitW - 2 * kMargin), maxH, kMinFitW, 60, w, h);
    faceBoxH = h;
  } else if (fit) {
    // the face and its notes beside a column as tall as the box allows
    columnH = std::clamp(fitH - kPlotTop - 16, std::min(columnMinH, columnH), columnH);
    const double maxH = std::max(120.0, fitH - kPlotTop - notesH + 2 * kPad - 16);
    FitPlotSize(box, std::max(kMinFitW, fitW - (2 * kMargin + 36 + kColW)), maxH, kMinFitW, 120, w, h);
    faceBoxH = h;
    // Only the plot grows to the column's height; the face stays fitted to faceBoxH, and the notes
    // follow the face.
    h = std::max(h, columnH);
  } else if (!l.wide) {
    FitPlotSize(box, 900, std::max(700.0, columnH), 440, columnH, w, h);
    faceBoxH = h;
  }
  l.plotX = kMargin;
  l.plotY = kPlotTop;
  l.plotW = w;
  l.plotH = h;
  l.blockW = kColW;
  l.place = PlaceFace(box, rotation, l.plotX + kPad, l.plotY + kPad, w - 2 * kPad, faceBoxH - 2 * kPad);
  // the face hangs from the top of its box and the notes follow it
  double faceH = box.h() * l.place.scale;
  if (!std::isfinite(faceH) || faceH < 0) faceH = 0;
  faceH = std::min(faceH, faceBoxH - 2 * kPad);
  l.place.devY = l.plotY + kPad + faceH / 2;
  l.notesY = l.plotY + kPad + faceH + kPad + 30;
  const double notesEnd = l.notesY + 22.0 * std::max(1, noteLines) - 8;
  double bottom = 0;
  if (l.wide) {
    const double gap = 24;
    l.orientX = l.plotX;
    l.orientY = notesEnd + 22;
    l.legendX = l.orientX + kColW + gap;
    l.legendY = l.orientY + 4;
    l.extraX = l.legendX + kColW + gap;
    l.extraY = l.legendY;
    l.width = static_cast<int>(
        std::ceil(std::max(l.plotX + w, l.extraX + kColW) + kMargin));
    bottom = l.orientY + bandH;
  } else {
    l.orientX = l.plotX + w + 36;
    l.orientY = l.plotY;
    l.legendX = l.orientX;
    l.legendY = l.plotY;  // below the orientation block, wherever that ends
    l.extraX = l.orientX;
    l.extraY = -1;
    l.width = static_cast<int>(std::ceil(l.orientX + kColW + kMargin));
    bottom = std::max(notesEnd, l.plotY + columnH);
  }
  l.height = static_cast<int>(std::ceil(bottom + 16));
  return l;
}

void DrawHeading(cairo_t* cr, const FaceLayout& l, const std::string& title,
                 const std::string& caption) {
  SetColor(cr, Hex(0x1a1a1a));
  DrawText(cr, title, kMargin, 38, 21, Align::Left, true, l.width - 2 * kMargin);
  SetColor(cr, Hex(0x555555));
  DrawText(cr, caption, kMargin, 62, 13, Align::Left, false, l.width - 2 * kMargin);
  // a hairline under the heading
  cairo_save(cr);
  SetColor(cr, Hex(0xdddddd));
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, kMargin, 73.5);
  cairo_line_to(cr, l.width - kMargin, 73.5);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Returns the y at which the next block of the column can start. With orientY 84 the facing text
// is at 232 and the result is 244, or 309 with both the tilt and the north arrow.
double DrawOrientation(cairo_t* cr, const FaceLayout& l, const FaceView& face) {
  const double radius = 44;
  const double cx = l.orientX + l.blockW / 2, cy = l.orientY + 14 + radius + 12;
  DrawCompass(cr, cx, cy, radius, face);
  double y = cy + radius + 34;
  SetColor(cr, Hex(0x1a1a1a));
  DrawText(cr, FacingText(face), cx, y, 12.5, Align::Center, true, l.blockW);
  const std::string tilt = TiltText(face);
  if (!tilt.empty()) {
    y += 17;
    SetColor(cr, Hex(0x555555));
    DrawText(cr, tilt, cx, y, 12, Align::Center, false, l.blockW);
  }
  Pt north;
  // north lying well within the face's plane; on a wall that faces about
  // north or south its small part along the wall would mislead
  if (l.upUsed && std::hypot(face.northX, face.northY) > 0.5 &&
      l.place.Direction(face.northX, face.northY, north)) {
    y += 34;
    SetColor(cr, Hex(0x555555));
    DrawText(cr, "North on this view", l.orientX, y + 4, 12);
    DrawNorthArrow(cr, l.orientX + l.blockW - 44, y, north);
    y += 14;
  }
  return y + 12;
}

}  // namespace umbra::render::detail
