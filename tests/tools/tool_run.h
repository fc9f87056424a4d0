// Runs a program for a test, standard output and error captured through files in a scratch
// directory, optionally with extra environment variables.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "temp_dir.h"

extern char** environ;

namespace nerktest {

struct ToolRun {
  int exitCode = -1;
  std::string out, err;
};

#ifndef NERK_TOOL_RUNNER
#define NERK_TOOL_RUNNER ""
#endif

// argv[0] is a path. env entries "NAME=value" are added to (or replace) this process's ones.
// In a cross build the program is started through the emulator named by NERK_TOOL_RUNNER.
inline ToolRun runProgram(const TempDir& dir, const std::vector<std::string>& argvStrings,
                          const std::vector<std::string>& env = {}) {
  std::vector<std::string> args;
  const std::string runner = NERK_TOOL_RUNNER;
  for (size_t start = 0; start < runner.size();) {
    const size_t end = std::min(runner.find(' ', start), runner.size());
    if (end > start) args.push_back(runner.substr(start, end - start));
    start = end + 1;
  }
  args.insert(args.end(), argvStrings.begin(), argvStrings.end());
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& mine : env) replaced |= mine.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) envStrings.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const std::string outPath = dir.file("run.stdout"), errPath = dir.file("run.stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  ToolRun run;
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "cannot start " << argvStrings[0];
  if (rc != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = readBytes(outPath);
  run.err = readBytes(errPath);
  return run;
}

}  // namespace nerktest
