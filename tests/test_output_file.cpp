// OutputFile: a file appears under its name only when committed; until then,
// and after any failure, an older file of the name stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "cli_support.h"
#include "lib/common/output_file.h"

namespace {

// Files in the folder other than the named ones: temporary files left behind.
int strayFiles(const ScratchDir& dir, std::initializer_list<std::string> expected) {
  int stray = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    bool known = false;
    for (const std::string& name : expected) known = known || entry.path().filename() == name;
    stray += known ? 0 : 1;
  }
  return stray;
}

TEST(OutputFile, AppearsOnlyWhenCommitted) {
  ScratchDir dir;
  dir.write("out.ZOR", "old");
  const std::string name = (dir / "out.ZOR").string();
  {
    OutputFile f(name);
    ASSERT_TRUE(f.open());
    ASSERT_TRUE(f.write("new contents", 12));
    ASSERT_TRUE(f.close());
    EXPECT_EQ(dir.read("out.ZOR"), "old"); // complete, but not yet in place
    EXPECT_EQ(strayFiles(dir, {"out.ZOR"}), 1);
    ASSERT_TRUE(f.commit());
  }
  EXPECT_EQ(dir.read("out.ZOR"), "new contents");
  EXPECT_EQ(strayFiles(dir, {"out.ZOR"}), 0);
}

TEST(OutputFile, UncommittedFilesAreRemoved) {
  ScratchDir dir;
  dir.write("kept.LOG", "old");
  {
    OutputFile discarded((dir / "kept.LOG").string());
    ASSERT_TRUE(discarded.open());
    discarded.write("partial", 7);
    OutputFile fresh((dir / "never.OUT").string());
    ASSERT_TRUE(fresh.open());
    fresh.write("partial", 7);
    discarded.discard();
    EXPECT_EQ(strayFiles(dir, {"kept.LOG"}), 1); // only fresh's temporary file
  } // fresh's destructor removes its temporary file
  EXPECT_EQ(dir.read("kept.LOG"), "old");
  EXPECT_FALSE(dir.exists("never.OUT"));
  EXPECT_EQ(strayFiles(dir, {"kept.LOG"}), 0);
}

TEST(OutputFile, WriteFailureLeavesNoFile) {
  ScratchDir dir;
  dir.write("out.OUT", "old");
  // A write error (here on a stream closed for writing) fails close and commit.
  OutputFile f((dir / "out.OUT").string());
  ASSERT_TRUE(f.open());
  std::FILE* s = f.stream();
  ASSERT_NE(s, nullptr);
  (void)std::fgetc(s); // reading a write-only stream sets its error flag
  EXPECT_FALSE(f.commit());
  EXPECT_FALSE(f.reason().empty());
  EXPECT_EQ(dir.read("out.OUT"), "old");
  EXPECT_EQ(strayFiles(dir, {"out.OUT"}), 0);
}

TEST(OutputFile, ReplacesAsWritingInPlaceWould) {
  ScratchDir dir;
  // The permissions of the file replaced are kept.
  dir.write("mode.ZOR", "old");
  ::chmod((dir / "mode.ZOR").c_str(), 0640);
  {
    OutputFile f((dir / "mode.ZOR").string());
    ASSERT_TRUE(f.open() && f.write("x", 1) && f.commit());
  }
  struct stat st;
  ASSERT_EQ(::stat((dir / "mode.ZOR").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A symbolic link keeps pointing at the file, which is replaced.
  dir.write("target.LOG", "old");
  std::filesystem::create_symlink("target.LOG", dir / "link.LOG");
  {
    OutputFile f((dir / "link.LOG").string());
    ASSERT_TRUE(f.open() && f.write("new", 3) && f.commit());
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.LOG"));
  EXPECT_EQ(dir.read("target.LOG"), "new");

  // A folder of the name cannot be replaced.
  std::filesystem::create_directory(dir / "folder.OUT");
  OutputFile folder((dir / "folder.OUT").string());
  EXPECT_FALSE(folder.open());

  // A device is written directly.
  OutputFile device("/dev/null");
  ASSERT_TRUE(device.open());
  EXPECT_TRUE(device.write("x", 1) && device.commit());
  EXPECT_EQ(strayFiles(dir, {"mode.ZOR", "target.LOG", "link.LOG", "folder.OUT"}), 0);
}

}  // namespace
