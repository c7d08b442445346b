/*
 * Reads the first directory of a classic TIFF file into a TiffStrips record of layout fields and
 * strip tables, keeping the whole file's bytes so that Strip can return views of each strip's
 * data. ReadTiffStrips returns nullopt for other versions, parse exceptions, tiled images and
 * mismatched or empty strip tables.
 */
#include "readers/tiff_strips.h"

#include <algorithm>

#include "common/test_support.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "readers/formats/tiff_directory.h"

namespace pinchpic::test {

std::uint32_t TiffStrips::RowsInStrip(std::size_t strip) const {
  // Widened to 64 bits so the product cannot overflow; with height 37 and 7 rows per strip, strip
  // 5 holds min(7, 2) = 2 rows and strip 6 holds none.
  const std::uint64_t first = std::uint64_t{strip} * rowsPerStrip;
  if (first >= height) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(rowsPerStrip, height - first));
}

std::span<const std::uint8_t> TiffStrips::Strip(std::size_t strip) const {
  // Offsets and counts past the end are clamped, so a strip beyond the file is empty and a
  // truncated one is short.
  const std::size_t at = std::min<std::size_t>(stripOffsets[strip], file.size());
  const std::size_t n = std::min<std::size_t>(stripByteCounts[strip], file.size() - at);
  return std::span<const std::uint8_t>(file).subspan(at, n);
}

std::optional<TiffStrips> ReadTiffStrips(const std::filesystem::path& path) {
  TiffStrips t;
  t.file = ReadFileBytes(path);
  TMemoryStream stream(t.file);
  try {
    const auto header = TTiffDirectory::ReadHeader(stream, 0);
    if (!header || header->version != 42) return std::nullopt;
    const TTiffDirectory d(stream, 0, header->bigEndian, header->firstDirectory);
    using namespace tiff_tag;
    t.width = d.Integer(kImageWidth, 0);
    t.height = d.Integer(kImageLength, 0);
    t.bitsPerSample = d.Integer(kBitsPerSample, 1);
    t.samplesPerPixel = d.Integer(kSamplesPerPixel, 1);
    t.compression = d.Integer(kCompression, 1);
    t.photometric = d.Integer(kPhotometric, 0);
    t.fillOrder = d.Integer(kFillOrder, 1);
    t.planar = d.Integer(kPlanarConfiguration, 1);
    t.predictor = d.Integer(kPredictor, 1);
    t.group3Options = d.Integer(kT4Options, 0);
    t.rowsPerStrip = d.Integer(kRowsPerStrip, 0xFFFFFFFF);
    t.stripOffsets = d.Integers(kStripOffsets);
    t.stripByteCounts = d.Integers(kStripByteCounts);
    t.jpegTables = d.Bytes(kJPEGTables);
    t.ycbcrSubsampling = d.Bytes(kYCbCrSubSampling);
    t.colorMap = d.Integers(kColorMap);
    t.extraSamples = d.Integers(kExtraSamples);
    t.tiled = d.Has(kTileWidth) || d.Has(324);  // tile width or tile offsets
  } catch (const Exception&) {
    return std::nullopt;
  }
  if (t.tiled || t.stripOffsets.empty() || t.stripOffsets.size() != t.stripByteCounts.size())
    return std::nullopt;
  // The default of 0xFFFFFFFF (one strip for the image) becomes the height here.
  t.rowsPerStrip = std::min(t.rowsPerStrip, t.height);
  return t;
}

}  // namespace pinchpic::test
