// Test helper: the strips of the first image of a TIFF file, found with the
// readers' directory parser, so the decoders can be run on data written by
// other software and compared with reference decodes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace pinchpic::test {

struct TiffStrips {
  std::vector<std::uint8_t> file;
  std::uint32_t width = 0, height = 0;
  std::uint32_t bitsPerSample = 1, samplesPerPixel = 1;
  std::uint32_t compression = 1, photometric = 0, fillOrder = 1, planar = 1, predictor = 1;
  std::uint32_t group3Options = 0, rowsPerStrip = 0xFFFFFFFF;
  std::vector<std::uint32_t> stripOffsets, stripByteCounts;
  std::vector<std::uint8_t> jpegTables, ycbcrSubsampling;
  std::vector<std::uint32_t> colorMap, extraSamples;
  bool tiled = false;

  std::size_t BytesPerLine() const {
    const std::size_t samples = planar == 2 ? 1 : samplesPerPixel;
    return (std::size_t{width} * samples * bitsPerSample + 7) / 8;
  }
  std::uint32_t RowsInStrip(std::size_t strip) const;
  // The packed bytes of a strip (cut at the end of the file).
  std::span<const std::uint8_t> Strip(std::size_t strip) const;
};

// Parses the first directory; nullopt when the file is not a TIFF this helper reads.
std::optional<TiffStrips> ReadTiffStrips(const std::filesystem::path& path);

}  // namespace pinchpic::test
