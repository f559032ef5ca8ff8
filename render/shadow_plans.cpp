// Shadow plan pages: A4 landscape, the plan on the left in a box, the key
// (north arrow, scale, legend, areas) in a column on the right.
#include "render/shadow_plans.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>
#include <utility>

#include "core/fileutil.h"
#include "render/cairo_bytes.h"
#include "render/draw_util.h"

namespace umbra::render {

using namespace detail;

namespace {

// Page geometry is in PDF points with y growing downwards, as Cairo counts. The plan box's size
// also decides which scale fits, so a change here can change the scale printed on the page.
constexpr double kW = kShadowPlanPageWidth_pt, kH = kShadowPlanPageHeight_pt;
constexpr double kMargin = 36;
constexpr double kPlanX = kMargin, kPlanY = 92, kPlanW = 560, kPlanH = kH - kPlanY - kMargin;
constexpr double kKeyX = kPlanX + kPlanW + 18, kKeyW = kW - kMargin - kKeyX;
// Points on paper per metre of paper, about 2834.6. Multiplied by metres per scene unit and
// divided by the scale's denominator, it gives points per scene unit.
constexpr double kPtPerMetre = 72 / 0.0254;  // paper
// Must stay in ascending order: ShadowPlanScale takes the first entry that fits and falls back to
// the last one.
constexpr int kScales[] = {100, 200, 250, 500, 1000, 1250, 2000, 2500, 5000, 10000, 20000, 50000};

// The plan and the legend both draw from these constants, so changing a colour here keeps the two
// in step. The opacities are written out separately at each use.
constexpr unsigned kExistingShadow = 0x7d8591;  // neutral
constexpr unsigned kNewShadow = 0xd7263d;       // strong
constexpr unsigned kBuildingFill = 0xbdbdbd, kBuildingLine = 0x4d4d4d;
constexpr unsigned kProposalLine = 0xe07b00;
constexpr unsigned kAreaLine = 0x2e7d32;

// The extent turned so that north is up.
Box ExtentBox(const ShadowPlansDocument& d, double rotation) {
  Box b;
  const std::vector<std::pair<double, double>> corners = {
      {d.xmin, d.ymin}, {d.xmax, d.ymin}, {d.xmax, d.ymax}, {d.xmin, d.ymax}};
  // Without a usable box the plan falls back to a square of 2 by 2 units, so that later divisions
  // by its size have something to work on.
  if (!RotatedBox(corners, rotation, b)) b = Box{-1, -1, 1, 1};
  return b;
}

// Maps scene coordinates to page points, with the extent's centre on the plan box's centre. The
// turn is a quarter circle less the direction of north: a scene whose north is +y (pi/2) is not
// turned at all, one whose north is +x (0) is turned by 90 degrees.
FacePlacement Placement(const ShadowPlansDocument& d, int scale) {
  const double rotation = kPi / 2 - d.north;
  const Box b = ExtentBox(d, rotation);
  // No stated scale: the plan is fitted to the box with 4 pt of room on each side, the same room
  // ShadowPlanScale leaves.
  if (scale <= 0) return PlaceFace(b, rotation, kPlanX + 4, kPlanY + 4, kPlanW - 8, kPlanH - 8);
  FacePlacement p;
  p.cosR = std::cos(rotation);
  p.sinR = std::sin(rotation);
  // With one metre per unit at 1:500 this is 2834.6 / 500 = 5.67 pt per unit, so the 552 usable
  // points across show about 97 m.
  p.scale = d.unit_m / scale * kPtPerMetre;
  p.rcx = (b.minX + b.maxX) / 2;
  p.rcy = (b.minY + b.maxY) / 2;
  p.devX = kPlanX + kPlanW / 2;
  p.devY = kPlanY + kPlanH / 2;
  // A zero, infinite or NaN scale marks the placement invalid, and DrawPage then leaves the plan
  // box empty.
  p.valid = p.scale > 0 && std::isfinite(p.scale);
  return p;
}

// Appends to the current path without clearing it, so callers start a new path first. The bounds
// lie 2 pt outside the plan box: an edge running along them falls outside DrawPage's clip, even
// with the widest outline of 1.6 pt.
void AddRings(cairo_t* cr, const std::vector<pntarr>& rings, const FacePlacement& place) {
  for (const pntarr& r : rings) {
    const Poly d = ToDevice(r, place, kPlanX - 2, kPlanY - 2, kPlanX + kPlanW + 2, kPlanY + kPlanH + 2);
    if (d.size() >= 3) AddPath(cr, d);
  }
}

// All rings go into one path and are filled once. Under the winding rule, overlapping rings of the
// same direction merge into one area, and a translucent colour does not darken where they overlap.
// Filling ring by ring would lose that.
void FillRings(cairo_t* cr, const std::vector<pntarr>& rings, const FacePlacement& place, unsigned rgb, double alpha) {
  cairo_new_path(cr);
  AddRings(cr, rings, place);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  SetColor(cr, Hex(rgb), alpha);
  cairo_fill(cr);
}

void StrokeRings(cairo_t* cr, const std::vector<pntarr>& rings, const FacePlacement& place, unsigned rgb,
                 double width) {
  cairo_new_path(cr);
  AddRings(cr, rings, place);
  SetColor(cr, Hex(rgb));
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

// Diagonal lines across whatever the current clip leaves of the plan box.
void Hatch(cairo_t* cr, double x, double y, double w, double h, double step) {
  // Leaves the lines as the current path for the caller to stroke, and discards any path from
  // before. Starting at -h lets the slanted lines reach the upper left corner too: a 16 by 10
  // swatch with step 4 gets seven lines, from t = -10 to 14.
  cairo_new_path(cr);
  for (double t = -h; t < w; t += step) {
    cairo_move_to(cr, x + t, y + h);
    cairo_line_to(cr, x + t + h, y);
  }
}

// The largest of 1, 2 or 5 times a power of ten that is not above target: for 37 the power is 10,
// 50 is too long, so 20 is taken. A zero, negative or non-finite target gives 1.
double NiceLength(double target) {
  if (!(target > 0) || !std::isfinite(target)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(target)));
  for (double m : {5.0, 2.0, 1.0})
    if (m * p <= target) return m * p;
  // Reached only when rounding in the logarithm puts the power itself just above target.
  return p;
}

// Gives just enough decimals for a NiceLength value: 20 is written without any, 0.05 with two
// (-log10 is 1.3, rounded up). Six decimals are the limit.
std::string LengthText(double v) {
  const int decimals = v >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(v))));
  return Fixed(v, decimals);
}

// y is the baseline of the text beside the swatch, so the box reaches from 9 above it to 1 below.
// An alpha of 0 leaves the box unfilled.
void KeySwatch(cairo_t* cr, double x, double y, unsigned fill, double alpha, unsigned line, bool hatch) {
  cairo_save(cr);
  cairo_rectangle(cr, x, y - 9, 16, 10);
  if (alpha > 0) {
    SetColor(cr, Hex(fill), alpha);
    cairo_fill_preserve(cr);
  }
  if (hatch) {
    cairo_save(cr);
    // The clip confines the hatch to the swatch. Restoring lifts the clip but does not bring back
    // the path, which the stroke has used up, so the rectangle is added again for the outline.
    cairo_clip_preserve(cr);
    cairo_new_path(cr);
    Hatch(cr, x, y - 9, 16, 10, 4);
    SetColor(cr, Hex(line));
    cairo_set_line_width(cr, 0.6);
    cairo_stroke(cr);
    cairo_restore(cr);
    cairo_rectangle(cr, x, y - 9, 16, 10);
  }
  SetColor(cr, Hex(line));
  // The proposal's swatch has the same 1.6 pt line as its outline on the plan.
  cairo_set_line_width(cr, line == kProposalLine ? 1.6 : 0.6);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// One plan page at A4 landscape in points on cr.
void DrawPage(cairo_t* cr, const ShadowPlansDocument& doc, const ShadowPlanPage& page, int pageNumber) {
  // The scale is worked out from the whole document, not from this page, so every plan of a
  // document is drawn at the same scale and position and can be compared with the others.
  const int scale = ShadowPlanScale(doc);
  const FacePlacement place = Placement(doc, scale);
  SetColor(cr, Hex(0xffffff));
  cairo_paint(cr);

  SetColor(cr, Hex(0x10355a));
  DrawText(cr, doc.title, kMargin, kMargin + 4, 16, Align::Left, true, kW - 2 * kMargin);
  SetColor(cr, Hex(0x1a1a1a));
  DrawText(cr, "Shadow plan, " + page.when, kMargin, kMargin + 26, 12, Align::Left, true, kW - 2 * kMargin);
  DrawText(cr, page.sunLine, kMargin, kMargin + 44, 10, Align::Left, false, kW - 2 * kMargin);

  cairo_save(cr);
  cairo_rectangle(cr, kPlanX, kPlanY, kPlanW, kPlanH);
  SetColor(cr, Hex(0xfcfcf9));
  // The rectangle is kept after the fill because it becomes the clip for everything drawn in the
  // plan.
  cairo_fill_preserve(cr);
  cairo_clip(cr);
  if (place.valid) {
    // Painting order matters from here: shadows first, then the hatched areas, then opaque
    // buildings that cover any shadow beneath them, and the proposal's outline last so that
    // nothing hides it.
    FillRings(cr, page.existing, place, kExistingShadow, 0.55);
    FillRings(cr, page.added, place, kNewShadow, 0.75);
    for (const ShadowPlansDocument::Area& a : doc.areas) {
      // Each area has its own saved state, since a clip can only be narrowed: without the restore
      // the next area would be hatched only where it overlaps this one.
      cairo_save(cr);
      cairo_new_path(cr);
      AddRings(cr, a.outline, place);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
      cairo_clip(cr);
      Hatch(cr, kPlanX, kPlanY, kPlanW, kPlanH, 6);
      SetColor(cr, Hex(kAreaLine), 0.8);
      cairo_set_line_width(cr, 0.5);
      cairo_stroke(cr);
      cairo_restore(cr);
      StrokeRings(cr, a.outline, place, kAreaLine, 0.8);
    }
    FillRings(cr, doc.buildings, place, kBuildingFill, 1.0);
    StrokeRings(cr, doc.buildings, place, kBuildingLine, 0.5);
    StrokeRings(cr, doc.proposal, place, kProposalLine, 1.6);
  }
  // Lifts the clip before the frame is stroked, otherwise the outer half of its line would be cut
  // off.
  cairo_restore(cr);
  cairo_rectangle(cr, kPlanX, kPlanY, kPlanW, kPlanH);
  SetColor(cr, Hex(0x999999));
  cairo_set_line_width(cr, 0.6);
  cairo_stroke(cr);

  // the key column: north arrow, scale, legend, areas and notes
  double y = kPlanY + 6;
  {
    // north up on the page: the arrow points to true north
    const double cx = kKeyX + 20, cy = y + 30;
    // The arrow is drawn straight up with no turn of its own, because Placement has already turned
    // the plan.
    cairo_move_to(cr, cx, cy - 18);
    cairo_line_to(cr, cx + 8, cy + 9);
    cairo_line_to(cr, cx, cy + 3);
    cairo_line_to(cr, cx - 8, cy + 9);
    cairo_close_path(cr);
    SetColor(cr, Hex(0x1a1a1a));
    cairo_fill(cr);
    DrawText(cr, "N", cx, cy - 22, 11, Align::Center, true);
    DrawText(cr, "True north", kKeyX + 40, cy + 4, 9);
    y = cy + 30;
  }
  SetColor(cr, Hex(0x1a1a1a));
  const bool metres = doc.unit_m > 0;
  if (scale > 0) {
    DrawText(cr, "Scale 1:" + std::to_string(scale) + " at A4", kKeyX, y, 10, Align::Left, true);
  } else {
    DrawText(cr, "Scale: not stated (the scene's unit is unknown)", kKeyX, y, 9, Align::Left, false, kKeyW);
  }
  y += 22;
  if (place.valid && place.scale > 0) {
    // Metres (or scene units, when the unit is unknown) per point on paper. At 1:500 with one
    // metre per unit that is 0.176, so a 20 m bar is about 113 pt wide.
    const double perPt = (metres ? doc.unit_m : 1.0) / place.scale;
    const double len = NiceLength(kKeyW * 0.8 * perPt);
    const double w = len / perPt;
    cairo_set_line_width(cr, 0.8);
    for (int k = 0; k < 4; ++k) {
      cairo_rectangle(cr, kKeyX + k * w / 4, y - 5, w / 4, 5);
      // Quarters 0 and 2 are filled, and the kept path is then stroked, so all four get an
      // outline.
      if (k % 2 == 0) cairo_fill_preserve(cr);
      cairo_stroke(cr);
    }
    DrawText(cr, "0", kKeyX, y + 10, 8, Align::Center);
    DrawText(cr, LengthText(len) + (metres ? " m" : " " + (doc.unitName.empty() ? "units" : doc.unitName)), kKeyX + w,
             y + 10, 8, Align::Center);
    y += 30;
  }
  DrawText(cr, "Legend", kKeyX, y, 10, Align::Left, true);
  y += 16;
  // Draws one legend entry and moves y down to the next. Colours and opacities passed below must
  // match those of the plan above.
  const auto key = [&](unsigned fill, double alpha, unsigned line, bool hatch, const std::string& text) {
    KeySwatch(cr, kKeyX, y, fill, alpha, line, hatch);
    SetColor(cr, Hex(0x1a1a1a));
    DrawText(cr, text, kKeyX + 22, y, 8.5, Align::Left, false, kKeyW - 22);
    y += 15;
  };
  key(kBuildingFill, 1.0, kBuildingLine, false, "Existing buildings");
  key(0, 0, kProposalLine, false, "Proposal (outline)");
  key(kExistingShadow, 0.55, kExistingShadow, false, "Existing shadow");
  key(kNewShadow, 0.75, kNewShadow, false, "New shadow from the proposal");
  if (!doc.areas.empty()) key(0, 0, kAreaLine, true, "Named areas");
  y += 4;
  SetColor(cr, Hex(0x444444));
  std::vector<std::string> lines;
  if (!doc.roofNote.empty()) lines.push_back(doc.roofNote);
  lines.insert(lines.end(), page.lines.begin(), page.lines.end());
  for (const std::string& l : lines) {
    // a few words a line, wrapped by hand to the column
    std::string rest = l;
    // Wraps to the key column and stops at the bottom margin; text beyond it is not drawn.
    while (!rest.empty() && y < kH - kMargin) {
      size_t cut = rest.size();
      // Shortens the line to the space before until it fits. A word wider than the column has no
      // such space and is shortened byte by byte instead.
      while (cut > 0 && TextWidth(cr, rest.substr(0, cut), 8) > kKeyW) {
        const size_t sp = rest.rfind(' ', cut - 1);
        cut = sp == std::string::npos || sp == 0 ? cut - 1 : sp;
      }
      // At least one byte is taken on each pass, so the loop ends even when nothing fits.
      if (cut == 0) cut = 1;
      DrawText(cr, rest.substr(0, cut), kKeyX, y, 8);
      rest = rest.substr(cut);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      y += 11;
    }
    y += 3;
  }
  SetColor(cr, Hex(0x666666));
  DrawText(cr, "Page " + std::to_string(pageNumber), kW - kMargin, kH - 14, 8, Align::Right);
}

void DrawCover(cairo_t* cr, const ShadowPlansDocument& doc) {
  SetColor(cr, Hex(0xffffff));
  cairo_paint(cr);
  double y = kMargin + 10;
  SetColor(cr, Hex(0x10355a));
  DrawText(cr, "Shadow plans: " + doc.title, kMargin, y + 10, 20, Align::Left, true, kW - 2 * kMargin);
  y += 40;
  const double width = kW - 2 * kMargin;
  for (const ReportSection& s : doc.cover) {
    // A section is not begun unless there is room for its heading and some text; the ones after it
    // are left out as well.
    if (y > kH - kMargin - 30) break;
    SetColor(cr, Hex(0x10355a));
    DrawText(cr, s.heading, kMargin, y, 12, Align::Left, true);
    y += 16;
    SetColor(cr, Hex(0x1a1a1a));
    for (const std::string& para : s.paragraphs) {
      std::string rest = para;
      // The same wrapping as in DrawPage's key, over the full width between the margins.
      while (!rest.empty() && y < kH - kMargin) {
        size_t cut = rest.size();
        while (cut > 0 && TextWidth(cr, rest.substr(0, cut), 9.5) > width) {
          const size_t sp = rest.rfind(' ', cut - 1);
          cut = sp == std::string::npos || sp == 0 ? cut - 1 : sp;
        }
        if (cut == 0) cut = 1;
        DrawText(cr, rest.substr(0, cut), kMargin, y, 9.5);
        rest = rest.substr(cut);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        y += 13;
      }
      y += 4;
    }
    y += 6;
  }
  SetColor(cr, Hex(0x666666));
  DrawText(cr, "Page 1", kW - kMargin, kH - 14, 8, Align::Right);
}

}  // namespace

// Returns the denominator of the scale, or 0 when the scene's unit is unknown, even if a scale was
// asked for. A requested scale is taken without checking that the plan fits; what exceeds the box
// is clipped.
int ShadowPlanScale(const ShadowPlansDocument& doc) {
  if (!(doc.unit_m > 0)) return 0;
  if (doc.scale) return *doc.scale;
  const Box b = ExtentBox(doc, kPi / 2 - doc.north);
  // Takes the most detailed scale that fits both ways. An extent of 120 by 60 m needs 680 pt
  // across at 1:500, too much for 552, but 340 at 1:1000, which is chosen.
  for (int s : kScales) {
    const double k = doc.unit_m / s * kPtPerMetre;
    if (b.w() * k <= kPlanW - 8 && b.h() * k <= kPlanH - 8) return s;
  }
  return kScales[std::size(kScales) - 1];
}

// Uses the same scale and placement as DrawPage, so the result is where the plan shows that scene
// point. It is in page points: in a picture, multiply by the zoom.
void ShadowPlanPagePoint(const ShadowPlansDocument& doc, double x, double y, double& px, double& py) {
  const Pt p = Placement(doc, ShadowPlanScale(doc)).Map(x, y);
  px = p.x;
  py = p.y;
}

std::string ShadowPlansPdfBytes(const ShadowPlansDocument& doc) {
  return PdfBytes(kW, kH, "Shadow plans: " + doc.title, [&doc](cairo_surface_t*, cairo_t* cr) {
    DrawCover(cr, doc);
    cairo_show_page(cr);
    for (std::size_t i = 0; i < doc.pages.size(); ++i) {
      // The cover is page 1, so the first plan is numbered 2; ShadowPlanPngBytes numbers its pages
      // the same way.
      DrawPage(cr, doc, doc.pages[i], static_cast<int>(i) + 2);
      cairo_show_page(cr);
    }
  });
}

Status WriteShadowPlansPdf(const ShadowPlansDocument& doc, const std::string& path) {
  return WriteDrawnFile([&doc] { return ShadowPlansPdfBytes(doc); }, path, "the shadow plans");
}

std::string ShadowPlanPngBytes(const ShadowPlansDocument& doc, std::size_t page, double zoom) {
  // Written so that a NaN zoom is refused too. The upper limit bounds the size of the image in
  // memory.
  if (page >= doc.pages.size() || !(zoom > 0 && zoom <= 16)) return {};
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(std::ceil(kW * zoom)),
                                                  static_cast<int>(std::ceil(kH * zoom)));
  std::string bytes;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_t* cr = cairo_create(s);
    // Lets DrawPage work in points whatever the size of the picture.
    cairo_scale(cr, zoom, zoom);
    bool ok = true;
    // An exception is caught here so that the context and the surface are still released below.
    try {
      DrawPage(cr, doc, doc.pages[page], static_cast<int>(page) + 2);
    } catch (const std::exception&) {
      ok = false;
    }
    ok = ok && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    // A failed write may already have appended part of the picture, so the bytes are dropped: the
    // caller gets a whole PNG or an empty string.
    if (ok && cairo_surface_write_to_png_stream(s, AppendToString, &bytes) != CAIRO_STATUS_SUCCESS) bytes.clear();
  }
  cairo_surface_destroy(s);
  return bytes;
}

Status WriteShadowPlanPng(const ShadowPlansDocument& doc, std::size_t page, const std::string& path) {
  if (page >= doc.pages.size()) return Status::Error(StatusCode::OutputFailed, "no such plan: " + path);
  constexpr double kZoom = 2;  // 144 dpi
  return WriteDrawnFile([&doc, page] { return ShadowPlanPngBytes(doc, page, kZoom); }, path, "the shadow plan picture");
}

// Turns a computed study into plain drawing data: cover texts first, then one page per studied
// time in the study's order, and last the extent, which depends on the shadows on those pages. The
// site's planner must be set, as it is used without a check.
ShadowPlansDocument ShadowStudyDocument(const plans::ShadowSite& site, const plans::ShadowTimes& times,
                                        const plans::ShadowStudy& study, std::optional<int> scale) {
  using plans::FixedText;
  const plans::PlanSetup& setup = site.planner->setup();
  const plans::Extent& e = setup.extent;
  ShadowPlansDocument doc;
  doc.title = site.title;
  doc.buildings = site.planner->existingPlan();
  doc.proposal = site.planner->proposalPlan();
  for (const plans::NamedArea& a : setup.areas) doc.areas.push_back({a.name, a.outline});
  doc.north = setup.north_rad;
  doc.unit_m = site.unit_m;
  doc.unitName = site.units;
  doc.xmin = e.xmin;
  doc.ymin = e.ymin;
  doc.xmax = e.xmax;
  doc.ymax = e.ymax;
  doc.scale = scale;
  doc.roofNote = plans::kRoofNote;
  const std::string siteLine = "Latitude " + FixedText(site.site.Latitude, 4) + ", longitude " +
                               FixedText(site.site.Longitude, 4) +
                               (site.site.City.empty() ? "" : " (" + site.site.City + ")") + "; scene " +
                               site.sceneName + ".";
  doc.cover.push_back({"Site", {siteLine, "Ground plane at z = " + FixedText(setup.ground_z, 3) + " " +
                                              (site.units.empty() ? "units" : site.units) + "; " +
                                              site.extentText + "."}});
  doc.cover.push_back({"Method", {plans::kShadowMethod, plans::kRoofNote}});
  std::vector<std::string> when = {"Times are " + plans::ClockName(times.standard, false) +
                                   (times.standard ? "." : ", daylight saving as the site keeps it.")};
  // The preset is optional; without one the cover gives only the clock and the study's notes.
  if (const plans::Preset* preset = times.preset) {
    when.push_back("Preset " + preset->id + ": " + preset->title + ".");
    when.push_back("Source: " + preset->source + ".");
    if (!preset->note.empty()) when.push_back(preset->note);
  }
  for (const std::string& n : study.notes) when.push_back(n + ".");
  doc.cover.push_back({"Days and hours", when});
  for (const plans::ShadowStudyTime& r : study.plans) {
    ShadowPlanPage page;
    page.when = plans::LongDate(r.date) + ", " + plans::ClockText(r.clock_min) + " " +
                plans::ClockName(times.standard, r.dst);
    page.sunLine = "Sun altitude " + FixedText(r.plan.altitude_deg, 1) + "\u00b0, azimuth " +
                   FixedText(r.plan.azimuth_deg, 1) + "\u00b0 from true north (clockwise)";
    // With the sun down the page is still made, with an empty plan and this line, so pages and
    // study times keep matching by index.
    if (!r.plan.sunUp) {
      page.lines.push_back("The sun is below the horizon: no shadow is drawn.");
    } else {
      page.existing = r.plan.existing;
      page.added = r.plan.added;
      const std::string unit = site.unit_m > 0 ? "m\u00b2" : site.areaUnit;
      page.lines.push_back("Existing shadow " + FixedText(r.plan.existingArea * site.toAreaUnit) + " " + unit +
                           "; new shadow " + FixedText(r.plan.addedArea * site.toAreaUnit) + " " + unit + ".");
      if (r.plan.clipped) page.lines.push_back("Shadows reach the plan's edge and are cut there.");
    }
    for (const plans::AreaShadow& a : r.plan.areas) {
      // The shares are fractions from the study, written as per cent: 0.25 becomes 25.
      page.lines.push_back(a.name + ": in shadow " + FixedText(a.before * 100) + " % before, " +
                           FixedText(a.after * 100) + " % with the proposal.");
    }
    doc.pages.push_back(std::move(page));
  }
  // drawn: what the plans show with a little room, within the extent the
  // shadows were cut to
  double x0 = e.xmax, y0 = e.ymax, x1 = e.xmin, y1 = e.ymin;
  // The bounds start inside out, the minimum at the extent's maximum and the reverse, so the first
  // points taken pull them into place. If nothing is taken they stay reversed, and the full extent
  // set above is kept.
  auto take = [&](const std::vector<pntarr>& rings) {
    for (const pntarr& r : rings)
      for (const point& q : r) {
        x0 = std::min(x0, q.x);
        y0 = std::min(y0, q.y);
        x1 = std::max(x1, q.x);
        y1 = std::max(y1, q.y);
      }
  };
  take(doc.buildings);
  take(doc.proposal);
  for (const auto& a : doc.areas) take(a.outline);
  for (const auto& pg : doc.pages) {
    take(pg.existing);
    take(pg.added);
  }
  if (x1 > x0 && y1 > y0) {
    // Room is 6 % of the longer side but at least 2 m, or 2 units when the unit is unknown: 100 by
    // 40 m gets 6 m, while 20 by 10 m gets 2 m instead of 1.2.
    const double room = std::max(0.06 * std::max(x1 - x0, y1 - y0), site.unit_m > 0 ? 2 / site.unit_m : 2.0);
    doc.xmin = std::max(e.xmin, x0 - room);
    doc.ymin = std::max(e.ymin, y0 - room);
    doc.xmax = std::min(e.xmax, x1 + room);
    doc.ymax = std::min(e.ymax, y1 + room);
  }
  return doc;
}

std::string ShadowPlanPngName(const plans::ShadowStudyTime& t) {
  std::string name = "shadow-" + plans::IsoDateText(t.date) + "-" + plans::ClockText(t.clock_min) + ".png";
  // Colons are not allowed in Windows file names, so a clock text such as 09:30 becomes 0930.
  name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
  return name;
}

Status WriteShadowPlanPngs(const ShadowPlansDocument& doc, const plans::ShadowStudy& study, const std::string& dir) {
  Status st;
  // Page i belongs to study time i, so doc must come from the same study. Writing stops at the
  // first failure and returns its status; pictures already written stay in place.
  for (std::size_t i = 0; i < study.plans.size() && i < doc.pages.size() && st.ok(); ++i) {
    st = WriteShadowPlanPng(doc, i, (std::filesystem::path(dir) / ShadowPlanPngName(study.plans[i])).string());
  }
  return st;
}

}  // namespace umbra::render
