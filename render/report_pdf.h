// A report as a PDF document: text sections, a plan of the site seen from
// above, a table over as many pages as it needs and sun-hours maps, drawn
// with Cairo's PDF surface. The document is plain data, so that any layer
// above can fill it; this one knows nothing of rules or verdicts.
#pragma once

#include <string>
#include <vector>

#include "core/model.h"
#include "core/status.h"
#include "engine/faceview.h"
#include "engine/sunmap.h"
#include "engine/valuemap.h"

namespace umbra::render {

struct ReportSection {
  std::string heading;
  std::vector<std::string> paragraphs;  // each wrapped to the page's width
};

// The site seen from above, in the scene's own frame (x, y; z is up).
struct ReportPlan {
  PolygonList existing, proposal;  // the casting objects of group 1 and group 2
  struct Face {
    std::string number;  // the label drawn beside it, as in the table
    pntarr outline;
    point label;  // where its number goes (the reference point)
    point towards;  // the way its studied side looks (the number is set off that way)
  };
  std::vector<Face> faces;
  double north = 0;        // the direction of north, radians from +x (the scene's "north")
  double unit_m = 0;       // metres per scene unit; 0: unknown, the scale bar is in units
  std::string unitName;    // the scene's units, for a scale bar in units
};

// One row of the table: its cells, and a colour (0xRRGGBB) for one of them
// (highlightColumn < 0: none).
struct ReportRow {
  std::vector<std::string> cells;
  int highlightColumn = -1;
  unsigned highlightRgb = 0;
};

struct ReportTable {
  std::string heading;
  std::vector<std::string> header;
  std::vector<double> widths;  // relative widths of the columns
  std::vector<ReportRow> rows;  // a row never splits; long cells wrap
};

// A pair of maps of one face: before and with the proposal; sun hours, or
// a value in per cent when values is not empty (measure names it).
struct ReportMaps {
  std::string heading, caption;
  std::string figureCaption;  // the line under each map's title
  SunMap map;
  ValueMap values;
  std::string measure;
  FaceView view;
};

struct ReportDocument {
  std::string title, subtitle;
  std::vector<ReportSection> sections;  // on the first pages
  std::string planHeading;
  ReportPlan plan;
  ReportTable summary;  // one row per face, before the table (none when its header is empty)
  ReportTable table;  // on landscape pages
  std::vector<ReportMaps> maps;  // a page each
};

// Draws the document into a PDF at path. The file is written beside path
// and renamed over it when complete: a failure leaves any file at path as
// it was. OutputFailed with the reason on failure.
Status WriteReportPdf(const ReportDocument& doc, const std::string& path);

// The PDF's bytes (for tests and hosts that keep it elsewhere); empty when
// drawing failed.
std::string ReportPdfBytes(const ReportDocument& doc);

}  // namespace umbra::render
