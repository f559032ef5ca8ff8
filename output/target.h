// Where the results go: checks of an output path made before anything is
// written, and the name of the file that keeps the rows of a failed write.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/status.h"

namespace umbra {

// Checks an output path before a run: the folder that will hold the file
// (after following a symbolic link) exists and a file can be made in it,
// the path is not a folder, and it is none of the inputs, nor the folder
// that holds them, compared as files (device and inode, so another spelling
// or a link to them is caught too). The message names the folder or the
// input: kErrorOpeningOutput (writer.h) followed by what is wrong.
// A device, a named pipe or a socket (after following links), and a loop of
// links, are refused by name.
Status CheckOutputTarget(const std::string& fileName, const std::vector<std::string>& inputs);

// The outputs of one command, each (option, path) as given ("-o",
// "a.xlsx"): refused before anything is written when two of them are the
// same file after following links (same path, or same device and inode),
// e.g. "-o a.xlsx and --pdf b.pdf are the same file: ...".
Status CheckDistinctOutputs(const std::vector<std::pair<std::string, std::string>>& outputs);

// "NAME.partial.EXT" beside fileName ("out.csv" -> "out.partial.csv"): the
// rows of a run whose results could not all be written.
std::string PartialPath(const std::string& fileName);

// The message of a run whose results could not all be written (the worker
// puts kOutputFailed before it): the reason, that fileName was left as it was
// (or was not written, when it did not exist), and where the rows computed
// were kept, or why they could not be.
std::string OutputFailedMessage(const std::string& reason, const std::string& fileName, bool existed,
                                const std::string& partialPath, const Status& kept);

}  // namespace umbra
