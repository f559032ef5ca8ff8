// The shadow snapshot: the face with the shadows of group 1, group 2 and
// both. On a pixel target the three regions come from two coverage masks
// composited pixel by pixel, so every pixel gets exactly one region's colour
// (blended only along edges). Elsewhere (SVG) the same regions are drawn as
// vector shapes: each group's union in its colour, then group 2's union
// again clipped to group 1's union in the colour of both.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "render/draw_util.h"
#include "render/render.h"

namespace umbra::render {

using namespace detail;

namespace {

using namespace palette;

// Sample points drawn at most, about; denser grids show every k-th row and column.
constexpr std::int64_t kMaxDots = 20000;

// Dots closer than this on the picture merge into lines.
constexpr double kMinDotSpacingPx = 6;

// How the sample points are thinned for one picture scale. While usable is false, neither the dots
// nor their legend are drawn. inside counts the samples on the face before any thinning.
struct PointPlan {
  bool usable = false;
  int strideX = 1, strideY = 1;  // every strideX-th column and strideY-th row shows
  std::int64_t inside = 0;
  double radius = 2;  // of a dot, pixels
};

// Grid spacing along one axis (the first positive gap), 0 when unknown.
double Spacing(const std::vector<double>& pos) {
  // Repeated positions and non-finite gaps are passed over, so a duplicate at the start does not
  // hide the real spacing.
  for (std::size_t k = 1; k < pos.size(); ++k) {
    const double d = std::fabs(pos[k] - pos[k - 1]);
    if (d > 0 && std::isfinite(d)) return d;
  }
  return 0;
}

// Which points show: the flags must agree with the positions; dense grids
// show every k-th column and row so the dots stay apart on the picture and
// about kMaxDots at most are drawn.
PointPlan PlanPoints(const SampleGrid& g, double scale) {
  // Each early return leaves usable false, which tells the callers to leave the points out. The
  // same happens when every flag is OutsideSurface.
  PointPlan p;
  if (g.nx <= 0 || g.ny <= 0) return p;
  // Both counts are widened before multiplying, so that a large grid does not overflow int.
  const std::size_t n = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny);
  if (g.Xflagpos.size() != static_cast<std::size_t>(g.nx) ||
      g.Yflagpos.size() != static_cast<std::size_t>(g.ny) || g.ShadeFlags.size() != n)
    return p;
  for (ShadeFlag f : g.ShadeFlags)
    if (f != OutsideSurface) ++p.inside;
  p.usable = p.inside > 0;
  // Turns a spacing into the smallest stride that keeps dots kMinDotSpacingPx apart: 2.5 pixels
  // give ceil(6 / 2.5) = 3, so shown dots are 7.5 apart. An unknown spacing gives 1, and the cap
  // at count keeps the cast to int in range.
  const auto strideFor = [&](double spacing, int count) {
    const double px = spacing * scale;
    if (!(px > 0) || !std::isfinite(px)) return 1;
    return static_cast<int>(std::clamp(std::ceil(kMinDotSpacingPx / px), 1.0, double(count)));
  };
  const double dx = Spacing(g.Xflagpos), dy = Spacing(g.Yflagpos);
  p.strideX = strideFor(dx, g.nx);
  p.strideY = strideFor(dy, g.ny);
  // The quotient estimates the dots left, as if the inside samples thinned evenly. With 100000
  // inside and strides of 1, it falls from 100000 to 25000 to 11111, and both strides end at 3.
  while (p.inside / (static_cast<std::int64_t>(p.strideX) * p.strideY) > kMaxDots) {
    ++p.strideX;
    ++p.strideY;
  }
  // The tighter of the two shown spacings sets the dot size: a gap of 6 pixels gives a radius of
  // 1.8, leaving 2.4 pixels between neighbours. With no spacing known on either axis the gap stays
  // infinite and the fixed radius is used.
  double gap = std::numeric_limits<double>::infinity();
  if (dx > 0) gap = std::min(gap, dx * p.strideX * scale);
  if (dy > 0) gap = std::min(gap, dy * p.strideY * scale);
  p.radius = std::isfinite(gap) ? std::clamp(gap * 0.3, 1.2, 3.2) : 2.5;
  return p;
}

// 11, 12 and 13 keep "th" in every hundred, so 21 gives "21st" but 111 gives "111th".
std::string Ordinal(int n) {
  const int mod100 = n % 100;
  const char* suffix = "th";
  if (mod100 < 11 || mod100 > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

// The bounds handed to ToDevice reach 2 pixels past the plot on each side. Polygons that come back
// empty are dropped, so an empty result means the group has nothing to draw, which ShadowsByShapes
// relies on.
std::vector<Poly> DevicePolys(const PolygonList& list, const FaceLayout& l) {
  std::vector<Poly> out;
  for (PolygonView p : list) {
    Poly d = ToDevice(p, l.place, l.plotX - 2, l.plotY - 2, l.plotX + l.plotW + 2,
                      l.plotY + l.plotH + 2);
    if (!d.empty()) out.push_back(std::move(d));
  }
  return out;
}

// ShadowsByMasks works in whole target pixels, so any scaling, turning or shift of the context
// would resample its image and blur the regions. Such contexts take the vector route instead.
bool IdentityTransform(cairo_t* cr) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  return m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0 && m.x0 == 0 && m.y0 == 0;
}

// A coverage mask of the plot box with the union of the polygons.
cairo_surface_t* CoverageMask(const std::vector<Poly>& polys, const FaceLayout& l, int w, int h) {
  // The caller owns the returned surface and must destroy it. If creation fails, cairo hands back
  // a surface in an error state rather than null, and the calls below do nothing on it, so the
  // caller checks the status.
  cairo_surface_t* m = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* c = cairo_create(m);
  // Shifting by whole pixels keeps the mask's pixel grid in line with the target's, so coverage
  // along edges is computed for the very pixels that get painted.
  cairo_translate(c, -std::floor(l.plotX), -std::floor(l.plotY));
  AddUnionPath(c, polys);
  cairo_set_fill_rule(c, CAIRO_FILL_RULE_WINDING);
  cairo_set_source_rgba(c, 0, 0, 0, 1);
  // The whole group is filled in one go, so overlapping polygons of one group do not build up
  // coverage twice.
  cairo_fill(c);
  cairo_destroy(c);
  // Cairo requires a flush before the pixels are read directly, as ShadowsByMasks does.
  cairo_surface_flush(m);
  return m;
}

// Requires an image target with an identity transform, as the caller checks. The result is painted
// through the clip in force, which the caller has set to the face's outline.
void ShadowsByMasks(cairo_t* cr, const std::vector<Poly>& g1, const std::vector<Poly>& g2,
                    const FaceLayout& l) {
  // The spare pixels cover the fraction lost by flooring the origin: a plot from 10.7 that is
  // 100.5 wide ends at 111.2 and touches columns 10 to 111, which is 102 columns, and w is 103.
  const int w = static_cast<int>(std::ceil(l.plotW)) + 2;
  const int h = static_cast<int>(std::ceil(l.plotH)) + 2;
  cairo_surface_t* m1 = CoverageMask(g1, l, w, h);
  cairo_surface_t* m2 = CoverageMask(g2, l, w, h);
  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // If a surface could not be made, no shadows are painted, but all three are still destroyed
  // below.
  if (cairo_surface_status(m1) == CAIRO_STATUS_SUCCESS &&
      cairo_surface_status(m2) == CAIRO_STATUS_SUCCESS &&
      cairo_surface_status(out) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(out);
    const unsigned char* d1 = cairo_image_surface_get_data(m1);
    const unsigned char* d2 = cairo_image_surface_get_data(m2);
    unsigned char* dout = cairo_image_surface_get_data(out);
    const int s1 = cairo_image_surface_get_stride(m1), s2 = cairo_image_surface_get_stride(m2);
    const int so = cairo_image_surface_get_stride(out);
    // Cairo's ARGB32 holds colours already multiplied by alpha. The weights carry the coverage, so
    // their weighted sum is the premultiplied value and must not be multiplied by alpha again.
    const auto channel = [](double f1, double f2, double f12, double c1, double c2, double c12) {
      return static_cast<std::uint32_t>(std::lround((f1 * c1 + f2 * c2 + f12 * c12) * 255));
    };
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(dout + static_cast<std::size_t>(y) * so);
      for (int x = 0; x < w; ++x) {
        const double a1 = d1[static_cast<std::size_t>(y) * s1 + x] / 255.0;
        const double a2 = d2[static_cast<std::size_t>(y) * s2 + x] / 255.0;
        // along edges a pixel is shared by the regions in proportion
        const double f12 = a1 * a2, f1 = a1 - f12, f2 = a2 - f12;
        // The sum equals a1 + a2 - a1 * a2. With a1 = 1 and a2 = 0.5 the weights are 0.5, 0 and
        // 0.5: the pixel is opaque, half in group 1's colour and half in the colour of both.
        const double alpha = f1 + f2 + f12;
        if (alpha <= 0) {
          row[x] = 0;
          continue;
        }
        row[x] = (static_cast<std::uint32_t>(std::lround(alpha * 255)) << 24) |
                 (channel(f1, f2, f12, kShade1.r, kShade2.r, kShadeBoth.r) << 16) |
                 (channel(f1, f2, f12, kShade1.g, kShade2.g, kShadeBoth.g) << 8) |
                 channel(f1, f2, f12, kShade1.b, kShade2.b, kShadeBoth.b);
      }
    }
    // Tells cairo that the pixels were changed behind its back, which it needs before the surface
    // is used as a source.
    cairo_surface_mark_dirty(out);
    // The same floored origin as in CoverageMask, so each computed pixel lands unchanged on its
    // own target pixel.
    cairo_set_source_surface(cr, out, std::floor(l.plotX), std::floor(l.plotY));
    cairo_paint(cr);
  }
  cairo_surface_destroy(out);
  cairo_surface_destroy(m2);
  cairo_surface_destroy(m1);
}

// The order of the fills matters: group 2 paints over group 1 where they overlap, and the last
// fill then covers that overlap with the colour of both.
void ShadowsByShapes(cairo_t* cr, const std::vector<Poly>& g1, const std::vector<Poly>& g2) {
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  AddUnionPath(cr, g1);
  SetColor(cr, kShade1);
  cairo_fill(cr);
  AddUnionPath(cr, g2);
  SetColor(cr, kShade2);
  cairo_fill(cr);
  if (g1.empty() || g2.empty()) return;
  // A cairo clip can only shrink, so it is undone by restoring. It also intersects the caller's
  // clip, which keeps the overlap inside the face.
  cairo_save(cr);
  AddUnionPath(cr, g1);
  cairo_clip(cr);
  AddUnionPath(cr, g2);
  SetColor(cr, kShadeBoth);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Goes over the grid once per flag, so dots of one colour share a path and a fill. The strides
// must come from a usable plan, since only PlanPoints checks that the arrays match nx and ny.
void DrawPoints(cairo_t* cr, const SampleGrid& g, const PointPlan& plan, const FaceLayout& l) {
  const double radius = plan.radius;
  const struct {
    ShadeFlag flag;
    Rgb colour;
  } kinds[] = {{NotShaded, kDotLit}, {ShadedG1, kDot1}, {ShadedG2, kDot2}, {ShadedG12, kDotBoth}};
  cairo_save(cr);
  for (const auto& kind : kinds) {
    SetColor(cr, kind.colour);
    int pending = 0;
    for (int i = 0; i < g.nx; i += plan.strideX) {
      for (int j = 0; j < g.ny; j += plan.strideY) {
        if (g.flag(i, j) != kind.flag) continue;
        const Pt p = l.place.Map(g.Xflagpos[i], g.Yflagpos[j]);
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        if (p.x < l.plotX || p.y < l.plotY || p.x > l.plotX + l.plotW || p.y > l.plotY + l.plotH)
          continue;
        // Without a new sub-path, cairo would join each arc to the previous dot with a line.
        cairo_new_sub_path(cr);
        cairo_arc(cr, p.x, p.y, radius, 0, 2 * kPi);
        if (++pending == 2000) {  // keeps each path small
          cairo_fill(cr);
          pending = 0;
        }
      }
    }
    // Fills the dots left over from the last full batch.
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

// y is the height at which the label's text is drawn; the box runs from 12 above it to 3 below.
// The fill keeps the path so that the border can stroke it.
void Swatch(cairo_t* cr, double x, double y, Rgb c) {
  cairo_rectangle(cr, x, y - 12, 22, 15);
  SetColor(cr, c);
  cairo_fill_preserve(cr);
  SetColor(cr, Hex(0x777777));
  cairo_set_line_width(cr, 0.8);
  cairo_stroke(cr);
}

// Centred where a Swatch at the same x and y has its middle, so dots and boxes line up in the
// legend. The radius is fixed and does not follow the plan's.
void Dot(cairo_t* cr, double x, double y, Rgb c) {
  cairo_arc(cr, x + 11, y - 4.5, 3.5, 0, 2 * kPi);
  SetColor(cr, c);
  cairo_fill(cr);
}

// Works down a column from y and returns the height below the last row. The helpers capture x and
// y by reference, so changing them moves everything drawn afterwards.
double DrawLegend(cairo_t* cr, const FaceLayout& l, const ShadowSnapshot& s, bool showPoints,
                  const PointPlan& plan, double y) {
  double x = l.legendX;
  const double right = l.legendX + l.blockW;
  // a study without new objects has no group 2 to explain
  const bool twoGroups = !s.group2.empty() || s.pctB > 0 || s.result != TProcessResult::ProcessOK;
  const auto heading = [&](const std::string& t) {
    SetColor(cr, Hex(0x1a1a1a));
    DrawText(cr, t, x, y, 13, Align::Left, true, l.blockW);
    y += 22;
  };
  // The mark is drawn before y advances, so it sits on the same row as its label.
  const auto entry = [&](const std::string& label, auto mark) {
    mark();
    SetColor(cr, Hex(0x1a1a1a));
    DrawText(cr, label, x + 32, y, 12.5, Align::Left, false, l.blockW - 32);
    y += 21;
  };
  heading("Shadows on the face");
  if (s.result == TProcessResult::WrongFace) {
    entry("Not lit", [&] { Swatch(cr, x, y, kUnlit); });
  } else {
    entry("Existing (group 1) only", [&] { Swatch(cr, x, y, kShade1); });
    if (twoGroups) {
      entry("Proposal (group 2) only", [&] { Swatch(cr, x, y, kShade2); });
      entry("Both", [&] { Swatch(cr, x, y, kShadeBoth); });
    }
    entry("Sunlit", [&] { Swatch(cr, x, y, kSunlit); });
  }

  y += 12;
  heading("Shaded share");
  const bool ok = s.result == TProcessResult::ProcessOK;
  // Shares count only for ProcessOK; for other results a dash stands in place of a number. Those
  // results also set twoGroups, so all three rows then appear.
  const auto share = [&](const std::string& label, double pct) {
    SetColor(cr, Hex(0x1a1a1a));
    DrawText(cr, label, x, y, 12.5);
    DrawText(cr, ok ? Fixed(pct, 2) + " %" : "\u2013", right, y, 12.5, Align::Right, true);
    y += 20;
  };
  share("Existing (group 1)", s.pctA);
  if (twoGroups) {
    share("Proposal (group 2)", s.pctB);
    share("Existing + proposal", s.pctTot);
  }

  if (showPoints && plan.usable) {
    // A non-negative extraY means the layout has a separate place for this block; otherwise it
    // continues below the shares.
    if (l.extraY >= 0) {
      x = l.extraX;
      y = l.extraY + 12;
    } else {
      y += 12;
    }
    heading("Sample points");
    entry("Sunlit", [&] { Dot(cr, x, y, kDotLit); });
    entry("Shaded by existing", [&] { Dot(cr, x, y, kDot1); });
    if (twoGroups) {
      entry("Shaded by proposal", [&] { Dot(cr, x, y, kDot2); });
      entry("Shaded by both", [&] { Dot(cr, x, y, kDotBoth); });
    }
    // Tells the reader that dots were left out. Strides of 3 and 3 give "Every 3rd column and row
    // shown"; unequal strides are named one by one.
    if (plan.strideX > 1 || plan.strideY > 1) {
      const std::string every =
          plan.strideX == plan.strideY
              ? "Every " + Ordinal(plan.strideX) + " column and row shown"
              : "Every " + Ordinal(plan.strideX) + " column, " + Ordinal(plan.strideY) + " row shown";
      SetColor(cr, Hex(0x666666));
      DrawText(cr, every, x, y, 12, Align::Left, false, l.blockW, true);
      y += 18;
    }
  }
  return y;
}

}  // namespace

// Settles the text, layout and point plan now and leaves the drawing to fig.draw. The closure owns
// copies of what it needs and shares one copy of the snapshot, so it may run after the arguments
// are gone, and copying it does not copy the grid.
Figure SnapshotFigure(const ShadowSnapshot& snapshot, const FaceView& face, bool showPoints,
                      const std::string& caption, FitBox fit) {
  std::vector<std::pair<double, double>> pts;
  for (const point& p : face.outline) pts.emplace_back(p.x, p.y);
  auto snap = std::make_shared<const ShadowSnapshot>(snapshot);
  // The scale is not known before the layout, and the layout depends on whether there is a points
  // legend. This first plan at scale 1 serves only for its usable flag.
  PointPlan plan = showPoints ? PlanPoints(snapshot.grid, 1) : PointPlan();

  std::vector<std::string> alerts;
  if (snapshot.result == TProcessResult::WrongFace)
    alerts.push_back("Sun behind the face: the face is not lit");
  if (snapshot.result == TProcessResult::ProcessError)
    alerts.push_back("No sample point inside the face: no shaded share");
  if (snapshot.belowMinimum) alerts.push_back("Sun below the minimum altitude");

  // the side column: orientation, legend and shares, and the points' legend
  const bool pointsLegend = showPoints && plan.usable;
  // The 2 leaves rows for the sun line and for the viewing note, which may wrap onto its own row;
  // each alert adds one more.
  const FaceLayout layout =
      LayoutFacePage(face, pts, 2 + static_cast<int>(alerts.size()), pointsLegend ? 640 : 520,
                     pointsLegend ? 580 : 440, 240, fit.width, fit.height);
  // Strides and radius are in picture pixels, so they are worked out again with the real scale.
  if (pointsLegend) plan = PlanPoints(snapshot.grid, layout.place.scale);

  std::string title = "Shadows on the face";
  // A time of 0 counts as no time, and the title then stays without a date.
  if (snapshot.time != 0) {
    const std::string day = LongDate(snapshot.time);
    if (!day.empty()) title += " \u2014 " + day + ", " + ClockTime(snapshot.time);
  }

  Figure fig;
  fig.width = layout.width;
  fig.height = layout.height;
  fig.draw = [snap, face, showPoints, plan, caption, layout, title, alerts](cairo_t* cr) {
    const ShadowSnapshot& s = *snap;
    const FaceLayout& l = layout;
    FillBackground(cr, l.width, l.height);
    DrawHeading(cr, l, title, caption);

    const Poly outline = ToDevice(face.outline, l.place, l.plotX - 2, l.plotY - 2,
                                  l.plotX + l.plotW + 2, l.plotY + l.plotH + 2);
    const bool lit = s.result != TProcessResult::WrongFace;
    if (!outline.empty()) {
      cairo_save(cr);
      AddPath(cr, outline);
      SetColor(cr, lit ? kSunlit : kUnlit);
      cairo_fill_preserve(cr);
      // Limits the shadows to the face. The clip is lifted before the points and the outline are
      // drawn, so dots near the edge and the full width of the line stay whole.
      cairo_clip(cr);
      if (lit) {
        const std::vector<Poly> g1 = DevicePolys(s.group1, l);
        const std::vector<Poly> g2 = DevicePolys(s.group2, l);
        const bool pixels = cairo_surface_get_type(cairo_get_target(cr)) ==
                                CAIRO_SURFACE_TYPE_IMAGE &&
                            IdentityTransform(cr);
        if (pixels)
          ShadowsByMasks(cr, g1, g2, l);
        else
          ShadowsByShapes(cr, g1, g2);
      }
      cairo_restore(cr);
    }
    if (showPoints && plan.usable) DrawPoints(cr, s.grid, plan, l);
    StrokeOutline(cr, outline);

    double y = DrawOrientation(cr, l, face);
    // In a wide layout the legend has its own starting height; otherwise it follows what
    // DrawOrientation drew.
    DrawLegend(cr, l, s, showPoints, plan, l.wide ? l.legendY + 12 : y + 22);

    // the sun and the notes under the face
    SetColor(cr, Hex(0x1a1a1a));
    std::string sun = "Sun: altitude " + Fixed(s.altitude, 1) + "\u00b0, azimuth " +
                      Fixed(s.azimuth, 1) + "\u00b0";
    if (std::isfinite(s.azimuth)) sun += " (" + CompassPoint(s.azimuth) + ")";
    double x = l.plotX;
    x += DrawText(cr, sun, x, l.notesY, 14, Align::Left, true, l.plotW) + 18;
    double ny = l.notesY;
    const std::string viewed = "Viewed from the studied side";
    // When the note would run past the plot's right edge beside the sun line, it moves to a row of
    // its own, and the alerts below shift down with it.
    if (x + TextWidth(cr, viewed, 12.5) > l.plotX + l.plotW) {
      x = l.plotX;
      ny += 22;
    }
    SetColor(cr, Hex(0x666666));
    DrawText(cr, viewed, x, ny, 12.5, Align::Left, false, l.plotW, true);
    ny += 22;
    for (const std::string& a : alerts) {
      SetColor(cr, kAlert);
      DrawText(cr, a, l.plotX, ny, 13, Align::Left, true, l.plotW);
      ny += 22;
    }
  };
  return fig;
}

}  // namespace umbra::render
