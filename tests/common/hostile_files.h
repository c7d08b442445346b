// Small files that claim far more than they hold: GIFs with huge screens or
// thousands of frames, run-length BMPs that end at once, JPEG headers of
// hundreds of megapixels. Made in memory, so no test stores them; the
// end-to-end tests and the benchmarks build the same files from here.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace pinchpic::test::hostile {

using Bytes = std::vector<std::uint8_t>;

inline void Put(Bytes& out, std::initializer_list<int> bytes) {
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}
inline void PutU16(Bytes& out, std::uint32_t v) {
  Put(out, {static_cast<int>(v & 0xFF), static_cast<int>(v >> 8 & 0xFF)});
}
inline void PutU32(Bytes& out, std::uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

// GIF image data (code size 2, then sub-blocks and terminator) for at least
// `pixels` pixels of index 0: after the clear code and one literal, every code
// is the table entry being defined, so each code gives one pixel more than the
// one before. 2000 x 2000 pixels take about 4 KB.
inline Bytes UniformLzwData(std::uint64_t pixels) {
  Bytes packed;
  std::uint32_t bucket = 0;
  int bits = 0;
  auto emit = [&](int code, int width) {
    bucket |= static_cast<std::uint32_t>(code) << bits;
    bits += width;
    while (bits >= 8) {
      packed.push_back(static_cast<std::uint8_t>(bucket));
      bucket >>= 8;
      bits -= 8;
    }
  };
  int width = 3, nextFree = 6, limit = 8;
  emit(4, width);  // clear
  emit(0, width);
  std::uint64_t made = 1;
  while (made < pixels && nextFree < 4096) {
    emit(nextFree, width);
    made += static_cast<std::uint64_t>(nextFree - 6) + 2;
    if (++nextFree >= limit && limit < 4096) limit *= 2, ++width;
  }
  emit(5, width);  // end
  if (bits > 0) packed.push_back(static_cast<std::uint8_t>(bucket));
  Bytes out{2};
  for (std::size_t pos = 0; pos < packed.size(); pos += 255) {
    const std::size_t n = std::min<std::size_t>(255, packed.size() - pos);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), packed.begin() + static_cast<long>(pos),
               packed.begin() + static_cast<long>(pos + n));
  }
  out.push_back(0);
  return out;
}

// "GIF89a", the screen and a two-colour global table (black, white).
inline Bytes GifHeader(std::uint32_t width, std::uint32_t height) {
  Bytes out{'G', 'I', 'F', '8', '9', 'a'};
  PutU16(out, width);
  PutU16(out, height);
  Put(out, {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
  return out;
}

// An image descriptor and image data of index 0 for the frame's pixels (a
// width or height of 0 takes the screen, for which one pixel of data is given).
inline Bytes GifFrame(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                      std::uint32_t height) {
  Bytes out{0x2C};
  PutU16(out, left);
  PutU16(out, top);
  PutU16(out, width);
  PutU16(out, height);
  out.push_back(0);
  const Bytes data = UniformLzwData(std::uint64_t{width} * height);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A GIF of `frames` frames of width x height, all of index 0.
inline Bytes AnimatedGif(std::uint32_t width, std::uint32_t height, int frames) {
  Bytes out = GifHeader(width, height);
  const Bytes frame = GifFrame(0, 0, width, height);
  out.reserve(out.size() + frame.size() * static_cast<std::size_t>(frames) + 1);
  for (int i = 0; i < frames; ++i) out.insert(out.end(), frame.begin(), frame.end());
  out.push_back(0x3B);
  return out;
}

// A 16 x 16 GIF whose frame has `comments` one-byte comment extensions before it.
inline Bytes GifWithComments(int comments) {
  Bytes out = GifHeader(16, 16);
  for (int i = 0; i < comments; ++i) Put(out, {0x21, 0xFE, 1, 'x', 0});
  const Bytes frame = GifFrame(0, 0, 16, 16);
  out.insert(out.end(), frame.begin(), frame.end());
  out.push_back(0x3B);
  return out;
}

// A GIF of a small screen whose only frame is 1 x 1 or, with width and
// height 0, takes the screen.
inline Bytes GifHugeScreen(std::uint32_t screenWidth, std::uint32_t screenHeight,
                           std::uint32_t frameWidth, std::uint32_t frameHeight) {
  Bytes out = GifHeader(screenWidth, screenHeight);
  const Bytes frame = GifFrame(0, 0, frameWidth, frameHeight);
  out.insert(out.end(), frame.begin(), frame.end());
  out.push_back(0x3B);
  return out;
}

// An 8-bit run-length BMP (bottom-up) of the given size with `colours` table
// entries and the given run-length data.
inline Bytes Rle8Bmp(std::uint32_t width, std::uint32_t height, std::uint32_t colours,
                     const Bytes& data) {
  const std::uint32_t offset = 14 + 40 + 4 * colours;
  Bytes out{'B', 'M'};
  PutU32(out, offset + static_cast<std::uint32_t>(data.size()));
  PutU32(out, 0);
  PutU32(out, offset);
  PutU32(out, 40);
  PutU32(out, width);
  PutU32(out, height);
  PutU16(out, 1);
  PutU16(out, 8);
  PutU32(out, 1);  // BI_RLE8
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  PutU32(out, 3780);
  PutU32(out, 3780);
  PutU32(out, colours);
  PutU32(out, 0);
  for (std::uint32_t i = 0; i < colours; ++i) {
    const auto v = static_cast<int>(i * 255 / std::max<std::uint32_t>(colours - 1, 1));
    Put(out, {v, v, v, 0});
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Replaces the size in the start-of-frame marker (baseline 0xC0 or
// progressive 0xC2) of a JPEG file; the rest of the file is kept.
inline Bytes WithJpegSize(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      break;
    }
  }
  return jpeg;
}

// ---------------------------------------------------------------------------
// Many small blocks: each reader must take time in proportion to their count.

// A 16 x 16 GIF whose frame carries an application extension of `blocks`
// one-byte data sub-blocks.
inline Bytes GifWithApplicationBlocks(int blocks) {
  Bytes out = GifHeader(16, 16);
  Put(out, {0x21, 0xFF, 11, 'P', 'I', 'N', 'C', 'H', 'P', 'I', 'C', '1', '.', '0'});
  for (int i = 0; i < blocks; ++i) Put(out, {1, i & 0xFF});
  out.push_back(0);
  const Bytes frame = GifFrame(0, 0, 16, 16);
  out.insert(out.end(), frame.begin(), frame.end());
  out.push_back(0x3B);
  return out;
}

inline void PutBE32(Bytes& out, std::uint32_t v) {
  Put(out, {static_cast<int>(v >> 24), static_cast<int>(v >> 16 & 0xFF),
            static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF)});
}

// One PNG chunk: length, type, data, checksum.
inline void PutPngChunk(Bytes& out, const char* type, const Bytes& data) {
  PutBE32(out, static_cast<std::uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  PutBE32(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// An 8 x 8 grey PNG (value = 4 x row + column) with `chunks` empty private
// ancillary chunks between its header and its image data.
inline Bytes PngWithChunks(int chunks) {
  Bytes out{137, 80, 78, 71, 13, 10, 26, 10};
  PutPngChunk(out, "IHDR", {0, 0, 0, 8, 0, 0, 0, 8, 8, 0, 0, 0, 0});
  for (int i = 0; i < chunks; ++i) PutPngChunk(out, "prVt", {});
  Bytes raw;
  for (int y = 0; y < 8; ++y) {
    raw.push_back(0);  // filter type None
    for (int x = 0; x < 8; ++x) raw.push_back(static_cast<std::uint8_t>(4 * y + x));
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes deflated(size);
  compress(deflated.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  deflated.resize(size);
  PutPngChunk(out, "IDAT", deflated);
  PutPngChunk(out, "IEND", {});
  return out;
}

// The JPEG file with `markers` empty comment markers after its start of image.
inline Bytes WithJpegComments(const Bytes& jpeg, int markers) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  for (int i = 0; i < markers; ++i) Put(out, {0xFF, 0xFE, 0, 2});
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// An 8-bit run-length BMP of `records` one-pixel runs (index = position mod
// 4) on rows of 1000 pixels, each row ended by an end-of-line record.
inline Bytes Rle8BmpOfRecords(int records) {
  const int width = 1000, height = (records + width - 1) / width;
  Bytes data;
  for (int i = 0; i < records; ++i) {
    Put(data, {1, i % 4});
    if ((i + 1) % width == 0) Put(data, {0, 0});
  }
  Put(data, {0, 1});
  return Rle8Bmp(width, static_cast<std::uint32_t>(height), 4, data);
}

// An icon of `entries` directory entries (the count is 16-bit), all naming
// one 2 x 2 32-bit image except the last, which names a 4 x 4 one.
inline Bytes IcoWithEntries(int entries) {
  auto dib = [](int side) {
    Bytes out;
    PutU32(out, 40);
    PutU32(out, static_cast<std::uint32_t>(side));
    PutU32(out, static_cast<std::uint32_t>(2 * side));
    PutU16(out, 1);
    PutU16(out, 32);
    for (int i = 0; i < 6; ++i) PutU32(out, 0);
    for (int i = 0; i < side * side; ++i) Put(out, {side * 10, 0, 0, 255});  // blue-green-red-alpha
    for (int i = 0; i < side; ++i) PutU32(out, 0);                           // AND mask rows
    return out;
  };
  const Bytes small = dib(2), large = dib(4);
  Bytes out;
  PutU16(out, 0);
  PutU16(out, 1);
  PutU16(out, static_cast<std::uint32_t>(entries));
  const std::uint32_t smallAt = 6 + 16 * static_cast<std::uint32_t>(entries);
  const std::uint32_t largeAt = smallAt + static_cast<std::uint32_t>(small.size());
  for (int i = 0; i < entries; ++i) {
    const bool last = i == entries - 1;
    Put(out, {last ? 4 : 2, last ? 4 : 2, 0, 0});
    PutU16(out, 1);
    PutU16(out, 32);
    PutU32(out, static_cast<std::uint32_t>(last ? large.size() : small.size()));
    PutU32(out, last ? largeAt : smallAt);
  }
  out.insert(out.end(), small.begin(), small.end());
  out.insert(out.end(), large.begin(), large.end());
  return out;
}

}  // namespace pinchpic::test::hostile
