/*
 * Implements the header, trailer, frame list and image that mirror a GIF file. Loading runs in
 * file order: the header reads the signature, screen descriptor and global table, the list reads
 * frames until the trailer byte, the screen grows to cover them, and the trailer is checked.
 * Saving writes the same parts in the same order, taking the signature version from the frames.
 * The image caches its picture in one of two ways: as its own composite bitmap, or only as the
 * palette of a composite drawn into a caller's bitmap. DropComposite clears both whenever frames,
 * size, options or colours change.
 */
#include "gif/gif_image.h"

#include <algorithm>
#include <cctype>

#include "gif/color_lookup.h"
#include "gif/gif_io.h"
#include "gif/lzw_decoder.h"
#include "platform/checked_math.h"
#include "platform/picture.h"
#include "platform/signatures.h"
#include "platform/warnings.h"

namespace pinchpic {

using namespace gifio;

// ---------------------------------------------------------------------------
// TGIFHeader

TGIFHeader::TGIFHeader(TGIFImage* image) : TGIFItem(image), m_colorMap(this) {}

// A header source copies its global colours and the whole screen descriptor, packed flags
// included, as stored.
void TGIFHeader::Assign(TPersistent* source) {
  if (source == this) return;
  if (auto* header = dynamic_cast<TGIFHeader*>(source)) {
    m_colorMap.Assign(&header->m_colorMap);
    m_descriptor = header->m_descriptor;
    return;
  }
  // A colour-map source replaces only the global colours; the screen descriptor is left as it was.
  if (auto* map = dynamic_cast<TGIFColorMap*>(source)) {
    m_colorMap.Clear();
    m_colorMap.Assign(map);
    return;
  }
  TGIFItem::Assign(source);
}

int TGIFHeader::RequiredVersion() const {
  return (m_colorMap.Sorted() || m_descriptor.AspectRatio != 0) ? 2 : 1;
}

// With a global map of 4 bits per pixel and an image resolution of 3, the flags come to 0x80 | 3
// << 4 | (4 - 1) = 0xB3.
void TGIFHeader::Prepare() {
  std::uint8_t flags = 0;
  if (m_colorMap.Count() > 0) flags |= 0x80;
  if (m_colorMap.Sorted()) flags |= 0x08;
  // An image without colour tables has 0 bits: -1 masked to 3 bits is 7.
  const int resolution = m_image ? m_image->ColorResolution() : m_colorMap.BitsPerPixel() - 1;
  // Without a global table the size field takes the largest bits per pixel of any table in the
  // image.
  int bits = m_image ? m_image->BitsPerPixel() : m_colorMap.BitsPerPixel();
  // With a global table the size field tells readers how many entries follow:
  // it must be the table's own size, not that of a larger local table.
  if (m_colorMap.Count() > 0) bits = m_colorMap.BitsPerPixel();
  // Both fields are masked to 3 bits, so a value of -1 is written as 7.
  flags = static_cast<std::uint8_t>(flags | (resolution & 7) << 4 | ((bits - 1) & 7));
  m_descriptor.PackedFields = flags;
}

void TGIFHeader::SaveToStream(TStream& stream) {
  // An image without frames yields version 0, so the exception comes before any byte is written.
  const int version = m_image ? m_image->RequiredVersion() : RequiredVersion();
  if (version == 0) throw GIFException(gifmsg::kUnsupportedVersion);
  // Prepare runs first so that the packed flags written next, and the table test after them, match
  // the current tables.
  Prepare();
  stream.WriteBuffer(version == 1 ? "GIF87a" : "GIF89a", 6);
  WriteU16(stream, m_descriptor.ScreenWidth);
  WriteU16(stream, m_descriptor.ScreenHeight);
  WriteU8(stream, m_descriptor.PackedFields);
  WriteU8(stream, m_descriptor.BackgroundColorIndex);
  WriteU8(stream, m_descriptor.AspectRatio);
  if (m_descriptor.PackedFields & 0x80) {
    // The table is written at its full 2^bits size: the map's Count colours are copied in and the
    // remaining bytes stay zero.
    std::vector<std::uint8_t> table(static_cast<std::size_t>(3) << m_colorMap.BitsPerPixel(), 0);
    std::copy_n(m_colorMap.Data(), 3 * m_colorMap.Count(), table.begin());
    stream.WriteBuffer(table);
  }
}

// Only the first three signature bytes are checked, ignoring case; the version digits are not
// examined.
void TGIFHeader::LoadFromStream(TStream& stream) {
  auto isSignature = [](const std::uint8_t* b) {
    return std::toupper(b[0]) == 'G' && std::toupper(b[1]) == 'I' && std::toupper(b[2]) == 'F';
  };
  const std::int64_t start = stream.Position();
  if (!isSignature(ReadGIFRecord(stream, 6).bytes(3).data())) {
    // Some files carry 4 bytes before the signature.
    stream.SetPosition(start + 4);
    if (!isSignature(ReadGIFRecord(stream, 6).bytes(3).data()))
      throw GIFException(gifmsg::kBadSignature);
  }
  // Seven bytes, little-endian: width, height, packed fields, background index and aspect ratio.
  ByteRecord b = ReadGIFRecord(stream, 7);
  m_descriptor.ScreenWidth = b.u16le();
  m_descriptor.ScreenHeight = b.u16le();
  m_descriptor.PackedFields = b.u8();
  m_descriptor.BackgroundColorIndex = b.u8();
  m_descriptor.AspectRatio = b.u8();
  m_colorMap.Clear();
  if (m_descriptor.PackedFields & 0x80) {
    // The size field n gives 2^(n+1) colours: n = 7 gives 256 entries, or 768 bytes.
    const int count = 1 << (1 + (m_descriptor.PackedFields & 7));
    ByteRecord table = ReadGIFRecord(stream, 3 * static_cast<std::size_t>(count));
    m_colorMap.ImportRGB(table.bytes(3 * static_cast<std::size_t>(count)).data(), count);
    m_colorMap.SetSorted(m_descriptor.PackedFields & 0x08);
  }
}

// ---------------------------------------------------------------------------
// TGIFTrailer

void TGIFTrailer::SaveToStream(TStream& stream) {
  WriteU8(stream, 0x3B);
}

void TGIFTrailer::LoadFromStream(TStream& stream) {
  // ReadByteOrEnd returns a negative value at the end of the data, so a missing trailer raises no
  // warning.
  const int b = ReadByteOrEnd(stream);
  if (b >= 0 && b != 0x3B) ReportWarning(gsWarning, gifmsg::kBadTrailer);
}

// ---------------------------------------------------------------------------
// TGIFImageList

void TGIFImageList::LoadFromStream(TStream& stream, TPersistent* parent) {
  auto* image = dynamic_cast<TGIFImage*>(parent);
  if (!image) image = m_image;
  // Zero bytes between blocks are skipped; the lambda returns the first nonzero byte, or a
  // negative value at the end.
  auto skipZeros = [&] {
    int b;
    do b = ReadByteOrEnd(stream);
    while (b == 0);
    return b;
  };
  const std::int64_t size = stream.Size();
  int b = skipZeros();
  // Both 0x21 (an extension) and 0x2C (an image descriptor) start a frame, because a frame reads
  // its preceding extensions itself.
  while (b >= 0 && b != 0x3B) {
    if (b != 0x21 && b != 0x2C) {
      ReportWarning(gsWarning, gifmsg::kUnknownBlockType);
      break;
    }
    // The introducer byte is put back so that the frame's LoadFromStream reads it again.
    StepBack(stream);
    // A frame that fails to read is dropped; the frames before it stay.
    auto frame = std::make_unique<TGIFSubImage>(image);
    frame->LoadFromStream(stream);
    Add(std::move(frame));
    // With position 500 and size 2000 the percent is 25; the size > 0 test guards the division.
    if (image && size > 0)
      image->Progress(TProgressStage::psRunning,
                      static_cast<std::uint8_t>(
                          std::clamp<std::int64_t>(stream.Position() * 100 / size, 0, 100)),
                      false, Rect(0, 0, image->Width(), image->Height()), "Loading...");
    b = skipZeros();
  }
  // The trailer's LoadFromStream then reads this byte and warns if it is not ";".
  if (b >= 0) StepBack(stream);  // the byte that ended the loop is read again
}

// ---------------------------------------------------------------------------
// TGIFImage

TGIFImage::TGIFImage()
    : m_header(this),
      m_images(this),
      m_trailer(this),
      m_reductionMethod(redColorCube),
      m_quantizeBits(8),
      m_ditherMethod(dtNearest),
      m_encoderKind(ekLZW),
      m_renderOptions(kDefaultRenderOptions) {
  // Clear also rebuilds the header's packed flags, so a new image starts with a consistent
  // descriptor.
  Clear();
}

TGIFImage::~TGIFImage() {
  // The composite is dropped before the frames it was drawn from.
  DropComposite();
  m_images.Clear();
}

// One static object serves as the class identity; registration compares its address.
const TGraphicClass& TGIFImage::ClassInfo() {
  static const TGraphicClass info{"TGIFImage", [] { return std::make_unique<TGIFImage>(); },
                                  &RecognizesGifStream};
  return info;
}

void TGIFImage::Clear() {
  DropComposite();
  // The frame pixel budget starts again from zero, so each load is counted on its own.
  m_framePixels = 0;
  m_images.Clear();
  m_header.ColorMap().Clear();
  m_header.Descriptor().ScreenWidth = 0;
  m_header.Descriptor().ScreenHeight = 0;
  m_header.Prepare();
  m_palette.clear();
}

void TGIFImage::ReportWarning(TPersistent* sender, int severity, const std::string& message) {
  // Without a handler of its own the image uses the program's warning route.
  if (OnCodecWarning)
    OnCodecWarning(sender, severity, message);
  else
    GraphicWarning(message);
}

bool TGIFImage::DoDither() const {
  return (m_renderOptions & roDither) &&
         (!(m_renderOptions & roAutoDither) || kDisplayIsPaletteDevice);
}

// Rendering depends on these options, so the composite, the image palette and every frame's caches
// are dropped.
void TGIFImage::SetRenderOptions(TGIFRenderOptions value) {
  if (value == m_renderOptions) return;
  m_renderOptions = value;
  DropComposite();
  m_palette.clear();
  for (int i = 0; i < FrameCount(); ++i) Frame(i)->Changed();
}

int TGIFImage::RequiredVersion() const {
  int version = 0;
  // The loop stops as soon as a frame needs version 2, since no frame can need more.
  for (int i = 0; i < FrameCount() && version < 2; ++i)
    version = std::max(version, Frame(i)->RequiredVersion());
  return version;
}

int TGIFImage::BitsPerPixel() {
  int bits = GlobalColorMap().BitsPerPixel();
  for (int i = 0; i < FrameCount(); ++i) bits = std::max(bits, Frame(i)->ColorMap().BitsPerPixel());
  return bits;
}

int TGIFImage::ColorResolution() {
  int resolution = GlobalColorMap().BitsPerPixel() - 1;
  for (int i = 0; i < FrameCount(); ++i)
    resolution = std::max(resolution, Frame(i)->ColorMap().BitsPerPixel() - 1);
  return resolution;
}

// The screen only grows: it is never made smaller than it was.
void TGIFImage::GrowScreen() {
  TGIFScreenDescriptor& screen = m_header.Descriptor();
  int width = screen.ScreenWidth, height = screen.ScreenHeight;
  for (int i = 0; i < FrameCount(); ++i) {
    width = std::max(width, Frame(i)->Left() + Frame(i)->Width());
    height = std::max(height, Frame(i)->Top() + Frame(i)->Height());
  }
  // A frame at the far edge may reach past 65535; the screen stays 16-bit.
  screen.ScreenWidth = static_cast<std::uint16_t>(std::min(width, 0xFFFF));
  screen.ScreenHeight = static_cast<std::uint16_t>(std::min(height, 0xFFFF));
}

// A frame at Left 10 with Width 100 needs a width of at least 110, so 109 is refused; an equal
// value changes nothing and keeps the caches.
void TGIFImage::SetWidth(int value) {
  if (value < 0 || value > 0xFFFF)
    throw GIFException(Fmt(gifmsg::kTooLargeForGIF, value, Height()));
  for (int i = 0; i < FrameCount(); ++i)
    if (value < Frame(i)->Left() + Frame(i)->Width()) throw GIFException(gifmsg::kScreenWidthSmall);
  if (value == Width()) return;
  m_header.Descriptor().ScreenWidth = static_cast<std::uint16_t>(value);
  DropComposite();
  Changed();
}

void TGIFImage::SetHeight(int value) {
  if (value < 0 || value > 0xFFFF) throw GIFException(Fmt(gifmsg::kTooLargeForGIF, Width(), value));
  for (int i = 0; i < FrameCount(); ++i)
    if (value < Frame(i)->Top() + Frame(i)->Height())
      throw GIFException(gifmsg::kScreenHeightSmall);
  if (value == Height()) return;
  m_header.Descriptor().ScreenHeight = static_cast<std::uint16_t>(value);
  DropComposite();
  Changed();
}

TPalette TGIFImage::GetPalette() {
  // A frame without colours of its own asks the image, which asks the first
  // frame: a second visit means nobody has colours.
  if (m_queryingPalette) throw GIFException(gifmsg::kNoColorTable);
  m_queryingPalette = true;
  // The guard clears the flag on every exit, including a throw.
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{m_queryingPalette};

  // Lookup order: the cached composite's palette, the palette of a composite drawn into a caller's
  // bitmap, the cached image palette, the dither cube, the global table, then the first frame.
  if (m_composite && !m_composite->Palette().empty()) return m_composite->Palette();
  // The first frame was drawn straight into a bitmap: that was the composite.
  if (!m_compositePalette.empty()) return m_compositePalette;
  if (!m_palette.empty()) return m_palette;
  if (DoDither()) {
    m_palette = ColorCubePalette();
    return m_palette;
  }
  if (GlobalColorMap().Count() > 0) {
    m_palette = GlobalColorMap().ExportPalette();
    return m_palette;
  }
  if (FrameCount() > 0) return Frame(0)->GetPalette();
  return {};
}

// The palette is always stored, but only a composite drawn with different colours is dropped,
// marked as modified and announced.
void TGIFImage::SetPalette(const TPalette& palette) {
  m_palette = palette;
  const TPalette& composite = m_composite ? m_composite->Palette() : m_compositePalette;
  if ((m_composite || !m_compositePalette.empty()) && composite != palette) {
    DropComposite();
    m_paletteModified = true;
    Changed();
  }
}

// A frame is copied into a new frame owned by this image; the caller keeps its own.
int TGIFImage::Add(TPersistent* source) {
  if (auto* frame = dynamic_cast<TGIFSubImage*>(source)) {
    auto copy = std::make_unique<TGIFSubImage>(this);
    copy->Assign(frame);
    return Add(std::move(copy));
  }
  if (auto* graphic = dynamic_cast<TGraphic*>(source)) {
    auto frame = std::make_unique<TGIFSubImage>(this);
    frame->Assign(graphic);
    return Add(std::move(frame));
  }
  throw GIFException(gifmsg::kUnsupportedClass);
}

// Takes ownership of the frame and drops the composite, which was drawn from the old frame list.
int TGIFImage::Add(std::unique_ptr<TGIFSubImage> frame) {
  const int index = m_images.Add(std::move(frame));
  DropComposite();
  Changed();
  return index;
}

void TGIFImage::Assign(TPersistent* source) {
  if (source == this) return;
  if (source == nullptr) {
    Clear();
    Changed();
    return;
  }
  if (auto* image = dynamic_cast<TGIFImage*>(source)) {
    AssignImage(*image);
    return;
  }
  // The image is already cleared here, so a conversion that fails leaves it empty.
  if (auto* graphic = dynamic_cast<TGraphic*>(source)) {
    Clear();
    auto frame = std::make_unique<TGIFSubImage>(this);
    try {
      frame->Assign(graphic);
    } catch (const EConvertError&) {
      frame.reset();
      TGraphic::Assign(source);  // reports that the source cannot be assigned
      return;
    }
    m_images.Add(std::move(frame));
    DropComposite();
    Changed();
    return;
  }
  TGraphic::Assign(source);
}

// Settings and handlers are copied before the frames, so copy progress goes to the source's
// OnProgress handler.
void TGIFImage::AssignImage(TGIFImage& source) {
  Clear();
  m_header.Assign(&source.m_header);
  ThreadPriority = source.ThreadPriority;
  DrawBackgroundColor = source.DrawBackgroundColor;
  m_renderOptions = source.m_renderOptions;
  m_reductionMethod = source.m_reductionMethod;
  m_ditherMethod = source.m_ditherMethod;
  ForceFrame = source.ForceFrame;
  OnCodecWarning = source.OnCodecWarning;
  OnChange = source.OnChange;
  OnProgress = source.OnProgress;
  ProgressScope progress(this, "Copying...", Rect(0, 0, Width(), Height()),
                         ProgressScope::Ending::PercentAndText);
  const int count = source.FrameCount();
  for (int i = 0; i < count; ++i) {
    auto frame = std::make_unique<TGIFSubImage>(this);
    frame->Assign(source.Frame(i));
    m_images.Add(std::move(frame));
    // With 3 frames, progress reports 33, 66 and 100.
    progress.Running(static_cast<std::uint8_t>((i + 1) * 100 / count), false);
  }
  GrowScreen();
  Changed();
}

void TGIFImage::DrawComposite(TBitmap& dest) {
  // Frame(0) must exist: both callers check FrameCount first.
  TGIFSubImage* first = Frame(0);
  const int width = Width(), height = Height();
  // The destination's old pixels go first: they are replaced, not drawn over.
  dest.ReleaseImage();
  dest.SetTransparentColor(clNone);
  dest.SetTransparent(false);
  // The path is chosen by size alone: a first frame exactly as large as the screen is copied row
  // by row as 8-bit indices.
  if (first->Width() == width && first->Height() == height) {
    // The rendered first frame itself: 8 bits over its palette.
    if (first->Empty()) {
      TBitmap none;
      dest.Assign(&none);
      return;
    }
    dest.SetPixelFormat(pf8bit);
    dest.SetPalette(first->RenderPalette());
    dest.SetSize(width, height);
    // Rows are one byte per pixel, and the frame width equals the screen width here.
    const std::size_t rowBytes = static_cast<std::size_t>(width);
    first->RenderRows(
        [&](int y, const std::uint8_t* row) { std::copy_n(row, rowBytes, dest.ScanLine(y)); });
    return;
  }
  // The first frame at its offset on a screen-sized bitmap; the rest stays white.
  if (width > 0 && height > 0 && !ImageSizeAllowed(width, height))
    throw GIFException(
        Fmt(msg::kImageTooLarge, static_cast<long long>(width), static_cast<long long>(height)));
  dest.SetPixelFormat(pf24bit);
  dest.SetPalette(GetPalette());
  dest.SetSize(width, height);
  if (first->Empty()) return;
  // Drawn without transparency: every pixel of the frame takes its colour.
  const TPalette colours = first->RenderPalette();
  const int left = first->Left(), top = first->Top();
  // A load that failed did not grow the screen: the frame may reach past it.
  const int w = std::min(first->Width(), width - left);
  const int h = std::min(first->Height(), height - top);
  if (w <= 0 || h <= 0) return;
  first->RenderRows([&](int y, const std::uint8_t* src) {
    // Rows below the screen are still rendered but are not stored.
    if (y >= h) return;
    // Pixels take 3 bytes each, written in blue, green, red order.
    std::uint8_t* dst = dest.ScanLine(top + y) + 3 * static_cast<std::size_t>(left);
    for (int x = 0; x < w; ++x, dst += 3) {
      const TPaletteEntry& e = colours[src[x]];
      dst[0] = e.peBlue;
      dst[1] = e.peGreen;
      dst[2] = e.peRed;
    }
  });
}

TBitmap* TGIFImage::CompositeBitmap() {
  // The composite is built once and kept until DropComposite; without frames the result is null.
  if (m_composite || FrameCount() == 0) return m_composite.get();
  auto composite = std::make_unique<TBitmap>();
  DrawComposite(*composite);
  m_composite = std::move(composite);
  return m_composite.get();
}

void TGIFImage::AssignTo(TPersistent* dest) {
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    if (m_composite) {
      bitmap->Assign(m_composite.get());
    } else if (FrameCount() == 0) {
      bitmap->Assign(nullptr);
    } else {
      // Drawn straight into the destination: the full-size picture is made once.
      DrawComposite(*bitmap);
      m_compositePalette = bitmap->Palette();
    }
    return;
  }
  TGraphic::AssignTo(dest);
}

void TGIFImage::Draw(TCanvas& canvas, const TRect& rect) {
  if (TBitmap* composite = CompositeBitmap()) composite->Draw(canvas, rect);
}

void TGIFImage::SaveToStream(TStream& stream) {
  ProgressScope progress(this, "Saving...", Rect(0, 0, Width(), Height()),
                         ProgressScope::Ending::PercentAndText);
  m_header.SaveToStream(stream);
  const int count = FrameCount();
  // Each frame writes its own extensions and image data; progress follows the frame count.
  for (int i = 0; i < count; ++i) {
    Frame(i)->SaveToStream(stream);
    progress.Running(static_cast<std::uint8_t>((i + 1) * 100 / count), false);
  }
  m_trailer.SaveToStream(stream);
}

void TGIFImage::LoadFromStream(TStream& stream) {
  ProgressScope progress(this, "Loading...", Rect(0, 0, 0, 0),
                         ProgressScope::Ending::PercentAndText);
  // On failure the image keeps whatever header and frames were read before the error.
  Clear();
  const std::int64_t start = stream.Position();
  try {
    m_header.LoadFromStream(stream);
    m_images.LoadFromStream(stream, this);
    // The screen is grown before the size check below, which tests the grown width and height.
    GrowScreen();
    m_trailer.LoadFromStream(stream);
    // The picture is the screen; frames fill it from their image data. A
    // screen far larger than the whole file could fill is a claim, not a
    // picture, and would only cost its size in memory. (Screens beyond the
    // image limits are refused when the composite is made.)
    const std::int64_t bytes = std::max<std::int64_t>(stream.Size() - start, 0);
    if (ImageSizeAllowed(Width(), Height()) &&
        !DataCanHoldImage(Width(), Height(), static_cast<std::uint64_t>(bytes), kLzwDensity))
      throw GIFException(Fmt(msg::kImageDataTooSmall, static_cast<long long>(Width()),
                             static_cast<long long>(Height()), static_cast<long long>(bytes)));
  } catch (...) {
    // The stream is rewound to where the image began before the exception is rethrown.
    stream.SetPosition(start);
    // The stage ends with the screen as far as it was read.
    progress.Rect() = Rect(0, 0, Width(), Height());
    throw;
  }
  progress.Rect() = Rect(0, 0, Width(), Height());
}

void TGIFImage::ReserveFramePixels(std::uint64_t pixels) {
  // The test is written so it cannot overflow: with a budget of 100 and 90 used, a request for 20
  // exceeds the remaining 10 and throws, leaving the counter unchanged.
  if (m_framePixels > FramePixelBudget || pixels > FramePixelBudget - m_framePixels)
    throw GIFException(
        Fmt(gifmsg::kFramesTooLarge, static_cast<unsigned long long>(FramePixelBudget)));
  m_framePixels += pixels;
}

// ---------------------------------------------------------------------------
// Registration

void RegisterGIFFormat() {
  // Registering twice is harmless: an entry with the same class identity ends the call.
  for (const TFileFormat& format : GetFileFormats().Entries())
    if (format.graphicClass == &TGIFImage::ClassInfo()) return;  // registered already
  TPicture::RegisterFileFormat("GIF", "GIF Image", TGIFImage::ClassInfo());
}

void UnregisterGIFFormat() {
  TPicture::UnregisterGraphicClass(TGIFImage::ClassInfo());
}

}  // namespace pinchpic
