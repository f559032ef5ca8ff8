// Pictures of a study, drawn with Cairo so that the console program and the
// window make the same images: sun-hours maps of the face, the shading chart
// of a date and the shadow snapshot at one sun position. No Qt here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/status.h"
#include "engine/faceview.h"
#include "engine/sunmap.h"
#include "engine/valuemap.h"
#include "output/writer.h"

typedef struct _cairo cairo_t;

namespace umbra::render {

// A picture: its size in pixels (points for SVG) and how to draw it. Text
// is never smaller than 12 pixels (9 pt at 96 dpi) when drawn at this size.
struct Figure {
  int width = 0, height = 0;
  std::function<void(cairo_t*)> draw;
};

// The space a picture is to be drawn for, in pixels; 0 x 0: the picture's
// own size (the one the saved files have). A face picture laid out for a
// box sizes its face to fill the box and keeps its text at full size; it
// is larger than the box only where the box is smaller than its text and
// side blocks need (about 660 x 490 pixels for a map, 660 x 540 for a
// snapshot, 660 x 680 with its sample points).
struct FitBox {
  int width = 0, height = 0;
};

// Pixels as Cairo's ARGB32: premultiplied 0xAARRGGBB, row after row, stride
// = width. Empty when the picture could not be drawn.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;
};

Image RenderImage(const Figure& figure);
// Whether SaveFigure writes this path's format: it ends in .png or .svg (any case).
bool IsPictureFile(const std::string& path);
// Writes the figure as PNG or SVG, chosen by the path's extension (.png,
// .svg, any case); the file appears only when complete. An unknown
// extension or a failed write is an error naming the path.
Status SaveFigure(const Figure& figure, const std::string& path);

enum class MapKind { Existing, WithProposal, Lost };

// The hours of sun per cell of the map as a colour image of the face:
// existing and with-proposal maps share one scale (0 to the existing map's
// largest value), the lost map has its own. A legend with the hour scale,
// the face outline, a compass showing north and the way the studied side
// looks, the mean hours, and a note when the map is coarser than the grid.
// caption: a line naming the study (dates, times).
// contour_h > 0 (hours; not on the lost map): a white line between the
// cells with at least that many hours of sun and those with fewer, named in
// the notes ("White line: 2 h").
Figure SunMapFigure(const SunMap& map, const FaceView& face, MapKind kind,
                    const std::string& caption, FitBox fit = {}, double contour_h = 0);
// A value in per cent per cell (the sky components of an area) drawn as the
// sun-hours maps are: measure names it in the titles ("vertical sky
// component"); existing and with-proposal maps share one scale (0 to the
// largest value of either), with the map's threshold, when it has one, as a
// white line along the cell edges between values on either side of it.
Figure ValueMapFigure(const ValueMap& map, const FaceView& face, MapKind kind, const std::string& measure,
                      const std::string& caption, FitBox fit = {});
// "sun-hours-existing.png", "sun-hours-with-proposal.png", "sun-hours-lost.png".
std::string SunMapFileName(MapKind kind);

// The colours (0xRRGGBB) of the chart's lines, which the window's chart
// uses too: "Existing (group 1)" blue, "Proposal (group 2)" orange, and
// "Existing + proposal" a magenta that stands apart from both, also for
// colour-blind eyes.
inline constexpr unsigned kLineExistingRgb = 0x1f6fb2;
inline constexpr unsigned kLineProposalRgb = 0xe8731a;
inline constexpr unsigned kLineCombinedRgb = 0xb0308a;

// The three shaded percentages of one date's rows ("Existing (group 1)",
// "Proposal (group 2)" and the two together, "Existing + proposal")
// against the time of day; steps with the sun behind the face are shown as
// such; the solar-noon step (row.solarNoon) is marked. Drawn from
// MakeShadingChartModel (render/chart_model.h), as the window's chart is:
// rows of other dates are left out, the step is taken from the rows.
// twoGroups false: group 1 only.
Figure ShadingChartFigure(const std::vector<ResultRow>& rows, double date, bool twoGroups,
                          const std::string& caption);

// The face with the shadows of group 1, group 2 and of both in distinct
// colours, the sample points (coloured by their flags) when showPoints is
// set, the sun's position and the shaded shares in a legend.
Figure SnapshotFigure(const ShadowSnapshot& snapshot, const FaceView& face, bool showPoints,
                      const std::string& caption, FitBox fit = {});

}  // namespace umbra::render
