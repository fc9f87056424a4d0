#include "distinct_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace nerktool {
namespace {

// What a command-line file is on disk: an existing file's device and inode, else the path it
// would be created at.
struct Identity {
  bool exists = false;
  bool shareable = false;  // a character device: nothing written there can be lost
  dev_t dev = 0;
  ino_t ino = 0;
  std::string resolved;
};

// The path a file not made yet would be created at: symlinks followed, also a dangling last one.
std::string resolvedPath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hop) {
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  const fs::path canonical = fs::weakly_canonical(p, ec);
  return (ec ? p : canonical).lexically_normal().string();
}

Identity fromStat(const struct stat& st) {
  Identity id;
  id.exists = true;
  id.shareable = S_ISCHR(st.st_mode);
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  return id;
}

Identity identityOf(const std::string& path, bool output) {
  struct stat st {};
  if (isStdStream(path)) {
    if (::fstat(output ? STDOUT_FILENO : STDIN_FILENO, &st) == 0) return fromStat(st);
    Identity none;
    none.resolved = output ? "<standard output>" : "<standard input>";
    return none;
  }
  if (::stat(path.c_str(), &st) == 0) return fromStat(st);
  Identity id;
  id.resolved = resolvedPath(path);
  return id;
}

bool same(const Identity& a, const Identity& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return a.dev == b.dev && a.ino == b.ino && !a.shareable;
  return a.resolved == b.resolved;
}

struct Entry {
  FileRole file;
  Identity id;
};

std::string describe(const FileRole& f) { return f.role + " " + (f.path.empty() ? "''" : f.path); }

}  // namespace

bool checkDistinctFiles(const std::vector<FileRole>& inputs, const std::vector<FileRole>& outputs,
                        std::string& err, const std::vector<OutputFolder>& folders) {
  const FileRole* stdinReader = nullptr;
  std::vector<Entry> in, out;
  for (const auto& f : inputs) {
    if (isStdStream(f.path)) {
      if (stdinReader) {
        err =
            "standard input can be read once, not by both " + stdinReader->role + " and " + f.role;
        return false;
      }
      stdinReader = &f;
    }
    in.push_back({f, identityOf(f.path, false)});
  }
  for (const auto& f : outputs) out.push_back({f, identityOf(f.path, true)});
  // The files a folder's run would write over are outputs too; one not made yet clashes with a
  // listed output that resolves to a name the run writes there.
  for (const auto& folder : folders) {
    std::error_code ec;
    const std::string dir = resolvedPath(folder.dir);
    for (const auto& e : out) {
      const fs::path p(e.id.resolved);
      if (!e.id.exists && p.parent_path() == dir && folder.writes(p.filename().string())) {
        err = describe(e.file) + " is a file that " + folder.role + " " + folder.dir +
              " writes: no output may overwrite an input or another output";
        return false;
      }
    }
    if (!fs::is_directory(dir, ec)) continue;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!folder.writes(name)) continue;
      const std::string path = (fs::path(folder.dir) / name).string();
      out.push_back({{folder.role, path}, identityOf(path, true)});
    }
  }
  for (size_t o = 0; o < out.size(); ++o) {
    for (const auto& i : in) {
      if (same(out[o].id, i.id)) {
        err = describe(out[o].file) + " is the same file as " + describe(i.file) +
              ": no output may overwrite an input";
        return false;
      }
    }
    for (size_t p = 0; p < o; ++p) {
      if (same(out[o].id, out[p].id)) {
        err = describe(out[o].file) + " is the same file as " + describe(out[p].file) +
              ": every output needs a file of its own";
        return false;
      }
    }
  }
  return true;
}

bool isStandardOutput(const std::string& path) {
  if (isStdStream(path)) return true;
  struct stat file {
  }, out{};
  return ::stat(path.c_str(), &file) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
         file.st_dev == out.st_dev && file.st_ino == out.st_ino;
}

bool isFilePath(const std::string& path) {
  if (isStdStream(path) || isStandardOutput(path)) return false;
  // /dev/stdout, /dev/fd/N and /proc/self/fd/N may lead to a regular file, but a name made
  // from theirs would not.
  std::error_code ec;
  const std::string absolute = fs::absolute(path, ec).lexically_normal().string();
  if (absolute.rfind("/dev/", 0) == 0 || absolute.rfind("/proc/", 0) == 0) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

}  // namespace nerktool
