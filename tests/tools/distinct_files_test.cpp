// The rule that no file a tool writes is one it reads or another it writes, on real files,
// links and devices.
#include "distinct_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_dir.h"

namespace {

using nerktest::TempDir;
using nerktool::checkDistinctFiles;
using nerktool::FileRole;

// Every row of the table runs against the same input path, so a row differs from the others only
// in its outputs. The files, links and folder made first give one inode several names, which a
// plain comparison of path strings would not reveal.
TEST(DistinctFiles, RefusesAnOutputThatIsAnInputOrAnotherOutputByAnyName) {
  TempDir dir;
  nerktest::writeBytes(dir.file("in"), "input");
  nerktest::writeBytes(dir.file("other"), "other");
  // A relative target is resolved from the folder that holds the link, so "in" means the file in
  // the temporary folder whatever the working directory is.
  ASSERT_EQ(::symlink("in", dir.file("soft").c_str()), 0);
  // A hard link has no target path to follow; only the identity of the file on disk shows that
  // both names are one file.
  ASSERT_EQ(::link(dir.file("in").c_str(), dir.file("hard").c_str()), 0);
  // The target does not exist yet. Opening this link for writing would create "new", so it clashes
  // with an output given as "new" although neither can be looked up as a file.
  ASSERT_EQ(::symlink("new", dir.file("dangling").c_str()), 0);
  ::mkdir(dir.file("sub").c_str(), 0755);
  struct Case {
    const char* what;
    std::vector<std::string> outputs;
    bool distinct;
    const char* clash;  // a word of the message when refused
  };
  const Case cases[] = {
      {"the input's own path", {dir.file("in")}, false, "same file as IN"},
      {"a symlink to the input", {dir.file("soft")}, false, "same file as IN"},
      {"a hard link to the input", {dir.file("hard")}, false, "same file as IN"},
      {"the input by another spelling", {dir.file("sub/../in")}, false, "same file as IN"},
      {"two new outputs at one path",
       {dir.file("new"), dir.file("sub/../new")},
       false,
       "a file of its own"},
      {"a new output behind a dangling symlink",
       {dir.file("new"), dir.file("dangling")},
       false,
       "a file of its own"},
      {"one existing output named twice",
       {dir.file("other"), dir.file("other")},
       false,
       "a file of its own"},
      {"distinct new and existing outputs", {dir.file("new"), dir.file("other")}, true, ""},
      {"character devices may be shared", {"/dev/null", "/dev/null"}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FileRole> outputs;
    for (const auto& path : c.outputs) outputs.push_back({"OUT", path});
    std::string err;
    // With distinct outputs the call must return true; err is streamed so that an unexpected
    // refusal shows its reason.
    EXPECT_EQ(checkDistinctFiles({{"IN", dir.file("in")}}, outputs, err), c.distinct) << err;
    if (!c.distinct) {
      EXPECT_NE(err.find(c.clash), std::string::npos) << err;
      EXPECT_EQ(err.find('\n'), std::string::npos) << err;
    }
  }
}

TEST(DistinctFiles, StandardInputIsReadOnceAndFolderOutputsCountAsOutputs) {
  TempDir dir;
  std::string err;
  EXPECT_FALSE(checkDistinctFiles({{"--clean", "-"}, {"--noisy", "-"}}, {}, err));
  EXPECT_NE(err.find("standard input can be read once"), std::string::npos) << err;

  // A folder the run writes frame pictures into: only the names the run writes clash.
  ::mkdir(dir.file("pics").c_str(), 0755);
  nerktest::writeBytes(dir.file("in"), "input");
  ASSERT_EQ(::link(dir.file("in").c_str(), dir.file("pics/frame3.png").c_str()), 0);
  ASSERT_EQ(::link(dir.file("in").c_str(), dir.file("pics/keep.png").c_str()), 0);
  // The predicate is given a bare file name, without the folder, and tells which names the run
  // would write. Here these are frame3.png, which exists, and frame4.png, which does not.
  const nerktool::OutputFolder pics{"--dump", dir.file("pics"), [](const std::string& name) {
                                      return name == "frame3.png" || name == "frame4.png";
                                    }};
  EXPECT_FALSE(checkDistinctFiles({{"IN", dir.file("in")}}, {}, err, {pics}));
  EXPECT_NE(err.find("pics/frame3.png is the same file as IN"), std::string::npos) << err;
  // Neither x nor frame4.png exists, so this refusal must come from the folder's path and the
  // predicate.
  EXPECT_FALSE(checkDistinctFiles({{"IN", dir.file("x")}},
                                  {{"--stats", dir.file("pics/frame4.png")}}, err, {pics}));
  EXPECT_NE(err.find("a file that --dump"), std::string::npos) << err;
  ::unlink(dir.file("pics/frame3.png").c_str());
  // keep.png is still a hard link to the input, but the predicate rejects its name, so it is no
  // clash. s.csv lies in the same folder and is accepted for the same reason.
  EXPECT_TRUE(checkDistinctFiles({{"IN", dir.file("in")}}, {{"--stats", dir.file("pics/s.csv")}},
                                 err, {pics}))
      << err;
}

}  // namespace
