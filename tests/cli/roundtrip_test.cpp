// The roundtrip program, run as a user would run it.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <regex>

#include <gtest/gtest.h>

#include "cli/run_program.h"

namespace xmlkit::testing {
namespace {

const char kProgram[] = ROUNDTRIP_PATH;
const std::string kWritten = "<?xml version=\"1.0\"?>\n<Page A=\"icon\"/>\n";

TEST(Roundtrip, WritesTheFileAndPrintsTheValue) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ::mkdir((dir / "work").c_str(), 0755);
  // The second run finds the first one's file and gives the same result.
  for (int run = 0; run < 2; ++run) {
    Outcome o = RunProgram(kProgram, {}, dir / "work", dir.path());
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "1=icon\r\n");
    EXPECT_EQ(o.err, "");
    std::string file = ReadBytes(dir / "work/test.xml");
    EXPECT_EQ(file.size(), 39u);
    EXPECT_EQ(file, kWritten);
  }
}

TEST(Roundtrip, ReplacesAStaleFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ::mkdir((dir / "work").c_str(), 0755);
  WriteBytes(dir / "work/test.xml",
             "<old>" + std::string(4096, 'x') + "</old> not even well-formed <");
  Outcome o = RunProgram(kProgram, {}, dir / "work", dir.path());
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "1=icon\r\n");
  EXPECT_EQ(ReadBytes(dir / "work/test.xml"), kWritten);
}

TEST(Roundtrip, ReadOnlyDirectoryEndsWithTheReport) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string work = dir / "work";
  ::mkdir(work.c_str(), 0755);
  // Root writes into any directory whatever its mode; a read-only mount refuses even root.
  if (::mount("xmlkit-test", work.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a read-only tmpfs here (errno " << errno << ")";
  }
  Outcome o = RunProgram(kProgram, {}, work, dir.path());
  ::umount2(work.c_str(), MNT_DETACH);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(std::regex_match(
      o.err, std::regex("Exception EFCreateError in module roundtrip at 0x[0-9a-f]+\\.\n"
                        "Cannot create file test\\.xml\n")))
      << o.err;
}

}  // namespace
}  // namespace xmlkit::testing
