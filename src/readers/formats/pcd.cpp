#include "readers/formats/pcd.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace pinchpic {

namespace {

constexpr const char* kFormat = reader_msg::kFormatPCD;
constexpr std::size_t kSector = 2048;
constexpr std::size_t kHeaderBytes = 3 * kSector;
constexpr std::size_t kRotationAt = 3586;
constexpr std::size_t kBaseSector = 96;
constexpr std::size_t kBaseWidth = 768, kBaseHeight = 512;
constexpr std::size_t kChromaWidth = kBaseWidth / 2;

bool IsOverview(std::span<const std::uint8_t> head) {
  return head.size() >= 7 && std::memcmp(head.data(), "PCD_OPA", 7) == 0;
}
bool IsImagePack(std::span<const std::uint8_t> head) {
  return head.size() >= 2051 && std::memcmp(head.data() + 2048, "PCD", 3) == 0;
}

}  // namespace

void DoubleChromaPlane(std::span<std::uint8_t> plane, std::size_t width, std::size_t height,
                       std::size_t stride) {
  if (width == 0 || height == 0) return;
  const std::size_t w2 = 2 * width;
  if (stride < w2 || plane.size() < (2 * height - 1) * stride + w2)
    throw EInvalidGraphic("Photo-CD plane too small for doubling");
  std::uint8_t* p = plane.data();
  // Each row r to row 2r, from the last so that no unread row is overwritten,
  // and within a row from the right so that no unread sample is.
  for (std::size_t r = height; r-- > 0;) {
    const std::uint8_t* s = p + r * stride;
    std::uint8_t* t = p + 2 * r * stride;
    const std::uint8_t last = s[width - 1];
    t[w2 - 1] = last;
    t[w2 - 2] = last;
    for (std::size_t x = width - 1; x-- > 0;) {
      const unsigned a = s[x], b = s[x + 1];
      t[2 * x + 1] = static_cast<std::uint8_t>((a + b + 1) / 2);
      t[2 * x] = static_cast<std::uint8_t>(a);
    }
  }
  // The rows between: means of the rows above and below.
  for (std::size_t r = 0; r + 1 < height; ++r) {
    const std::uint8_t* u = p + 2 * r * stride;
    const std::uint8_t* d = u + 2 * stride;
    std::uint8_t* t = p + (2 * r + 1) * stride;
    for (std::size_t x = 0; x + 2 < w2; ++x) {
      t[x] = (x & 1)
                 ? static_cast<std::uint8_t>((u[x - 1] + u[x + 1] + d[x - 1] + d[x + 1] + 2) / 4)
                 : static_cast<std::uint8_t>((u[x] + d[x] + 1) / 2);
    }
    for (std::size_t x = w2 - 2; x < w2; ++x)
      t[x] = static_cast<std::uint8_t>((u[x] + d[x] + 1) / 2);
  }
  std::memcpy(p + (2 * height - 1) * stride, p + (2 * height - 2) * stride, w2);
}

const TGraphicClass& TPCDGraphic::ClassInfo() {
  static const TGraphicClass info{"TPCDGraphic", [] { return std::make_unique<TPCDGraphic>(); },
                                  &TPCDGraphic::RecognizesStream};
  return info;
}

bool TPCDGraphic::RecognizesStream(TStream& stream) {
  // Enough for the three header sectors; the test reads the signature sectors.
  if (stream.Remaining() <= static_cast<std::int64_t>(kHeaderBytes)) return false;
  return TestSignature(stream, 2051, [](std::span<const std::uint8_t> head) {
    return IsOverview(head) || IsImagePack(head);
  });
}

bool TPCDGraphic::ReadHeader(TStream& stream, unsigned imageIndex) {
  TReaderGraphic::ReadHeader(stream, imageIndex);
  // The header sectors, as far as the stream holds them: a short pack with a
  // signature is still a Photo-CD file, whose load then finds its data missing.
  const std::vector<std::uint8_t> head = ReadAtMost(stream, kHeaderBytes);
  const bool overview = IsOverview(head);
  if (!overview && !IsImagePack(head)) return false;
  TImageProperties& p = ImageProperties();
  p.Overview = overview;
  p.Rotation = head.size() > kRotationAt ? head[kRotationAt] & 3 : 0;
  const unsigned index = overview ? 0 : std::min(imageIndex, 5u);
  p.Width = static_cast<std::int32_t>(192u << index);
  p.Height = static_cast<std::int32_t>(128u << index);
  if (p.Rotation & 1) std::swap(p.Width, p.Height);
  p.Layout = slPhotoYCC;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  p.BitsPerPixel = 24;
  p.Compression = index <= 2 ? ctNone : ctPCDHuffman;
  if (head.size() >= 12) p.ImageCount = static_cast<std::uint16_t>(head[10] << 8 | head[11]);
  return true;
}

void TPCDGraphic::LoadFromStream(TStream& stream) {
  const LoadScope load = BeginLoad(stream, kFormat, true, 2);
  if (!load) return;
  TImageProperties& p = ImageProperties();
  // An overview pack holds small pictures of every image of a disc in a
  // layout of its own, not a Base image.
  if (p.Overview) GraphicError(Fmt(reader_msg::kNotSupported, "An overview pack is", "Photo-CD"));
  const bool turned = p.Rotation & 1;

  // The Base image: 256 groups of two luma rows and one row of each chroma.
  constexpr std::size_t kGroupBytes = 2 * kBaseWidth + 2 * kChromaWidth;
  constexpr std::size_t kImageBytes = kBaseHeight / 2 * kGroupBytes;
  std::vector<std::uint8_t> luma, chroma1, chroma2;
  {
    ProgressStage preparing(*this, reader_msg::kPreparing);
    p.Width = kBaseWidth;
    p.Height = kBaseHeight;
    stream.Seek(static_cast<std::int64_t>(kBaseSector * kSector), TSeekOrigin::soCurrent);
    RequireAvailable(stream, kImageBytes, kFormat);
    // Photo YCC with the Rec. 709 luma weights; the chroma planes are
    // doubled to full size before conversion.
    ColorManager().Setup({.source = {.layout = slPhotoYCC,
                                     .bits = 8,
                                     .samples = 3,
                                     .lumaWeights = {0.2125f, 0.7154f, 0.0721f},
                                     .horizontalSubsampling = 2,
                                     .verticalSubsampling = 2},
                          .target = {.layout = slBGR, .bits = 8, .samples = 3}});
    SetPixelFormat(pf24bit);
    if (turned)
      SetSize(kBaseHeight, kBaseWidth);
    else
      SetSize(kBaseWidth, kBaseHeight);
    ProgressRect().right = Width();
    luma.resize(kBaseWidth * kBaseHeight);
    chroma1.resize(kBaseWidth * kBaseHeight);
    chroma2.resize(kBaseWidth * kBaseHeight);
  }
  {
    ProgressStage loading(*this, reader_msg::kLoadingData);
    const std::vector<std::uint8_t> data = ReadBlock(stream, kImageBytes, kFormat);
    ByteReader in(data);
    for (std::size_t r = 0; r < kBaseHeight; r += 2) {
      in.read(&luma[r * kBaseWidth], kBaseWidth);
      in.read(&luma[(r + 1) * kBaseWidth], kBaseWidth);
      in.read(&chroma1[r / 2 * kBaseWidth], kChromaWidth);
      in.read(&chroma2[r / 2 * kBaseWidth], kChromaWidth);
    }
  }
  {
    ProgressStage upsampling(*this, reader_msg::kUpsampling);
    DoubleChromaPlane(chroma1, kChromaWidth, kBaseHeight / 2, kBaseWidth);
    Progress(TProgressStage::psRunning, 80, true, ProgressRect(), "");
    DoubleChromaPlane(chroma2, kChromaWidth, kBaseHeight / 2, kBaseWidth);
    Progress(TProgressStage::psRunning, 100, true, ProgressRect(), "");
  }

  ProgressStage transfer(*this, reader_msg::kTransfering);
  std::vector<std::uint8_t> turnedRow(turned ? kBaseWidth * 3 : 0);
  const std::span<const std::uint8_t> y0(luma), c1(chroma1), c2(chroma2);
  for (std::size_t y = 0; y < kBaseHeight; ++y) {
    const std::size_t at = y * kBaseWidth;
    const std::array<std::span<const std::uint8_t>, 3> planes{
        y0.subspan(at, kBaseWidth), c1.subspan(at, kBaseWidth), c2.subspan(at, kBaseWidth)};
    const std::span<const std::span<const std::uint8_t>> source(planes);
    if (!turned) {
      ColorManager().ConvertLine(source, RowSpan(static_cast<int>(y)), kBaseWidth);
    } else {
      ColorManager().ConvertLine(source, turnedRow, kBaseWidth);
      // Quarter turn anticlockwise (1) or clockwise (3).
      for (std::size_t x = 0; x < kBaseWidth; ++x) {
        const std::size_t row = p.Rotation == 1 ? kBaseWidth - 1 - x : x;
        const std::size_t column = p.Rotation == 1 ? y : kBaseHeight - 1 - y;
        std::memcpy(ScanLine(static_cast<int>(row)) + 3 * column, &turnedRow[3 * x], 3);
      }
    }
    if (turned) {
      // The bitmap is taller than the source has rows: progress counts source rows.
      Progress(TProgressStage::psRunning,
               static_cast<std::uint8_t>((y * 100 + kBaseHeight / 2) / kBaseHeight), true,
               ProgressRect(), "");
    } else {
      RowDone(static_cast<int>(y));
    }
  }
}

}  // namespace pinchpic
