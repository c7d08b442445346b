/*
 * Reads Dr. Halo CUT images, whose colours come from a separate palette file. LoadFromFile looks
 * for a .pal file beside the image, matching its name in any letter case, and keeps that path only
 * while the load runs. LoadFromStream builds the palette, falling back to a grey ramp when there
 * is no palette file or it cannot be read. It then skips the 6-byte header and decodes the rows
 * back to back with TCUTRLEDecoder, marking the picture incomplete when the data runs out. Because
 * the path is cleared afterwards, a later direct stream load gets the ramp.
 */
#include "readers/formats/cut.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/picture.h"
#include "platform/warnings.h"
#include "readers/decoders/rle_decoders.h"

namespace pinchpic {

namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr const char* kFormat = reader_msg::kFormatCUT;

// Palette file layout.
constexpr std::size_t kBlockSize = 512;
// The entry count minus one, as a 16-bit little-endian word.
constexpr std::size_t kCountOffset = 12;
// Entries start at byte 40 of the first block and at byte 0 of each later block.
constexpr std::size_t kFirstEntry = 40;
// A 6-byte entry starts no later than 506, so it ends by 512 and never crosses a block.
constexpr std::size_t kLastEntryStart = 506;
constexpr std::size_t kEntrySize = 6;
constexpr std::size_t kMaxEntries = 256;
// 256 entries take 78 in the first block and 85 in each further one: four blocks.
constexpr std::size_t kMaxPaletteBytes = 4 * kBlockSize;

struct CUTHeader {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

CUTHeader ParseHeader(std::span<const std::uint8_t> block) {
  ByteReader r(block);
  CUTHeader h;
  h.width = r.u16le();
  h.height = r.u16le();
  return h;
}

TPalette GrayRamp() {
  TPalette palette(256);
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const auto level = static_cast<std::uint8_t>(i);
    palette[i] = TPaletteEntry{level, level, level, 0};
  }
  return palette;
}

}  // namespace

const TGraphicClass& TCUTGraphic::ClassInfo() {
  static const TGraphicClass info{"TCUTGraphic", [] { return std::make_unique<TCUTGraphic>(); }};
  return info;
}

// Always false: the header holds only sizes, so no stream is claimed by its content.
bool TCUTGraphic::RecognizesStream(TStream&) {
  return false;
}

bool TCUTGraphic::ReadHeader(TStream& stream, unsigned imageIndex) {
  TReaderGraphic::ReadHeader(stream, imageIndex);
  // A short header reads as zeros, and no value is checked, so this always succeeds.
  std::vector<std::uint8_t> block = ReadAtMost(stream, kHeaderSize);
  block.resize(kHeaderSize, 0);
  const CUTHeader h = ParseHeader(block);
  TImageProperties& p = ImageProperties();
  p.Width = h.width;
  p.Height = h.height;
  p.Layout = slIndexed;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  p.BitsPerPixel = 8;
  p.Compression = ctRLE;
  SetPixelFormat(pf8bit);
  return true;
}

std::string TCUTGraphic::FindPaletteFile(const std::string& imageFileName) {
  namespace fs = std::filesystem;
  const fs::path image(imageFileName);
  std::string wanted = image.filename().string();
  // Drops the part ExtractFileExt names and appends .pal, for example image.cut to image.pal.
  wanted = wanted.substr(0, wanted.size() - ExtractFileExt(wanted).size()) + ".pal";
  // A bare file name is looked for in the current directory.
  const fs::path folder = image.has_parent_path() ? image.parent_path() : fs::path(".");

  std::error_code ec;
  if (fs::is_regular_file(folder / wanted, ec)) return (folder / wanted).string();
  // The file system tells letter cases apart; the palette's name may not
  // match the image's spelling. Of several candidates the first in byte order wins.
  const std::string key = LowerCase(wanted);
  std::string found;
  // Any error ends the scan quietly, keeping what was found so far; a missing folder gives an
  // empty result.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Keeps the smallest matching name in byte order, so IMAGE.PAL wins over image.pal.
    if (LowerCase(name) != key || (!found.empty() && name >= found)) continue;
    std::error_code typeError;
    if (fs::is_regular_file(it->path(), typeError)) found = name;
  }
  return found.empty() ? std::string() : (folder / found).string();
}

TPalette TCUTGraphic::ParsePalette(std::span<const std::uint8_t> bytes, bool& complete) {
  complete = true;
  // Fewer than 14 bytes give an empty palette, which LoadPalette reports as unreadable; complete
  // stays true.
  if (bytes.size() < kCountOffset + 2) return {};
  ByteReader file(bytes);
  // The stored value is one below the entry count, and 0xFFFF would give 65536, so the count is
  // capped at 256.
  const std::size_t count =
      std::min<std::size_t>(std::size_t{file.at(kCountOffset).u16le()} + 1, kMaxEntries);
  // Always 256 entries; those past count keep the values TPalette gives them.
  TPalette palette(kMaxEntries);
  std::size_t at = kFirstEntry;
  for (std::size_t i = 0; i < count; ++i, at += kEntrySize) {
    // Entry 78 would start at 508, past 506, so it moves to 512, the start of the next block.
    if (at % kBlockSize > kLastEntryStart) at += kBlockSize - at % kBlockSize;
    if (at + kEntrySize > bytes.size()) {
      complete = false;
      break;
    }
    ByteReader entry = file.at(at);
    // Each level is a 16-bit word of which only the low byte is kept.
    palette[i].peRed = static_cast<std::uint8_t>(entry.u16le());
    palette[i].peGreen = static_cast<std::uint8_t>(entry.u16le());
    palette[i].peBlue = static_cast<std::uint8_t>(entry.u16le());
  }
  return palette;
}

TPalette TCUTGraphic::LoadPalette(const std::string& paletteFile) {
  if (paletteFile.empty()) return GrayRamp();
  const std::string name = std::filesystem::path(paletteFile).filename().string();
  std::vector<std::uint8_t> bytes;
  try {
    TFileStream stream(paletteFile, TFileMode::fmOpenRead);
    bytes = ReadAtMost(stream, kMaxPaletteBytes);
  } catch (const Exception&) {
    bytes.clear();
  }
  bool complete = true;
  TPalette palette = ParsePalette(bytes, complete);
  if (palette.empty()) {
    GraphicWarning(Fmt(reader_msg::kPaletteUnreadable, name.c_str()));
    return GrayRamp();
  }
  if (!complete) GraphicWarning(Fmt(reader_msg::kPaletteEndsEarly, name.c_str()));
  return palette;
}

void TCUTGraphic::LoadFromFile(const std::string& fileName) {
  m_paletteFile = FindPaletteFile(fileName);
  // Clears the path whether the load returns or throws, so it cannot leak into a later stream
  // load.
  struct Forget {
    std::string& name;
    ~Forget() { name.clear(); }
  } forget{m_paletteFile};
  TReaderGraphic::LoadFromFile(fileName);
}

void TCUTGraphic::LoadFromStream(TStream& stream) {
  const LoadScope load = BeginLoad(stream, kFormat, true);
  // Nothing is read when BeginLoad yields a false scope.
  if (!load) return;
  const TImageProperties& p = ImageProperties();
  ProgressStage transfer(*this, reader_msg::kTransfering);
  stream.Seek(kHeaderSize, TSeekOrigin::soCurrent);

  ColorManager().Setup({.source = {.layout = slIndexed, .bits = 8, .samples = 1},
                        .target = {.layout = slIndexed, .bits = 8, .samples = 1}});
  SetupBitmap(LoadPalette(m_paletteFile));

  // The rows are packed back to back, each ended by a zero; the decoder walks
  // the whole rest of the file row by row.
  const std::vector<std::uint8_t> packed = stream.ReadRemaining();
  std::span<const std::uint8_t> source(packed);
  TCUTRLEDecoder decoder;
  bool complete = true;
  for (int y = 0; y < p.Height; ++y) {
    // Rows after the data is gone are not decoded, but RowDone is still called for each one.
    if (source.empty()) {
      complete = false;
    } else {
      const std::span<const std::uint8_t> before = source;
      // Limiting the target to Width bytes keeps the decoder within the row's pixels.
      std::span<std::uint8_t> row = RowSpan(y).first(static_cast<std::size_t>(p.Width));
      decoder.Unpack(source, row);
      // The data ran out inside the row unless it ended with the row's final
      // zero and held the bytes the row's count names.
      const std::size_t count = before.size() >= 2 ? std::size_t{before[0]} | before[1] << 8 : 0;
      // Only a row that used up the source is tested; a row that stops with data left over is not
      // flagged.
      if (source.empty() && (before.size() <= 2 || before.back() != 0 || count > before.size() - 2))
        complete = false;
    }
    RowDone(y);
  }
  if (!complete) SetIncomplete(reader_msg::kEndsEarly);
}

}  // namespace pinchpic
