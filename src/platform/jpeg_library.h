// The one way this program calls libjpeg, shared by the JPEG image class and
// the TIFF reader's JPEG strips. Every decompression runs under the same caps
// (scans of a progressive file, memory of the library's whole-image buffers),
// reads from memory through one source that notices data ending early, and
// turns the library's fatal errors into EJPEG without throwing through C.
#pragma once

// jpeglib.h needs FILE and size_t declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

#include <jpeglib.h>

#include "platform/jpeg_errors.h"

namespace pinchpic {

// Progressive files can carry any number of scans, each of which makes the
// decoder walk every coefficient again; a crafted file would keep it busy for
// minutes. Real encoders use about ten.
inline constexpr int kJpegMaxScans = 1000;
// The same walk bounds the scans of big pictures: scans times 8 x 8 blocks
// may reach this many (about a second of decoding), or 32 scans of the whole
// picture where that is more. A 131 KB file repeating one refinement scan of
// a 4096 x 4096 picture 1000 times took 12 s of processor time otherwise.
inline constexpr std::uint64_t kJpegScanBlockBudget = std::uint64_t{1} << 25;
inline constexpr std::uint64_t kJpegWholePictureScans = 32;
// libjpeg's memory for whole-image buffers (progressive and buffered data);
// beyond it the library fails cleanly instead of taking gigabytes.
inline constexpr long kJpegMaxMemory = 512L << 20;

// libjpeg's error manager with the state the guard needs.
struct JpegErrorManager {
  jpeg_error_mgr pub;  // first, so libjpeg's pointer is also ours
  std::jmp_buf jump;
  int scanLimit;  // set when the scans went past it
  char text[JMSG_LENGTH_MAX];
};

// Error manager, scan counter and the guard every library call runs under.
class JpegGuard {
 public:
  JpegGuard(const JpegGuard&) = delete;
  JpegGuard& operator=(const JpegGuard&) = delete;

  // Runs step, which must only call into libjpeg: a fatal error leaves it with
  // longjmp, so step may keep only trivially destructible locals. The error
  // is then raised as EJPEG from this frame.
  template <typename Step>
  __attribute__((noinline)) auto Guarded(Step&& step) -> decltype(step()) {
    if (setjmp(m_err.jump) != 0) Raise();
    return step();
  }

 protected:
  JpegGuard();
  ~JpegGuard() = default;

  JpegErrorManager m_err;
  jpeg_progress_mgr m_progress{};

 private:
  [[noreturn]] void Raise();
};

class JpegDecompressor : public JpegGuard {
 public:
  JpegDecompressor();
  ~JpegDecompressor();

  // Reads from bytes in memory (not owned; they must outlive the reading).
  // Where they end before the image does, an end-of-image marker is supplied,
  // so the picture ends with what was read, and Truncated() turns true.
  void SetSource(std::span<const std::uint8_t> data);
  bool Truncated() const { return m_source.truncated; }

  jpeg_decompress_struct cinfo;

 private:
  struct Source {
    jpeg_source_mgr pub;  // first, so libjpeg's pointer is also ours
    const std::uint8_t* data;
    std::size_t size;
    bool truncated;
  };
  static void InitSource(j_decompress_ptr cinfo);
  static boolean FillInputBuffer(j_decompress_ptr cinfo);
  static void SkipInputData(j_decompress_ptr cinfo, long count);
  static void TermSource(j_decompress_ptr) {}

  Source m_source{};
};

class JpegCompressor : public JpegGuard {
 public:
  JpegCompressor();
  ~JpegCompressor();

  // Points the compressor at a buffer in memory that grows as needed.
  void SetMemoryDestination();
  // The compressed bytes written so far.
  std::span<const std::uint8_t> Output() const { return {m_buffer, m_size}; }

  jpeg_compress_struct cinfo;

 private:
  unsigned char* m_buffer = nullptr;  // owned; allocated by the library with malloc
  unsigned long m_size = 0;
};

}  // namespace pinchpic
