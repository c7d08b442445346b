/*
 * Reads Autodesk Animator images. ParseHeader pulls magic, size, bit depth and compression from a
 * 32-byte little-endian block, which both the stream test and ReadHeader use. LoadFromStream first
 * checks that the stream holds the header, the palette and every pixel. It then skips the header,
 * widens the 768 palette levels and reads each row straight into the bitmap.
 */
#include "readers/formats/autodesk.h"

#include <algorithm>
#include <vector>

#include "platform/checked_math.h"

namespace pinchpic {

namespace {

constexpr std::uint16_t kMagic = 0x9119;
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kPaletteSize = 256 * 3;
constexpr const char* kFormat = reader_msg::kFormatAutodesk;

struct AutodeskHeader {
  std::uint16_t magic = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t bitsPerPixel = 0;
  std::uint8_t compression = 0;
};

// Field offsets: magic 0, width 2, height 4, bits per pixel 10, compression 11.
AutodeskHeader ParseHeader(std::span<const std::uint8_t> block) {
  ByteReader r(block);
  AutodeskHeader h;
  h.magic = r.u16le();
  h.width = r.u16le();
  h.height = r.u16le();
  r.skip(4);  // x and y position
  h.bitsPerPixel = r.u8();
  h.compression = r.u8();
  return h;
}

}  // namespace

const TGraphicClass& TAutodeskGraphic::ClassInfo() {
  static const TGraphicClass info{"TAutodeskGraphic",
                                  [] { return std::make_unique<TAutodeskGraphic>(); },
                                  &TAutodeskGraphic::RecognizesStream};
  return info;
}

bool TAutodeskGraphic::RecognizesStream(TStream& stream) {
  return TestSignature(stream, kHeaderSize, [](std::span<const std::uint8_t> block) {
    const AutodeskHeader h = ParseHeader(block);
    return h.magic == kMagic && h.bitsPerPixel == 8 && h.compression == 0;
  });
}

bool TAutodeskGraphic::ReadHeader(TStream& stream, unsigned imageIndex) {
  TReaderGraphic::ReadHeader(stream, imageIndex);
  std::vector<std::uint8_t> block = ReadAtMost(stream, kHeaderSize);
  // Padding a short read with zeros keeps the parse inside 32 bytes; a read of under two bytes
  // gives magic 0 and fails.
  block.resize(kHeaderSize, 0);
  const AutodeskHeader h = ParseHeader(block);
  // Only the magic is tested here; depth and compression are parsed but not used, so the
  // properties always say 8-bit indexed and uncompressed.
  if (h.magic != kMagic) return false;
  TImageProperties& p = ImageProperties();
  p.Layout = slIndexed;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  p.BitsPerPixel = 8;
  p.Compression = ctNone;
  p.Width = h.width;
  p.Height = h.height;
  return true;
}

void TAutodeskGraphic::LoadFromStream(TStream& stream) {
  const LoadScope load = BeginLoad(stream, kFormat);
  const TImageProperties& p = ImageProperties();
  ProgressStage transfer(*this, reader_msg::kTransfering);

  // One byte per pixel after the header and palette: the bitmap is made only
  // when the file holds every one of them.
  const std::uint64_t pixels = std::uint64_t(p.Width) * std::uint64_t(p.Height);
  // Remaining() is clamped at 0 before the unsigned compare. For example, 320 by 200 needs 32 +
  // 768 + 64000 = 64800 bytes.
  if (static_cast<std::uint64_t>(std::max<std::int64_t>(0, stream.Remaining())) <
      kHeaderSize + kPaletteSize + pixels)
    ReadError(kFormat);

  stream.Seek(kHeaderSize, TSeekOrigin::soCurrent);
  ByteRecord levels = ReadRecord(stream, kPaletteSize, [] { ReadError(kFormat); });
  TPalette palette(256);
  for (TPaletteEntry& entry : palette) {
    // Six-bit levels widened by a shift that keeps 8 bits.
    entry.peRed = static_cast<std::uint8_t>(levels.u8() << 2);
    entry.peGreen = static_cast<std::uint8_t>(levels.u8() << 2);
    entry.peBlue = static_cast<std::uint8_t>(levels.u8() << 2);
  }
  ColorManager().Setup({.source = {.layout = slIndexed, .bits = 8, .samples = 1},
                        .target = {.layout = slIndexed, .bits = 8, .samples = 1}});
  SetupBitmap(palette);

  const std::size_t width = static_cast<std::size_t>(p.Width);
  for (int y = 0; y < p.Height; ++y) {
    // Exactly Width bytes per row, in file order; the size check above means the file holds each
    // of them.
    stream.ReadBuffer(RowSpan(y).data(), static_cast<std::int64_t>(width));
    RowDone(y);
  }
}

}  // namespace pinchpic
