/*
 * Opens coordinate reference systems by name through PROJ and uses them to find latitude,
 * longitude and true north, and to move whole models onto a projected grid. A name is first cut
 * down to its horizontal part and opened as a projected CRS; its unit is checked where lengths are
 * converted, and a conversion with easting and longitude first is built from it. Moving and
 * placing a model both get their new site from the same georeferencing step. PROJ objects live in
 * a context made for the one call, which has to be declared before them so that it is destroyed
 * last.
 */
#include "model/georef.h"

#include <cctype>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include <proj.h>

#include "core/angles.h"

namespace umbra {
namespace {

struct ContextFree {
  void operator()(PJ_CONTEXT* c) const { proj_context_destroy(c); }
};
struct PjFree {
  void operator()(PJ* p) const { proj_destroy(p); }
};
using ContextPtr = std::unique_ptr<PJ_CONTEXT, ContextFree>;
using PjPtr = std::unique_ptr<PJ, PjFree>;

// A context of its own for each call: PROJ contexts are not shared between
// threads, and the default one prints to stderr.
ContextPtr NewContext() {
  ContextPtr ctx(proj_context_create());
  // A null context would mean PROJ's default one, so it is not passed on; callers test the
  // returned pointer and report the failure.
  if (ctx) proj_log_level(ctx.get(), PJ_LOG_NONE);
  return ctx;
}

// The result is a view into the caller's text and lives no longer than it. The casts to unsigned
// char matter for bytes above 127, such as those of UTF-8 letters: isspace is undefined for
// negative values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Gives either a bracketed text with a leading space or nothing, so callers can append it to a
// message without asking whether PROJ set an error.
std::string ProjError(PJ_CONTEXT* ctx) {
  const int err = proj_context_errno(ctx);
  const char* text = err != 0 ? proj_context_errno_string(ctx, err) : nullptr;
  return text != nullptr && *text != '\0' ? std::string(" (") + text + ")" : std::string();
}

Status Refuse(const std::string& srs, const std::string& why) {
  return Status::Error("coordinate reference system '" + srs + "': " + why);
}

// The horizontal projected CRS srs names, with the context that made it.
Status OpenProjected(PJ_CONTEXT* ctx, const std::string& srs, PjPtr& out) {
  // Tested before HorizontalCrsName, which answers an overlong name with an empty one and would
  // lead to the message that no system is named. Only the first 40 characters are quoted.
  if (srs.size() > kMaxCrsNameLength) return Refuse(srs.substr(0, 40) + "...", "the name is too long");
  const std::string name = HorizontalCrsName(srs);
  if (name.empty()) return Status::Error("no coordinate reference system is named");
  PjPtr crs(proj_create(ctx, name.c_str()));
  if (!crs) return Refuse(srs, "not one that PROJ knows" + ProjError(ctx));
  // a compound CRS's first part is the horizontal one; a bound CRS carries
  // its datum shift around the CRS itself
  for (int i = 0; i < 4; ++i) {
    // Each pass takes off one wrapper: a compound CRS around a bound one around a projected one
    // needs two passes, and the third stops. The inner part is fetched before reset frees the
    // outer object. Anything still wrapped after four passes is refused by the switch below.
    const PJ_TYPE type = proj_get_type(crs.get());
    if (type == PJ_TYPE_COMPOUND_CRS) crs.reset(proj_crs_get_sub_crs(ctx, crs.get(), 0));
    else if (type == PJ_TYPE_BOUND_CRS) crs.reset(proj_get_source_crs(ctx, crs.get()));
    else break;
    if (!crs) return Refuse(srs, "its horizontal part cannot be read" + ProjError(ctx));
  }
  switch (proj_get_type(crs.get())) {
    case PJ_TYPE_PROJECTED_CRS:
      out = std::move(crs);
      return Status::OK();
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
      return Refuse(srs, "a geographic CRS, in degrees: building coordinates must be in a projected CRS, in metres");
    default:
      return Refuse(srs, "not a projected CRS (easting and northing in metres)");
  }
}

Status UnitOf(PJ_CONTEXT* ctx, const std::string& srs, const PJ* crs, CrsUnit& out) {
  const PjPtr cs(proj_crs_get_coordinate_system(ctx, crs));
  if (!cs || proj_cs_get_axis_count(ctx, cs.get()) < 2) return Refuse(srs, "its axes cannot be read" + ProjError(ctx));
  double factor = 0.0;
  const char* unitName = nullptr;
  // Only the first axis is asked, and its unit stands for both. The factor is the unit's length in
  // metres.
  if (!proj_cs_get_axis_info(ctx, cs.get(), 0, nullptr, nullptr, nullptr, &factor, &unitName, nullptr, nullptr))
    return Refuse(srs, "its axes cannot be read" + ProjError(ctx));
  // The tolerance absorbs rounding but still tells the international foot, 0.3048, from the US
  // survey foot, about 0.30480061, which is therefore refused.
  if (std::fabs(factor - 1.0) < 1e-12) out = {"m", 1.0};
  else if (std::fabs(factor - 0.3048) < 1e-12) out = {"ft", 0.3048};
  else
    return Refuse(srs, std::string("its unit is ") + (unitName != nullptr ? unitName : "unnamed") +
                           ", not metres or feet");
  return Status::OK();
}

}  // namespace

std::string HorizontalCrsName(std::string_view srsName) {
  std::string_view s = Trim(srsName);
  if (s.size() > kMaxCrsNameLength) return {};
  // The second trim removes blanks left before the star: "EPSG:25832 *DHHN92" becomes
  // "EPSG:25832".
  if (const std::size_t star = s.find('*'); star != std::string_view::npos) s = Trim(s.substr(0, star));
  // The lower-case copy serves only for matching, and rest below is a view into it; a name that
  // matches no German form is returned in its own case.
  const std::string lower = Lower(s);
  constexpr std::string_view kAdv = "urn:adv:crs:";
  if (lower.starts_with(kAdv)) {
    const std::string_view rest = std::string_view(lower).substr(kAdv.size());
    constexpr std::string_view kUtm = "etrs89_utm", kGk = "de_dhdn_3gk";
    // Exactly two digits must follow, so stoi can neither throw nor overflow. Zone 32 gives
    // EPSG:25832; a zone outside 28 to 38 falls through and the name goes to PROJ unchanged.
    if (rest.starts_with(kUtm) && rest.size() == kUtm.size() + 2 && AllDigits(rest.substr(kUtm.size()))) {
      const int zone = std::stoi(std::string(rest.substr(kUtm.size())));
      if (zone >= 28 && zone <= 38) return "EPSG:258" + std::to_string(zone);
    }
    if (rest.starts_with(kGk) && rest.size() == kGk.size() + 1 && AllDigits(rest.substr(kGk.size()))) {
      const int zone = rest.back() - '0';
      // Zone 3 gives 31464 + 3, EPSG:31467.
      if (zone >= 2 && zone <= 5) return "EPSG:" + std::to_string(31464 + zone);
    }
  }
  return std::string(s);
}

Status ProjectedCrsUnit(const std::string& srs, CrsUnit& out) {
  const ContextPtr ctx = NewContext();
  if (!ctx) return Status::Error("PROJ could not start");
  PjPtr crs;
  if (Status s = OpenProjected(ctx.get(), srs, crs); !s.ok()) return s;
  return UnitOf(ctx.get(), srs, crs.get(), out);
}

Status GeoreferenceAt(const std::string& srs, double x, double y, ModelSite& out) {
  if (!std::isfinite(x) || !std::isfinite(y)) return Refuse(srs, "the point to place is not finite");
  const ContextPtr ctx = NewContext();
  if (!ctx) return Status::Error("PROJ could not start");
  PjPtr crs;
  if (Status s = OpenProjected(ctx.get(), srs, crs); !s.ok()) return s;
  const PjPtr geographic(proj_crs_get_geodetic_crs(ctx.get(), crs.get()));
  if (!geographic) return Refuse(srs, "its geographic base cannot be read" + ProjError(ctx.get()));
  const PjPtr op(proj_create_crs_to_crs_from_pj(ctx.get(), crs.get(), geographic.get(), nullptr, nullptr));
  if (!op) return Refuse(srs, "no conversion to latitude and longitude" + ProjError(ctx.get()));
  // easting and northing in, longitude and latitude out, whatever the
  // definitions' axis order
  const PjPtr conv(proj_normalize_for_visualization(ctx.get(), op.get()));
  if (!conv) return Refuse(srs, "no conversion to latitude and longitude" + ProjError(ctx.get()));

  const auto outside = [&] {
    return Refuse(srs, "the point (" + std::to_string(x) + ", " + std::to_string(y) +
                           ") lies outside the area the CRS covers");
  };
  const PJ_COORD ll = proj_trans(conv.get(), PJ_FWD, proj_coord(x, y, 0, 0));
  const double lon = ll.xy.x, lat = ll.xy.y;
  // PROJ marks a failed transformation with infinite coordinates, which the finite test catches.
  // Longitudes up to a full turn are let through because they are wrapped further down.
  if (!std::isfinite(lon) || !std::isfinite(lat) || std::fabs(lat) > 90.0 || std::fabs(lon) > 360.0) return outside();

  // true north: the grid direction of a short step along the meridian,
  // central where both ends exist
  constexpr double kStepDeg = 1e-5;
  // Clamping at a pole makes the step one-sided instead of leaving the valid range. Away from the
  // poles the two ends are 2e-5 degrees apart, about 2.2 m on the ground: short enough to count as
  // straight, yet far above the rounding of coordinates in the millions.
  const double north = std::min(lat + kStepDeg, 90.0), south = std::max(lat - kStepDeg, -90.0);
  // PJ_INV runs the same conversion backwards, from longitude and latitude to easting and
  // northing.
  const PJ_COORD a = proj_trans(conv.get(), PJ_INV, proj_coord(lon, south, 0, 0));
  const PJ_COORD b = proj_trans(conv.get(), PJ_INV, proj_coord(lon, north, 0, 0));
  const double dx = b.xy.x - a.xy.x, dy = b.xy.y - a.xy.y;
  // Two ends that coincide have no direction, and atan2 of two zeros would pass for a real angle.
  if (!std::isfinite(dx) || !std::isfinite(dy) || (dx == 0.0 && dy == 0.0)) return outside();

  double lonDeg = lon;
  // One turn is enough, as the longitude is within 360 either way: 350 becomes -10.
  if (lonDeg > 180.0) lonDeg -= 360.0;
  if (lonDeg < -180.0) lonDeg += 360.0;
  // Nothing is written to out before this point, so a refusal leaves it as it was.
  out.latitudeDeg = lat;
  out.longitudeDeg = lonDeg;
  // Where the meridian runs straight up the grid, dx is 0 and the angle is pi/2; leaning one
  // degree towards east makes it 89 degrees.
  out.northRad = std::atan2(dy, dx);
  return Status::OK();
}

Status TransformModelCrs(Model& model, const std::string& to) {
  const std::string from = model.crs;
  const double modelUnit = UnitInMetres(model.units);
  if (modelUnit == 0.0) return Refuse(from, "the model's coordinates have no unit to transform");
  const ContextPtr ctx = NewContext();
  if (!ctx) return Status::Error("PROJ could not start");
  PjPtr src, dst;
  if (Status s = OpenProjected(ctx.get(), from, src); !s.ok()) return s;
  if (Status s = OpenProjected(ctx.get(), to, dst); !s.ok()) return s;
  CrsUnit srcUnit, dstUnit;
  if (Status s = UnitOf(ctx.get(), from, src.get(), srcUnit); !s.ok()) return s;
  if (Status s = UnitOf(ctx.get(), to, dst.get(), dstUnit); !s.ok()) return s;
  const auto impossible = [&](const std::string& why) {
    return Status::Error("no transformation from the coordinate reference system '" + from + "' to '" + to +
                         "': " + why);
  };
  const PjPtr op(proj_create_crs_to_crs_from_pj(ctx.get(), src.get(), dst.get(), nullptr, nullptr));
  if (!op) return impossible("PROJ knows none");
  // easting and northing in and out, whatever the definitions' axis order
  const PjPtr conv(proj_normalize_for_visualization(ctx.get(), op.get()));
  if (!conv) return impossible("PROJ knows none");

  // For a model in feet between two CRSs in metres, in is 0.3048 and back about 3.28084: 1000 ft
  // go to PROJ as 304.8 m. The zero unit refused above would otherwise be a divisor here.
  const double in = modelUnit / srcUnit.metres, back = dstUnit.metres / modelUnit;
  // Points are moved in this copy, which replaces the model's objects only after the last check,
  // so a point that fails halfway does not leave the model half moved.
  std::vector<ModelObject> objects = model.objects;
  // The bounds start inside out, so the first point sets them, and a model without points leaves
  // lo.x above hi.x. They are kept in the target CRS's unit, which GeoreferenceAt expects, not in
  // the model's.
  point lo{HUGE_VAL, HUGE_VAL, 0}, hi{-HUGE_VAL, -HUGE_VAL, 0};
  for (ModelObject& o : objects)
    for (PolygonSpan poly : o.polygons)
      for (point& p : poly) {
        const PJ_COORD c = proj_trans(conv.get(), PJ_FWD, proj_coord(p.x * in, p.y * in, 0, 0));
        if (!std::isfinite(c.xy.x) || !std::isfinite(c.xy.y))
          return impossible("the point (" + std::to_string(p.x) + ", " + std::to_string(p.y) +
                            ") cannot be moved" + ProjError(ctx.get()));
        p.x = c.xy.x * back;
        p.y = c.xy.y * back;
        lo.x = std::min(lo.x, c.xy.x);
        lo.y = std::min(lo.y, c.xy.y);
        hi.x = std::max(hi.x, c.xy.x);
        hi.y = std::max(hi.y, c.xy.y);
      }
  std::optional<ModelSite> site;
  // Without points there is no centre to place, and the model ends up with no site.
  if (lo.x <= hi.x) {
    ModelSite placed;
    if (model.site) placed.name = model.site->name;
    if (Status s = GeoreferenceAt(to, (lo.x + hi.x) / 2, (lo.y + hi.y) / 2, placed); !s.ok()) return s;
    site = placed;
  }
  model.objects = std::move(objects);
  model.site = site;
  model.crs = to;
  return Status::OK();
}

Status PlaceModelBySite(Model& model, const std::string& to) {
  if (!model.site) return Status::Error("the model has no site to place it by");
  const double modelUnit = UnitInMetres(model.units);
  if (modelUnit == 0.0) return Status::Error("the model's coordinates have no unit to place them by");
  const ContextPtr ctx = NewContext();
  if (!ctx) return Status::Error("PROJ could not start");
  PjPtr crs;
  if (Status s = OpenProjected(ctx.get(), to, crs); !s.ok()) return s;
  CrsUnit unit;
  if (Status s = UnitOf(ctx.get(), to, crs.get(), unit); !s.ok()) return s;
  const PjPtr geographic(proj_crs_get_geodetic_crs(ctx.get(), crs.get()));
  if (!geographic) return Refuse(to, "its geographic base cannot be read" + ProjError(ctx.get()));
  const PjPtr op(proj_create_crs_to_crs_from_pj(ctx.get(), geographic.get(), crs.get(), nullptr, nullptr));
  // A failed op is passed on as null rather than handed to PROJ, so the one test below covers both
  // steps.
  const PjPtr conv(op ? proj_normalize_for_visualization(ctx.get(), op.get()) : nullptr);
  if (!conv) return Refuse(to, "no conversion from latitude and longitude" + ProjError(ctx.get()));
  const PJ_COORD at =
      proj_trans(conv.get(), PJ_FWD, proj_coord(model.site->longitudeDeg, model.site->latitudeDeg, 0, 0));
  if (!std::isfinite(at.xy.x) || !std::isfinite(at.xy.y))
    return Refuse(to, "the model's site lies outside the area the CRS covers");
  // Starting from a copy keeps the site's name, which GeoreferenceAt does not set.
  ModelSite there = *model.site;
  if (Status s = GeoreferenceAt(to, at.xy.x, at.xy.y, there); !s.ok()) return s;

  // Both angles run counter-clockwise from +x: true north at 90 degrees in the model and 91 in the
  // grid turns the model by one degree counter-clockwise.
  const double turn = there.northRad - model.site->northRad;
  const double c = std::cos(turn), s = std::sin(turn);
  // From the CRS's unit through metres to the model's: 500000 m become about 1640420 in a model in
  // feet.
  const double ox = at.xy.x * unit.metres / modelUnit, oy = at.xy.y * unit.metres / modelUnit;
  for (ModelObject& o : model.objects)
    for (PolygonSpan poly : o.polygons)
      for (point& p : poly) {
        // Both old values are kept because the second formula still needs x after p.x has changed.
        // The turn is about the model's origin and the shift comes after it, so (0, 0) lands
        // exactly on (ox, oy).
        const double x = p.x, y = p.y;
        p.x = ox + x * c - y * s;
        p.y = oy + x * s + y * c;
      }
  model.site = there;
  model.crs = to;
  return Status::OK();
}

}  // namespace umbra
