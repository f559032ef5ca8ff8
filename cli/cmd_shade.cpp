#include "cli/commands.h"

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cliutil.h"
#include "cli/cmd_common.h"
#include "core/fileutil.h"
#include "core/textfmt.h"
#include "engine/faceview.h"
#include "engine/prepare.h"
#include "engine/worker.h"
#include "output/target.h"
#include "output/writer.h"
#include "plans/shadow_plan.h"
#include "render/render.h"
#include "solar/sitetext.h"

namespace umbra {

using json = nlohmann::json;

int CmdShade(const ShadeOptions& o) {
  const bool bySun = !o.altitude.empty() || !o.azimuth.empty();
  if (bySun == !o.at.empty()) return Error("give the sun by --altitude and --azimuth, or a local time by --at");
  if (o.points && o.picture.empty()) return Error("--points applies to --png only");
  double altitude = 0, azimuth = 0, at = 0;
  if (bySun) {
    if (o.altitude.empty() || o.azimuth.empty()) return Error("--altitude and --azimuth go together");
    if (!NumberOption("--altitude", o.altitude, -90, 90, altitude) ||
        !NumberOption("--azimuth", o.azimuth, -360, 360, azimuth)) {
      return kExitRefused;
    }
  } else if (Status st = ParseDateTimeOption("--at", o.at, at); !st.ok()) {
    return Error(st.message());
  }
  if (!o.picture.empty() && !render::IsPictureFile(o.picture)) {
    return Error("--png '" + o.picture + "': the picture must end in .png or .svg");
  }
  Study rs;
  StudyInput input;
  if (!input.Read(o.folder, rs)) return kExitInvalidData;
  // the picture's file is checked (and held against a second writer) before the work
  OutputLock pictureLock;
  if (!o.picture.empty()) {
    if (Status st = CheckOutputTarget(o.picture, input.fromScene() ? input.sceneFiles() : std::vector<std::string>{});
        !st.ok()) {
      std::string why = st.message();
      if (why.rfind(kErrorOpeningOutput, 0) == 0) why.erase(0, std::string(kErrorOpeningOutput).size());
      return Error("the picture " + o.picture + " cannot be written: " + why);
    }
    if (Status st = pictureLock.Acquire(o.picture); !st.ok()) return Error(st.message());
  }
  PrepareGeometry(rs, /*debug=*/false, ProgramDir());
  SampleGrid grid;
  ScanContext scan;
  if (!BuildRunGrid(grid, rs.Surface, o.speed, scan)) return Error(GridMemoryMessage(grid, o.speed));
  if (grid.PntsInSurface == 0) {
    return Error("no sample point lies inside the face: it has no area at this speed setting");
  }
  // a run's default minimum altitude says whether a run would compute the step
  const int minAltitude = RunPlan{}.minAltitude_deg;
  const ShadowSnapshot snap = bySun ? SnapshotAtSun(rs, rs, minAltitude, std::move(grid), altitude, azimuth)
                                    : SnapshotAtTime(rs, rs, minAltitude, std::move(grid), at);
  const TProcessResult r = snap.result;
  double pctA = snap.pctA, pctB = snap.pctB, pctTot = snap.pctTot;
  if (o.exact && r == TProcessResult::ProcessOK) {
    const point S = SunDirection(snap.altitude, snap.azimuth, FaceFrameOf(rs, rs));
    if (S.z > 0) {
      const plans::FaceShares f = plans::ExactFaceShares(rs.Surface, rs.Group1, rs.Group2, S);
      pctA = f.group1 * 100;
      pctB = f.group2 * 100;
      pctTot = f.both * 100;
    }
  }
  const char* name = r == TProcessResult::ProcessOK   ? "ProcessOK"
                     : r == TProcessResult::WrongFace ? "WrongFace"
                                                      : "ProcessError";
  const bool ok = r == TProcessResult::ProcessOK;
  if (!o.picture.empty()) {
    const std::string caption = LocationCaption(rs.City, rs.Country) +
                                (bySun ? " - altitude " + o.altitude + "°, azimuth " + o.azimuth + "°" : " - " + o.at);
    const Status saved =
        render::SaveFigure(render::SnapshotFigure(snap, DescribeFace(rs), o.points, caption), o.picture);
    if (!saved.ok()) return Error(saved.message());
  }
  if (o.json) {
    json j;
    j["result"] = name;
    if (!bySun) {
      j["altitude"] = snap.altitude;
      j["azimuth"] = snap.azimuth;
    }
    // a face the sun does not reach has no shading figures
    j["group1"] = ok ? json(pctA) : json(nullptr);
    j["group2"] = ok ? json(pctB) : json(nullptr);
    j["combined"] = ok ? json(pctTot) : json(nullptr);
    j["increase"] = ok ? json(pctTot - pctA) : json(nullptr);
    if (o.exact) j["method"] = "exact";
    j["points_inside"] = snap.grid.PntsInSurface;
    j["columns"] = snap.grid.nx;
    j["rows"] = snap.grid.ny;
    std::cout << Dump(j) << "\n";
    return kExitOk;
  }
  if (!bySun) {
    std::cout << "altitude " << FormatFloat(snap.altitude) << "\nazimuth  " << FormatFloat(snap.azimuth) << "\n";
  }
  std::cout << "result   " << name << "\n";
  if (ok) {
    std::cout << "group 1  " << FormatFloat(pctA) << " %\ngroup 2  " << FormatFloat(pctB)
              << " %\ncombined " << FormatFloat(pctTot) << " %\nincrease " << FormatFloat(pctTot - pctA) << " %\n";
  }
  if (o.exact) std::cout << "method   exact: the areas of the shadows clipped to the face, no grid\n";
  std::cout << "grid     " << snap.grid.nx << " x " << snap.grid.ny << ", " << snap.grid.PntsInSurface
            << " points inside the face\n";
  if (!o.picture.empty()) std::cerr << "Picture: " << o.picture << "\n";
  return kExitOk;
}

}  // namespace umbra
