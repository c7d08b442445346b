// Photo-CD reader: chroma doubling, hand-made packs with each rotation, the
// corpus and ImageMagick's packs against ImageMagick's own Photo YCC planes.
#include <gtest/gtest.h>

#include <filesystem>

#include "color/color_manager.h"
#include "common/test_support.h"
#include "platform/streams.h"
#include "readers/formats/pcd.h"
#include "readers/picture_load.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr int kW = 768, kH = 512;

TEST(PcdReader, ChromaDoublingInPlace) {
  struct Case {
    std::size_t width, height, stride;
    Bytes plane;  // the samples at the top left, the rest of the room zero
    Bytes doubled;
  };
  const Case cases[] = {
      {2,
       2,
       4,
       {10, 20, 0, 0, 30, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {10, 15, 20, 20, 20, 25, 30, 30, 30, 35, 40, 40, 30, 35, 40, 40}},
      // Three columns, a wider stride: odd samples of odd rows take four neighbours.
      {3, 2, 7, {0, 100, 50, 9, 9, 9, 9, 200, 0, 51, 9, 9, 9, 9}, {0,   50,  100, 75, 50, 50, 9,
                                                                   100, 75,  50,  50, 51, 51, 9,
                                                                   200, 100, 0,   26, 51, 51, 9,
                                                                   200, 100, 0,   26, 51, 51}},
  };
  for (const Case& c : cases) {
    Bytes plane(c.stride * 2 * c.height, 9);
    for (std::size_t r = 0; r < c.height; ++r)
      std::copy_n(c.plane.begin() + r * c.stride, c.width, plane.begin() + r * c.stride);
    DoubleChromaPlane(plane, c.width, c.height, c.stride);
    Bytes got;
    for (std::size_t r = 0; r < 2 * c.height; ++r) {
      got.insert(got.end(), plane.begin() + r * c.stride,
                 plane.begin() + r * c.stride + 2 * c.width);
      if (c.stride > 2 * c.width && r + 1 < 2 * c.height)
        got.push_back(plane[r * c.stride + 2 * c.width]);
    }
    EXPECT_EQ(got, c.doubled) << c.width << " x " << c.height;
  }
}

// A pack of the Base size: luma (x + 2y) & 255 with neutral chroma, so that
// every pixel is grey at its luma and the rotations can be followed.
Bytes Pack(int rotation, std::uint8_t c1 = 156, std::uint8_t c2 = 137) {
  Bytes pack(96 * 2048, 0);
  std::copy_n("PCD_IPI", 7, pack.begin() + 2048);
  pack[3586] = std::uint8_t(rotation | 0x10);  // only the low two bits count
  pack[10] = 0, pack[11] = 1;
  for (int r = 0; r < kH; r += 2) {
    for (int dy = 0; dy < 2; ++dy)
      for (int x = 0; x < kW; ++x) pack.push_back(std::uint8_t(x + 2 * (r + dy)));
    pack.insert(pack.end(), kW / 2, c1);
    pack.insert(pack.end(), kW / 2, c2);
  }
  return pack;
}

int Luma(int x, int y) {
  return (x + 2 * y) & 255;
}

TEST(PcdReader, RotationsTurnTheBaseImage) {
  for (int rotation = 0; rotation < 4; ++rotation) {
    SCOPED_TRACE("rotation " + std::to_string(rotation));
    const test::LoadOutcome r = test::LoadPicture(Pack(rotation), "pcd");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.className, "TPCDGraphic");
    EXPECT_EQ(r.pixelFormatBits, 24);
    const bool turned = rotation & 1;
    ASSERT_EQ(r.image.width, turned ? kH : kW);
    ASSERT_EQ(r.image.height, turned ? kW : kH);
    int mismatches = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        // Where source pixel (x, y) lands: rotation 1 turns anticlockwise
        // (the first row becomes the left column, read bottom up), 3 clockwise;
        // 2 is not applied.
        int bx = x, by = y;
        if (rotation == 1) bx = y, by = kW - 1 - x;
        if (rotation == 3) bx = kH - 1 - y, by = x;
        const std::size_t at = 3 * (std::size_t(by) * r.image.width + bx);
        const int v = Luma(x, y);
        mismatches += r.image.rgb[at] != v || r.image.rgb[at + 1] != v || r.image.rgb[at + 2] != v;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(PcdReader, RedComesFromTheSecondChroma) {
  const test::LoadOutcome r = test::LoadPicture(Pack(0, 156, 237), "pcd");
  ASSERT_TRUE(r.ok()) << r.error;
  // Red = Y + 2 (1 - 0.2125) (C2 - 137); blue unchanged at neutral C1.
  EXPECT_EQ(r.image.rgb[0], 158);  // luma 0 at the top left
  EXPECT_EQ(r.image.rgb[1], 0);
  EXPECT_EQ(r.image.rgb[2], 0);
}

TEST(PcdReader, HeaderAndBadPacks) {
  TPCDGraphic g;
  TMemoryStream stream(Pack(3));
  ASSERT_TRUE(g.ReadHeader(stream, 1));
  EXPECT_EQ(g.ImageProperties().Width, 256);  // Base/4, turned
  EXPECT_EQ(g.ImageProperties().Height, 384);
  EXPECT_EQ(g.ImageProperties().Rotation, 3);
  EXPECT_EQ(g.ImageProperties().ImageCount, 1);
  EXPECT_EQ(g.ImageProperties().Layout, slPhotoYCC);
  stream.SetPosition(0);
  ASSERT_TRUE(g.ReadHeader(stream, 9));
  EXPECT_EQ(g.ImageProperties().Compression, ctPCDHuffman);
  EXPECT_EQ(g.ImageProperties().Width, 128 << 5);
  stream.SetPosition(0);
  EXPECT_TRUE(TPCDGraphic::RecognizesStream(stream));
  EXPECT_EQ(stream.Position(), 0);

  // Without a signature: an empty picture, no error.
  Bytes other = Pack(0);
  other[2048] = 'X';
  const test::LoadOutcome none = test::LoadPicture(other, "pcd");
  EXPECT_TRUE(none.ok()) << none.error;
  EXPECT_EQ(none.image.width, 0);

  Bytes overview = Pack(0);
  std::copy_n("PCD_OPA", 7, overview.begin());
  EXPECT_EQ(test::LoadPicture(overview, "pcd").error,
            "Cannot load image. An overview pack is not supported for Photo-CD files.");
  const Bytes whole = Pack(1);
  for (std::size_t size : {std::size_t(3000), std::size_t(96 * 2048), whole.size() - 1}) {
    const test::LoadOutcome r =
        test::LoadPicture(Bytes(whole.begin(), whole.begin() + size), "pcd");
    EXPECT_EQ(r.error, "Stream read error in Photo-CD file.") << size;
  }
}

// ImageMagick's Photo YCC samples (its decode relabelled as RGB, so not
// converted), converted as the reader converts: the reader must give exactly
// those pixels, i.e. its planes and its chroma doubling equal ImageMagick's.
void ExpectMatchesMagickPlanes(const fs::path& pack) {
  const auto ycc = test::MagickRgb("pcd:" + pack.string(), "-set colorspace sRGB");
  ASSERT_TRUE(ycc);
  TColorManager cm;
  cm.Setup({.source = {.layout = slPhotoYCC,
                       .lumaWeights = {0.2125f, 0.7154f, 0.0721f},
                       .horizontalSubsampling = 2,
                       .verticalSubsampling = 2},
            .target = {.layout = slRGB}});
  test::RgbImage expected{ycc->width, ycc->height, Bytes(ycc->rgb.size())};
  cm.ConvertLine({std::span<const std::uint8_t>(ycc->rgb)}, expected.rgb, kW * kH);
  EXPECT_EQ(ycc->width * ycc->height, kW * kH);

  const test::LoadOutcome r = test::LoadPictureFile(pack);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(test::SameRgb(r.image, expected));
}

TEST(PcdReader, CorpusMatchesImageMagick) {
  PINCHPIC_REQUIRE_CORPUS("pcd");
  PINCHPIC_REQUIRE_TOOL("convert");
  ExpectMatchesMagickPlanes(test::CorpusDir() / "pcd" / "hopper.pcd");
}

TEST(PcdReader, ImageMagickPacksMatchItsDecode) {
  PINCHPIC_REQUIRE_TOOL("convert");
  test::TempDir dir;
  const fs::path pack = dir / "rose.pcd";
  ASSERT_EQ(test::RunCommand("convert rose: -resize 768x512! pcd:" + test::Quoted(pack.string())),
            0);
  ExpectMatchesMagickPlanes(pack);
  // ImageMagick turns packs the same way.
  for (int rotation : {1, 3}) {
    const fs::path turned = dir / ("turned" + std::to_string(rotation) + ".pcd");
    test::WriteFileBytes(turned, Pack(rotation));
    SCOPED_TRACE(turned.filename().string());
    ExpectMatchesMagickPlanes(turned);
  }
}

TEST(PcdReader, TruncatedPacksFailCleanly) {
  PINCHPIC_REQUIRE_CORPUS("pcd");
  const auto counts = test::RegistrySweep(
      test::ReadFileBytes(test::CorpusDir() / "pcd" / "hopper.pcd"), "pcd", {4096, 150});
  std::printf("prefixes: %d pictures, %d incomplete, %d empty, %d errors\n", counts.pictures,
              counts.incomplete, counts.empty, counts.refused);
  EXPECT_GT(counts.refused, 0);
}

}  // namespace
}  // namespace pinchpic
