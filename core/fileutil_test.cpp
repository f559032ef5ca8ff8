#include "core/fileutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/test_support.h"

namespace umbra {
namespace {

using testing::ListDir;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// The longest name most file systems take.
const std::string kLongName = std::string(251, 'n') + ".csv";

TEST(AtomicFileTest, TemporaryNameIsShortWhateverTheTargetsName) {
  TempFolder dir;
  for (const std::string& name : {std::string("a.csv"), kLongName}) {
    AtomicFile f(dir.path() + name);
    ASSERT_TRUE(f.Open().ok()) << name.size();
    const std::string temp = f.tempPath().substr(dir.path().size());
    EXPECT_EQ(temp.rfind(".umbrascope-", 0), 0u) << temp;
    EXPECT_LE(temp.size(), 40u) << temp;
    ASSERT_TRUE(f.Write("x\r\n").ok());
    ASSERT_TRUE(f.Commit().ok()) << name.size();
    EXPECT_EQ(ReadFile(dir.path() + name), "x\r\n");
  }
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.csv", kLongName}));
}

TEST(AtomicFileTest, RenameToKeepsTheContentUnderAnotherName) {
  TempFolder dir;
  dir.Put("out.csv", "old");
  AtomicFile f(dir.path() + "out.csv");
  ASSERT_TRUE(f.Open().ok());
  ASSERT_TRUE(f.Write("complete\r\ncut").ok());
  ASSERT_TRUE(f.Truncate(10).ok());
  ASSERT_TRUE(f.Sync().ok());
  ASSERT_TRUE(f.RenameTo(dir.path() + "out.partial.csv").ok());
  EXPECT_EQ(dir.Get("out.csv"), "old");
  EXPECT_EQ(dir.Get("out.partial.csv"), "complete\r\n");
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"out.csv", "out.partial.csv"}));
}

// The leftovers of a killed write are removed by the next write to the same
// file; a temporary file whose writer still holds it, and those of other
// files, are not.
TEST(AtomicFileTest, NextWriteRemovesOnlyAbandonedTemporaryFilesOfItsTarget) {
  TempFolder dir;
  const std::string target = dir.path() + "out.csv";
  std::string abandoned, held, spill, other;
  int fd = -1;
  ASSERT_TRUE(CreateTempBeside(target, abandoned, fd).ok());
  ::close(fd);  // its writer was killed: the lock went with it
  ASSERT_TRUE(CreateTempBeside(target, held, fd).ok());
  const int heldFd = fd;  // a writer that is still at work
  // a zip library's spill file of a temporary file that is gone
  spill = abandoned + ".Ab12Cd";
  WriteFile(spill, "zip");
  // a spill file whose temporary file is still held
  const std::string heldSpill = held + ".Ef34Gh";
  WriteFile(heldSpill, "zip");
  ASSERT_TRUE(CreateTempBeside(dir.path() + "other.csv", other, fd).ok());
  ::close(fd);
  dir.Put("notes.tmp", "mine");

  AtomicFile f(target);
  ASSERT_TRUE(f.Open().ok());
  ASSERT_TRUE(f.Commit().ok());
  const std::vector<std::string> left = ListDir(dir.path());
  auto has = [&](const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    return std::find(left.begin(), left.end(), name) != left.end();
  };
  EXPECT_FALSE(has(abandoned));
  EXPECT_FALSE(has(spill));
  EXPECT_TRUE(has(held)) << "a temporary file in use was taken";
  EXPECT_TRUE(has(heldSpill)) << "the spill file of a write in use was taken";
  EXPECT_TRUE(has(other)) << "another file's temporary file was taken";
  EXPECT_TRUE(has(dir.path() + "notes.tmp"));
  EXPECT_TRUE(has(target));
  ::close(heldFd);
  EXPECT_EQ(RemoveStaleTemps(target), 2) << "the released file and its spill file";
}

// Leftovers of the earlier naming carry no lock: a file some process has
// open stays, the others go.
TEST(AtomicFileTest, NextWriteRemovesAbandonedFilesOfTheEarlierNaming) {
  TempFolder dir;
  const std::string d = dir.path();
  for (const char* name : {".out.csv.tmp-Ab12Cd", ".out.csv.tmp-Ab12Cd.Ef34Gh", ".out.csv.tmp-InUse1",
                           ".out.csv.tmp-toolong", ".other.csv.tmp-Ab12Cd"})
    dir.Put(name, "x");
  const int inUse = ::open((d + ".out.csv.tmp-InUse1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(inUse, 0);
  AtomicFile f(d + "out.csv");
  ASSERT_TRUE(f.Open().ok());
  ASSERT_TRUE(f.Commit().ok());
  ::close(inUse);
  EXPECT_EQ(ListDir(d), (std::vector<std::string>{".other.csv.tmp-Ab12Cd", ".out.csv.tmp-InUse1",
                                                  ".out.csv.tmp-toolong", "out.csv"}));
}

// A writer that replaces the temporary file with its own (as libzip does):
// after Reopen the replacement is what is locked, committed with the target's
// permissions, or removed when the write is abandoned. A file left in place
// (nothing to change) is committed as it was written; one that was removed
// is an error that leaves the target as it was.
TEST(AtomicFileTest, ReopenTakesOverTheFileThatReplacedTheTemporaryOne) {
  enum class Then { Commit, Abandon, NotReplaced, Removed };
  for (const Then then : {Then::Commit, Then::Abandon, Then::NotReplaced, Then::Removed}) {
    SCOPED_TRACE(static_cast<int>(then));
    TempFolder dir;
    const std::string target = dir.path() + "out.xlsx";
    dir.Put("out.xlsx", "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    {
      AtomicFile f(target);
      ASSERT_TRUE(f.Open().ok());
      ASSERT_TRUE(f.Write("copy").ok());
      if (then == Then::Removed) {
        ASSERT_EQ(::unlink(f.tempPath().c_str()), 0);
        const Status s = f.Reopen();
        EXPECT_FALSE(s.ok());
        EXPECT_NE(s.message().find(target), std::string::npos) << s.message();
        EXPECT_FALSE(f.Commit().ok());
        EXPECT_EQ(dir.Get("out.xlsx"), "old");
        continue;
      }
      if (then != Then::NotReplaced) {
        const std::string spill = f.tempPath() + ".AbCdEf";
        WriteFile(spill, "replacement");
        ASSERT_EQ(::chmod(spill.c_str(), 0600), 0);
        ASSERT_EQ(::rename(spill.c_str(), f.tempPath().c_str()), 0);
      }
      ::alarm(20);  // a second lock on the file we hold would wait forever
      ASSERT_TRUE(f.Reopen().ok());
      ::alarm(0);
      // held: another run's clean-up leaves it alone
      const int other = ::open(f.tempPath().c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(other, 0);
      EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
      ::close(other);
      EXPECT_EQ(RemoveStaleTemps(target), 0);
      if (then != Then::Abandon) {
        ASSERT_TRUE(f.Commit().ok());
        EXPECT_EQ(dir.Get("out.xlsx"), then == Then::NotReplaced ? "copy" : "replacement");
        struct stat st{};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
      }
    }
    if (then == Then::Abandon) {
      EXPECT_EQ(dir.Get("out.xlsx"), "old");
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"out.xlsx"});
  }
}

TEST(ResolveOutputTargetTest, FollowsLinksAlsoToFilesNotYetMade) {
  TempFolder dir;
  const std::string d = dir.path();
  ::mkdir((d + "sub").c_str(), 0755);
  dir.Put("sub/real.csv", "x");
  ASSERT_EQ(::symlink("sub/real.csv", (d + "link.csv").c_str()), 0);
  ASSERT_EQ(::symlink("link.csv", (d + "chain.csv").c_str()), 0);
  ASSERT_EQ(::symlink("new.csv", (d + "sub/dangling.csv").c_str()), 0);
  ASSERT_EQ(::symlink("loop2", (d + "loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", (d + "loop2").c_str()), 0);
  const struct {
    std::string path, expected;
  } cases[] = {
      {d + "plain.csv", d + "plain.csv"},
      {d + "link.csv", d + "sub/real.csv"},
      {d + "chain.csv", d + "sub/real.csv"},
      {d + "sub/dangling.csv", d + "sub/new.csv"},
      {"relative.csv", "relative.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveOutputTarget(c.path), c.expected) << c.path;
  // a loop of links ends (the kernel then refuses to open the path)
  const std::string loop = ResolveOutputTarget(d + "loop1");
  EXPECT_TRUE(loop == d + "loop1" || loop == d + "loop2") << loop;
}

// What an output may replace: a regular file, or nothing yet. A device, a
// named pipe or a loop of links is refused by name, directly or through a
// link, and is left as it was; a link to a regular file stays a link and its
// file is replaced.
TEST(AtomicFileTest, SpecialTargetsAreRefusedAndLinksStayLinks) {
  TempFolder dir;
  const std::string d = dir.path();
  ASSERT_EQ(::mkfifo((d + "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("pipe", (d + "to-pipe").c_str()), 0);
  ASSERT_EQ(::symlink("loop2", (d + "loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", (d + "loop2").c_str()), 0);
  // a private character device (the null device's numbers) where permitted
  const bool device = ::mknod((d + "dev").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
  if (device) {
    ASSERT_EQ(::symlink("dev", (d + "to-dev").c_str()), 0);
  }
  struct Case {
    std::string name, expected;
  };
  std::vector<Case> cases = {{"pipe", "pipe is a named pipe"},
                             {"to-pipe", "to-pipe (a link to " + d + "pipe) is a named pipe"},
                             {"loop1", "loop1 is a loop of symbolic links"}};
  if (device) {
    cases.push_back({"dev", "dev is a character device"});
    cases.push_back({"to-dev", "to-dev (a link to " + d + "dev) is a character device"});
  }
  for (const Case& c : cases) {
    AtomicFile f(d + c.name);
    const Status s = f.Open();
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_NE(s.message().find(c.expected), std::string::npos) << c.name << ": " << s.message();
    EXPECT_FALSE(CheckOutputFileKind(d + c.name).ok()) << c.name;
  }
  struct stat st{};
  ASSERT_EQ(::lstat((d + "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat((d + "loop1").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  if (device) {
    ASSERT_EQ(::lstat((d + "dev").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ASSERT_EQ(::lstat((d + "to-dev").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }

  dir.Put("real.pdf", "old");
  ASSERT_EQ(::symlink("real.pdf", (d + "link.pdf").c_str()), 0);
  AtomicFile f(d + "link.pdf");
  ASSERT_TRUE(f.Open().ok());
  ASSERT_TRUE(f.Write("new").ok());
  ASSERT_TRUE(f.Commit().ok());
  ASSERT_EQ(::lstat((d + "link.pdf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir.Get("real.pdf"), "new");
}

// A reader names a loop of links as such, not as a missing file.
TEST(ReadWholeFileTest, LoopOfLinksIsNamed) {
  TempFolder dir;
  const std::string d = dir.path();
  ASSERT_EQ(::symlink("b", (d + "a").c_str()), 0);
  ASSERT_EQ(::symlink("a", (d + "b").c_str()), 0);
  std::string out;
  bool missing = false;
  const Status s = ReadWholeFile(d + "a", out, 1024, &missing);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(missing);
  EXPECT_EQ(s.message(), d + "a is a loop of symbolic links");
}

// One writer per output file: a second lock of the same file, also through
// a link, is refused at once naming the holder; the lock file goes with the
// holder, and a lock file a killed holder left behind is taken over.
TEST(OutputLockTest, SecondWriterIsRefusedNamingTheHolder) {
  TempFolder dir;
  const std::string d = dir.path();
  ASSERT_EQ(::symlink("out.csv", (d + "link.csv").c_str()), 0);
  {
    OutputLock first;
    ASSERT_TRUE(first.Acquire(d + "out.csv").ok());
    EXPECT_EQ(first.lockPath(), d + ".out.csv.lock");
    EXPECT_EQ(dir.Get(".out.csv.lock"), std::to_string(::getpid()) + "\n");
    for (const std::string& name : {std::string("out.csv"), std::string("link.csv")}) {
      OutputLock second;
      const Status s = second.Acquire(d + name);
      ASSERT_FALSE(s.ok()) << name;
      EXPECT_EQ(s.message(), d + name + " is being written by another run (process " + std::to_string(::getpid()) + ")");
      EXPECT_TRUE(second.lockPath().empty());
    }
    OutputLock other;
    EXPECT_TRUE(other.Acquire(d + "other.csv").ok());
  }
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"link.csv"});
  // left behind by a killed run: no lock is held on it
  dir.Put(".out.csv.lock", "999999999\n");
  OutputLock again;
  ASSERT_TRUE(again.Acquire(d + "out.csv").ok());
  EXPECT_EQ(dir.Get(".out.csv.lock"), std::to_string(::getpid()) + "\n");
  again.Release();
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"link.csv"});
}

// The holder removes its lock file while still holding it; a process that
// opened the file just before then holds a lock on a file no longer there,
// and must not take that for the lock.
TEST(OutputLockTest, LockOfARemovedLockFileIsNotTaken) {
  TempFolder dir;
  const std::string d = dir.path();
  OutputLock first;
  ASSERT_TRUE(first.Acquire(d + "out.csv").ok());
  // a latecomer's view: the old lock file, opened before it went
  const int stale = ::open((d + ".out.csv.lock").c_str(), O_RDWR);
  ASSERT_GE(stale, 0);
  first.Release();
  // the stale descriptor's lock is free now, yet a new holder must be alone
  OutputLock second;
  ASSERT_TRUE(second.Acquire(d + "out.csv").ok());
  EXPECT_EQ(::flock(stale, LOCK_EX | LOCK_NB), 0);  // the orphan: free, and no guard
  OutputLock third;
  EXPECT_FALSE(third.Acquire(d + "out.csv").ok());
  ::close(stale);
}

}  // namespace
}  // namespace umbra
