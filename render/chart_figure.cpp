// The shading chart of one date: shaded percentages against the time of day.
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/datetime.h"
#include "render/draw_util.h"
#include "render/render.h"

namespace umbra::render {

using namespace detail;

namespace {

// the legend's column holds "Existing + proposal" at full size
constexpr int kWidth = 1000, kHeight = 520;
constexpr double kLeft = 84, kTop = 100, kRight = kWidth - 250, kBottom = kHeight - 72;
constexpr double kLegendX = kWidth - 222;

const Rgb kGroup1 = palette::kLineGroup1;
const Rgb kGroup2 = palette::kLineGroup2;
const Rgb kCombined = palette::kLineCombined;
const Rgb kBand = palette::kBehindBand;
const Rgb kNoon = palette::kNoon;

// Rows further than this from their date's midnight are not a time of that day.
constexpr double kHourLimit = 48;

struct Step {
  double hour = 0;
  TProcessResult result = TProcessResult::ProcessOK;
  double pct[3] = {0, 0, 0};
  bool solarNoon = false;
};

struct ChartData {
  std::vector<Step> steps;  // rows that can be placed, in the given order
  double lo = 0, hi = 24;   // hours shown
  double halfStep = 0.125;  // half the step interval, hours
  bool anyOk = false, anyBehind = false, anyNoon = false;
  std::string title;
};

ChartData Prepare(const std::vector<ResultRow>& rows, double date) {
  ChartData d;
  // midnight of the date, a hair of rounding below it included
  if (std::isfinite(date) && std::fabs(date) < 1e7) date = DateOf(date + 1e-8);
  if (!std::isfinite(date)) {
    for (const ResultRow& r : rows)
      if (std::isfinite(r.time)) {
        date = DateOf(r.time);
        break;
      }
  }
  const std::string day = LongDate(date);
  d.title = "Shaded share of the face" + (day.empty() ? "" : " \u2014 " + day);
  if (!std::isfinite(date)) return d;
  double minH = 0, maxH = 0;
  for (const ResultRow& r : rows) {
    if (r.result == TProcessResult::ProcessError) continue;
    if (r.result != TProcessResult::ProcessOK && r.result != TProcessResult::WrongFace) continue;
    const double h = (r.time - date) * 24;
    if (!std::isfinite(h) || std::fabs(h) > kHourLimit) continue;
    Step s;
    s.hour = h;
    s.result = r.result;
    s.pct[0] = r.pctA;
    s.pct[1] = r.pctB;
    s.pct[2] = r.pctTot;
    s.solarNoon = r.solarNoon;
    if (d.steps.empty()) minH = maxH = h;
    minH = std::min(minH, h);
    maxH = std::max(maxH, h);
    d.anyOk = d.anyOk || s.result == TProcessResult::ProcessOK;
    d.anyBehind = d.anyBehind || s.result == TProcessResult::WrongFace;
    d.anyNoon = d.anyNoon || s.solarNoon;
    d.steps.push_back(s);
  }
  if (d.steps.empty()) return d;
  // the step interval: the most common gap is robust against a gap left by
  // skipped rows, the median is close enough
  std::vector<double> gaps;
  for (std::size_t k = 1; k < d.steps.size(); ++k) {
    const double g = d.steps[k].hour - d.steps[k - 1].hour;
    if (g > 1e-6) gaps.push_back(g);
  }
  if (!gaps.empty()) {
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    d.halfStep = std::min(gaps[gaps.size() / 2], 2.0) / 2;
  }
  d.lo = std::floor(minH - d.halfStep);
  d.hi = std::ceil(maxH + d.halfStep);
  if (d.hi - d.lo < 2) {
    d.lo -= 1;
    d.hi += 1;
  }
  return d;
}

double XOf(const ChartData& d, double hour) {
  return kLeft + (kRight - kLeft) * (hour - d.lo) / (d.hi - d.lo);
}
double YOf(double pct) {
  if (!(pct > 0)) pct = 0;
  if (pct > 100) pct = 100;
  return kBottom - (kBottom - kTop) * pct / 100;
}

std::string HourLabel(double hour) {
  const long long whole = std::llround(hour);
  if (whole == 24) return "24:00";  // the end of the day, not the next midnight
  long long h = whole % 24;
  if (h < 0) h += 24;
  return (h < 10 ? "0" : "") + std::to_string(h) + ":00";
}

void DrawAxes(cairo_t* cr, const ChartData& d) {
  cairo_save(cr);
  cairo_set_line_width(cr, 1);
  // horizontal grid and the percentage scale
  for (int p = 0; p <= 100; p += 20) {
    const double y = std::round(YOf(p)) + 0.5;
    SetColor(cr, Hex(p == 0 ? 0x555555 : 0xe2e2e2));
    cairo_move_to(cr, kLeft, y);
    cairo_line_to(cr, kRight, y);
    cairo_stroke(cr);
    SetColor(cr, Hex(0x333333));
    DrawText(cr, std::to_string(p), kLeft - 9, y + 4.5, 12, Align::Right);
  }
  // the time scale
  const double span = d.hi - d.lo;
  const int every = span <= 10 ? 1 : 2;
  for (long long h = static_cast<long long>(std::ceil(d.lo)); h <= d.hi; ++h) {
    if (h % every != 0) continue;
    const double x = std::round(XOf(d, static_cast<double>(h))) + 0.5;
    SetColor(cr, Hex(0xeeeeee));
    cairo_move_to(cr, x, kTop);
    cairo_line_to(cr, x, kBottom);
    cairo_stroke(cr);
    SetColor(cr, Hex(0x555555));
    cairo_move_to(cr, x, kBottom);
    cairo_line_to(cr, x, kBottom + 5);
    cairo_stroke(cr);
    SetColor(cr, Hex(0x333333));
    DrawText(cr, HourLabel(static_cast<double>(h)), x, kBottom + 20, 12, Align::Center);
  }
  SetColor(cr, Hex(0x555555));
  cairo_move_to(cr, kLeft + 0.5, kTop);
  cairo_line_to(cr, kLeft + 0.5, kBottom);
  cairo_stroke(cr);
  // axis titles
  SetColor(cr, Hex(0x333333));
  DrawText(cr, "Local time", (kLeft + kRight) / 2, kBottom + 46, 13, Align::Center, true);
  cairo_save(cr);
  cairo_translate(cr, kLeft - 48, (kTop + kBottom) / 2);
  cairo_rotate(cr, -kPi / 2);
  DrawText(cr, "Shaded share of the face (%)", 0, 0, 13, Align::Center, true);
  cairo_restore(cr);
  cairo_restore(cr);
}

// Runs of steps with the sun behind the face, as grey bands.
void DrawBands(cairo_t* cr, const ChartData& d) {
  cairo_save(cr);
  std::size_t k = 0;
  while (k < d.steps.size()) {
    if (d.steps[k].result != TProcessResult::WrongFace) {
      ++k;
      continue;
    }
    std::size_t e = k;
    while (e + 1 < d.steps.size() && d.steps[e + 1].result == TProcessResult::WrongFace) ++e;
    const double x0 = std::max(kLeft, XOf(d, d.steps[k].hour - d.halfStep));
    const double x1 = std::min(kRight, XOf(d, d.steps[e].hour + d.halfStep));
    if (x1 > x0) {
      cairo_rectangle(cr, x0, kTop, x1 - x0, kBottom - kTop);
      SetColor(cr, kBand);
      cairo_fill(cr);
      const std::string label = "Sun behind the face";
      const double tw = TextWidth(cr, label, 12);
      SetColor(cr, Hex(0x6e6e6e));
      if (x1 - x0 >= tw + 10) {
        DrawText(cr, label, (x0 + x1) / 2, kTop + 18, 12, Align::Center);
      } else if (x1 - x0 >= 15) {
        cairo_save(cr);
        cairo_translate(cr, (x0 + x1) / 2 + 4, kTop + 10);
        cairo_rotate(cr, kPi / 2);
        DrawText(cr, label, 0, 0, 12, Align::Left, false, kBottom - kTop - 20);
        cairo_restore(cr);
      }
    }
    k = e + 1;
  }
  cairo_restore(cr);
}

void DrawNoon(cairo_t* cr, const ChartData& d) {
  for (const Step& s : d.steps) {
    if (!s.solarNoon) continue;
    const double x = std::round(XOf(d, s.hour)) + 0.5;
    cairo_save(cr);
    SetColor(cr, kNoon);
    cairo_set_line_width(cr, 1.5);
    const double dash[] = {6, 4};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_move_to(cr, x, kTop - 6);
    cairo_line_to(cr, x, kBottom);
    cairo_stroke(cr);
    DrawText(cr, "Solar noon", x, kTop - 11, 12, Align::Center, true);
    cairo_restore(cr);
    return;  // one noon a day
  }
}

// dashed: drawn over the other lines where it meets them, without markers.
void DrawSeries(cairo_t* cr, const ChartData& d, int which, Rgb colour, double width,
                bool dashed = false) {
  cairo_save(cr);
  SetColor(cr, colour);
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  std::vector<Pt> run;
  std::size_t okCount = 0;
  for (const Step& s : d.steps)
    if (s.result == TProcessResult::ProcessOK) ++okCount;
  const bool markers = !dashed && okCount <= 50;
  if (dashed) {
    const double dash[] = {7, 4};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  }
  const auto flush = [&]() {
    if (run.size() >= 2) {
      for (std::size_t k = 0; k < run.size(); ++k) {
        if (k == 0)
          cairo_move_to(cr, run[k].x, run[k].y);
        else
          cairo_line_to(cr, run[k].x, run[k].y);
      }
      cairo_stroke(cr);
    }
    if (markers || (run.size() == 1 && !dashed)) {
      for (const Pt& p : run) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, p.x, p.y, width + 0.8, 0, 2 * kPi);
      }
      cairo_fill(cr);
    }
    run.clear();
  };
  // a line joins consecutive processed steps only; a step without a value breaks it
  for (const Step& s : d.steps) {
    const double v = s.pct[which];
    if (s.result != TProcessResult::ProcessOK || !std::isfinite(v)) {
      flush();
      continue;
    }
    run.push_back({XOf(d, s.hour), YOf(v)});
  }
  flush();
  cairo_restore(cr);
}

void DrawLegend(cairo_t* cr, const ChartData& d, bool twoGroups) {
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
  line("Existing (group 1)", kGroup1, 2.2, false);
  if (twoGroups) {
    line("Proposal (group 2)", kGroup2, 2.2, false);
    line("Existing + proposal", kCombined, 2.6, true);
  }
  if (d.anyBehind) {
    y += 6;
    cairo_rectangle(cr, kLegendX, y - 13, 30, 16);
    SetColor(cr, kBand);
    cairo_fill(cr);
    SetColor(cr, Hex(0x1a1a1a));
    DrawText(cr, "Sun behind the face", kLegendX + 40, y, 13, Align::Left, false,
             kWidth - kLegendX - 50);
    y += 24;
  }
  if (d.anyNoon) line("Solar noon", kNoon, 1.5, true);
}

}  // namespace

Figure ShadingChartFigure(const std::vector<ResultRow>& rows, double date, bool twoGroups,
                          const std::string& caption) {
  auto data = std::make_shared<const ChartData>(Prepare(rows, date));
  Figure fig;
  fig.width = kWidth;
  fig.height = kHeight;
  fig.draw = [data, twoGroups, caption, empty = rows.empty()](cairo_t* cr) {
    const ChartData& d = *data;
    FillBackground(cr, kWidth, kHeight);
    SetColor(cr, Hex(0x1a1a1a));
    DrawText(cr, d.title, 28, 38, 21, Align::Left, true, kWidth - 56);
    SetColor(cr, Hex(0x555555));
    DrawText(cr, caption, 28, 62, 13, Align::Left, false, kWidth - 56);
    DrawBands(cr, d);
    DrawAxes(cr, d);
    DrawNoon(cr, d);
    DrawSeries(cr, d, 0, kGroup1, 2.2);
    if (twoGroups) {
      DrawSeries(cr, d, 1, kGroup2, 2.2);
      DrawSeries(cr, d, 2, kCombined, 2.6, true);
    }
    DrawLegend(cr, d, twoGroups);
    if (!d.anyOk) {
      const std::string note = empty ? "No steps on this date"
                               : d.anyBehind ? "The sun is behind the face at every step"
                                             : "No shading results on this date";
      SetColor(cr, Hex(0x444444));
      DrawText(cr, note, (kLeft + kRight) / 2, (kTop + kBottom) / 2, 16, Align::Center, true);
    }
  };
  return fig;
}

}  // namespace umbra::render
