// The sun-hours maps: cell values drawn as a raster at cell resolution,
// scaled without smoothing and clipped to the face outline, so a map of
// millions of cells costs one image rather than millions of rectangles.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <functional>
#include <memory>
#include <string>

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

// What a map shows: its cells' values for one kind, and the words round them.
struct MapSource {
  std::function<double(int, int)> value;  // of cell (i, j) with a point inside
  std::string title, legend, noData;
  std::string unit;  // after each number: " h", " %"
  bool lost = false;
  double contour = std::numeric_limits<double>::quiet_NaN();  // a level drawn as a line between cells
};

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
cairo_surface_t* CellRaster(const SunMap& m, const MapSource& src, double top, int& w, int& h) {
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
  for (int k = 0; k <= 1024; ++k) lut[k] = PackOpaque(src.lost ? LossRamp(k / 1024.0) : SunRamp(k / 1024.0));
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
      const double hours = src.value(i, j);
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

void DrawCells(cairo_t* cr, const SunMap& m, const MapSource& src, double top, const FacePlacement& place,
               const Poly& faceClip, const FaceLayout& l) {
  double xEnd = 0, yEnd = 0;
  MapExtent(m, xEnd, yEnd);
  const pntarr rect = {{m.x0, m.y0, 0}, {xEnd, m.y0, 0}, {xEnd, yEnd, 0}, {m.x0, yEnd, 0}};
  const Poly area = ToDevice(rect, place, l.plotX - 2, l.plotY - 2, l.plotX + l.plotW + 2,
                             l.plotY + l.plotH + 2);
  if (area.empty()) return;
  int w = 0, h = 0;
  cairo_surface_t* raster = CellRaster(m, src, top, w, h);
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
  if (!std::isnan(src.contour) && static_cast<double>(m.columns) * m.rows <= 1e6) {
    // the level as the cell edges between values on either side of it
    const cairo_matrix_t toDevice = place.Matrix();
    const auto line = [&](double x0, double y0, double x1, double y1) {
      cairo_matrix_transform_point(&toDevice, &x0, &y0);
      cairo_matrix_transform_point(&toDevice, &x1, &y1);
      cairo_move_to(cr, x0, y0);
      cairo_line_to(cr, x1, y1);
    };
    const auto above = [&](int i, int j) { return src.value(i, j) >= src.contour; };
    cairo_save(cr);
    if (!faceClip.empty()) {
      AddPath(cr, faceClip);
      cairo_clip(cr);
    }
    for (int i = 0; i < m.columns; ++i) {
      for (int j = 0; j < m.rows; ++j) {
        if (!m.HasCell(i, j)) continue;
        const double x = m.x0 + i * m.cellW, y = m.y0 + j * m.cellH;
        if (i + 1 < m.columns && m.HasCell(i + 1, j) && above(i, j) != above(i + 1, j)) {
          line(x + m.cellW, y, x + m.cellW, y + m.cellH);
        }
        if (j + 1 < m.rows && m.HasCell(i, j + 1) && above(i, j) != above(i, j + 1)) {
          line(x, y + m.cellH, x + m.cellW, y + m.cellH);
        }
      }
    }
    SetColor(cr, Hex(0xffffff));
    cairo_set_line_width(cr, 2.2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
}

void DrawColourBar(cairo_t* cr, const MapSource& src, double top, double x, double y0, double y1) {
  const double barW = 22;
  cairo_save(cr);
  cairo_pattern_t* grad = cairo_pattern_create_linear(0, y1, 0, y0);
  for (int k = 0; k <= 32; ++k) {
    const Rgb c = src.lost ? LossRamp(k / 32.0) : SunRamp(k / 32.0);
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
    DrawText(cr, Fixed(v, decimals) + src.unit, x + barW + 9, ty + 4.5, 12);
  }
  // the top of the scale is the map's largest value: name it unless a tick is close
  const double lastTick = std::floor(top / step + 1e-9) * step;
  if ((top - lastTick) / top * (y1 - y0) > 16) {
    SetColor(cr, Hex(0x555555));
    cairo_move_to(cr, x + barW, y0);
    cairo_line_to(cr, x + barW + 5, y0);
    cairo_stroke(cr);
    SetColor(cr, Hex(0x222222));
    DrawText(cr, Fixed(top, std::max(decimals, 1)) + src.unit + " (max)", x + barW + 9, y0 + 4.5, 12, Align::Left,
             true);
  }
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

// The picture of a map: its cells (shared, the caller's copy of its data)
// coloured by src, the face, the legend and the means.
Figure MapFigure(std::shared_ptr<const SunMap> shared, bool usable, MapSource src, double top, double mean,
                 double meanExisting, double meanWith, const FaceView& face, const std::string& caption, FitBox fit,
                 const std::string& coarseWhat) {
  const SunMap& map = *shared;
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

  Figure fig;
  fig.width = layout.width;
  fig.height = layout.height;
  fig.draw = [shared, src, face, caption, layout, top, mean, meanExisting, meanWith, usable, coarseNote,
              coarseWhat](cairo_t* cr) {
    const SunMap& map = *shared;
    const FaceLayout& l = layout;
    FillBackground(cr, l.width, l.height);
    DrawHeading(cr, l, src.title, caption);

    const Poly outline = ToDevice(face.outline, l.place, l.plotX - 2, l.plotY - 2,
                                  l.plotX + l.plotW + 2, l.plotY + l.plotH + 2);
    if (!outline.empty()) {
      AddPath(cr, outline);
      SetColor(cr, kNoData);
      cairo_fill(cr);
    }
    if (usable) DrawCells(cr, map, src, top, l.place, outline, l);
    StrokeOutline(cr, outline);
    if (!usable) {
      SetColor(cr, Hex(0x333333));
      DrawText(cr, src.noData, l.plotX + l.plotW / 2, l.plotY + l.plotH / 2 + 6, 16, Align::Center, true);
    }

    double y = DrawOrientation(cr, l, face);
    if (usable) {
      y = l.wide ? l.legendY + 12 : y + 22;
      SetColor(cr, Hex(0x1a1a1a));
      DrawText(cr, src.legend, l.legendX, y, 13, Align::Left, true, l.blockW);
      const double barTop = y + 16;
      const double barBottom =
          l.wide ? barTop + kBandH - 60 : std::max(barTop + 120, l.plotY + l.plotH - 8);
      DrawColourBar(cr, src, top, l.legendX + 6, barTop, barBottom);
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
      const auto shown = [&src](double h) {
        const double a = std::fabs(h);
        return Fixed(h, a > 0 && a < 0.95 ? 2 : 1) + src.unit;
      };
      SetColor(cr, Hex(0x1a1a1a));
      flow("Mean " + shown(mean) + (src.lost ? " lost" : ""), 15, true, false);
      if (src.lost) {
        SetColor(cr, Hex(0x444444));
        // in two pieces, so a narrow picture wraps them rather than cut them short
        flow("(existing (group 1) " + shown(meanExisting) + ",", 12.5, false, false, 4);
        flow("existing + proposal " + shown(meanWith) + ")", 12.5, false, false);
      }
      if (!std::isnan(src.contour)) {
        SetColor(cr, Hex(0x444444));
        flow("White line: " + Fixed(src.contour, src.contour == std::floor(src.contour) ? 0 : 1) + src.unit,
             12.5, false, false);
      }
    }
    SetColor(cr, Hex(0x666666));
    flow("Viewed from the studied side", 12.5, false, true);
    if (coarseNote) {
      SetColor(cr, Hex(0xa04000));
      DrawText(cr,
               "Coarse map: cells of " + std::to_string(map.binX) + " \u00d7 " + std::to_string(map.binY) +
                   " sample points" + coarseWhat,
               l.plotX, ny + 22, 12.5, Align::Left, true, l.plotW);
    }
  };
  return fig;
}

// Whether the value map's vectors agree with its cells.
bool ValueMapIsConsistent(const ValueMap& m) {
  return MapIsConsistent(m.cells) && m.existing.size() == m.cells.inside.size() &&
         m.withProposal.size() == m.cells.inside.size();
}

}  // namespace

Figure SunMapFigure(const SunMap& map, const FaceView& face, MapKind kind,
                    const std::string& caption, FitBox fit, double contour_h) {
  const bool usable = MapIsConsistent(map);
  const double top = ScaleTop(map, kind, usable);
  const double meanExisting = usable ? map.MeanHoursExisting() : 0;
  const double meanWith = usable ? map.MeanHoursWithProposal() : 0;
  const double mean = kind == MapKind::Existing       ? meanExisting
                      : kind == MapKind::WithProposal ? meanWith
                                                      : meanExisting - meanWith;
  MapSource src;
  // a copy, so the figure outlives the caller's data
  auto shared = std::make_shared<const SunMap>(usable ? map : SunMap());
  src.value = [shared, kind](int i, int j) { return CellValue(*shared, kind, i, j); };
  src.title = TitleFor(kind);
  src.legend = kind == MapKind::Lost ? "Hours of sun lost" : "Hours of direct sun";
  src.noData = "No sun-hours data";
  src.unit = " h";
  src.lost = kind == MapKind::Lost;
  if (kind != MapKind::Lost && contour_h > 0 && std::isfinite(contour_h)) src.contour = contour_h;
  return MapFigure(shared, usable, std::move(src), top, mean, meanExisting, meanWith, face, caption, fit, "");
}

Figure ValueMapFigure(const ValueMap& map, const FaceView& face, MapKind kind, const std::string& measure,
                      const std::string& caption, FitBox fit) {
  const bool usable = ValueMapIsConsistent(map);
  auto shared = std::make_shared<const ValueMap>(usable ? map : ValueMap());
  double top = 0;
  if (usable) {
    for (int i = 0; i < map.cells.columns; ++i) {
      for (int j = 0; j < map.cells.rows; ++j) {
        if (!map.cells.HasCell(i, j)) continue;
        const double v = kind == MapKind::Lost ? map.Existing(i, j) - map.WithProposal(i, j)
                                               : std::max(map.Existing(i, j), map.WithProposal(i, j));
        if (std::isfinite(v)) top = std::max(top, v);
      }
    }
  }
  top = std::max(top, kind == MapKind::Lost ? 0.5 : 1.0);
  const double meanExisting = usable ? map.MeanExisting() : 0;
  const double meanWith = usable ? map.MeanWithProposal() : 0;
  const double mean = kind == MapKind::Existing       ? meanExisting
                      : kind == MapKind::WithProposal ? meanWith
                                                      : meanExisting - meanWith;
  MapSource src;
  src.value = [shared, kind](int i, int j) {
    const ValueMap& m = *shared;
    return kind == MapKind::Existing       ? m.Existing(i, j)
           : kind == MapKind::WithProposal ? m.WithProposal(i, j)
                                           : m.Existing(i, j) - m.WithProposal(i, j);
  };
  std::string name = measure;
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  src.title = kind == MapKind::Existing       ? name + " \u2014 existing (group 1)"
              : kind == MapKind::WithProposal ? name + " \u2014 existing + proposal"
                                              : name + " lost to the proposal";
  src.legend = kind == MapKind::Lost ? "Points lost" : name + ", per cent";
  src.noData = "No " + measure + " data";
  src.unit = " %";
  src.lost = kind == MapKind::Lost;
  if (kind != MapKind::Lost) src.contour = map.threshold;
  // copies, so the figure outlives the caller's data
  return MapFigure(std::shared_ptr<const SunMap>(shared, &shared->cells), usable, std::move(src), top, mean,
                   meanExisting, meanWith, face, caption, fit,
                   ", each valued at one of them");
}

}  // namespace umbra::render
