#include "output/target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/fileutil.h"
#include "output/writer.h"

namespace umbra {
namespace {

Status Refuse(const std::string& what) { return Status::Error(std::string(kErrorOpeningOutput) + what); }

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Status CheckOutputTarget(const std::string& fileName, const std::vector<std::string>& inputs) {
  if (fileName.empty()) return Refuse("no output file was given");
  std::string target;
  if (Status loop = ResolveOutputPath(fileName, target); !loop.ok()) return Refuse(loop.message());
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "./" : target.substr(0, slash + 1);

  struct stat fst{};
  if (::stat(folder.c_str(), &fst) != 0) {
    const int err = errno;
    if (err == ENOENT) return Refuse("The folder " + folder + " does not exist");
    return Refuse("The folder " + folder + " cannot be used: " + SystemErrorText(err));
  }
  if (!S_ISDIR(fst.st_mode)) return Refuse(folder + " is not a folder");
  // the temporary file and the rename need both write and search rights
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return Refuse("The folder " + folder + " cannot be written: " + SystemErrorText(errno));

  struct stat tst{};
  if (::stat(target.c_str(), &tst) != 0) return Status::OK();  // a new file is none of the inputs
  for (const std::string& input : inputs) {
    struct stat ist{};
    if (::stat(input.c_str(), &ist) == 0 && Same(tst, ist))
      return Refuse(fileName + (fileName == input ? std::string() : " is " + input + ", and") +
                    " is one of the files this run reads: choose another output file");
    // the folder of the inputs (a trailing '/' names it)
    const size_t s = input.rfind('/');
    if (s != std::string::npos && ::stat(input.substr(0, s + 1).c_str(), &ist) == 0 && Same(tst, ist))
      return Refuse(fileName + " is the folder that this run reads: choose another output file");
  }
  if (S_ISDIR(tst.st_mode)) return Refuse(SystemErrorText(EISDIR));
  // a device, a pipe or a socket is never replaced by a file of ours
  if (!S_ISREG(tst.st_mode)) return Refuse(RefuseSpecialFile(target, tst.st_mode, fileName).message());
  return Status::OK();
}

Status CheckDistinctOutputs(const std::vector<std::pair<std::string, std::string>>& outputs) {
  std::vector<std::string> resolved;
  for (const auto& [option, path] : outputs) {
    std::string r;
    if (Status s = ResolveOutputPath(path, r); !s.ok()) return Refuse(s.message());
    // the folder spelled its canonical way, so "a/../b.pdf" and "b.pdf" meet
    std::error_code ec;
    const std::filesystem::path p(r);
    const std::filesystem::path folder = std::filesystem::weakly_canonical(
        p.has_parent_path() ? p.parent_path() : std::filesystem::path("."), ec);
    resolved.push_back(ec ? r : (folder / p.filename()).string());
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      struct stat a{}, b{};
      const bool same = resolved[i] == resolved[j] || (::stat(resolved[i].c_str(), &a) == 0 &&
                                                       ::stat(resolved[j].c_str(), &b) == 0 && Same(a, b));
      if (same)
        return Refuse(outputs[j].first + " " + outputs[j].second + " and " + outputs[i].first + " " +
                      outputs[i].second + " are the same file: give each output a file of its own");
    }
  }
  return Status::OK();
}

std::string PartialPath(const std::string& fileName) {
  std::filesystem::path p(fileName);
  const std::string tail = ".partial" + p.extension().string();
  std::string stem = p.stem().string();
  // a name at the file system's limit of 255 bytes gives up the end of its
  // stem, cut before a UTF-8 character rather than inside one
  constexpr size_t kNameMax = 255;
  if (stem.size() + tail.size() > kNameMax) {
    size_t keep = kNameMax - tail.size();
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem.resize(keep);
  }
  return (p.parent_path() / (stem + tail)).string();
}

std::string OutputFailedMessage(const std::string& reason, const std::string& fileName, bool existed,
                                const std::string& partialPath, const Status& kept) {
  std::string m = reason + "\r\n\r\n" + fileName + (existed ? " was left as it was." : " was not written.");
  if (kept.ok())
    m += " The rows computed are kept in " + partialPath + ".";
  else
    m += " The rows computed could not be kept either (" + kept.message() + ").";
  return m;
}

}  // namespace umbra
