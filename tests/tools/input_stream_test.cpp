// The readers' input: lines and frames through its buffer from files and pipes, the length of
// a regular file beyond what was buffered, and a wait for a pipe cut short from another thread.
#include "input_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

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
  std::vector<uint8_t> buffer;
  ASSERT_EQ(in.readGrowing(buffer, body.size()), body.size());
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + body.size()), body);
  EXPECT_EQ(in.bytesLeft(), 4);
  EXPECT_EQ(in.readGrowing(buffer, 10), 4u);
  EXPECT_TRUE(in.atEnd());
  EXPECT_EQ(in.readLine(line, 64), 0);
  EXPECT_EQ(in.error(), 0);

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

TEST(InputStream, APipeIsReadAsItsBytesArriveInPieces) {
  StdinPipe pipe;
  InputStream in;
  ASSERT_TRUE(in.open("-"));
  EXPECT_EQ(in.bytesLeft(), -1);
  const std::string block(200000, 'b');
  std::thread feeder([&pipe, &block] {
    pipe.write("LINE");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pipe.write(" one\n" + block.substr(0, 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pipe.write(block.substr(1000));
    pipe.closeWriteEnd();
  });
  std::string line;
  EXPECT_EQ(in.readLine(line, 64), 1);
  EXPECT_EQ(line, "LINE one");
  std::vector<uint8_t> buffer;
  EXPECT_EQ(in.readGrowing(buffer, block.size() + 50), block.size());
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + block.size()), block);
  EXPECT_TRUE(in.atEnd());
  feeder.join();
}

TEST(InputStream, CancelEndsAWaitForAPipeThatStaysOpen) {
  StdinPipe pipe;
  InputStream in;
  ASSERT_TRUE(in.open("-"));
  pipe.write("12345");
  auto reading = std::async(std::launch::async, [&in] {
    std::vector<uint8_t> buffer;
    return in.readGrowing(buffer, 100);
  });
  // The reader has the five bytes and waits for more; nothing else will come.
  EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  in.cancel();
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(reading.get(), 5u);
  EXPECT_TRUE(in.cancelled());
  pipe.write("more");
  std::vector<uint8_t> buffer;
  EXPECT_EQ(in.readGrowing(buffer, 4), 0u);
}

}  // namespace
