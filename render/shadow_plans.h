// Shadow plans as drawings: a cover page (site, method, sources) and one
// A4 landscape page per time, the site seen from above with north up, the
// existing shadow in a neutral tone, the proposal's new shadow in a strong
// colour, named areas hatched, a north arrow, a scale bar and the scale,
// the date and time, the sun's position and a legend. The document is plain
// data: this layer knows nothing of how the shadows were found.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/status.h"
#include "plans/shadow_study.h"
#include "render/report_pdf.h"

namespace umbra::render {

// One plan: rings of (x, y) in the scene's frame, outer rings counter-
// clockwise seen from above and holes clockwise.
struct ShadowPlanPage {
  std::string when;     // "21 June 2026, 09:00 local time (daylight saving)"
  std::string sunLine;  // "Sun altitude 24.6°, azimuth 41.3° from true north"
  std::vector<pntarr> existing, added;
  std::vector<std::string> lines;  // areas and notes under the legend
};

struct ShadowPlansDocument {
  std::string title;  // the site's name
  std::vector<ReportSection> cover;
  std::vector<pntarr> buildings;  // group 1 seen from above
  std::vector<pntarr> proposal;   // group 2 seen from above
  struct Area {
    std::string name;
    std::vector<pntarr> outline;
  };
  std::vector<Area> areas;
  double north = 0;     // the drawing angle of true north, radians counter-clockwise from +x
  double unit_m = 0;    // metres per scene unit; 0: unknown (no scale stated)
  std::string unitName;
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;  // the extent drawn (scene units)
  std::optional<int> scale;  // 1:scale; nullopt: the smallest standard scale that fits
  std::string roofNote;      // the legend's line on what is not drawn
  std::vector<ShadowPlanPage> pages;
};

// The scale a plan is drawn at: doc.scale, else the smallest of 1:100,
// 1:200, 1:250, 1:500, 1:1000, 1:1250, 1:2000, 1:2500, 1:5000, 1:10000,
// 1:20000, 1:50000 at which the extent fits the page's plan box; 0 when the
// unit is unknown, whatever doc.scale (the plan is then fitted to the box, at
// no stated scale).
int ShadowPlanScale(const ShadowPlansDocument& doc);

// A page's size, A4 landscape, in points.
inline constexpr double kShadowPlanPageWidth_pt = 841.89, kShadowPlanPageHeight_pt = 595.28;
// Where the ground point (x, y) (scene units) lands on a plan page, in
// points from the page's top left.
void ShadowPlanPagePoint(const ShadowPlansDocument& doc, double x, double y, double& px, double& py);

// The document as PDF bytes; empty when it could not be drawn.
std::string ShadowPlansPdfBytes(const ShadowPlansDocument& doc);
// Written beside path and renamed over it: a failure leaves any file at
// path as it was. OutputFailed with the reason.
Status WriteShadowPlansPdf(const ShadowPlansDocument& doc, const std::string& path);
// One plan page as a PNG (A4 landscape at 144 dpi), atomically as above.
Status WriteShadowPlanPng(const ShadowPlansDocument& doc, std::size_t page, const std::string& path);
// The same picture as PNG bytes, zoom times 72 dpi; empty when it could not
// be drawn or page is not one of doc's.
std::string ShadowPlanPngBytes(const ShadowPlansDocument& doc, std::size_t page, double zoom = 2);

// The document of a study: a cover (the site and ground, the method, the
// days and hours with the preset's source and the study's notes) and a page
// per plan with its date, clock, sun and areas; drawn over what the plans
// show (buildings, areas, every shadow) with a little room, within the
// extent the shadows were cut to. scale as ShadowPlansDocument::scale.
ShadowPlansDocument ShadowStudyDocument(const plans::ShadowSite& site, const plans::ShadowTimes& times,
                                        const plans::ShadowStudy& study, std::optional<int> scale);
// The file name of a plan's picture: "shadow-2026-06-21-0900.png".
std::string ShadowPlanPngName(const plans::ShadowStudyTime& t);
// Every page of doc (made from study) as a picture in the folder dir,
// named by ShadowPlanPngName; stops at the first failure, OutputFailed with
// the reason. REQUIRES: dir exists.
Status WriteShadowPlanPngs(const ShadowPlansDocument& doc, const plans::ShadowStudy& study, const std::string& dir);

}  // namespace umbra::render
