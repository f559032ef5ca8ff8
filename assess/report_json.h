// The report's JSON pieces, shared by the --json report and the shard files
// within this module (the module links nlohmann_json privately).
#pragma once

#include <nlohmann/json.hpp>

#include "assess/assess.h"

namespace umbra::assess {

// One face's result under one rule, as the --json report gives it: rule,
// before, after, ratio (numbers or null), verdict (VerdictText), reason and
// point (null, or x, y, z, plane, note).
nlohmann::json ResultJson(const FaceRuleResult& r);

}  // namespace umbra::assess
