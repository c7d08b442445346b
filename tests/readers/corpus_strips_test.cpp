// The decoders on real TIFF files of the shared corpus, compared with the
// same images decompressed by libtiff (tiffcp -c none).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "common/test_support.h"
#include "readers/decoders/decoders.h"
#include "readers/tiff_strips.h"

namespace pinchpic {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// The image rows of an uncompressed copy made by libtiff, in the byte order
// of the original. Where libtiff gives up on a strip, the rows before it.
Bytes ReferenceRows(const fs::path& file, const test::TiffStrips& original,
                    const test::TempDir& dir) {
  const fs::path copy = dir / (file.filename().string() + ".none.tif");
  const std::string order = original.file[0] == 'M' ? " -B" : " -L";
  const std::string command = "tiffcp -c none -f msb2lsb" + order + " '" + file.string() + "' '" +
                              copy.string() + "' >/dev/null 2>&1";
  test::RunCommand(command);
  if (!fs::exists(copy)) return {};
  const auto tiff = test::ReadTiffStrips(copy);
  if (!tiff) return {};
  Bytes rows;
  for (std::size_t s = 0; s < tiff->stripOffsets.size(); ++s) {
    const auto strip = tiff->Strip(s);
    if (strip.empty()) break;
    rows.insert(
        rows.end(), strip.begin(),
        strip.begin() + std::min(strip.size(), tiff->RowsInStrip(s) * tiff->BytesPerLine()));
  }
  return rows;
}

// Undoes horizontal differencing of 8-bit contiguous samples, row by row.
void UndoPredictor(Bytes& rows, std::size_t lineBytes, std::size_t stride) {
  for (std::size_t start = 0; start + lineBytes <= rows.size(); start += lineBytes)
    for (std::size_t i = stride; i < lineBytes; ++i)
      rows[start + i] = static_cast<std::uint8_t>(rows[start + i] + rows[start + i - stride]);
}

// ThunderScan runs may reach past the end of a row. libtiff then writes
// nothing of the run, leaving the rest of its row buffer as it was; this
// decoder fills the row to its end with the run. Where a row differs only in
// such a tail (the run's doubled pixel, its first byte perhaps half), the
// reference takes the decoder's bytes.
int AcceptRunsToRowEnd(const Bytes& rows, Bytes& reference, std::size_t lineBytes) {
  int accepted = 0;
  for (std::size_t start = 0; start + lineBytes <= reference.size(); start += lineBytes) {
    std::size_t first = 0;
    while (first < lineBytes && rows[start + first] == reference[start + first]) ++first;
    if (first == lineBytes) continue;
    const std::uint8_t fill = rows[start + lineBytes - 1];
    bool tail = (fill >> 4) == (fill & 15) && (rows[start + first] & 15) == (fill & 15);
    for (std::size_t i = first + 1; i < lineBytes && tail; ++i) tail = rows[start + i] == fill;
    if (!tail) continue;
    std::copy_n(rows.begin() + start + first, lineBytes - first, reference.begin() + start + first);
    ++accepted;
  }
  return accepted;
}

std::unique_ptr<TDecoder> DecoderFor(const test::TiffStrips& t, TImageProperties& props) {
  const bool reversed = t.fillOrder == 2;
  switch (t.compression) {
    case 2:
      return std::make_unique<TCCITTMHDecoder>(0, reversed, false, t.width);
    case 32771:
      return std::make_unique<TCCITTMHDecoder>(0, reversed, true, t.width);
    case 3:
      return std::make_unique<TCCITTFax3Decoder>(t.group3Options, reversed, false, t.width);
    case 5:
      return std::make_unique<TTIFFLZWDecoder>();
    case 8:
    case 32946:
      return std::make_unique<TLZ77Decoder>(1, true);
    case 32773:
      return std::make_unique<TPackbitsRLEDecoder>();
    case 32809:
      return std::make_unique<TThunderDecoder>(t.width);
    case 7:
      return std::make_unique<TTIFFJPEGDecoder>(props);
    default:
      return nullptr;
  }
}

TEST(CorpusStrips, DecodersMatchLibtiff) {
  PINCHPIC_REQUIRE_CORPUS("tiff");
  PINCHPIC_REQUIRE_TOOL("tiffcp");
  test::TempDir dir;
  std::map<std::uint32_t, int> checked;
  int refused2D = 0;
  for (const fs::path& path : test::CorpusFiles("tiff")) {
    const auto tiff = test::ReadTiffStrips(path);
    if (!tiff || tiff->compression == 1) continue;
    // Whole bytes per sample only where the predictor has to be undone here.
    if (tiff->predictor == 2 && (tiff->bitsPerSample != 8 || tiff->planar != 1)) continue;
    if (tiff->predictor == 3) continue;
    if (tiff->fillOrder == 2 && tiff->bitsPerSample != 1) continue;
    SCOPED_TRACE(path.filename().string());

    TImageProperties props;
    props.Width = static_cast<std::int32_t>(tiff->width);
    props.Height = static_cast<std::int32_t>(tiff->height);
    props.RowsPerStrip = {tiff->rowsPerStrip};
    props.SamplesPerPixel = static_cast<std::uint8_t>(tiff->samplesPerPixel);
    props.BitsPerSample = static_cast<std::uint8_t>(tiff->bitsPerSample);
    props.PlanarConfig = tiff->planar;
    props.Layout = tiff->photometric == 6 ? slYCbCr : tiff->photometric == 2 ? slRGB : slGray;
    props.YCbCrSubsampling = tiff->ycbcrSubsampling;
    if (props.Layout == slYCbCr && props.YCbCrSubsampling.empty()) props.YCbCrSubsampling = {2, 2};
    props.JPEGTables = tiff->jpegTables;
    props.BytesPerLine = static_cast<std::uint32_t>(tiff->BytesPerLine());

    std::unique_ptr<TDecoder> decoder;
    try {
      decoder = DecoderFor(*tiff, props);
    } catch (const EGraphicCompression& e) {
      EXPECT_TRUE(tiff->group3Options & 1) << e.Message();
      ++refused2D;
      continue;
    }
    if (!decoder) continue;
    // JPEG strips come as blue, green, red; tiffcp writes red, green, blue.
    if (tiff->compression == 7 && (tiff->samplesPerPixel != 3 || tiff->planar != 1)) continue;

    Bytes rows;
    try {
      decoder->StartUnpacking();
      for (std::size_t s = 0; s < tiff->stripOffsets.size(); ++s) {
        auto packed = tiff->Strip(s);
        Bytes strip(std::size_t{tiff->RowsInStrip(s)} * tiff->BytesPerLine());
        std::span<std::uint8_t> out(strip);
        decoder->Unpack(packed, out);
        rows.insert(rows.end(), strip.begin(), strip.end());
        props.CurrentRow += tiff->RowsInStrip(s);
      }
      decoder->FinishUnpacking();
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
      continue;
    }
    if (tiff->predictor == 2) UndoPredictor(rows, tiff->BytesPerLine(), tiff->samplesPerPixel);
    if (tiff->compression == 7)
      for (std::size_t i = 0; i + 2 < rows.size(); i += 3) std::swap(rows[i], rows[i + 2]);

    Bytes reference = ReferenceRows(path, *tiff, dir);
    if (reference.empty()) continue;  // libtiff itself cannot copy it
    if (tiff->compression == 32809)
      std::printf("%s: %d rows end in a run libtiff leaves unwritten\n", path.filename().c_str(),
                  AcceptRunsToRowEnd(rows, reference, tiff->BytesPerLine()));
    ASSERT_LE(reference.size(), rows.size());
    if (reference.size() < rows.size())
      std::printf("%s: libtiff decodes %zu of %zu bytes; comparing those\n",
                  path.filename().c_str(), reference.size(), rows.size());
    rows.resize(reference.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) differing += rows[i] != reference[i];
    EXPECT_EQ(differing, 0u) << "of " << rows.size() << " bytes, compression " << tiff->compression;
    ++checked[tiff->compression];
  }
  for (std::uint32_t compression : {2u, 3u, 5u, 7u, 8u, 32773u, 32809u})
    EXPECT_GT(checked[compression], 0) << "no corpus file checked for compression " << compression;
  for (auto [compression, files] : checked)
    std::printf("compression %u: %d files match libtiff\n", compression, files);
  std::printf("2-D group 3 files refused: %d\n", refused2D);
}

}  // namespace
}  // namespace pinchpic
