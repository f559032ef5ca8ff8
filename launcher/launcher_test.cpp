// Runs a copy of the built launcher from a fresh folder beside a stand-in
// "Umbrascope1" script that records the arguments it receives.
#include "launcher/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Waits for the test's "go" file before it records, so a launcher that waited
// for its child would never return; gives up after about 60 s.
const char kStandIn[] = R"(#!/bin/sh
here=$(dirname "$0")
echo $$ > "$here/started"
n=0
while [ ! -e "$here/go" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done
pwd -P > "$here/cwd.txt"
{ echo "$#"; for a in "$@"; do printf '[%s]\n' "$a"; done; } > "$here/args.tmp"
mv "$here/args.tmp" "$here/args.txt"
)";

struct RunOutput {
  int status = -1;
  std::string out;
};

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/umbra-launcher-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // blanks in the installation folder itself must not matter either
    dir_ = root_ / "Program Files" / "Umbra scope";
    elsewhere_ = root_ / "elsewhere";
    fs::create_directories(dir_);
    fs::create_directories(elsewhere_);
    fs::copy_file(UMBRASCOPE_LAUNCHER_PATH, dir_ / "UmbrascopeInvoker");
  }
  void TearDown() override {
    Touch("go");  // release a stand-in that is still waiting
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void InstallStandIn(mode_t mode = 0755) {
    std::ofstream(dir_ / "Umbrascope1") << kStandIn;
    ASSERT_EQ(chmod((dir_ / "Umbrascope1").c_str(), mode), 0);
  }
  void Touch(const char* name) { std::ofstream(dir_ / name) << ""; }

  // Runs the launcher with a misleading argv[0] from an unrelated folder, so
  // only its own executable path can lead it to the stand-in.
  RunOutput Run(const std::vector<std::string>& args) {
    int pipefd[2];
    EXPECT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(pipefd[1], 1);
      close(pipefd[0]);
      close(pipefd[1]);
      if (chdir(elsewhere_.c_str()) != 0) _exit(120);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>("nowhere/UmbrascopeInvoker"));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      const std::string exe = (dir_ / "UmbrascopeInvoker").string();
      execv(exe.c_str(), argv.data());
      _exit(121);
    }
    close(pipefd[1]);
    RunOutput r;
    char buf[512];
    ssize_t n;
    // EOF comes when the launcher and anything holding its stdout have ended
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  // Polls for a file the stand-in writes; false after about 60 s.
  bool WaitFor(const char* name) {
    for (int i = 0; i < 1200; ++i) {
      if (fs::exists(dir_ / name)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string Read(const char* name) {
    std::ifstream in(dir_ / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path root_, dir_, elsewhere_;
};

struct ArgCase {
  const char* name;
  std::vector<std::string> args;
  std::string recorded;  // what the stand-in writes: count, then [arg] lines
};

TEST_F(LauncherTest, PassesFirstArgumentWholeAndReturnsWhileChildRuns) {
  const std::vector<ArgCase> cases = {
      {"plain folder", {"/tmp/Exch/"}, "1\n[/tmp/Exch/]\n"},
      {"blanks", {"/home/ann/My Jobs/Exch 2/"}, "1\n[/home/ann/My Jobs/Exch 2/]\n"},
      {"shell characters", {"a\"b' $HOME `id`;*"}, "1\n[a\"b' $HOME `id`;*]\n"},
      {"empty argument", {""}, "1\n[]\n"},
      {"extra arguments ignored", {"first one", "second"}, "1\n[first one]\n"},
      {"no argument", {}, "0\n"},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "go");
    fs::remove(dir_ / "args.txt");
    fs::remove(dir_ / "started");
    InstallStandIn();
    RunOutput r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(WaitFor("started"));
    // the launcher has ended while the stand-in still waits for "go"
    EXPECT_FALSE(fs::exists(dir_ / "args.txt"));
    Touch("go");
    ASSERT_TRUE(WaitFor("args.txt"));
    EXPECT_EQ(Read("args.txt"), c.recorded);
    // the main program works in the caller's current folder
    EXPECT_EQ(Read("cwd.txt"), fs::canonical(elsewhere_).string() + "\n");
  }
}

TEST_F(LauncherTest, MissingMainProgramIsSilent) {
  RunOutput r = Run({"/tmp/Exch/"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(LauncherTest, UnstartableMainProgramGivesOneErrorLine) {
  InstallStandIn(0644);  // present but not executable
  RunOutput r = Run({"/tmp/Exch/"});
  EXPECT_EQ(r.status, 0);
  const std::string expected_start = "LaunchError: cannot start " + (dir_ / "Umbrascope1").string() + ": ";
  EXPECT_EQ(r.out.rfind(expected_start, 0), 0u) << r.out;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "more than one line: " << r.out;
}

TEST(ExecutableFolder, IsTheFolderOfTheRunningProgram) {
  std::string error;
  const std::string folder = umbra::ExecutableFolder(error);
  ASSERT_FALSE(folder.empty()) << error;
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(fs::equivalent(folder, fs::canonical("/proc/self/exe").parent_path()));
}

}  // namespace
