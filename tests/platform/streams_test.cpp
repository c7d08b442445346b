/*
 * Tests TMemoryStream and TFileStream: exact reads, exclusive creation, write failures, buffered
 * but exactly positioned file reads, and refusal to open anything other than a regular file.
 */
#include "platform/streams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/test_support.h"
#include "platform/exceptions.h"

namespace pinchpic {
namespace {

// An exact read of 4 bytes from 3 raises EReadError instead of returning a short count.
TEST(Streams, ExactReadPastTheEndRaisesReadError) {
  TMemoryStream stream(std::vector<std::uint8_t>{1, 2, 3});
  std::uint8_t buffer[4];
  try {
    stream.ReadBuffer(buffer, 4);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
}

// The second exclusive create must throw EFCreateError and leave the first file's 3 bytes
// untouched.
TEST(Streams, ExclusiveCreateNeverReplacesAFile) {
  test::TempDir dir;
  const auto path = (dir / "x").string();
  {
    TFileStream first(path, TFileMode::fmCreateExclusive);
    first.WriteBuffer("abc", 3);
  }
  EXPECT_THROW(TFileStream(path, TFileMode::fmCreateExclusive), EFCreateError);
  EXPECT_EQ(test::ReadFileBytes(path).size(), 3u);
}

// On Linux /dev/full opens for writing, but every write fails with no space left, so WriteBuffer
// has to raise EWriteError.
TEST(Streams, FailedWriteRaisesWriteError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TFileStream full("/dev/full", TFileMode::fmCreate);
  EXPECT_THROW(full.WriteBuffer("abc", 3), EWriteError);
}

// Reading at 150000 and then seeking back to 3 checks that a seek drops buffered data: the
// 100000-byte read must match the file from offset 3 and end at position 100003.
TEST(Streams, FileReadsAreBufferedButPositionedExactly) {
  test::TempDir dir;
  std::vector<std::uint8_t> bytes(200000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  test::WriteFileBytes(dir / "f", bytes);
  TFileStream in((dir / "f").string(), TFileMode::fmOpenRead);
  std::uint8_t b;
  in.SetPosition(150000);
  in.ReadBuffer(&b, 1);
  EXPECT_EQ(b, bytes[150000]);
  in.SetPosition(3);
  std::vector<std::uint8_t> big(100000);
  in.ReadBuffer(big.data(), 100000);
  EXPECT_TRUE(std::equal(big.begin(), big.end(), bytes.begin() + 3));
  EXPECT_EQ(in.Position(), 100003);
  // A directory path fails to open with EFOpenError.
  EXPECT_THROW(TFileStream((dir.path()).string(), TFileMode::fmOpenRead), EFOpenError);
}

// Opening a FIFO for reading would wait for a writer; sockets and devices are no
// pictures either. Each is refused at once (a wait would hang this test).
TEST(Streams, FilesThatAreNotRegularAreRefusedWithoutWaiting) {
  test::TempDir dir;
  // The FIFO is given a picture extension, so the extension alone does not let it through.
  const std::string fifo = (dir / "x.png").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO, a character device and a directory each get the same "Not a regular file" message.
  for (const std::string& path : {fifo, std::string("/dev/null"), dir.path().string()}) {
    try {
      TFileStream stream(path, TFileMode::fmOpenRead);
      ADD_FAILURE() << path << " was opened";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.Message(), "Cannot open file \"" + path + "\". Not a regular file");
    }
  }
  // A regular file still reads, with blocking reads.
  test::WriteFileBytes(dir / "plain", {1, 2, 3});
  TFileStream plain((dir / "plain").string(), TFileMode::fmOpenRead);
  std::uint8_t bytes[3];
  plain.ReadBuffer(bytes, 3);
  EXPECT_EQ(bytes[2], 3);
}
}  // namespace
}  // namespace pinchpic
