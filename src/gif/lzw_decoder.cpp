#include "gif/lzw_decoder.h"

#include <algorithm>
#include <memory>

#include "gif/gif_errors.h"

namespace pinchpic {

namespace {

constexpr int kMaxCodes = 4096;
constexpr int kStackSize = 8192;
// Values returned instead of a pixel when decoding ends.
constexpr int kDataEnded = -1;  // the data ran out
constexpr int kEndCode = -2;    // the end code was read
constexpr int kStackFull = -3;  // a damaged table made a string longer than the stack

// Where the sub-blocks come from: a stream, or image data held in memory.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // The minimum code size byte; -1 when the data has ended.
  virtual int CodeSize() = 0;
  // The next sub-block into block (256 bytes): its length, 0 for the terminator,
  // -1 when the data has ended.
  virtual int NextBlock(std::uint8_t* block) = 0;
};

class StreamBlocks : public BlockSource {
 public:
  StreamBlocks(TStream& stream, const TDecoderWarning& warn) : m_stream(stream), m_warn(warn) {}
  int CodeSize() override {
    std::uint8_t size;
    return m_stream.Read(&size, 1) == 1 ? size : -1;
  }
  int NextBlock(std::uint8_t* block) override {
    std::uint8_t size;
    if (m_stream.Read(&size, 1) != 1) return -1;
    if (size == 0) return 0;
    const std::int64_t got = m_stream.Read(block, size);
    if (got < size) m_warn(gifmsg::kPrematureEnd);
    return got > 0 ? static_cast<int>(got) : -1;
  }

 private:
  TStream& m_stream;
  const TDecoderWarning& m_warn;
};

// Image data as ReadImageData keeps it: every sub-block is whole.
class MemoryBlocks : public BlockSource {
 public:
  explicit MemoryBlocks(std::span<const std::uint8_t> data) : m_data(data) {}
  int CodeSize() override { return m_pos < m_data.size() ? m_data[m_pos++] : -1; }
  int NextBlock(std::uint8_t* block) override {
    if (m_pos >= m_data.size()) return -1;
    const std::size_t declared = m_data[m_pos++];
    const std::size_t size = std::min(declared, m_data.size() - m_pos);
    std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_pos), size, block);
    m_pos += size;
    return static_cast<int>(size);
  }

 private:
  std::span<const std::uint8_t> m_data;
  std::size_t m_pos = 0;
};

class LzwDecoder {
 public:
  explicit LzwDecoder(BlockSource& source) : m_source(source) {}

  // Reads the minimum code size; false at the end of the data.
  bool Start() {
    const int size = m_source.CodeSize();
    if (size < 0) return false;
    m_codeSize = std::min(size, 8);
    m_clear = 1 << m_codeSize;
    m_end = m_clear + 1;
    ResetTable();
    return true;
  }

  // The next value: a pixel, or a negative value when decoding ends.
  int ReadValue() {
    if (m_sp > 0) return m_stack[--m_sp];
    return DecodeString();
  }

  // Writes up to count values; returns how many were written (fewer when
  // decoding ended).
  std::int64_t Fill(std::uint8_t* out, std::int64_t count) {
    std::int64_t done = 0;
    while (done < count) {
      if (m_sp == 0) {
        const int value = DecodeString();
        if (value < 0) return done;
        out[done++] = static_cast<std::uint8_t>(value);
        continue;
      }
      const std::int64_t n = std::min<std::int64_t>(m_sp, count - done);
      for (std::int64_t i = 0; i < n; ++i)
        out[done + i] = static_cast<std::uint8_t>(m_stack[--m_sp]);
      done += n;
    }
    return done;
  }

  void SetWarning(const TDecoderWarning* warn) { m_warn = warn; }

 private:
  void ResetTable() {
    for (int i = 0; i < kMaxCodes; ++i) {
      m_prefix[i] = 0;
      m_suffix[i] = static_cast<std::uint16_t>(i < m_clear ? i : 0);
    }
    m_width = m_codeSize + 1;
    m_growthLimit = 2 * m_clear;
    m_nextFree = m_clear + 2;
    m_sp = 0;
  }

  bool Push(int value) {
    if (m_sp >= kStackSize) return false;
    m_stack[m_sp++] = static_cast<std::uint16_t>(value);
    return true;
  }

  // Reads the next sub-block into the block buffer; false at the end of the data.
  bool NextBlock() {
    const int size = m_source.NextBlock(m_block);
    if (size < 0) return false;
    if (size == 0) {
      m_dataEnded = true;
      return true;
    }
    m_blockLength = size;
    m_blockPos = 0;
    return true;
  }

  int ReadCode() {
    while (m_bitsHeld < m_width) {
      if (m_blockPos < m_blockLength) {
        m_bits |= std::uint32_t{m_block[m_blockPos++]} << m_bitsHeld;
        m_bitsHeld += 8;
        continue;
      }
      if (m_dataEnded) {
        if (m_bitsHeld == 0 && m_warn) (*m_warn)(gifmsg::kBitBufferUnderrun);
        return kDataEnded;
      }
      if (!NextBlock()) return kDataEnded;
    }
    const int code = static_cast<int>(m_bits & ((1u << m_width) - 1));
    m_bits >>= m_width;
    m_bitsHeld -= m_width;
    return code;
  }

  // Skips the sub-blocks up to and including the terminator (or the end of the data).
  void SkipRemainingBlocks() {
    while (m_source.NextBlock(m_block) > 0) {
    }
    m_dataEnded = true;
    m_blockLength = m_blockPos = 0;
  }

  // Reads codes until one yields values; returns the first of them and leaves
  // the rest on the stack.
  int DecodeString() {
    for (;;) {
      int code;
      if (m_first) {
        // Decoding starts as if a clear code had been read.
        m_first = false;
        code = m_clear;
      } else {
        code = ReadCode();
        if (code < 0) return code;
      }
      if (code == m_clear) {
        ResetTable();
        do {
          code = ReadCode();
          if (code < 0) return code;
        } while (code == m_clear);
        // An end code right after a clear ends the data; it is no pixel.
        if (code == m_end) return EndCode();
        m_firstValue = m_lastCode = code;
        return code;
      }
      if (code == m_end) return EndCode();

      const int incoming = code;
      if (code >= m_nextFree) {
        if (!Push(m_firstValue)) return kStackFull;
        code = m_lastCode;
      }
      while (code >= m_clear) {
        if (m_prefix[code] == code) throw GIFException(gifmsg::kCircularTableEntry);
        if (!Push(m_suffix[code])) return kStackFull;
        code = m_prefix[code];
      }
      m_firstValue = m_suffix[code];
      if (!Push(m_firstValue)) return kStackFull;

      if (m_nextFree < kMaxCodes) {
        m_prefix[m_nextFree] = static_cast<std::uint16_t>(m_lastCode);
        m_suffix[m_nextFree] = static_cast<std::uint16_t>(m_firstValue);
        ++m_nextFree;
        if (m_nextFree >= m_growthLimit && m_growthLimit < kMaxCodes) {
          m_growthLimit *= 2;
          ++m_width;
        }
      }
      m_lastCode = incoming;
      if (m_sp > 0) return m_stack[--m_sp];
    }
  }

  int EndCode() {
    if (!m_dataEnded) SkipRemainingBlocks();
    return kEndCode;
  }

  BlockSource& m_source;
  const TDecoderWarning* m_warn = nullptr;  // not owned
  int m_codeSize = 0, m_clear = 0, m_end = 0;
  int m_width = 0, m_nextFree = 0, m_growthLimit = 0;
  int m_firstValue = 0, m_lastCode = 0;
  bool m_first = true;
  bool m_dataEnded = false;
  std::uint16_t m_prefix[kMaxCodes];
  std::uint16_t m_suffix[kMaxCodes];
  std::uint16_t m_stack[kStackSize];
  int m_sp = 0;
  std::uint8_t m_block[256];
  int m_blockLength = 0, m_blockPos = 0;
  std::uint32_t m_bits = 0;
  int m_bitsHeld = 0;
};

}  // namespace

void DecodeImageData(TStream& stream, std::uint8_t* pixels, int width, int height, bool interlaced,
                     const TDecoderWarning& warn) {
  StreamBlocks source(stream, warn);
  auto decoder = std::make_unique<LzwDecoder>(source);
  decoder->SetWarning(&warn);
  if (!decoder->Start()) return;
  const std::size_t rowBytes = static_cast<std::size_t>(std::max(width, 0));
  const int rows = std::max(height, 0);
  if (!interlaced) {
    decoder->Fill(pixels, static_cast<std::int64_t>(rowBytes) * rows);
  } else {
    // Rows 0, 8, ...; then 4, 12, ...; then 2, 6, ...; then 1, 3, ...
    int row = 0, step = 8, pass = 0;
    for (int done = 0; done < rows; ++done) {
      const auto want = static_cast<std::int64_t>(rowBytes);
      if (decoder->Fill(pixels + static_cast<std::size_t>(row) * rowBytes, want) < want) break;
      row += step;
      while (row >= rows && done + 1 < rows) {
        ++pass;
        if (pass == 1) {
          row = 4;
        } else {
          step /= 2;
          row = step / 2;
        }
      }
    }
  }
  // Consume the end code and the rest of the sub-blocks.
  decoder->ReadValue();
}

std::vector<std::uint8_t> ReadImageData(TStream& stream, const TDecoderWarning& warn) {
  std::vector<std::uint8_t> data;
  std::uint8_t size;
  if (stream.Read(&size, 1) != 1) return data;
  data.push_back(size);
  std::uint8_t block[256];
  while (stream.Read(&size, 1) == 1) {
    if (size == 0) {
      data.push_back(0);
      break;
    }
    const std::int64_t got = std::max<std::int64_t>(stream.Read(block, size), 0);
    if (got < size) warn(gifmsg::kPrematureEnd);
    if (got == 0) break;
    data.push_back(static_cast<std::uint8_t>(got));
    data.insert(data.end(), block, block + got);
  }
  return data;
}

std::vector<std::uint8_t> DecodeImageValues(std::span<const std::uint8_t> data, std::uint64_t count,
                                            const TDecoderWarning& warn) {
  // No more room than the data can fill (plus one string, for the last code).
  const std::uint64_t room = std::min(count, MostPixelsFrom(data.size(), kLzwDensity) + kMaxCodes);
  std::vector<std::uint8_t> values;
  MemoryBlocks source(data);
  auto decoder = std::make_unique<LzwDecoder>(source);
  decoder->SetWarning(&warn);
  if (room == 0 || !decoder->Start()) return values;
  values.resize(static_cast<std::size_t>(room));
  const std::int64_t got = decoder->Fill(values.data(), static_cast<std::int64_t>(room));
  values.resize(static_cast<std::size_t>(got));
  if (values.size() < values.capacity() / 2) values.shrink_to_fit();
  return values;
}

int InterlacedDataRow(int y, int height) {
  // Rows before pass p: those of the passes starting at 0, 4, 2 (step 8, 8, 4).
  auto rowsOf = [height](int start, int step) {
    return start < height ? (height - start + step - 1) / step : 0;
  };
  if (y % 8 == 0) return y / 8;
  const int pass0 = rowsOf(0, 8);
  if (y % 8 == 4) return pass0 + y / 8;
  const int pass1 = rowsOf(4, 8);
  if (y % 4 == 2) return pass0 + pass1 + y / 4;
  return pass0 + pass1 + rowsOf(2, 4) + y / 2;
}

}  // namespace pinchpic
