// The rule every tool applies before it opens anything for writing: no file it writes is one of
// the files it reads, or another file it writes.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace nerktool {

// A file of a tool's command line and what it is there for ("IN", "--stats", ...), for the
// message.
struct FileRole {
  std::string role;
  std::string path;
};

// The files a tool writes into one folder whose names follow from the run (the pictures of
// chosen frames, say): the folder and which names the run writes there.
struct OutputFolder {
  std::string role;
  std::string dir;
  std::function<bool(const std::string& name)> writes;
};

// "-" is standard input among the inputs and standard output among the outputs.
inline bool isStdStream(const std::string& path) { return path == "-"; }

// false with a one-line reason when an output is an input or another output. Existing files
// are the same when they have the same device and inode (so a symlink or a hard link to an
// input counts as that input); a file not made yet is the same as another when their resolved
// paths are. Character devices (/dev/null, a terminal) hold nothing and may be shared; pipes
// may not, and standard input can be read only once.
bool checkDistinctFiles(const std::vector<FileRole>& inputs, const std::vector<FileRole>& outputs,
                        std::string& err, const std::vector<OutputFolder>& folders = {});

// Whether path (or "-") is the file standard output writes to.
bool isStandardOutput(const std::string& path);

// Whether path names a regular file or one not made yet, outside /dev and /proc and other than
// standard output: a path a file beside it (a log) may be named after.
bool isFilePath(const std::string& path);

}  // namespace nerktool
