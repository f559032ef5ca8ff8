// What the subcommands share: printing JSON and errors, reading an exchange
// folder, number options.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/study.h"

namespace umbra {

// Country and city come from an 8-bit file; never let a stray byte abort the output.
std::string Dump(const nlohmann::json& j);

// Prints "umbrascope: message" on stderr; returns kExitRefused.
int Error(const std::string& message);

// Reads an exchange folder as the main program does; prints the invalid-data
// message and the detail on failure.
bool ReadFolder(const std::string& arg, Study& rs);

// A number option in the command line's own notation (a decimal point,
// whatever the locale), within [lo, hi]; false (message printed) otherwise.
bool NumberOption(const char* name, const std::string& text, double lo, double hi, double& out);

}  // namespace umbra
