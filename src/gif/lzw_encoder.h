// Image data encoders: the LZW encoder the image uses by default and a
// run-length encoder whose code stream any GIF decoder reads. Both pack codes
// least significant bit first into 255-byte data sub-blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "gif/gif_types.h"
#include "platform/streams.h"

namespace pinchpic {

// A write-only stream base: reading, seeking and writing raise "Invalid stream operation".
class TGIFStream : public TStream {
 public:
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
};

// Packs the bytes written to it into data sub-blocks of 255 bytes (the last one
// shorter) on the output stream.
class TGIFWriter : public TGIFStream {
 public:
  // output: not owned.
  explicit TGIFWriter(TStream& output) : m_output(output) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  void WriteByte(std::uint8_t value) {
    m_buffer[m_fill++] = value;
    m_pending = true;
    if (m_fill > 255) FlushBlock();
  }
  // Writes buffered bytes as a final, shorter sub-block.
  void Close();

 private:
  void FlushBlock();

  TStream& m_output;
  std::uint8_t m_buffer[256] = {};  // byte 0 is the sub-block's size
  int m_fill = 1;
  bool m_pending = false;
};

// Open-addressed string table of the LZW encoder: (prefix code, pixel) -> code.
// A slot holds the key (at most 20 bits) in its upper 20 bits and the code in
// its lower 12; all bits set marks an empty slot. The table is never more than
// half full (at most 3837 strings between clears), so probes stay short. Its
// layout does not change the code stream: any map from strings to codes gives
// the same output.
class THashTable {
 public:
  static constexpr int kBits = 13;
  static constexpr int kSize = 1 << kBits;
  THashTable() { Clear(); }
  void Clear();
  // The code stored for the key, or -1.
  int Lookup(std::uint32_t key) const {
    for (std::uint32_t slot = Slot(key);; slot = (slot + 1) & (kSize - 1)) {
      const std::uint32_t entry = m_slots[slot];
      if (entry == kEmpty) return -1;
      if ((entry >> 12) == key) return static_cast<int>(entry & 0xFFF);
    }
  }
  void Insert(std::uint32_t key, int code) {
    std::uint32_t slot = Slot(key);
    while (m_slots[slot] != kEmpty) slot = (slot + 1) & (kSize - 1);
    m_slots[slot] = key << 12 | static_cast<std::uint32_t>(code);
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  // Multiplicative hashing: the top bits of key * golden ratio.
  static std::uint32_t Slot(std::uint32_t key) { return (key * 2654435761u) >> (32 - kBits); }
  std::uint32_t m_slots[kSize];
};

class TGIFEncoder {
 public:
  virtual ~TGIFEncoder() = default;

  // Writes the minimum code size byte, the code stream of the frame's pixels
  // (width x height indices, rows top to bottom; interlaced order when asked)
  // in data sub-blocks, and the block terminator. A pixel at or above
  // maxColor raises "Color not in color table"; what was written stays written.
  void EncodeFrame(TStream& stream, int bitsPerPixel, int width, int height, bool interlaced,
                   const std::uint8_t* data, int maxColor);

  TGIFWarningEvent OnWarning;

 protected:
  // Packs one code at the current width.
  virtual void EmitCode(int code);
  virtual void EmitClear() = 0;
  virtual void EncodePixels() = 0;

  // The next pixel in encoding order, or -1 after the last one.
  int NextPixel() {
    if (m_done) return -1;
    const int pixel = *m_cursor;
    if (pixel >= m_maxColor) ThrowColorNotInTable();
    if (--m_left > 0)
      ++m_cursor;
    else
      NextRow();
    return pixel;
  }

  int m_bitsPerPixel = 0;
  int m_initialWidth = 0, m_width = 0;
  int m_largestCode = 0;
  int m_clearCode = 0, m_endCode = 0, m_baseCode = 0;
  bool m_clearFlag = false;

 private:
  [[noreturn]] static void ThrowColorNotInTable();
  void NextRow();

  TGIFWriter* m_writer = nullptr;  // not owned; lives for one EncodeFrame
  std::uint32_t m_bucket = 0;
  int m_bucketBits = 0;
  int m_maxColor = 0;
  int m_frameWidth = 0, m_frameHeight = 0;
  bool m_interlaced = false;
  const std::uint8_t* m_data = nullptr;
  const std::uint8_t* m_cursor = nullptr;
  std::int64_t m_left = 0;
  int m_row = 0, m_pass = 0;
  bool m_done = true;
};

class TLZWEncoder : public TGIFEncoder {
 protected:
  // Adjusts the code width after every code.
  void EmitCode(int code) override;
  void EmitClear() override;
  void EncodePixels() override;

 private:
  THashTable m_table;
  int m_nextCode = 0;
};

// Emits plain pixel codes and codes that a decoder's own table growth expands
// into runs of the current pixel; it never needs a string table.
class TRLEEncoder : public TGIFEncoder {
 protected:
  void EmitClear() override;
  void EncodePixels() override;

 private:
  void EmitPlain(int code);
  void FlushRun();
  void FlushFromClear(int count);
  void FlushClearOrRepeat(int count);
  void FlushWithTable(int count);
  void RestoreClearLimit();
  // Codes needed to send count pixels as runs of 1, 2, ..., maxCodes pixels.
  static std::int64_t TriangleCost(std::int64_t count, std::int64_t maxCodes);

  int m_initialGrowth = 0, m_growthStep = 0;
  int m_initialClearLimit = 0, m_clearLimit = 0;
  int m_maxRunCodes = 0;
  int m_emitted = 0;
  int m_runTableLength = 0;
  int m_runTablePixel = -1;
  int m_runPixel = -1;
  int m_runLength = 0;
};

}  // namespace pinchpic
