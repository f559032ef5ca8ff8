// An assessment's report as a PDF for a planning authority: the site and its
// sun, the rules with their sources and the days each uses, the weather
// file where a rule takes sunshine from one, a plan of the site with the
// faces numbered, the table of verdicts and, for each area face, its
// sun-hours maps before and with the proposal.
#pragma once

#include <string>

#include "assess/assess.h"
#include "core/status.h"
#include "render/report_pdf.h"
#include "scene/scene.h"

namespace umbra::assess {

// Writes the report of scene's assessment (report, made with options;
// options.sunMaps set for the maps) to path. studyName names the study on
// the title page (the scene file). The file is written beside path and
// renamed over it when complete: a failure leaves any file at path as it
// was. OutputFailed with the reason on failure.
Status WriteReportPdf(const AssessReport& report, const SceneFile& scene, const AssessOptions& options,
                      const std::string& studyName, const std::string& path);

// The report's summary: a row per face with each rule's verdict and, where
// the rules hold a vertical sky component (or sky view factor) rule, the
// first such rule's value before, with the proposal and their ratio.
render::ReportTable SummaryTable(const AssessReport& report);

}  // namespace umbra::assess
