// The shading chart of one date: shaded percentages against the time of day.
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/datetime.h"
#include "render/chart_model.h"
#include "render/draw_util.h"
#include "render/render.h"

namespace umbra::render {

using namespace detail;

namespace {

// the legend's column holds "Existing + proposal" at full size
constexpr int kWidth = 1000, kHeight = 520;
// The plot runs from x 84 to 750 and y 100 to 448, so it is 666 wide and 348 high; the legend's
// column starts at 778.
constexpr double kLeft = 84, kTop = 100, kRight = kWidth - 250, kBottom = kHeight - 72;
constexpr double kLegendX = kWidth - 222;

const Rgb kGroup1 = palette::kLineGroup1;
const Rgb kGroup2 = palette::kLineGroup2;
const Rgb kCombined = palette::kLineCombined;
const Rgb kBand = palette::kBehindBand;
const Rgb kNoon = palette::kNoon;

// Linear from hours to x: on an axis from 6 to 18, hour 12 lands at 84 + 666 * 6 / 12 = 417. Hours
// outside the axis are not held back, so DrawBands clips its own edges. xMax must differ from
// xMin.
double XOf(const ShadingChartModel& m, double hour) {
  return kLeft + (kRight - kLeft) * (hour - m.xMin) / (m.xMax - m.xMin);
}
// Cairo's y grows downward, so the percentage is subtracted from kBottom: on a 0 to 100 scale, 50
// gives 448 - 174 = 274. Values are held to the scale, and the negated test sends NaN to yMin.
double YOf(const ShadingChartModel& m, double pct) {
  if (!(pct > m.yMin)) pct = m.yMin;
  if (pct > m.yMax) pct = m.yMax;
  return kBottom - (kBottom - kTop) * (pct - m.yMin) / (m.yMax - m.yMin);
}

void DrawAxes(cairo_t* cr, const ShadingChartModel& m) {
  cairo_save(cr);
  cairo_set_line_width(cr, 1);
  // horizontal grid and the percentage scale
  for (double p = m.yMin; p <= m.yMax + 1e-9; p += m.yStep) {
    // The half puts a line of width 1 on a single pixel row at scale 1 instead of smearing it over
    // two.
    const double y = std::round(YOf(m, p)) + 0.5;
    SetColor(cr, Hex(p == m.yMin ? 0x555555 : 0xe2e2e2));
    cairo_move_to(cr, kLeft, y);
    cairo_line_to(cr, kRight, y);
    cairo_stroke(cr);
    SetColor(cr, Hex(0x333333));
    DrawText(cr, Fixed(p, 0), kLeft - 9, y + 4.5, 12, Align::Right);
  }
  // the time scale
  const int every = m.xMax - m.xMin <= 10 ? 1 : 2;
  for (const HourTick& t : HourTicks(m, every)) {
    const double x = std::round(XOf(m, t.hour)) + 0.5;
    SetColor(cr, Hex(0xeeeeee));
    cairo_move_to(cr, x, kTop);
    cairo_line_to(cr, x, kBottom);
    cairo_stroke(cr);
    SetColor(cr, Hex(0x555555));
    cairo_move_to(cr, x, kBottom);
    cairo_line_to(cr, x, kBottom + 5);
    cairo_stroke(cr);
    SetColor(cr, Hex(0x333333));
    DrawText(cr, t.label, x, kBottom + 20, 12, Align::Center);
  }
  SetColor(cr, Hex(0x555555));
  cairo_move_to(cr, kLeft + 0.5, kTop);
  cairo_line_to(cr, kLeft + 0.5, kBottom);
  cairo_stroke(cr);
  // axis titles
  SetColor(cr, Hex(0x333333));
  DrawText(cr, m.xLabel, (kLeft + kRight) / 2, kBottom + 46, 13, Align::Center, true);
  cairo_save(cr);
  // The origin moves to the title's place and turns a quarter anticlockwise, so the text reads
  // upward; the inner save and restore keep the turn from later drawing.
  cairo_translate(cr, kLeft - 48, (kTop + kBottom) / 2);
  cairo_rotate(cr, -kPi / 2);
  DrawText(cr, m.yLabel, 0, 0, 13, Align::Center, true);
  cairo_restore(cr);
  cairo_restore(cr);
}

// The hours with the sun behind the face, as grey bands.
void DrawBands(cairo_t* cr, const ShadingChartModel& m) {
  cairo_save(cr);
  for (const HourBand& b : m.behind) {
    const double x0 = std::max(kLeft, XOf(m, b.from));
    const double x1 = std::min(kRight, XOf(m, b.to));
    // Clipping leaves a band wholly outside the axis with its edges crossed or equal, and it is
    // skipped.
    if (!(x1 > x0)) continue;
    cairo_rectangle(cr, x0, kTop, x1 - x0, kBottom - kTop);
    SetColor(cr, kBand);
    cairo_fill(cr);
    const double tw = TextWidth(cr, m.behindLabel, 12);
    SetColor(cr, Hex(0x6e6e6e));
    // The label lies flat when the band is at least 10 wider than the text, is turned to read
    // downward when the band is at least 15 wide, and is left out of narrower ones, which the
    // legend still explains.
    if (x1 - x0 >= tw + 10) {
      DrawText(cr, m.behindLabel, (x0 + x1) / 2, kTop + 18, 12, Align::Center);
    } else if (x1 - x0 >= 15) {
      cairo_save(cr);
      cairo_translate(cr, (x0 + x1) / 2 + 4, kTop + 10);
      cairo_rotate(cr, kPi / 2);
      DrawText(cr, m.behindLabel, 0, 0, 12, Align::Left, false, kBottom - kTop - 20);
      cairo_restore(cr);
    }
  }
  cairo_restore(cr);
}

void DrawNoon(cairo_t* cr, const ShadingChartModel& m) {
  if (!m.solarNoon) return;
  const double x = std::round(XOf(m, *m.solarNoon)) + 0.5;
  cairo_save(cr);
  SetColor(cr, kNoon);
  cairo_set_line_width(cr, 1.5);
  const double dash[] = {6, 4};
  cairo_set_dash(cr, dash, 2, 0);
  cairo_move_to(cr, x, kTop - 6);
  cairo_line_to(cr, x, kBottom);
  cairo_stroke(cr);
  DrawText(cr, m.solarNoonLabel, x, kTop - 11, 12, Align::Center, true);
  cairo_restore(cr);
}

Rgb ColourOf(ChartLineRole role) {
  return role == ChartLineRole::Existing ? kGroup1 : role == ChartLineRole::Proposal ? kGroup2 : kCombined;
}
// Shared by DrawLine and DrawLegend, so that a legend sample is as thick as its line.
double WidthOf(const ChartLine& line) { return line.dashed ? 2.6 : 2.2; }

// dashed: drawn over the other lines where it meets them.
void DrawLine(cairo_t* cr, const ShadingChartModel& m, const ChartLine& line) {
  const double width = WidthOf(line);
  cairo_save(cr);
  SetColor(cr, ColourOf(line.role));
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  if (line.dashed) {
    const double dash[] = {7, 4};
    cairo_set_dash(cr, dash, 2, 0);
    // Round caps would lengthen a dash by half the width, 1.3 at either end, and shrink the gap of
    // 4 to 1.4; butt caps keep the gap.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  }
  // Each run is stroked on its own, so the time between two runs stays blank.
  for (const std::vector<ChartPoint>& run : line.runs) {
    if (run.size() >= 2) {
      for (std::size_t k = 0; k < run.size(); ++k) {
        const double x = XOf(m, run[k].hour), y = YOf(m, run[k].pct);
        if (k == 0)
          cairo_move_to(cr, x, y);
        else
          cairo_line_to(cr, x, y);
      }
      cairo_stroke(cr);
    }
    // A run of one point has no segment to stroke, so it gets a dot even without markers. The
    // stroke above clears the path, so this fill covers the dots only.
    if (line.markers || run.size() == 1) {
      for (const ChartPoint& p : run) {
        // Without a new sub-path Cairo would join each circle to the end of the previous one with
        // a straight line.
        cairo_new_sub_path(cr);
        cairo_arc(cr, XOf(m, p.hour), YOf(m, p.pct), width + 0.8, 0, 2 * kPi);
      }
      cairo_fill(cr);
    }
  }
  cairo_restore(cr);
}

void DrawLegend(cairo_t* cr, const ShadingChartModel& m) {
  // The baseline of the next entry. The lambda captures it by reference and moves it down 24 after
  // drawing, so the heading sits at 108 and the first entry at 132.
  double y = kTop + 8;
  const auto line = [&](const std::string& label, Rgb c, double w, bool dashed) {
    cairo_save(cr);
    SetColor(cr, c);
    cairo_set_line_width(cr, w);
    if (dashed) {
      const double dash[] = {6, 4};
      cairo_set_dash(cr, dash, 2, 0);
    }
    cairo_move_to(cr, kLegendX, y - 4);
    cairo_line_to(cr, kLegendX + 30, y - 4);
    cairo_stroke(cr);
    cairo_restore(cr);
    SetColor(cr, Hex(0x1a1a1a));
    DrawText(cr, label, kLegendX + 40, y, 13, Align::Left, false, kWidth - kLegendX - 50);
    y += 24;
  };
  SetColor(cr, Hex(0x1a1a1a));
  DrawText(cr, "Shaded by", kLegendX, y, 13, Align::Left, true);
  y += 24;
  for (const ChartLine& l : m.lines) line(l.name, ColourOf(l.role), WidthOf(l), l.dashed);
  if (!m.behind.empty()) {
    y += 6;
    cairo_rectangle(cr, kLegendX, y - 13, 30, 16);
    SetColor(cr, kBand);
    cairo_fill(cr);
    SetColor(cr, Hex(0x1a1a1a));
    DrawText(cr, m.behindLabel, kLegendX + 40, y, 13, Align::Left, false, kWidth - kLegendX - 50);
    y += 24;
  }
  if (m.solarNoon) line(m.solarNoonLabel, kNoon, 1.5, true);
}

}  // namespace

// The drawing closure shares ownership of the model, so it can run after this function has
// returned, and more than once. Bands are painted first so that the grid stays visible over them,
// and the shading lines follow the noon mark so that they cover it where they cross.
Figure ShadingChartFigure(const std::vector<ResultRow>& rows, double date, bool twoGroups,
                          const std::string& caption) {
  auto model = std::make_shared<const ShadingChartModel>(MakeShadingChartModel(rows, date, twoGroups, caption));
  Figure fig;
  fig.width = kWidth;
  fig.height = kHeight;
  fig.draw = [model](cairo_t* cr) {
    const ShadingChartModel& m = *model;
    FillBackground(cr, kWidth, kHeight);
    SetColor(cr, Hex(0x1a1a1a));
    DrawText(cr, m.title, 28, 38, 21, Align::Left, true, kWidth - 56);
    SetColor(cr, Hex(0x555555));
    DrawText(cr, m.caption, 28, 62, 13, Align::Left, false, kWidth - 56);
    DrawBands(cr, m);
    DrawAxes(cr, m);
    DrawNoon(cr, m);
    for (const ChartLine& l : m.lines) DrawLine(cr, m, l);
    DrawLegend(cr, m);
    if (!m.note.empty()) {
      SetColor(cr, Hex(0x444444));
      DrawText(cr, m.note, (kLeft + kRight) / 2, (kTop + kBottom) / 2, 16, Align::Center, true);
    }
  };
  return fig;
}

}  // namespace umbra::render
