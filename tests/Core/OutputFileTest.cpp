/*
 * Exercises Korrin::OutputFile against the real file system: text goes into a hidden temporary
 * beside the target, commit() makes it the target's contents, and discard() or destruction without
 * a commit leaves the old file as it was. Most tests check the target's text as well as the folder
 * listing, so a leftover temporary makes them fail. Cases that need a process to end or a resource
 * limit do their writing in a death-test child, and the parent inspects the folder afterwards.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures/Files.h"
#include "Fixtures/TempFolder.h"
#include "Korrin/OutputFile.h"

namespace {

// A fresh folder per test, removed with everything in it afterwards.
class OutputFileTest : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return temp.file(name); }
  std::vector<std::string> entries() const { return temp.entries(); }
  static std::string read(const std::string& path) { return Fixtures::readFile(path); }
  static void write(const std::string& path, const std::string& text) { Fixtures::writeFile(path, text); }

  // Must stay declared before folder: members are initialised in declaration order, and folder
  // calls temp.path().
  const Fixtures::TempFolder temp;
  const std::string folder = temp.path();
};

TEST_F(OutputFileTest, CommitReplacesTargetWithEverythingWrittenThroughBothStreamsInOrder) {
  const std::string target = at("out.txt");
  write(target, "old contents");
  {
    Korrin::OutputFile out(target);
    ASSERT_TRUE(out.isOpen()) << out.error();
    // The writes alternate between the C FILE and the C++ stream. If each side kept its own
    // buffer, "three" could land before "two 2.5", so the exact text compared below also proves
    // the order.
    std::fprintf(out.file(), "one %d\n", 1);
    out.stream() << "two " << 2.5 << '\n';
    std::fputs("three\n", out.file());
    out.stream() << std::string(100000, 'x') << '\n';  // more than stdio's buffer
    EXPECT_EQ(read(target), "old contents") << "the target changes only at the commit";
    ASSERT_TRUE(out.commit()) << out.error();
    EXPECT_FALSE(out.isOpen());
    EXPECT_FALSE(out.commit()) << "a second commit has nothing to commit";
  }
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 100,000
  // characters.
  EXPECT_TRUE(read(target) == "one 1\ntwo 2.5\nthree\n" + std::string(100000, 'x') + "\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"out.txt"}) << "no temporary is left";
}

TEST_F(OutputFileTest, TemporaryLivesBesideTheTargetUntilTheCommit) {
  const std::string target = at("mesh.ply");
  Korrin::OutputFile out(target);
  ASSERT_TRUE(out.isOpen());
  // rfind with position 0 matches only at the start, so this is a prefix test; whatever follows
  // ".tmp-" is left open.
  EXPECT_EQ(out.temporaryPath().rfind(folder + "/.mesh.ply.tmp-", 0), 0u) << out.temporaryPath();
  struct stat info;
  EXPECT_EQ(stat(out.temporaryPath().c_str(), &info), 0);
  EXPECT_NE(stat(target.c_str(), &info), 0) << "a new target appears only at the commit";
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(stat(target.c_str(), &info), 0);
}

TEST_F(OutputFileTest, DroppedOrDiscardedWithoutCommitLeavesOldFileAndNoTemporary) {
  const std::string kept = at("kept.txt"), never = at("never.txt");
  write(kept, "precious");
  {
    Korrin::OutputFile out(kept);
    out.stream() << "half a file";
    std::fputs("and more", out.file());
  }  // e.g. an exception unwound past the writer
  {
    Korrin::OutputFile out(never);
    out.stream() << "something";
    out.discard();
    EXPECT_FALSE(out.isOpen());
    EXPECT_FALSE(out.commit());
  }
  EXPECT_EQ(read(kept), "precious");
  // The exact listing covers both blocks: never.txt was not created, and neither writer left a
  // temporary.
  EXPECT_EQ(entries(), std::vector<std::string>{"kept.txt"});
}

// A write beyond the file-size limit fails like a full disk (EFBIG instead of ENOSPC). The limit is set
// in a child process, so the test runner itself is unaffected.
// A fatal report made while an output is being written removes the temporary before the process ends.
// The death test's child runs in a process of its own, started by this one: it writes into the folder
// named after its parent's process id, which this process then inspects.
TEST(OutputFileDeathTest, FatalReportWhileWritingLeavesOldFileAndNoTemporary) {
  // In the threadsafe style the child starts the test program again and runs this body up to the
  // death statement. getpid() therefore differs there, and the statement has to use getppid() to
  // reach the folder prepared by the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto folderOf = [](pid_t process) {
    return ::testing::TempDir() + "korrin-outputfile-fatal-" + std::to_string(process);
  };
  const std::string folder = folderOf(getpid());
  mkdir(folder.c_str(), 0755);
  {
    std::ofstream old(folder + "/mesh.ply");
    old << "old\n";
  }
  // Exit status 3 tells a failed open apart from the fatal report's status 1. The fflush pushes
  // the partial text out of the stdio buffer first, so the report comes while a half-written
  // output exists.
  EXPECT_EXIT(
      {
        Korrin::OutputFile out(folderOf(getppid()) + "/mesh.ply");
        if (!out.isOpen()) std::_Exit(3);
        std::fputs("half of a new file", out.file());
        std::fflush(out.file());
        KORRIN_ERROR_OUT("failed while writing");
      },
      ::testing::ExitedWithCode(1), "failed while writing");
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    closedir(dir);
  }
  std::ifstream in(folder + "/mesh.ply");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "old\n");
  EXPECT_EQ(names, std::vector<std::string>{"mesh.ply"});
  // rmdir removes only empty folders, so the files have to go first.
  for (const std::string& name : names) std::remove((folder + "/" + name).c_str());
  rmdir(folder.c_str());
}

// Chooses which of the two writing interfaces runs into the limit; name becomes the suffix of the
// test's name.
struct LimitCase {
  const char* name;
  bool viaStream;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
class OutputFileLimitTest : public OutputFileTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(OutputFileLimitTest, FailedWriteKeepsExistingFileAndRemovesTemporary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string target = at("big.bin");
  const std::string old(9175, 'o');
  write(target, old);
  const bool viaStream = GetParam().viaStream;
  // Ten chunks of 1000 bytes cannot fit under the soft limit of 4096. Buffering may delay the
  // failure, so the loop ignores write results and commit() has to report it. Status 0 means the
  // commit failed as expected, 2 that it claimed success. Passing the limit also raises SIGXFSZ,
  // which kills a process by default, so the expected normal exit requires that the signal does
  // not end the child.
  EXPECT_EXIT(
      {
        rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        Korrin::OutputFile out(target);
        const std::string chunk(1000, 'n');
        for (int i = 0; i < 10; ++i) {
          if (viaStream)
            out.stream() << chunk;
          else
            std::fwrite(chunk.data(), 1, chunk.size(), out.file());
        }
        const bool committed = out.commit();
        std::fprintf(stderr, "%s\n", out.error().c_str());
        _exit(committed ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "Could not write file: .*big.bin \\(File too large\\)");
  EXPECT_EQ(read(target), old);
  EXPECT_EQ(entries(), std::vector<std::string>{"big.bin"});
}

// The generated suffixes must be unique and made of letters, digits or underscores, or GoogleTest
// rejects them.
INSTANTIATE_TEST_SUITE_P(Streams, OutputFileLimitTest,
                         ::testing::Values(LimitCase{"CStream", false}, LimitCase{"CxxStream", true}),
                         [](const ::testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.name); });

TEST_F(OutputFileTest, UnopenableTargetsReportWhyAndCreateNothing) {
  struct Case {
    std::string path;
    std::string error;
  };
  mkdir(at("folder").c_str(), 0755);
  const Case cases[] = {
      {at("missing/out.txt"),
       "Could not open file for writing: " + at("missing/out.txt") + " (No such file or directory)"},
      {at("folder"), "Could not open file for writing: " + at("folder") + " (Is a directory)"},
      {"", "Could not open file for writing:  (No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Korrin::OutputFile out(c.path);
    EXPECT_FALSE(out.isOpen());
    EXPECT_EQ(out.file(), nullptr);
    EXPECT_EQ(out.error(), c.error);
    // file() is null here, yet stream() can still be used: the insertion sets badbit, so a caller
    // who looks only at the stream sees the failure too.
    out.stream() << "lost";
    EXPECT_TRUE(out.stream().bad());
    EXPECT_FALSE(out.commit());
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
}

TEST_F(OutputFileTest, ReplacedFileKeepsItsPermissionsAndNewFileFollowsUmask) {
  const std::string existing = at("restricted.txt"), fresh = at("fresh.txt");
  write(existing, "x");
  chmod(existing.c_str(), 0640);
  // umask returns the previous mask, kept for restoring because the mask belongs to the whole
  // process. With 022 a new file gets 0666 & ~022 = 0644. The existing file's 0640 differs from
  // that, so the two outcomes cannot be confused.
  const mode_t mask = umask(022);
  for (const std::string& path : {existing, fresh}) {
    Korrin::OutputFile out(path);
    out.stream() << "y";
    ASSERT_TRUE(out.commit()) << out.error();
  }
  umask(mask);
  struct stat info;
  ASSERT_EQ(stat(existing.c_str(), &info), 0);
  // The mask 07777 drops the file-type bits of st_mode and keeps the permission, set-id and sticky
  // bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(OutputFileTest, SymbolicLinkIsWrittenThroughAndStays) {
  const std::string real = at("real.txt"), link = at("link.txt");
  write(real, "old");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  Korrin::OutputFile out(link);
  out.stream() << "new";
  ASSERT_TRUE(out.commit()) << out.error();
  struct stat info;
  // lstat looks at the link itself; stat would follow it and report a regular file even if the
  // link were intact.
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(read(real), "new");
}

TEST_F(OutputFileTest, DeviceTargetIsWrittenDirectlyAndNotReplaced) {
  Korrin::OutputFile out("/dev/null");
  ASSERT_TRUE(out.isOpen()) << out.error();
  // An empty temporary path shows that the output goes straight to the device. Renaming a finished
  // file over it would turn the device node into a regular file.
  EXPECT_TRUE(out.temporaryPath().empty());
  out.stream() << std::string(70000, 'z');
  EXPECT_TRUE(out.commit()) << out.error();
  struct stat info;
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(OutputFileTest, SameFileComparesDeviceAndInode) {
  const std::string a = at("a.ply"), b = at("b.ply"), hard = at("hard.ply"), soft = at("soft.ply");
  write(a, "a");
  write(b, "a");  // same contents, different file
  ASSERT_EQ(link(a.c_str(), hard.c_str()), 0);
  ASSERT_EQ(symlink(a.c_str(), soft.c_str()), 0);
  // The hard link shares a's inode and the symbolic link resolves to it, so both count as the same
  // file, as does another spelling of the path. A missing file has no inode to compare, so even
  // two equal paths give false.
  EXPECT_TRUE(Korrin::SameFile(a, a));
  EXPECT_TRUE(Korrin::SameFile(a, folder + "/./a.ply"));
  EXPECT_TRUE(Korrin::SameFile(a, hard));
  EXPECT_TRUE(Korrin::SameFile(soft, a));
  EXPECT_FALSE(Korrin::SameFile(a, b));
  EXPECT_FALSE(Korrin::SameFile(a, at("missing.ply")));
  EXPECT_FALSE(Korrin::SameFile(at("missing.ply"), at("missing.ply")));
}

}  // namespace
