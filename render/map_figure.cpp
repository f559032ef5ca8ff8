// The sun-hours maps: cell values drawn as a raster at cell resolution,
// scaled without smoothing and clipped to the face outline, so a map of
// millions of cells costs one image rather than millions of rectangles.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "render/draw_util.h"
#include "render/render.h"

namespace umbra::render {

using namespace detail;

namespace {

// Longest side of the raster; larger maps are sampled (a cell is then far
// below a pixel anyway).
constexpr int kMaxRasterSide = 4096;
// Pixels of the enlarged raster embedded in SVG at most.
constexpr double kMaxSharpPixels = 4e6;

// Heights of the side column beside the face (and the least it needs: the
// compass, the legend's heading and a short bar) and of the blocks under a low face.
constexpr double kColumnH = 460, kColumnMinH = 390, kBandH = 250;

using palette::kNoData;
using palette::kOutline;

// Whether the map's vectors and sizes agree, so no cell lookup reads past them.
bool MapIsConsistent(const SunMap& m) {
  if (m.empty() || m.columns <= 0 || m.rows <= 0) return false;
  const std::size_t n = static_cast<std::size_t>(m.columns) * static_cast<std::size_t>(m.rows);
  if (n / static_cast<std::size_t>(m.columns) != static_cast<std::size_t>(m.rows)) return false;
  if (m.inside.size() != n || m.litExisting.size() != n || m.litWithProposal.size() != n) return false;
  return std::isfinite(m.x0) && std::isfinite(m.y0) && std::isfinite(m.cellW) &&
         std::isfinite(m.cellH) && m.cellW > 0 && m.cellH > 0;
}

double CellValue(const SunMap& m, MapKind kind, int i, int j) {
  switch (kind) {
    case MapKind::Existing:
      return m.HoursExisting(i, j);
    case MapKind::WithProposal:
      return m.HoursWithProposal(i, j);
    case MapKind::Lost:
      return m.HoursLost(i, j);
  }
  return 0;
}

double Finite(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

double ScaleTop(const SunMap& m, MapKind kind, bool usable) {
  if (kind == MapKind::Lost) return std::max(usable ? Finite(m.MaxHoursLost(), 0) : 0.0, 0.5);
  return std::max(usable ? Finite(m.MaxHoursExisting(), 0) : 0.0, 1.0);
}

Rgb ColourFor(MapKind kind, double t) { return kind == MapKind::Lost ? LossRamp(t) : SunRamp(t); }

// The map's right and top edges: the last column and row are cut at xMax, yMax.
void MapExtent(const SunMap& m, double& xEnd, double& yEnd) {
  xEnd = m.x0 + m.columns * m.cellW;
  yEnd = m.y0 + m.rows * m.cellH;
  if (std::isfinite(m.xMax) && m.xMax > m.x0 && m.xMax < xEnd) xEnd = m.xMax;
  if (std::isfinite(m.yMax) && m.yMax > m.y0 && m.yMax < yEnd) yEnd = m.yMax;
}

// The cell colours as an ARGB32 raster, one pixel per cell (or per sampled
// cell). A cell without a sample point lies across the outline (its centre
// is outside); the part of it inside the outline is nearest to the points of
// its neighbours, so it takes the mean of its edge neighbours that have
// points (else of its corner neighbours) instead of leaving a grey staircase
// along every slanted edge. Other cells stay transparent.
cairo_surface_t* CellRaster(const SunMap& m, MapKind kind, double top, int& w, int& h) {
  w = std::min(m.columns, kMaxRasterSide);
  h = std::min(m.rows, kMaxRasterSide);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return s;
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const auto cellOf = [](int p, int n, int cells) {
    return static_cast<int>(((2LL * p + 1) * cells) / (2LL * n));
  };
  // the ramp in 1024 steps: far finer than the eye can tell, and a table
  // look-up per cell instead of an interpolation
  std::uint32_t lut[1025];
  for (int k = 0; k <= 1024; ++k) lut[k] = PackOpaque(ColourFor(kind, k / 1024.0));
  const auto colour = [&](double hours) {
    double t = hours / top;
    if (!(t > 0)) t = 0;
    if (t > 1) t = 1;
    return lut[static_cast<int>(std::lround(t * 1024))];
  };
  std::vector<float> value(static_cast<std::size_t>(w) * h, std::numeric_limits<float>::quiet_NaN());
  for (int u = 0; u < w; ++u) {
    const int i = std::min(cellOf(u, w, m.columns), m.columns - 1);
    for (int v = 0; v < h; ++v) {
      const int j = std::min(cellOf(v, h, m.rows), m.rows - 1);
      if (!m.HasCell(i, j)) continue;
      const double hours = CellValue(m, kind, i, j);
      if (std::isfinite(hours)) value[static_cast<std::size_t>(v) * w + u] = static_cast<float>(hours);
    }
  }
  for (int v = 0; v < h; ++v) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(v) * stride);
    for (int u = 0; u < w; ++u) {
      double hours = value[static_cast<std::size_t>(v) * w + u];
      if (std::isnan(hours)) {
        double sum = 0;
        int n = 0;
        const auto take = [&](int du, int dv) {
          const int uu = u + du, vv = v + dv;
          if (uu < 0 || vv < 0 || uu >= w || vv >= h) return;
          const float x = value[static_cast<std::size_t>(vv) * w + uu];
          if (!std::isnan(x)) {
            sum += x;
            ++n;
          }
        };
        take(-1, 0), take(1, 0), take(0, -1), take(0, 1);
        if (n == 0) take(-1, -1), take(1, -1), take(-1, 1), take(1, 1);
        if (n == 0) {
          row[u] = 0;
          continue;
        }
        hours = sum / n;
      }
      row[u] = colour(hours);
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

void DrawCells(cairo_t* cr, const SunMap& m, MapKind kind, double top, const FacePlacement& place,
               const Poly& faceClip, const FaceLayout& l) {
  double xEnd = 0, yEnd = 0;
  MapExtent(m, xEnd, yEnd);
  const pntarr rect = {{m.x0, m.y0, 0}, {xEnd, m.y0, 0}, {xEnd, yEnd, 0}, {m.x0, yEnd, 0}};
  const Poly area = ToDevice(rect, place, l.plotX - 2, l.plotY - 2, l.plotX + l.plotW + 2,
                             l.plotY + l.plotH + 2);
  if (area.empty()) return;
  int w = 0, h = 0;
  cairo_surface_t* raster = CellRaster(m, kind, top, w, h);
  if (cairo_surface_get_type(cairo_get_target(cr)) != CAIRO_SURFACE_TYPE_IMAGE &&
      cairo_surface_status(raster) == CAIRO_STATUS_SUCCESS) {
    // SVG viewers smooth an enlarged image: enlarge it here, cell by cell,
    // to about the size it shows at, so cell edges stay sharp
    const double cellPx = std::min(m.cellW * m.columns / w, m.cellH * m.rows / h) * place.scale;
    int f = std::isfinite(cellPx) ? static_cast<int>(std::clamp(std::floor(cellPx), 1.0, 64.0)) : 1;
    while (f > 1 && static_cast<double>(w) * f * h * f > kMaxSharpPixels) --f;
    if (f > 1) {
      cairo_surface_t* big = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * f, h * f);
      cairo_t* c = cairo_create(big);
      cairo_scale(c, f, f);
      cairo_set_source_surface(c, raster, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_NEAREST);
      cairo_paint(c);
      const bool ok = cairo_status(c) == CAIRO_STATUS_SUCCESS;
      cairo_destroy(c);
      if (ok && cairo_surface_status(big) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(raster);
        raster = big;
        w *= f;
        h *= f;
      } else {
        cairo_surface_destroy(big);
      }
    }
  }
  if (cairo_surface_status(raster) == CAIRO_STATUS_SUCCESS) {
    // pattern space: one unit per raster pixel, from the map's corner
    cairo_matrix_t toFace, toDevice, toPattern;
    cairo_matrix_init(&toFace, m.cellW * m.columns / w, 0, 0, m.cellH * m.rows / h, m.x0, m.y0);
    const cairo_matrix_t faceToDevice = place.Matrix();
    cairo_matrix_multiply(&toDevice, &toFace, &faceToDevice);
    toPattern = toDevice;
    if (cairo_matrix_invert(&toPattern) == CAIRO_STATUS_SUCCESS) {
      cairo_save(cr);
      if (!faceClip.empty()) {
        AddPath(cr, faceClip);
        cairo_clip(cr);
      }
      AddPath(cr, area);
      cairo_clip(cr);
      // painted through clips rather than filled as a pattern: SVG then holds
      // a plain image, which more viewers show
      cairo_pattern_t* pat = cairo_pattern_create_for_surface(raster);
      cairo_pattern_set_filter(pat, CAIRO_FILTER_NEAREST);
      cairo_pattern_set_extend(pat, CAIRO_EXTEND_NONE);
      cairo_pattern_set_matrix(pat, &toPattern);
      cairo_set_source(cr, pat);
      cairo_paint(cr);
      cairo_pattern_destroy(pat);
      cairo_restore(cr);
    }
  }
  cairo_surface_destroy(raster);
}

void DrawColourBar(cairo_t* cr, MapKind kind, double top, double x, double y0, double y1) {
  const double barW = 22;
  cairo_save(cr);
  cairo_pattern_t* grad = cairo_pattern_create_linear(0, y1, 0, y0);
  for (int k = 0; k <= 32; ++k) {
    const Rgb c = ColourFor(kind, k / 32.0);
    cairo_pattern_add_color_stop_rgb(grad, k / 32.0, c.r, c.g, c.b);
  }
  cairo_rectangle(cr, x, y0, barW, y1 - y0);
  cairo_set_source(cr, grad);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(grad);
  SetColor(cr, Hex(0x888888));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  const double step = NiceStep(top, 6);
  const int decimals = StepDecimals(step);
  for (int k = 0;; ++k) {
    const double v = k * step;
    if (v > top * (1 + 1e-9) || k > 40) break;
    const double ty = y1 - (y1 - y0) * v / top;
    SetColor(cr, Hex(0x555555));
    cairo_move_to(cr, x + barW, ty);
    cairo_line_to(cr, x + barW + 5, ty);
    cairo_stroke(cr);
    SetColor(cr, Hex(0x222222));
    DrawText(cr, Fixed(v, decimals) + " h", x + barW + 9, ty + 4.5, 12);
  }
  // the top of the scale is the map's largest value: name it unless a tick is close
  const double lastTick = std::floor(top / step + 1e-9) * step;
  if ((top - lastTick) / top * (y1 - y0) > 16) {
    SetColor(cr, Hex(0x555555));
    cairo_move_to(cr, x + barW, y0);
    cairo_line_to(cr, x + barW + 5, y0);
    cairo_stroke(cr);
    SetColor(cr, Hex(0x222222));
    DrawText(cr, Fixed(top, std::max(decimals, 1)) + " h (max)", x + barW + 9, y0 + 4.5, 12, Align::Left,
             true);
  }
  cairo_restore(cr);
}

// The edges between neighbouring cells on either side of hours_h, dashed:
// the line that bounds the part of the face with at least that much sun.
void DrawContour(cairo_t* cr, const SunMap& m, MapKind kind, double hours_h, const FacePlacement& place) {
  const auto at = [&](int i, int j) {
    const double h = kind == MapKind::Existing ? m.HoursExisting(i, j) : m.HoursWithProposal(i, j);
    return h >= hours_h;
  };
  double xEnd = 0, yEnd = 0;
  MapExtent(m, xEnd, yEnd);
  const auto x = [&](int i) { return std::min(m.x0 + i * m.cellW, xEnd); };
  const auto y = [&](int j) { return std::min(m.y0 + j * m.cellH, yEnd); };
  const auto edge = [&](double ax, double ay, double bx, double by) {
    const Pt a = place.Map(ax, ay), b = place.Map(bx, by);
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
  };
  cairo_save(cr);
  for (int i = 0; i < m.columns; ++i) {
    for (int j = 0; j < m.rows; ++j) {
      if (!m.HasCell(i, j)) continue;
      if (i + 1 < m.columns && m.HasCell(i + 1, j) && at(i, j) != at(i + 1, j)) edge(x(i + 1), y(j), x(i + 1), y(j + 1));
      if (j + 1 < m.rows && m.HasCell(i, j + 1) && at(i, j) != at(i, j + 1)) edge(x(i), y(j + 1), x(i + 1), y(j + 1));
    }
  }
  // black dashes over a white line: seen on the dark and the light end of the scale
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_width(cr, 3.4);
  SetColor(cr, Hex(0xffffff));
  cairo_stroke_preserve(cr);
  const double dash[] = {6, 4};
  cairo_set_dash(cr, dash, 2, 0);
  cairo_set_line_width(cr, 2.2);
  SetColor(cr, Hex(0x111111));
  cairo_stroke(cr);
  cairo_restore(cr);
}

std::string TitleFor(MapKind kind) {
  switch (kind) {
    case MapKind::Existing:
      return "Sun hours \u2014 existing (group 1)";
    case MapKind::WithProposal:
      return "Sun hours \u2014 existing + proposal";
    case MapKind::Lost:
      return "Sun hours lost to the proposal";
  }
  return "Sun hours";
}

}  // namespace

Figure SunMapFigure(const SunMap& map, const FaceView& face, MapKind kind,
                    const std::string& caption, FitBox fit, double contour_h) {
  const bool usable = MapIsConsistent(map);
  std::vector<std::pair<double, double>> pts;
  for (const point& p : face.outline) pts.emplace_back(p.x, p.y);
  Box probe;
  const bool outlineHasSize =
      UsablePolygon(face.outline) && RotatedBox(pts, 0, probe) && (probe.w() > 0 || probe.h() > 0);
  if (!outlineHasSize && usable) {
    // no usable outline: let the map's own extent set the picture
    double xEnd = 0, yEnd = 0;
    MapExtent(map, xEnd, yEnd);
    pts = {{map.x0, map.y0}, {xEnd, map.y0}, {xEnd, yEnd}, {map.x0, yEnd}};
  }
  const bool coarseNote = usable && map.coarse();
  const FaceLayout layout = LayoutFacePage(face, pts, coarseNote ? 3 : 2, kColumnH, kColumnMinH, kBandH,
                                           fit.width, fit.height);
  const double top = ScaleTop(map, kind, usable);
  const double meanExisting = usable ? map.MeanHoursExisting() : 0;
  const double meanWith = usable ? map.MeanHoursWithProposal() : 0;
  const double mean = kind == MapKind::Existing       ? meanExisting
                      : kind == MapKind::WithProposal ? meanWith
                                                      : meanExisting - meanWith;

  Figure fig;
  fig.width = layout.width;
  fig.height = layout.height;
  // copies, so the figure outlives the caller's data
  auto shared = std::make_shared<const SunMap>(usable ? map : SunMap());
  const bool contour = usable && kind != MapKind::Lost && contour_h > 0 && std::isfinite(contour_h);
  fig.draw = [shared, face, kind, caption, layout, top, mean, meanExisting, meanWith, usable, coarseNote, contour,
              contour_h](cairo_t* cr) {
    const SunMap& map = *shared;
    const FaceLayout& l = layout;
    FillBackground(cr, l.width, l.height);
    DrawHeading(cr, l, TitleFor(kind), caption);

    const Poly outline = ToDevice(face.outline, l.place, l.plotX - 2, l.plotY - 2,
                                  l.plotX + l.plotW + 2, l.plotY + l.plotH + 2);
    if (!outline.empty()) {
      AddPath(cr, outline);
      SetColor(cr, kNoData);
      cairo_fill(cr);
    }
    if (usable) DrawCells(cr, map, kind, top, l.place, outline, l);
    if (contour) DrawContour(cr, map, kind, contour_h, l.place);
    StrokeOutline(cr, outline);
    if (!usable) {
      SetColor(cr, Hex(0x333333));
      DrawText(cr, "No sun-hours data", l.plotX + l.plotW / 2, l.plotY + l.plotH / 2 + 6, 16,
               Align::Center, true);
    }

    double y = DrawOrientation(cr, l, face);
    if (usable) {
      y = l.wide ? l.legendY + 12 : y + 22;
      SetColor(cr, Hex(0x1a1a1a));
      DrawText(cr, kind == MapKind::Lost ? "Hours of sun lost" : "Hours of direct sun", l.legendX,
               y, 13, Align::Left, true, l.blockW);
      const double barTop = y + 16;
      const double barBottom =
          l.wide ? barTop + kBandH - 60 : std::max(barTop + 120, l.plotY + l.plotH - 8);
      DrawColourBar(cr, kind, top, l.legendX + 6, barTop, barBottom);
    }

    // notes under the face
    double x = l.plotX, ny = l.notesY;
    // gap: the space after the text, when more follows on the line
    const auto flow = [&](const std::string& text, double size, bool bold, bool italic, double gap = 18) {
      if (x > l.plotX && x + TextWidth(cr, text, size, bold) > l.plotX + l.plotW) {
        x = l.plotX;  // on to the next line
        ny += 22;
      }
      x += DrawText(cr, text, x, ny, size, Align::Left, bold, l.plotW, italic) + gap;
    };
    if (usable) {
      const auto hours = [](double h) {
        const double a = std::fabs(h);
        return Fixed(h, a > 0 && a < 0.95 ? 2 : 1) + " h";
      };
      SetColor(cr, Hex(0x1a1a1a));
      flow("Mean " + hours(mean) + (kind == MapKind::Lost ? " lost" : ""), 15, true, false);
      if (kind == MapKind::Lost) {
        SetColor(cr, Hex(0x444444));
        // in two pieces, so a narrow picture wraps them rather than cut them short
        flow("(existing (group 1) " + hours(meanExisting) + ",", 12.5, false, false, 4);
        flow("existing + proposal " + hours(meanWith) + ")", 12.5, false, false);
      }
    }
    if (contour) {
      SetColor(cr, Hex(0x1a1a1a));
      flow("Dashed: the " + Fixed(contour_h, contour_h == std::floor(contour_h) ? 0 : 1) + " h line", 12.5, false,
           false);
    }
    SetColor(cr, Hex(0x666666));
    flow("Viewed from the studied side", 12.5, false, true);
    if (coarseNote) {
      SetColor(cr, Hex(0xa04000));
      DrawText(cr,
               "Coarse map: cells of " + std::to_string(map.binX) + " \u00d7 " +
                   std::to_string(map.binY) + " sample points",
               l.plotX, ny + 22, 12.5, Align::Left, true, l.plotW);
    }
  };
  return fig;
}

}  // namespace umbra::render
