// The readers' input: lines and frames through its buffer from files and pipes, the length of
// a regular file beyond what was buffered, and a wait for a pipe cut short from another thread.
#include "input_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "temp_dir.h"

namespace {

using nerktest::TempDir;
using nerktool::InputStream;

// Standard input replaced by the read end of a new pipe for the life of the object.
class StdinPipe {
 public:
  StdinPipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    writeEnd_ = fds[1];
  }
  ~StdinPipe() {
    closeWriteEnd();
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(writeEnd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int writeEnd() const { return writeEnd_; }
  void closeWriteEnd() {
    if (writeEnd_ >= 0) ::close(writeEnd_);
    writeEnd_ = -1;
  }

 private:
  int saved_ = -1;
  int writeEnd_ = -1;
};

TEST(InputStream, LinesAndBlocksOfAFileComeWholeAndItsLengthCountsWhatIsBuffered) {
  TempDir dir;
  const std::string body(300000, 'x');
  nerktest::writeBytes(dir.file("a"), "HEADER one\nFRAME\n" + body + "tail");
  InputStream in;
  ASSERT_TRUE(in.open(dir.file("a")));
  std::string line;
  ASSERT_EQ(in.readLine(line, 64), 1);
  EXPECT_EQ(line, "HEADER one");
  ASSERT_EQ(in.readLine(line, 5), 1);
  EXPECT_EQ(line, "FRAME");
  // The first read filled the line buffer with part of the body: it is still left.
  EXPECT_EQ(in.bytesLeft(), static_cast<long long>(body.size() + 4));
  nerktool::ByteBuffer buffer;
  ASSERT_EQ(in.readGrowing(buffer, body.size()), body.size());
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + body.size()), body);
  EXPECT_EQ(in.bytesLeft(), 4);
  EXPECT_EQ(in.readGrowing(buffer, 10), 4u);
  EXPECT_TRUE(in.atEnd());
  EXPECT_EQ(in.readLine(line, 64), 0);
  EXPECT_EQ(in.error(), 0);

  // A file that holds a frame of several growth steps gets its buffer in one piece: the steps
  // before the last are never allocated, faulted in and copied.
  const std::string big(3u << 20, 'y');
  nerktest::writeBytes(dir.file("big"), "FRAME\n" + big);
  InputStream bigIn;
  ASSERT_TRUE(bigIn.open(dir.file("big")));
  ASSERT_EQ(bigIn.readLine(line, 64), 1);
  nerktool::ByteBuffer bigBuffer;
  ASSERT_EQ(bigIn.readGrowing(bigBuffer, big.size()), big.size());
  EXPECT_EQ(bigBuffer.capacity(), big.size());
  EXPECT_TRUE(std::equal(big.begin(), big.end(), bigBuffer.begin()));

  nerktest::writeBytes(dir.file("long"), std::string(70, 'a') + "\n");
  InputStream longLine;
  ASSERT_TRUE(longLine.open(dir.file("long")));
  EXPECT_EQ(longLine.readLine(line, 69), -1);
  ASSERT_TRUE(longLine.open(dir.file("long")));
  EXPECT_EQ(longLine.readLine(line, 70), 1);
  nerktest::writeBytes(dir.file("cut"), "no newline");
  ASSERT_TRUE(longLine.open(dir.file("cut")));
  EXPECT_EQ(longLine.readLine(line, 70), -1);
  EXPECT_FALSE(longLine.open(dir.file("missing")));
}

// The pieces come from a shell (the tests also run under qemu-user, where this program can
// neither start a thread nor fork).
TEST(InputStream, APipeIsReadAsItsBytesArriveInPieces) {
  StdinPipe pipe;
  InputStream in;
  ASSERT_TRUE(in.open("-"));
  EXPECT_EQ(in.bytesLeft(), -1);
  const std::string block(200000, 'b');
  const char* script =
      "printf LINE; sleep 0.05; printf ' one\\n'; head -c 1000 /dev/zero | tr '\\0' b; "
      "sleep 0.05; head -c 199000 /dev/zero | tr '\\0' b";
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                  nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe.writeEnd(), STDOUT_FILENO);
  pid_t feeder = 0;
  ASSERT_EQ(posix_spawn(&feeder, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  pipe.closeWriteEnd();
  std::string line;
  EXPECT_EQ(in.readLine(line, 64), 1);
  EXPECT_EQ(line, "LINE one");
  nerktool::ByteBuffer buffer;
  EXPECT_EQ(in.readGrowing(buffer, block.size() + 50), block.size());
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + block.size()), block);
  EXPECT_TRUE(in.atEnd());
  int status = 0;
  EXPECT_EQ(::waitpid(feeder, &status, 0), feeder);
}

InputStream* gCancelled = nullptr;

// cancel() is what a stop asks for from another thread; it is also safe in a signal handler,
// which lets this test run without a second thread.
void cancelOnAlarm(int) { gCancelled->cancel(); }

TEST(InputStream, CancelEndsAWaitForAPipeThatStaysOpen) {
  StdinPipe pipe;
  InputStream in;
  ASSERT_TRUE(in.open("-"));
  pipe.write("12345");
  gCancelled = &in;
  struct sigaction sa {
  }, previous{};
  sa.sa_handler = cancelOnAlarm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ASSERT_EQ(::sigaction(SIGALRM, &sa, &previous), 0);
  itimerval timer{};
  timer.it_value.tv_usec = 200000;
  ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);
  // The reader gets the five bytes and waits for more, which never come: only cancel() ends
  // the wait.
  const auto t0 = std::chrono::steady_clock::now();
  nerktool::ByteBuffer buffer;
  EXPECT_EQ(in.readGrowing(buffer, 100), 5u);
  const auto waited = std::chrono::steady_clock::now() - t0;
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_TRUE(in.cancelled());
  pipe.write("more");
  EXPECT_EQ(in.readGrowing(buffer, 4), 0u);
}

}  // namespace
