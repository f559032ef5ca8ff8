// The report's pages: A4, portrait for the text, the plan and the maps,
// landscape for the table, so that its long reasons get the width.
#include "render/report_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "core/fileutil.h"
#include "render/cairo_bytes.h"
#include "render/draw_util.h"
#include "render/render.h"

namespace umbra::render {

using namespace detail;

namespace {

constexpr double kA4Short = 595.28, kA4Long = 841.89;  // points
constexpr double kMargin = 42;
constexpr double kBody = 10, kSmall = 8.5, kHeading = 14, kTitle = 20;
constexpr double kLeading = 1.35;  // line height per font size

// The text cut into lines no wider than width at the given size: at spaces,
// and inside a word only when the word alone is wider.
std::vector<std::string> Wrap(cairo_t* cr, const std::string& text, double size, bool bold, double width) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    const std::string tried = line.empty() ? word : line + " " + word;
    if (TextWidth(cr, tried, size, bold) <= width) {
      line = tried;
    } else {
      if (!line.empty()) lines.push_back(line);
      line.clear();
      // a word wider than the line: cut it where it overflows, the cut found
      // by halving among the prefixes that could fit (no glyph is narrower
      // than a tenth of the size), so that a word of any length costs little
      const size_t most = static_cast<size_t>(width / (size * 0.1)) + 2;
      while (word.size() > 1 && TextWidth(cr, word.substr(0, std::min(word.size(), most)), size, bold) > width) {
        size_t lo = 1, hi = std::min(word.size(), most) - 1;  // lo fits (or is one byte), hi + 1 does not
        while (lo < hi) {
          const size_t mid = (lo + hi + 1) / 2;
          if (TextWidth(cr, word.substr(0, mid), size, bold) <= width) {
            lo = mid;
          } else {
            hi = mid - 1;
          }
        }
        size_t cut = lo;
        while (cut > 1 && (static_cast<unsigned char>(word[cut]) & 0xc0) == 0x80) --cut;  // not inside a character
        lines.push_back(word.substr(0, cut));
        word = word.substr(cut);
      }
      line = word;
    }
    if (end == text.size()) break;
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

// Pages one after another on one surface, each with the document's title
// and its number at the foot.
class Pages {
 public:
  Pages(cairo_surface_t* surface, cairo_t* cr, std::string title) : s_(surface), cr_(cr), title_(std::move(title)) {}

  void Begin(bool landscape) {
    if (open_) End();
    width_ = landscape ? kA4Long : kA4Short;
    height_ = landscape ? kA4Short : kA4Long;
    cairo_pdf_surface_set_size(s_, width_, height_);
    open_ = true;
    ++number_;
    SetColor(cr_, Hex(0x666666));
    DrawText(cr_, title_, kMargin, kMargin - 14, kSmall, Align::Left, false, width_ - 2 * kMargin - 60);
    DrawText(cr_, "Page " + std::to_string(number_), width_ - kMargin, height_ - kMargin + 20, kSmall, Align::Right);
    y_ = kMargin + 8;
  }
  void End() {
    if (!open_) return;
    cairo_show_page(cr_);
    open_ = false;
  }
  // Room for h more points on this page, else a new page of the same kind.
  void Need(double h) {
    if (!open_ || y_ + h > height_ - kMargin) Begin(width_ > height_);
  }
  double width() const { return width_; }
  double height() const { return height_; }
  double left() const { return kMargin; }
  double right() const { return width_ - kMargin; }
  double bottom() const { return height_ - kMargin; }
  double& y() { return y_; }
  cairo_t* cr() const { return cr_; }

 private:
  cairo_surface_t* s_;
  cairo_t* cr_;
  std::string title_;
  double width_ = kA4Short, height_ = kA4Long, y_ = 0;
  bool open_ = false;
  int number_ = 0;
};

void Paragraph(Pages& p, const std::string& text, double size, bool bold = false, unsigned rgb = 0x1a1a1a) {
  for (const std::string& line : Wrap(p.cr(), text, size, bold, p.right() - p.left())) {
    p.Need(size * kLeading);
    p.y() += size * kLeading;
    SetColor(p.cr(), Hex(rgb));
    DrawText(p.cr(), line, p.left(), p.y() - size * 0.3, size, Align::Left, bold);
  }
}

void Heading(Pages& p, const std::string& text) {
  p.Need(kHeading * 4);  // never alone at the foot of a page
  p.y() += kHeading * 0.8;
  Paragraph(p, text, kHeading, true, 0x10355a);
  p.y() += 4;
}

// A nice length for a scale bar near target (1, 2 or 5 times a power of ten).
double NiceLength(double target) {
  if (!(target > 0) || !std::isfinite(target)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(target)));
  for (double m : {5.0, 2.0, 1.0}) {
    if (m * p <= target) return m * p;
  }
  return p;
}

std::string LengthText(double v) {
  const int decimals = v >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(v))));
  return Fixed(v, decimals);
}

void DrawPlan(Pages& p, const std::string& heading, const ReportPlan& plan) {
  p.Begin(false);
  Heading(p, heading);
  cairo_t* cr = p.cr();
  const double legendH = 80;
  const double bx = p.left(), by = p.y() + 6, bw = p.right() - p.left(), bh = p.bottom() - legendH - by;

  // north up: the scene's north turned to the page's up
  const double rotation = kPi / 2 - plan.north;
  // the extent: the faces, and the objects within a reach of them, so that a
  // far-off object does not shrink the site to a dot
  std::vector<std::pair<double, double>> facePts, allPts;
  for (const ReportPlan::Face& f : plan.faces) {
    for (const point& q : f.outline) facePts.emplace_back(q.x, q.y);
    facePts.emplace_back(f.label.x, f.label.y);
  }
  Box faceBox;
  const bool haveFaces = RotatedBox(facePts, rotation, faceBox);
  const double reach = haveFaces ? std::max({faceBox.w(), faceBox.h(), plan.unit_m > 0 ? 60 / plan.unit_m : 0.0}) : 0;
  allPts = facePts;
  for (const PolygonList* g : {&plan.existing, &plan.proposal}) {
    for (PolygonView poly : *g) {
      for (const point& q : poly) allPts.emplace_back(q.x, q.y);
    }
  }
  Box box;
  if (!RotatedBox(allPts, rotation, box)) box = Box{-1, -1, 1, 1};
  if (haveFaces) {
    box.minX = std::max(box.minX, faceBox.minX - reach);
    box.maxX = std::min(box.maxX, faceBox.maxX + reach);
    box.minY = std::max(box.minY, faceBox.minY - reach);
    box.maxY = std::min(box.maxY, faceBox.maxY + reach);
  }
  if (!(box.w() > 0) && !(box.h() > 0)) box = Box{box.minX - 1, box.minY - 1, box.maxX + 1, box.maxY + 1};
  // room for the numbers set off the faces at the edges
  const double grow = 0.04 * std::max(box.w(), box.h());
  box = Box{box.minX - grow, box.minY - grow, box.maxX + grow, box.maxY + grow};
  const FacePlacement place = PlaceFace(box, rotation, bx + 10, by + 10, bw - 20, bh - 20);

  cairo_save(cr);
  cairo_rectangle(cr, bx, by, bw, bh);
  SetColor(cr, Hex(0xfbfbf8));
  cairo_fill_preserve(cr);
  SetColor(cr, Hex(0xbbbbbb));
  cairo_set_line_width(cr, 0.6);
  cairo_stroke_preserve(cr);
  cairo_clip(cr);
  const auto drawGroup = [&](const PolygonList& g, unsigned fill, unsigned line) {
    cairo_set_line_width(cr, 0.5);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (PolygonView poly : g) {
      const Poly d = ToDevice(poly, place, bx - 2, by - 2, bx + bw + 2, by + bh + 2);
      if (d.empty()) continue;
      AddPath(cr, d);
      SetColor(cr, Hex(fill), 0.55);
      cairo_fill_preserve(cr);
      SetColor(cr, Hex(line));
      cairo_stroke(cr);
    }
  };
  drawGroup(plan.existing, 0xb9b9b9, 0x6f6f6f);
  drawGroup(plan.proposal, 0xf0923a, 0xa04f00);
  // the distance of each face to the proposal: a thin line and its length
  for (const ReportPlan::Face& f : plan.faces) {
    if (!f.nearestProposal) continue;
    const Pt a = place.Map(f.label.x, f.label.y), b = place.Map(f.nearestProposal->x, f.nearestProposal->y);
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) continue;
    cairo_save(cr);
    const double dash[] = {3, 2};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 0.6);
    SetColor(cr, Hex(0xa04f00));
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
    cairo_stroke(cr);
    cairo_restore(cr);
    SetColor(cr, Hex(0xa04f00));
    DrawText(cr, f.distance, (a.x + b.x) / 2 + 3, (a.y + b.y) / 2 - 3, kSmall, Align::Left);
  }
  // the faces and their numbers
  for (const ReportPlan::Face& f : plan.faces) {
    const Poly d = ToDevice(f.outline, place, bx - 2, by - 2, bx + bw + 2, by + bh + 2);
    if (!d.empty()) {
      AddPath(cr, d);
      SetColor(cr, Hex(0x1f6fb2));
      cairo_set_line_width(cr, 1.6);
      cairo_stroke(cr);
    }
    Pt at = place.Map(f.label.x, f.label.y);
    Pt way;
    if (place.Direction(f.towards.x - f.label.x, f.towards.y - f.label.y, way)) {
      at.x += way.x * 9;
      at.y += way.y * 9;
    }
    if (!std::isfinite(at.x) || !std::isfinite(at.y) || at.x < bx || at.x > bx + bw || at.y < by || at.y > by + bh)
      continue;
    cairo_new_path(cr);
    cairo_arc(cr, at.x, at.y, 6.5, 0, 2 * kPi);
    SetColor(cr, Hex(0xffffff));
    cairo_fill_preserve(cr);
    SetColor(cr, Hex(0x1f6fb2));
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
    SetColor(cr, Hex(0x10355a));
    DrawText(cr, f.number, at.x, at.y + 2.6, 7, Align::Center, true);
    if (!f.size.empty()) DrawText(cr, f.size, at.x + 9, at.y + 12, kSmall, Align::Left);
  }
  cairo_restore(cr);

  // north arrow, top right of the plan
  {
    const double cx = bx + bw - 24, cy = by + 30;
    cairo_save(cr);
    cairo_move_to(cr, cx, cy - 16);
    cairo_line_to(cr, cx + 7, cy + 8);
    cairo_line_to(cr, cx, cy + 3);
    cairo_line_to(cr, cx - 7, cy + 8);
    cairo_close_path(cr);
    SetColor(cr, Hex(0x1a1a1a));
    cairo_fill(cr);
    DrawText(cr, "N", cx, cy - 20, 10, Align::Center, true);
    cairo_restore(cr);
  }
  // scale bar, bottom left of the plan: about a fifth of its width
  const double unitsPerPt = place.valid && place.scale > 0 ? 1 / place.scale : 0;
  const double ly = by + bh + 22;
  if (unitsPerPt > 0) {
    const bool metres = plan.unit_m > 0;
    const double perPt = metres ? unitsPerPt * plan.unit_m : unitsPerPt;
    const double len = NiceLength(bw / 5 * perPt);
    const double w = len / perPt;
    cairo_save(cr);
    cairo_set_line_width(cr, 1);
    SetColor(cr, Hex(0x1a1a1a));
    for (int k = 0; k < 4; ++k) {
      cairo_rectangle(cr, bx + k * w / 4, ly - 4, w / 4, 4);
      if (k % 2 == 0) {
        cairo_fill_preserve(cr);
      }
      cairo_stroke(cr);
    }
    DrawText(cr, "0", bx, ly + 10, kSmall, Align::Center);
    DrawText(cr, LengthText(len) + (metres ? " m" : " " + (plan.unitName.empty() ? "units" : plan.unitName)), bx + w,
             ly + 10, kSmall, Align::Center);
    cairo_restore(cr);
  }
  // legend, on a line of its own under the scale bar
  double lx = bx;
  const double keyY = ly + 30;
  const auto key = [&](unsigned fill, unsigned line, const std::string& text, bool outline) {
    cairo_save(cr);
    cairo_rectangle(cr, lx, keyY - 8, 14, 9);
    if (!outline) {
      SetColor(cr, Hex(fill), 0.55);
      cairo_fill_preserve(cr);
    }
    SetColor(cr, Hex(line));
    cairo_set_line_width(cr, outline ? 1.6 : 0.5);
    cairo_stroke(cr);
    cairo_restore(cr);
    SetColor(cr, Hex(0x1a1a1a));
    lx += 20 + DrawText(cr, text, lx + 18, keyY, kSmall) + 12;
  };
  key(0xb9b9b9, 0x6f6f6f, "Existing (group 1)", false);
  key(0xf0923a, 0xa04f00, "Proposal (group 2)", false);
  key(0, 0x1f6fb2, "Faces, numbered as in the table", true);
  SetColor(cr, Hex(0x666666));
  DrawText(cr,
           "Seen from above, north up. Beside each number the face's size; dashed, its distance to the proposal "
           "seen from above.",
           bx, keyY + 18, kSmall);
  p.End();
}

void DrawTable(Pages& p, const ReportTable& t) {
  if (t.header.empty()) return;
  cairo_t* cr = p.cr();
  p.Begin(true);
  Heading(p, t.heading);
  if (!t.note.empty()) {
    Paragraph(p, t.note, kSmall, false, 0x444444);
    p.y() += 4;
  }
  const size_t n = t.header.size();
  const double pad = 3, line = kSmall * kLeading;
  const double width = p.right() - p.left();
  std::vector<double> w(n);
  double total = 0;
  for (size_t c = 0; c < n; ++c) total += c < t.widths.size() ? t.widths[c] : 1;
  for (size_t c = 0; c < n; ++c) w[c] = width * (c < t.widths.size() ? t.widths[c] : 1) / total;
  // a column kept whole takes the width of its widest cell; the others give
  // it up in proportion to their shares
  double kept = 0, freeShare = 0;
  for (size_t c = 0; c < n; ++c) {
    if (c < t.keepWhole.size() && t.keepWhole[c]) {
      double most = TextWidth(cr, t.header[c], kSmall, true);
      for (const ReportRow& row : t.rows)
        if (c < row.cells.size()) most = std::max(most, TextWidth(cr, row.cells[c], kSmall, false));
      w[c] = std::max(w[c], std::min(most + 2 * pad + 1, width / 3));
      kept += w[c];
    } else {
      freeShare += w[c];
    }
  }
  if (freeShare > 0 && kept < width) {
    const double scale = (width - kept) / freeShare;
    for (size_t c = 0; c < n; ++c)
      if (!(c < t.keepWhole.size() && t.keepWhole[c])) w[c] *= scale;
  }
  std::vector<double> x(n + 1, p.left());
  for (size_t c = 0; c < n; ++c) x[c + 1] = x[c] + w[c];
  const auto cellLines = [&](const std::vector<std::string>& cells, bool bold) {
    std::vector<std::vector<std::string>> out;
    size_t most = 1;
    for (size_t c = 0; c < t.header.size(); ++c) {
      out.push_back(Wrap(cr, c < cells.size() ? cells[c] : "", kSmall, bold, x[c + 1] - x[c] - 2 * pad));
      most = std::max(most, out.back().size());
    }
    return std::make_pair(out, most);
  };
  // lines [from, from + count) of a row; a row taller than a page goes on
  // over the next ones
  const auto drawRow = [&](const std::vector<std::vector<std::string>>& lines, size_t from, size_t count,
                           bool header, const ReportRow* row) {
    const double h = count * line + 2 * pad;
    const double top = p.y();
    if (header) {
      cairo_rectangle(cr, p.left(), top, width, h);
      SetColor(cr, Hex(0xe4ebf3));
      cairo_fill(cr);
    }
    for (size_t c = 0; c < lines.size(); ++c) {
      const bool marked = row != nullptr && static_cast<int>(c) == row->highlightColumn;
      for (size_t k = from; k < from + count && k < lines[c].size(); ++k) {
        SetColor(cr, Hex(marked ? row->highlightRgb : 0x1a1a1a));
        DrawText(cr, lines[c][k], x[c] + pad, top + pad + (k - from + 1) * line - kSmall * 0.3, kSmall, Align::Left,
                 header || marked);
      }
    }
    cairo_move_to(cr, p.left(), top + h);
    cairo_line_to(cr, p.right(), top + h);
    SetColor(cr, Hex(header ? 0x7a8a9a : 0xd0d0d0));
    cairo_set_line_width(cr, header ? 0.8 : 0.4);
    cairo_stroke(cr);
    p.y() = top + h;
  };
  const auto [headLines, headMost] = cellLines(t.header, true);
  drawRow(headLines, 0, headMost, true, nullptr);
  for (const ReportRow& row : t.rows) {
    const auto [lines, most] = cellLines(row.cells, false);
    size_t from = 0;
    while (from < most) {
      size_t fits = p.y() + 2 * pad < p.bottom() ? static_cast<size_t>((p.bottom() - p.y() - 2 * pad) / line) : 0;
      // a row starts on a new page unless it fits, or it is taller than any page
      const size_t pageLines =
          static_cast<size_t>(std::max(1.0, (p.bottom() - kMargin - 8 - kHeading * 2 - headMost * line - 4 * pad) / line));
      if (fits == 0 || (from == 0 && fits < most && most <= pageLines)) {
        p.Begin(true);
        drawRow(headLines, 0, headMost, true, nullptr);  // the header again on each page
        fits = static_cast<size_t>(std::max(1.0, (p.bottom() - p.y() - 2 * pad) / line));
      }
      const size_t count = std::min(fits, most - from);
      drawRow(lines, from, count, false, &row);
      from += count;
    }
  }
  p.End();
}

// The maps' legends (their numbers are 12 figure units) print at 8 points
// or above: a figure drawn smaller than this goes on a page of its own.
constexpr double kLegendText = 12, kLegendLeastPt = 8;
constexpr double kLegendLeastScale = kLegendLeastPt / kLegendText;

// The figure of one kind of map laid out for a box of width by height
// points, and the scale it prints at (0 for no figure).
double LayOutMap(const ReportMaps& m, MapKind kind, double width, double height, Figure& f) {
  // laid out for a box larger than the page's, so that printed at the
  // page's size the legend's text comes near 9 points
  constexpr double kLeast = 0.75;
  // a layout may come out larger than the box asked for: then asked again
  // for a box smaller by as much
  double boxScale = 1 / kLeast;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const FitBox box{static_cast<int>(width * boxScale), static_cast<int>(height * boxScale)};
    f = m.values.empty() ? SunMapFigure(m.map, m.view, kind, m.figureCaption, box, m.contour_h)
                         : ValueMapFigure(m.values, m.view, kind, m.measure, m.figureCaption, box);
    if (!(f.width > 0 && f.height > 0)) return 0;
    const double s = std::min(width / f.width, height / f.height);
    if (s >= kLeast) break;
    boxScale *= s / kLeast;
  }
  if (!(f.width > 0 && f.height > 0 && f.draw)) return 0;
  return std::min(width / f.width, height / f.height);
}

void DrawMaps(Pages& p, const ReportMaps& m) {
  p.Begin(false);
  Heading(p, m.heading);
  if (!m.caption.empty()) Paragraph(p, m.caption, kBody);
  cairo_t* cr = p.cr();
  // the maps take a little of the side margins: their legends need the width
  const double mapLeft = 30;
  const double width = p.width() - 2 * mapLeft;
  const MapKind kinds[] = {MapKind::Existing, MapKind::WithProposal};
  // two maps to a page, unless that prints a legend too small to read
  double top = p.y() + 8;
  double each = (p.bottom() - top - 10) / 2;
  Figure figures[2];
  bool shared = true;
  for (int k = 0; k < 2; ++k) {
    const double s = LayOutMap(m, kinds[k], width, each, figures[k]);
    if (s > 0 && s < kLegendLeastScale) shared = false;
  }
  double y = top;
  for (int k = 0; k < 2; ++k) {
    if (!shared) {
      if (k > 0) {
        p.Begin(false);
        Heading(p, m.heading + " (continued)");
      }
      top = p.y() + 8;
      each = p.bottom() - top - 10;
      y = top;
      (void)LayOutMap(m, kinds[k], width, each, figures[k]);
    }
    const Figure& f = figures[k];
    if (f.width > 0 && f.height > 0 && f.draw) {
      const double s = std::min(width / f.width, each / f.height);
      cairo_save(cr);
      cairo_translate(cr, mapLeft + (width - f.width * s) / 2, y);
      cairo_scale(cr, s, s);
      cairo_rectangle(cr, 0, 0, f.width, f.height);
      cairo_clip(cr);
      f.draw(cr);
      cairo_restore(cr);
    }
    y += each + 10;
  }
  p.End();
}

// The cover's particulars, program and assumptions under the title; false
// when it has none of them.
bool DrawCover(Pages& p, const ReportCover& cover) {
  bool any = !cover.program.empty() || !cover.assumptions.empty();
  for (const auto& [label, text] : cover.particulars) any = any || !text.empty();
  if (!any) return false;
  cairo_t* cr = p.cr();
  p.y() += 24;
  const double labelW = 90, size = kBody + 1;
  for (const auto& [label, text] : cover.particulars) {
    if (text.empty()) continue;
    const std::vector<std::string> lines = Wrap(cr, text, size, false, p.right() - p.left() - labelW);
    p.Need(size * kLeading * static_cast<double>(lines.size()) + 6);
    SetColor(cr, Hex(0x555555));
    DrawText(cr, label, p.left(), p.y() + size * kLeading - size * 0.3, size, Align::Left, true);
    for (const std::string& l : lines) {
      p.y() += size * kLeading;
      SetColor(cr, Hex(0x1a1a1a));
      DrawText(cr, l, p.left() + labelW, p.y() - size * 0.3, size);
    }
    p.y() += 6;
  }
  if (!cover.program.empty()) {
    p.y() += 10;
    Paragraph(p, cover.program, kBody, false, 0x444444);
  }
  if (!cover.assumptions.empty()) {
    Heading(p, "Assumptions");
    for (const std::string& a : cover.assumptions) {
      Paragraph(p, a, kBody);
      p.y() += 4;
    }
  }
  return true;
}

}  // namespace

std::string ReportPdfBytes(const ReportDocument& doc) {
  return PdfBytes(kA4Short, kA4Long, doc.title, [&doc](cairo_surface_t* s, cairo_t* cr) {
    Pages p(s, cr, doc.title + (doc.subtitle.empty() ? "" : " \u2014 " + doc.subtitle));
    p.Begin(false);
    p.y() += 10;
    Paragraph(p, doc.title, kTitle, true, 0x10355a);
    if (!doc.subtitle.empty()) Paragraph(p, doc.subtitle, kBody + 2, false, 0x444444);
    p.y() += 6;
    if (DrawCover(p, doc.cover)) {
      p.End();
      p.Begin(false);
    }
    for (const ReportSection& sec : doc.sections) {
      Heading(p, sec.heading);
      for (const std::string& para : sec.paragraphs) {
        Paragraph(p, para, kBody);
        p.y() += 4;
      }
    }
    p.End();
    DrawPlan(p, doc.planHeading, doc.plan);
    DrawTable(p, doc.summary);
    DrawTable(p, doc.table);
    for (const ReportTable& t : doc.moreTables)
      if (!t.rows.empty()) DrawTable(p, t);
    for (const ReportMaps& m : doc.maps) DrawMaps(p, m);
  });
}

Status WriteReportPdf(const ReportDocument& doc, const std::string& path) {
  return WriteDrawnFile([&doc] { return ReportPdfBytes(doc); }, path, "the PDF report");
}

}  // namespace umbra::render
