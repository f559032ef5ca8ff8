// What the subcommands share: printing JSON and errors, reading an exchange
// folder, number options.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/status.h"
#include "core/study.h"
#include "engine/host.h"
#include "scene/scene_study.h"

namespace umbra {

// Country and city come from an 8-bit file; never let a stray byte abort the output.
std::string Dump(const nlohmann::json& j);

// Prints "umbrascope: message" on stderr; returns kExitRefused.
int Error(const std::string& message);

// The one table from what went wrong to the exit status, for every command
// (the README lists it): Ok 0; InvalidInput (data from outside that cannot
// be used: an exchange folder, a scene, a model, a rule or weather file) 2;
// Refused, Cancelled, OutputFailed and Internal 1.
int ExitStatusFor(StatusCode code);
// The same for how a run ended: Completed 0; Stopped 128 + the signal's
// number (StoppedStatus); Refused, OutputFailed and InternalError 1.
int ExitStatusFor(RunOutcomeCode code);
// Prints the status's message as Error does and returns ExitStatusFor its code.
int ExitFor(const Status& st);

// Reads an exchange folder as the main program does; prints the invalid-data
// message and the detail on failure.
bool ReadFolder(const std::string& arg, Study& rs);

// The study a command works on: an exchange folder, or a scene file opened
// through the exchange folder make-exchange would write from it, so that both
// give the same results.
class StudyInput {
 public:
  // Reads arg into rs; false with the reason printed.
  bool Read(const std::string& arg, Study& rs);
  bool fromScene() const { return !scene_.sourceFiles().empty(); }
  // The scene file and its models: files a run's output must not replace.
  const std::vector<std::string>& sceneFiles() const { return scene_.sourceFiles(); }
  // The scene's model files and what reading each gave.
  const std::vector<SceneModel>& sceneModels() const { return scene_.models(); }

 private:
  SceneStudy scene_;
};

// A number option in the command line's own notation (a decimal point,
// whatever the locale), within [lo, hi]; false (message printed) otherwise.
bool NumberOption(const char* name, const std::string& text, double lo, double hi, double& out);

}  // namespace umbra
