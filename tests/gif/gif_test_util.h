// Helpers for the GIF codec tests: building GIF byte streams by hand, an
// independent LZW code reader, loading with the warnings collected, and running
// the reference decoders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/test_support.h"
#include "gif/gif_image.h"
#include "platform/streams.h"

namespace pinchpic::test {

using Bytes = std::vector<std::uint8_t>;

inline void Append(Bytes& out, std::initializer_list<int> bytes) {
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}
inline void AppendU16(Bytes& out, int v) {
  Append(out, {v & 0xFF, (v >> 8) & 0xFF});
}

// Packs (code, width) pairs least significant bit first.
inline Bytes PackCodes(const std::vector<std::pair<int, int>>& codes) {
  Bytes out;
  std::uint32_t bucket = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    bucket |= static_cast<std::uint32_t>(code) << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(bucket));
      bucket >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) out.push_back(static_cast<std::uint8_t>(bucket));
  return out;
}

// Wraps data into sub-blocks of at most 255 bytes plus the terminator.
inline Bytes SubBlocks(const Bytes& data) {
  Bytes out;
  for (std::size_t pos = 0; pos < data.size(); pos += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - pos);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<long>(pos),
               data.begin() + static_cast<long>(pos + n));
  }
  out.push_back(0);
  return out;
}

// "GIF89a", the screen descriptor and an optional global table of rgb triples.
inline Bytes Header(int width, int height, const std::vector<std::uint32_t>& globalRGB = {},
                    const char* version = "GIF89a") {
  Bytes out(version, version + 6);
  AppendU16(out, width);
  AppendU16(out, height);
  int bits = 0;
  while (!globalRGB.empty() && (2 << bits) < static_cast<int>(globalRGB.size())) ++bits;
  Append(out, {globalRGB.empty() ? 0 : 0x80 | bits, 0, 0});
  if (!globalRGB.empty()) {
    for (int i = 0; i < (2 << bits); ++i) {
      const std::uint32_t c = i < static_cast<int>(globalRGB.size()) ? globalRGB[i] : 0;
      Append(out, {static_cast<int>(c >> 16 & 0xFF), static_cast<int>(c >> 8 & 0xFF),
                   static_cast<int>(c & 0xFF)});
    }
  }
  return out;
}

// An image descriptor without a local table (flags as given), the minimum code
// size byte and the packed codes in sub-blocks.
inline Bytes Frame(int left, int top, int width, int height, int flags, int codeSize,
                   const Bytes& packedCodes) {
  Bytes out{0x2C};
  AppendU16(out, left);
  AppendU16(out, top);
  AppendU16(out, width);
  AppendU16(out, height);
  Append(out, {flags, codeSize});
  const Bytes blocks = SubBlocks(packedCodes);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes SaveBytes(TGIFImage& gif) {
  TMemoryStream stream;
  gif.SaveToStream(stream);
  return stream.Bytes();
}

// A GIF image that records the warnings it reports.
struct WarnedGIF {
  TGIFImage gif;
  std::vector<std::string> warnings;
  WarnedGIF() {
    gif.OnCodecWarning = [this](TPersistent*, int, const std::string& message) {
      warnings.push_back(message);
    };
  }
  void Load(const Bytes& bytes) {
    TMemoryStream stream(bytes);
    gif.LoadFromStream(stream);
  }
};

// The message of the exception the call raises, or "" when it raises none.
template <class F>
std::string ErrorOf(F&& call) {
  try {
    call();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

// Codes of an LZW stream (sub-blocks already joined), read at the width a
// decoder would use; stops after the end code.
inline std::vector<int> ReadCodes(const Bytes& data, int codeSize) {
  std::vector<int> codes;
  const int clear = 1 << codeSize, end = clear + 1;
  int width = codeSize + 1, next = clear + 2;
  bool afterClear = true;
  std::size_t bitPos = 0;
  while (bitPos + static_cast<std::size_t>(width) <= data.size() * 8) {
    int code = 0;
    for (int i = 0; i < width; ++i, ++bitPos) code |= ((data[bitPos / 8] >> (bitPos % 8)) & 1) << i;
    codes.push_back(code);
    if (code == end) break;
    if (code == clear) {
      width = codeSize + 1;
      next = clear + 2;
      afterClear = true;
      continue;
    }
    if (!afterClear && next < 4096) {
      ++next;
      if (next == (1 << width) && width < 12) ++width;
    }
    afterClear = false;
  }
  return codes;
}

// Joins the data sub-blocks that start at pos; pos ends after the terminator.
inline Bytes JoinSubBlocks(const Bytes& bytes, std::size_t& pos) {
  Bytes out;
  while (pos < bytes.size() && bytes[pos] != 0) {
    const std::size_t n = bytes[pos++];
    out.insert(out.end(), bytes.begin() + static_cast<long>(pos),
               bytes.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  ++pos;
  return out;
}

// Pillow, the reference decoder most tests compare with.
inline bool HavePillow() { return !PythonWithPil().empty(); }

// Pillow's palette indices of the first frame of a GIF file (screen-sized).
inline Bytes PillowIndices(const std::filesystem::path& gif) {
  std::string out;
  const std::string script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
      "sys.stdout.buffer.write(bytes(im.getdata()))\n";
  RunCommand(PythonWithPil() + " -c '" + script + "' '" + gif.string() + "'", &out);
  return Bytes(out.begin(), out.end());
}

}  // namespace pinchpic::test
