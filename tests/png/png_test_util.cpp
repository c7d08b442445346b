/*
 * Builds and inspects PNG bytes in memory with zlib. Chunk frames data with a big-endian length
 * and a CRC-32, and PngFile and SimplePng join such chunks after the signature. Load and Save pass
 * a TPNGObject through streams. ParseChunks and JoinedData take a written file apart again,
 * checking each CRC. Zlib and Inflate compress and decompress the rows, and WorkingBitmap and
 * Pixels reduce a loaded picture to comparable colours.
 */
#include "png_test_util.h"

#include <zlib.h>

#include <stdexcept>

#include "common/test_support.h"
#include "platform/streams.h"

namespace pinchpic::pngtest {

// Most significant byte first, as PNG lengths, sizes and CRCs are stored: 65535 gives 0, 0, 255,
// 255.
Bytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Bytes Chunk(const std::string& type, const Bytes& data) {
  Bytes out = Be32(static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length. Four bytes of type are read, so type
  // must have at least four characters. An empty chunk's CRC is that of its type alone.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  const Bytes crcBytes = Be32(static_cast<std::uint32_t>(crc));
  out.insert(out.end(), crcBytes.begin(), crcBytes.end());
  return out;
}

Bytes IhdrData(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
               std::uint8_t colorType, std::uint8_t interlace) {
  Bytes out = Be32(width);
  const Bytes h = Be32(height);
  out.insert(out.end(), h.begin(), h.end());
  // The two zeros are the compression and filter methods, which completes the 13-byte IHDR body.
  out.insert(out.end(), {bitDepth, colorType, 0, 0, interlace});
  return out;
}

Bytes Zlib(const Bytes& raw, int level) {
  // compressBound is zlib's worst-case output size, so one compress2 call fits; out is then shrunk
  // to the real length.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

Bytes Inflate(const Bytes& zlibData) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit failed");
  Bytes out;
  // Output is drained 64 KiB at a time while inflate returns Z_OK. A stream that ends before its
  // end marker stops with another code, frees the zlib state and throws, so truncated data never
  // returns partial rows.
  std::uint8_t piece[65536];
  z.next_in = const_cast<Bytef*>(zlibData.data());
  z.avail_in = static_cast<uInt>(zlibData.size());
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = piece;
    z.avail_out = sizeof piece;
    result = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), piece, piece + (sizeof piece - z.avail_out));
  }
  inflateEnd(&z);
  if (result != Z_STREAM_END) throw std::runtime_error("inflate failed");
  return out;
}

PngFile& PngFile::Add(const std::string& type, const Bytes& data) {
  return AddRaw(Chunk(type, data));
}

PngFile& PngFile::AddRaw(const Bytes& raw) {
  bytes.insert(bytes.end(), raw.begin(), raw.end());
  return *this;
}

Bytes SimplePng(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                std::uint8_t colorType, const Bytes& filteredRows, std::uint8_t interlace) {
  PngFile file;
  file.Add("IHDR", IhdrData(width, height, bitDepth, colorType, interlace))
      .Add("IDAT", Zlib(filteredRows))
      .Add("IEND", {});
  return file.bytes;
}

void Load(TPNGObject& png, const Bytes& file) {
  TSpanStream stream(file);
  png.LoadFromStream(stream);
}

Bytes Save(TPNGObject& png) {
  TMemoryStream stream;
  png.SaveToStream(stream);
  return stream.Bytes();
}

// The size is set before Assign and the palette copied after it, the order the header comment
// gives for the pipeline.
std::unique_ptr<TBitmap> WorkingBitmap(TPNGObject& png) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(png.Width(), png.Height());
  bitmap->Assign(&png);
  bitmap->SetPalette(png.GetPalette());
  return bitmap;
}

std::vector<TColor> Pixels(const TBitmap& bitmap) {
  // Width and Height are called through const_cast because the bitmap arrives as const.
  const int width = const_cast<TBitmap&>(bitmap).Width();
  const int height = const_cast<TBitmap&>(bitmap).Height();
  std::vector<TColor> out(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) bitmap.ReadRowColors(y, out.data() + std::size_t(y) * width);
  return out;
}

std::vector<ParsedChunk> ParseChunks(const Bytes& file) {
  std::vector<ParsedChunk> out;
  // Parsing starts at 8, past the signature, without checking it; 12 is the length, type and CRC
  // fields around each chunk's data.
  std::size_t pos = 8;
  while (pos + 12 <= file.size()) {
    const std::uint32_t length =
        std::uint32_t{file[pos]} << 24 | file[pos + 1] << 16 | file[pos + 2] << 8 | file[pos + 3];
    // A chunk whose length runs past the end stops parsing quietly, so a cut file yields only the
    // whole chunks before the cut.
    if (pos + 12 + length > file.size()) break;
    ParsedChunk chunk;
    chunk.type.assign(file.begin() + pos + 4, file.begin() + pos + 8);
    chunk.data.assign(file.begin() + pos + 8, file.begin() + pos + 8 + length);
    const std::size_t crcAt = pos + 8 + length;
    const std::uint32_t stored = std::uint32_t{file[crcAt]} << 24 | file[crcAt + 1] << 16 |
                                 file[crcAt + 2] << 8 | file[crcAt + 3];
    // The CRC is recomputed in place over the type and data, 4 + length bytes from the type field.
    uLong crc = crc32(0, file.data() + pos + 4, 4 + length);
    chunk.crcOk = stored == static_cast<std::uint32_t>(crc);
    out.push_back(std::move(chunk));
    pos += 12 + length;
  }
  return out;
}

Bytes JoinedData(const std::vector<ParsedChunk>& chunks, const std::string& type) {
  Bytes out;
  for (const auto& chunk : chunks)
    if (chunk.type == type) out.insert(out.end(), chunk.data.begin(), chunk.data.end());
  return out;
}

// Each single quote becomes '\'', which closes the quoting, adds an escaped quote and reopens it:
// it's gives 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace pinchpic::pngtest
