// A report as a PDF document: text sections, a plan of the site seen from
// above, a table over as many pages as it needs and sun-hours maps, drawn
// with Cairo's PDF surface. The document is plain data, so that any layer
// above can fill it; this one knows nothing of rules or verdicts.
#pragma once

#include <optional>
#include <string>
#include <utility>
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
    std::string size;  // its dimensions, written beside its number ("2.00 × 1.50 m"); may be empty
    // The nearest point of the proposal seen from above, and the distance
    // written on the line drawn to it ("12.3 m"); none without a proposal.
    std::optional<point> nearestProposal;
    std::string distance;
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
  std::string note;  // a paragraph under the heading; empty: none
  std::vector<std::string> header;
  std::vector<double> widths;  // relative widths of the columns
  // Columns whose cells are never cut (ids, verdicts): each is as wide as
  // its widest cell or its share, the other columns share the rest.
  std::vector<bool> keepWhole;
  std::vector<ReportRow> rows;  // a row never splits; long cells wrap
};

// The first page: the study's particulars as label and text ("Project",
// "Address", …; pairs with an empty text are left out), the program and
// version that made the report, and the assumptions it rests on.
struct ReportCover {
  std::vector<std::pair<std::string, std::string>> particulars;
  std::string program;
  std::vector<std::string> assumptions;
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
  double contour_h = 0;  // > 0: the line of that many hours drawn on both maps
};

struct ReportDocument {
  std::string title, subtitle;
  ReportCover cover;  // a page of its own before the sections, when it holds anything
  std::vector<ReportSection> sections;  // on the first pages
  std::string planHeading;
  ReportPlan plan;
  ReportTable summary;  // one row per face, before the table (none when its header is empty)
  ReportTable table;  // on landscape pages
  std::vector<ReportTable> moreTables;  // after it, each from a new page; empty ones left out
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
