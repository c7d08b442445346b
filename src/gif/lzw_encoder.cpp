/*
 * Writes one frame's pixels as GIF image data: the minimum code size byte, the codes packed least
 * significant bit first into sub-blocks by TGIFWriter, and a zero terminator. EncodeFrame sets the
 * shared code state and the pixel cursor, then calls EncodePixels, which pulls pixels with
 * NextPixel and sends codes through EmitCode before the end code goes out. TLZWEncoder builds real
 * LZW strings in a hash table keyed by prefix code and pixel. TRLEEncoder never looks strings up;
 * it emits only pixels and the run codes that the decoder's own table growth defines after a
 * clear.
 */
#include "gif/lzw_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gif/gif_errors.h"

namespace pinchpic {

// ---------------------------------------------------------------------------
// TGIFStream, TGIFWriter

std::int64_t TGIFStream::Read(void*, std::int64_t) {
  throw Exception(gifmsg::kInvalidStreamOperation);
}
std::int64_t TGIFStream::Write(const void*, std::int64_t) {
  throw Exception(gifmsg::kInvalidStreamOperation);
}
std::int64_t TGIFStream::Seek(std::int64_t, TSeekOrigin) {
  throw Exception(gifmsg::kInvalidStreamOperation);
}

// Hands the bytes to WriteByte one at a time and reports the whole count as written.
std::int64_t TGIFWriter::Write(const void* buffer, std::int64_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  for (std::int64_t i = 0; i < count; ++i) WriteByte(bytes[i]);
  return count;
}

void TGIFWriter::FlushBlock() {
  // Slot 0 holds the size byte and m_fill counts it, so an m_fill of 101 writes a size byte of 100
  // and then 100 data bytes.
  m_buffer[0] = static_cast<std::uint8_t>(m_fill - 1);
  m_output.WriteBuffer(m_buffer, m_fill);
  m_fill = 1;
  m_pending = false;
}

void TGIFWriter::Close() {
  // An empty buffer writes nothing, so no zero-length block, which a reader would take for the
  // terminator, appears before the real one.
  if (m_pending && m_fill > 1) FlushBlock();
}

// ---------------------------------------------------------------------------
// THashTable

void THashTable::Clear() {
  std::memset(m_slots, 0xFF, sizeof(m_slots));
}

// ---------------------------------------------------------------------------
// TGIFEncoder

void TGIFEncoder::ThrowColorNotInTable() {
  throw GIFException(gifmsg::kColorNotInTable);
}

void TGIFEncoder::NextRow() {
  // Without interlacing, m_left covered the whole frame, so the end of this span is the end of the
  // pixels.
  if (!m_interlaced) {
    m_done = true;
    return;
  }
  // Interlaced passes: rows 0, 8, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...
  static constexpr int kStart[4] = {0, 4, 2, 1};
  static constexpr int kStep[4] = {8, 8, 4, 2};
  m_left = m_frameWidth;
  m_row += kStep[m_pass];
  // This is a loop because a short frame can skip whole passes: with height 3 the rows go 0, then
  // 2 (pass 1, starting at 4, is skipped), then 1, then done.
  while (m_row >= m_frameHeight) {
    if (++m_pass >= 4) {
      m_done = true;
      return;
    }
    m_row = kStart[m_pass];
  }
  m_cursor = m_data + static_cast<std::size_t>(m_row) * static_cast<std::size_t>(m_frameWidth);
}

void TGIFEncoder::EncodeFrame(TStream& stream, int bitsPerPixel, int width, int height,
                              bool interlaced, const std::uint8_t* data, int maxColor) {
  // A 1-bit frame still gets code size 2, so its clear code is 4, its end code 5 and its first
  // free code 6.
  m_bitsPerPixel = std::clamp(bitsPerPixel, 2, 8);
  const std::uint8_t codeSize = static_cast<std::uint8_t>(m_bitsPerPixel);
  stream.WriteBuffer(&codeSize, 1);

  // With 8 bits per pixel, codes start 9 bits wide, with largest 511, clear 256, end 257 and first
  // free code 258.
  m_initialWidth = m_width = m_bitsPerPixel + 1;
  m_largestCode = (1 << m_width) - 1;
  m_clearCode = 1 << m_bitsPerPixel;
  m_endCode = m_clearCode + 1;
  m_baseCode = m_clearCode + 2;
  m_bucket = 0;
  m_bucketBits = 0;
  m_clearFlag = false;
  m_maxColor = maxColor;
  m_frameWidth = width;
  m_frameHeight = height;
  m_interlaced = interlaced;
  m_data = m_cursor = data;
  m_left = interlaced ? std::int64_t{width} : std::int64_t{width} * height;
  m_row = m_pass = 0;
  // With no data or an empty frame, only the code size byte, the end code, one padded byte and the
  // terminator are written.
  m_done = !(data != nullptr && width > 0 && height > 0);

  TGIFWriter writer(stream);
  m_writer = &writer;
  try {
    if (!m_done) EncodePixels();
    EmitCode(m_endCode);
  } catch (...) {
    // m_writer points at a local writer; clearing it here keeps it from outliving that writer.
    m_writer = nullptr;
    throw;
  }
  // Close comes after the end code so that the final padded byte reaches the stream before the
  // terminator.
  writer.Close();
  m_writer = nullptr;
  const std::uint8_t terminator = 0;
  stream.WriteBuffer(&terminator, 1);
}

void TGIFEncoder::EmitCode(int code) {
  // Bits fill from the low end: a 9-bit clear code 256 put into an empty bucket writes the byte
  // 0x00 and keeps 1 bit.
  m_bucket |= static_cast<std::uint32_t>(code) << m_bucketBits;
  m_bucketBits += m_width;
  while (m_bucketBits >= 8) {
    m_writer->WriteByte(static_cast<std::uint8_t>(m_bucket));
    m_bucket >>= 8;
    m_bucketBits -= 8;
  }
  // Only the end code pads the last partial byte with zero bits.
  if (code == m_endCode && m_bucketBits > 0) {
    m_writer->WriteByte(static_cast<std::uint8_t>(m_bucket));
    m_bucket = 0;
    m_bucketBits = 0;
  }
}

// ---------------------------------------------------------------------------
// TLZWEncoder

void TLZWEncoder::EmitCode(int code) {
  TGIFEncoder::EmitCode(code);
  // The clear itself goes out at the old width; the reset applies to the codes that follow it.
  if (m_clearFlag) {
    m_width = m_initialWidth;
    m_largestCode = (1 << m_width) - 1;
    m_clearFlag = false;
  } else if (m_nextCode > m_largestCode) {
    ++m_width;
    m_largestCode = m_width == 12 ? 4096 : (1 << m_width) - 1;
  }
}

void TLZWEncoder::EmitClear() {
  m_clearFlag = true;
  EmitCode(m_clearCode);
  m_table.Clear();
  m_nextCode = m_clearCode + 2;
}

void TLZWEncoder::EncodePixels() {
  m_nextCode = m_clearCode + 2;
  EmitClear();
  int prefix = NextPixel();
  for (int pixel = NextPixel(); pixel >= 0; pixel = NextPixel()) {
    // Prefix codes stay below 4096 and pixels come from bytes, so every pair gets a distinct key.
    const std::uint32_t key =
        static_cast<std::uint32_t>(prefix) << 8 | static_cast<std::uint32_t>(pixel);
    const int code = m_table.Lookup(key);
    if (code >= 0) {
      prefix = code;
      continue;
    }
    // This is the longest known string; its code goes out, and the new pixel starts the next
    // string.
    EmitCode(prefix);
    prefix = pixel;
    // Codes up to 4094 are assigned; the clear goes out when 4095 would be next.
    if (m_nextCode >= 4095) {
      EmitClear();
    } else {
      m_table.Insert(key, m_nextCode);
      ++m_nextCode;
    }
  }
  EmitCode(prefix);
}

// ---------------------------------------------------------------------------
// TRLEEncoder

std::int64_t TRLEEncoder::TriangleCost(std::int64_t count, std::int64_t maxCodes) {
  // Counts the codes needed to cover count pixels with runs of 1, 2, 3, ... pixels; each full set
  // of maxCodes codes covers maxCodes(maxCodes + 1)/2 pixels. For count 10 and a large maxCodes, k
  // is 4 (1 + 2 + 3 + 4 = 10).
  const std::int64_t perFullSet = maxCodes * (maxCodes + 1) / 2;
  std::int64_t cost = perFullSet > 0 ? (count / perFullSet) * maxCodes : 0;
  const std::int64_t rest = perFullSet > 0 ? count % perFullSet : count;
  if (rest > 0) {
    // Smallest k with k(k + 1) >= 2 rest.
    auto k = static_cast<std::int64_t>(std::sqrt(static_cast<double>(rest)));
    while (k > 0 && k * (k + 1) >= 2 * rest) --k;
    while (k * (k + 1) < 2 * rest) ++k;
    cost += k;
  }
  return cost;
}

void TRLEEncoder::EmitClear() {
  m_growthStep = m_initialGrowth;
  m_clearLimit = m_initialClearLimit;
  m_emitted = 0;
  m_runTableLength = 0;
  m_clearFlag = true;
  EmitCode(m_clearCode);
  // The clear is written at the width reached so far; only the codes after it go back to the
  // initial width.
  m_width = m_initialWidth;
}

void TRLEEncoder::EmitPlain(int code) {
  m_clearFlag = false;
  EmitCode(code);
  ++m_emitted;
  // Follow the decoder: its code width grows when its table reaches 2^width.
  if (m_emitted >= m_growthStep) {
    // With 8 bits per pixel, the width grows after the 255th code since the clear and again after
    // the 767th (255 + 512).
    const int oldWidth = m_width;
    ++m_width;
    m_growthStep += 1 << oldWidth;
  }
  if (m_emitted >= m_clearLimit) EmitClear();
}

void TRLEEncoder::RestoreClearLimit() {
  m_clearLimit = m_initialClearLimit;
  if (m_emitted >= m_clearLimit) EmitClear();
}

void TRLEEncoder::FlushFromClear(int count) {
  // The limit is raised for the run, and m_runTablePixel records which pixel the decoder's new run
  // entries repeat.
  m_clearLimit = m_maxRunCodes;
  m_runTablePixel = m_runPixel;
  int step = 1;
  while (count > 0) {
    // After a clear, sending the pixel and then base, base + 1, ... (each equal to the decoder's
    // next free code) defines runs of 1, 2, 3, ... pixels, where base + s - 2 stands for s pixels.
    if (step == 1) {
      m_runTableLength = 1;
      EmitPlain(m_runPixel);
      --count;
    } else if (count >= step) {
      m_runTableLength = step;
      EmitPlain(m_baseCode + step - 2);
      count -= step;
    } else if (count == 1) {
      ++m_runTableLength;
      EmitPlain(m_runPixel);
      count = 0;
    } else {
      ++m_runTableLength;
      EmitPlain(m_baseCode + count - 2);
      count = 0;
    }
    // If the clear limit was hit, EmitClear has zeroed m_emitted, so the sequence restarts at one
    // pixel.
    step = m_emitted == 0 ? 1 : step + 1;
  }
  // The ordinary limit comes back, and a table already past it is cleared now.
  RestoreClearLimit();
}

void TRLEEncoder::FlushClearOrRepeat(int count) {
  // Ten pixels cost 1 + 4 = 5 codes this way instead of 10, so a clear is used; three pixels cost
  // 1 + 2 = 3, which is no fewer, so they go out as three plain codes.
  if (1 + TriangleCost(count, m_maxRunCodes) < count) {
    EmitClear();
    FlushFromClear(count);
    return;
  }
  for (; count > 0; --count) EmitPlain(m_runPixel);
}

void TRLEEncoder::FlushWithTable(int count) {
  // This reuses the longest run code: with a length of 5 and 12 pixels, two codes of 5 pixels and
  // one code for the 2 left over.
  std::int64_t repeats = count / m_runTableLength;
  std::int64_t leftover = count % m_runTableLength;
  std::int64_t leftoverCost = leftover ? 1 : 0;
  // Repeats past the code limit are cut; the limit then forces a clear, so the leftover is costed
  // as a clear plus triangle codes.
  if (m_emitted + repeats + leftoverCost > m_maxRunCodes) {
    repeats = m_maxRunCodes - m_emitted;
    leftover = count - repeats * m_runTableLength;
    leftoverCost = 1 + TriangleCost(leftover, m_maxRunCodes);
  }
  // Twelve pixels from a clear would cost 1 + 5 = 6 codes against 3 here, so in that case the
  // table is kept.
  if (1 + TriangleCost(count, m_maxRunCodes) < repeats + leftoverCost) {
    EmitClear();
    FlushFromClear(count);
    return;
  }
  m_clearLimit = m_maxRunCodes;
  for (; repeats > 0; --repeats) EmitPlain(m_baseCode + m_runTableLength - 2);
  if (leftover > 0) {
    // This is set when the repeats hit the limit and a clear went out; the leftover then starts a
    // new triangle.
    if (m_clearFlag)
      FlushFromClear(static_cast<int>(leftover));
    else if (leftover == 1)
      EmitPlain(m_runPixel);
    else
      EmitPlain(m_baseCode + static_cast<int>(leftover) - 2);
  }
  RestoreClearLimit();
}

void TRLEEncoder::FlushRun() {
  // A single pixel is one plain code; right after a clear, triangle codes; with no run table for
  // this pixel, a clear or plain repeats; otherwise the table is reused.
  if (m_runLength == 1)
    EmitPlain(m_runPixel);
  else if (m_clearFlag)
    FlushFromClear(m_runLength);
  else if (m_runTableLength < 2 || m_runTablePixel != m_runPixel)
    FlushClearOrRepeat(m_runLength);
  else
    FlushWithTable(m_runLength);
  m_runLength = 0;
}

void TRLEEncoder::EncodePixels() {
  m_initialGrowth = m_clearCode - 1;
  // With 8 bits per pixel the limit is 254 codes, one short of the 255 at which the width grows,
  // so ordinary codes stay 9 bits wide.
  m_initialClearLimit = m_bitsPerPixel <= 3 ? 9 : m_clearCode - 2;
  m_maxRunCodes = 4095 - m_baseCode;
  m_runTablePixel = -1;
  m_runPixel = -1;
  m_runLength = 0;
  EmitClear();
  for (int pixel = NextPixel(); pixel >= 0; pixel = NextPixel()) {
    // A changed pixel ends the current run; because m_runPixel starts at -1, the first pixel opens
    // a run.
    if (m_runLength > 0 && pixel != m_runPixel) FlushRun();
    if (pixel == m_runPixel && m_runLength > 0) {
      ++m_runLength;
    } else {
      m_runPixel = pixel;
      m_runLength = 1;
    }
  }
  if (m_runLength > 0) FlushRun();
}

}  // namespace pinchpic
