/*
 * The PNG image object: an ordered chunk list whose first chunk must be the header, which owns the
 * pixels. Loading checks the signature, then creates and reads chunks by type until IEND or until
 * a ReadBody returns false. Saving writes the signature and then each chunk's WriteTo in list
 * order. Clearing the list also resets both gamma tables to identity. Assignment from a bitmap
 * builds a fresh list of IHDR, optional PLTE and tRNS, IDAT and IEND.
 */
#include "png/png_image.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "platform/byte_reader.h"
#include "platform/checked_math.h"
#include "platform/exif.h"
#include "platform/picture.h"
#include "platform/signatures.h"
#include "platform/streams.h"
#include "platform/zlib_stream.h"
#include "png/png_ancillary.h"
#include "png/png_errors.h"
#include "png/png_io.h"
#include "png/png_stream_checks.h"

namespace pinchpic {

namespace {

// Compared with the first eight bytes on load and written first on save.
constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

}  // namespace

// Caps the inflated text per image; LoadFromStream resets it for each load.
TPNGObject::TPNGObject() : m_textBudget(kMaxInflatedTextPerImage) {
  ResetGamma();
}

TPNGObject::~TPNGObject() {
  ClearChunks();
}

const TGraphicClass& TPNGObject::ClassInfo() {
  static const TGraphicClass info{"TPNGObject", [] { return std::make_unique<TPNGObject>(); },
                                  &RecognizesPngStream};
  return info;
}

// ---------------------------------------------------------------------------
// Chunk list, header, settings

bool TPNGObject::HasHeader() const {
  // Only item 0 counts as the header.
  return dynamic_cast<TChunkIHDR*>(m_chunks.Item(0)) != nullptr;
}

TChunkIHDR& TPNGObject::HeaderChunk() const {
  auto* header = dynamic_cast<TChunkIHDR*>(m_chunks.Item(0));
  if (!header) throw EPNGHeaderNotPresent();
  return *header;
}

void TPNGObject::ClearChunks() {
  m_chunks.Clear();
  ResetGamma();
}

void TPNGObject::ResetGamma() {
  // An identity table maps i to i, so samples pass unchanged until a gamma is set.
  for (unsigned i = 0; i < 256; ++i)
    m_encodeGamma[i] = m_decodeGamma[i] = static_cast<std::uint8_t>(i);
}

int TPNGObject::GetWidth() {
  // Gives 0 without a header instead of throwing, unlike GetPalette, which throws through
  // HeaderChunk.
  return HasHeader() ? static_cast<int>(HeaderChunk().Width()) : 0;
}

int TPNGObject::GetHeight() {
  return HasHeader() ? static_cast<int>(HeaderChunk().Height()) : 0;
}

TPalette TPNGObject::GetPalette() {
  return HeaderChunk().PaletteHandle();
}

void TPNGObject::SetPaletteHandle(const TPalette& palette, bool copyIntoColorTable) {
  HeaderChunk().SetPaletteHandle(palette, copyIntoColorTable);
}

void TPNGObject::SetWidth(int value) {
  // Without a header GetHeight gives 0, so ResizeImage throws EPNGInvalidNewSize.
  ResizeImage(value, GetHeight());
}

void TPNGObject::SetHeight(int value) {
  ResizeImage(GetWidth(), value);
}

void TPNGObject::ResizeImage(int width, int height) {
  // Checked before HeaderChunk, so a bad size reports an invalid size even when there is no
  // header.
  if (width < 1 || height < 1) throw EPNGInvalidNewSize();
  TChunkIHDR& header = HeaderChunk();
  if (!ImageSizeAllowed(width, height)) throw EPNGSizeExceeds();
  header.ResizeImage(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

TTransparencyKind TPNGObject::TransparencyKind() const {
  const TChunkIHDR& header = HeaderChunk();
  const TChunktRNS* transparency = m_chunks.FindChunk<TChunktRNS>();
  switch (header.ColorType()) {
    case 0:
      // A key sample beyond the bit depth names no pixel.
      return transparency && transparency->GreyKeyIndex() >= 0 ? TransparencyKey : TransparencyNone;
    case 2:
      // For RGB, any tRNS chunk is a single key colour.
      return transparency ? TransparencyKey : TransparencyNone;
    case 3:
      if (!transparency) return TransparencyNone;
      // A single entry that is partly transparent has no key to draw with; it is
      // blended like any other alpha.
      if (transparency->SingleKey() && transparency->FirstTransparentEntry() >= 0)
        return TransparencyKey;
      return TransparencyAlpha;
    case 4:
    case 6:
      return TransparencyAlpha;
    default:
      return TransparencyNone;
  }
}

TColor TPNGObject::KeyColor() const {
  const TChunktRNS* transparency = m_chunks.FindChunk<TChunktRNS>();
  return transparency ? transparency->KeyColor() : clBlack;
}

// ---------------------------------------------------------------------------
// Reading and writing

namespace {

// The orientation of an eXIf chunk and the profile of an iCCP chunk (name,
// terminator, method 0, zlib data); the first of each counts.
void NoteMetadataChunk(const TChunkType& type, const TChunk& chunk, TPictureNotes& notes) {
  const std::span<const std::uint8_t> payload(chunk.Payload(), chunk.PayloadSize());
  if (ChunkTypeIs(type, "eXIf")) {
    // An orientation is taken only while it is still 1.
    if (notes.orientation == 1) notes.orientation = ExifOrientation(payload);
    return;
  }
  if (!ChunkTypeIs(type, "iCCP") || !notes.iccProfile.empty() || notes.iccProfileDamaged) return;
  // iCCP layout: the name runs to the first zero, then a method byte of 0, then zlib data.
  // Example: payload "ab", 0, 0, data gives nameLength 2 and data from offset 4; with no zero at
  // all, nameLength equals the size and the check fails.
  const auto end = std::find(payload.begin(), payload.end(), std::uint8_t{0});
  const std::size_t nameLength = static_cast<std::size_t>(end - payload.begin());
  std::string profile;
  if (nameLength + 2 <= payload.size() && payload[nameLength + 1] == 0 &&
      InflateWhole(payload.subspan(nameLength + 2), kMaxColorProfileBytes, profile)) {
    notes.iccProfile.assign(profile.begin(), profile.end());
  } else {
    // Marking the profile damaged stops any later iCCP chunk from being tried.
    notes.iccProfileDamaged = true;
  }
}

}  // namespace

void TPNGObject::LoadFromStream(TStream& stream) {
  // Everything from a previous load is dropped before reading.
  ClearChunks();
  ClearIncomplete();
  ClearNotes();
  SetRowsStreamed(false);
  m_streamingRows = false;
  m_streamedState.clear();
  m_textBudget = kMaxInflatedTextPerImage;
  std::uint8_t signature[8];
  // A short read and a mismatch both count as a bad file header.
  if (ReadUpTo(stream, signature, 8) != 8 || std::memcmp(signature, kSignature, 8) != 0)
    throw EPNGInvalidFileHeader();
  bool seenImageData = false;
  for (;;) {
    // Each chunk opens with a big-endian length and a 4-byte type; a short read ends the file
    // unexpectedly.
    ByteRecord head = ReadRecord(stream, 8, [] { throw EPngUnexpectedEnd(); });
    const std::uint32_t length = head.u32be();
    TChunkType type;
    head.read(type.data(), type.size());
    const bool isFirst = m_chunks.Count() == 0;
    if (isFirst && !ChunkTypeIs(type, "IHDR")) throw EPNGIHDRNotFirst();
    // The length is checked before anything is skipped or allocated.
    CheckChunkLength(stream, length);
    // Chromaticities are not kept, and image data after the first run has been
    // decoded already; their checksums are not compared.
    if (ChunkTypeIs(type, "cHRM") || (ChunkTypeIs(type, "IDAT") && seenImageData)) {
      // The skip is length + 4 so that the CRC after the data is passed over too.
      stream.Seek(std::int64_t{length} + 4, TSeekOrigin::soCurrent);
      continue;
    }
    // The pixels live in the first header; a second one would allocate another.
    if (!isFirst && ChunkTypeIs(type, "IHDR")) throw EPngInvalidIHDR();
    if (ChunkTypeIs(type, "IDAT")) seenImageData = true;
    std::unique_ptr<TChunk> owned = CreateChunkForType(*this, type);
    TChunk& chunk = *owned;
    m_chunks.Add(std::move(owned));
    // Bit 5 of the first type byte is clear for critical chunks: 'I' (73) & 32 = 0, while 'c' (99)
    // & 32 = 32. The generic class stands for an unknown type.
    const bool critical = (type[0] & 32) == 0;
    if (&chunk.Class() == &TChunk::ClassInfo() && critical && type[0] != 0)
      throw EPNGUnknownCriticalChunk();
    // A ReadBody that returns false ends the loop even without IEND.
    if (!chunk.ReadBody(stream, type, length)) break;
    NoteMetadataChunk(type, chunk, MutableNotes());
    if (ChunkTypeIs(type, "IEND")) break;
  }
  if (!seenImageData) throw EPNGNoImageData();
  // Rows that streamed stand only when nothing after the image data changed
  // what they would have become; otherwise the caller loads again without.
  if (m_streamingRows) SetRowsStreamed(ConversionState() == m_streamedState);
}

void TPNGObject::SaveToStream(TStream& stream) {
  stream.WriteBuffer(kSignature, 8);
  // Chunks are written in list order, null items skipped, with no header check.
  for (std::uint32_t i = 0; i < m_chunks.Count(); ++i)
    if (TChunk* chunk = m_chunks.Item(i)) chunk->WriteTo(stream);
}

// ---------------------------------------------------------------------------
// Copying and assignment

void TPNGObject::CopyPNG(const TPNGObject& source) {
  // Needed because ClearChunks would destroy the source's own chunks.
  if (&source == this) return;
  m_interlaceMode = source.m_interlaceMode;
  SetIdatLimit(source.m_idatLimit);
  m_deflateLevel = source.m_deflateLevel;
  m_rowFilters = source.m_rowFilters;
  ClearChunks();
  for (std::uint32_t i = 0; i < source.m_chunks.Count(); ++i) {
    const TChunk* from = source.m_chunks.Item(i);
    if (!from) continue;
    // Each copy is made from its source's class and then filled by CopyFrom; the order is kept, so
    // the header stays first.
    std::unique_ptr<TChunk> owned = from->Class().create(*this);
    TChunk& chunk = *owned;
    m_chunks.Add(std::move(owned));
    chunk.CopyFrom(*from);
  }
}

void TPNGObject::Assign(TPersistent* source) {
  if (source == nullptr) {
    ClearChunks();
    return;
  }
  if (auto* png = dynamic_cast<TPNGObject*>(source)) {
    CopyPNG(*png);
    return;
  }
  if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
    AssignFromBitmapHandle(*bitmap, bitmap->GetTransparent(), bitmap->TransparentColor());
    return;
  }
  TGraphic::Assign(source);
}

void TPNGObject::AssignTo(TPersistent* dest) {
  if (auto* png = dynamic_cast<TPNGObject*>(dest)) {
    png->CopyPNG(*this);
    return;
  }
  // Needs a header; otherwise the base class handles the copy.
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest); bitmap && HasHeader()) {
    AssignToBitmap(*bitmap);
    return;
  }
  TGraphic::AssignTo(dest);
}

void TPNGObject::AssignFromBitmapHandle(TBitmap& bitmap, bool transparent, TColor key) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const unsigned bitsPerPixel = static_cast<unsigned>(bitmap.BitsPerPixel());
  ClearChunks();

  TPNGHeaderValues values;
  values.width = static_cast<std::uint32_t>(width);
  values.height = static_cast<std::uint32_t>(height);
  // Bitmaps under 16 bits per pixel become indexed at their own depth, all others 8-bit RGB.
  const bool indexed = bitsPerPixel < 16;
  values.bitDepth = indexed ? static_cast<std::uint8_t>(bitsPerPixel) : 8;
  values.colorType = indexed ? 3 : 2;
  m_chunks.Add(std::make_unique<TChunkIHDR>(*this));
  TChunkIHDR& header = HeaderChunk();
  header.SetValues(values);

  // The pixels, as a DIB of the header's layout: indexed rows as they are with the
  // bitmap's own colours, everything else as blue-green-red.
  if (indexed) {
    // Example: width 10 at 4 bits per pixel gives (40 + 7) / 8 = 5 bytes.
    const std::size_t rowBytes = (std::size_t{values.width} * bitsPerPixel + 7) / 8;
    for (int y = 0; y < height; ++y)
      std::memcpy(header.Row(static_cast<std::uint32_t>(y)), bitmap.ScanLine(y), rowBytes);
    const unsigned entries = 1u << bitsPerPixel;
    const TPalette& own = bitmap.Palette();
    for (unsigned i = 0; i < entries; ++i) {
      // Indices past the bitmap's own palette get zeroed entries.
      const TPaletteEntry e = i < own.size() ? own[i] : TPaletteEntry{};
      header.ColorTable()[i] = TRGBQuad{e.peBlue, e.peGreen, e.peRed, 0};
    }
  } else if (bitmap.PixelFormat() == pf24bit || bitmap.PixelFormat() == pfDevice) {
    // 24-bit and device bitmaps already hold blue-green-red rows, so they are copied whole.
    for (int y = 0; y < height; ++y)
      std::memcpy(header.Row(static_cast<std::uint32_t>(y)), bitmap.ScanLine(y),
                  std::size_t{3} * values.width);
  } else {
    std::vector<TColor> colours(values.width);
    for (int y = 0; y < height; ++y) {
      bitmap.ReadRowColors(y, colours.data());
      std::uint8_t* row = header.Row(static_cast<std::uint32_t>(y));
      for (std::uint32_t x = 0; x < values.width; ++x, row += 3) {
        row[0] = GetBValue(colours[x]);
        row[1] = GetGValue(colours[x]);
        row[2] = GetRValue(colours[x]);
      }
    }
  }

  // The list order is IHDR, PLTE, tRNS, IDAT, IEND.
  TChunkPLTE* palette = nullptr;
  if (header.UsesColorTable()) {
    auto owned = std::make_unique<TChunkPLTE>(*this);
    palette = owned.get();
    m_chunks.Add(std::move(owned));
  }
  TChunktRNS* transparency = nullptr;
  if (transparent) {
    auto owned = std::make_unique<TChunktRNS>(*this);
    transparency = owned.get();
    m_chunks.Add(std::move(owned));
  }
  m_chunks.Add(std::make_unique<TChunkIDAT>(*this));
  m_chunks.Add(std::make_unique<TChunkIEND>(*this));

  if (palette) {
    const unsigned entries = 1u << bitsPerPixel;
    palette->SetEntryCount(entries);
    // The logical palette is read back from the table just filled, then stored with copy false, so
    // the table is left as it is.
    TPalette logical(entries);
    for (unsigned i = 0; i < entries; ++i) {
      const TRGBQuad& q = header.ColorTable()[i];
      logical[i] = TPaletteEntry{q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
    }
    SetPaletteHandle(logical, false);
  }
  // A key colour that no palette entry has makes nothing transparent: no chunk.
  if (transparency && !transparency->SetKeyColor(key)) m_chunks.Remove(transparency);
}

// ---------------------------------------------------------------------------
// Registration

namespace {
bool g_formatRegistered = false;
}

// The chunk registry fills itself with the codec's classes on first use, so only the
// picture registry needs an entry here.
void RegisterPNGFormat() {
  // Makes repeated calls register the format only once.
  if (g_formatRegistered) return;
  g_formatRegistered = true;
  TPicture::RegisterFileFormat("PNG", "Portable Network Graphics", TPNGObject::ClassInfo());
}

void UnregisterPNGFormat() {
  TPicture::UnregisterGraphicClass(TPNGObject::ClassInfo());
  FreeChunkClasses();
  // Clearing the flag lets a later RegisterPNGFormat register again.
  g_formatRegistered = false;
}

}  // namespace pinchpic
