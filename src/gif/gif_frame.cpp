/*
 * Holds one GIF frame: its descriptor, local colour table, extensions and pixel indices, which
 * move through three forms: coded (the raw image data as read), values (decoded indices in data
 * order, possibly short) and rows (width*height indices in display order). Reading stores the
 * coded form. Decode and LayOutRows advance it on demand through Data, ScanLine, Pixels and
 * SaveToStream, and each step releases the form it came from. Changed drops the cached bitmap,
 * mask and palette, and SetBounds keeps the image's screen size large enough to hold the frame.
 */
#include "gif/gif_frame.h"

#include <algorithm>
#include <new>

#include "gif/gif_errors.h"
#include "gif/gif_image.h"
#include "gif/gif_io.h"
#include "gif/lzw_decoder.h"
#include "gif/lzw_encoder.h"
#include "platform/byte_reader.h"
#include "platform/checked_math.h"
#include "platform/pixel_buffer.h"

namespace pinchpic {

using namespace gifio;

TGIFSubImage::TGIFSubImage(TGIFImage* image)
    : TGIFItem(image), m_colorMap(this), m_extensions(this) {}

TGIFSubImage::~TGIFSubImage() {
  // The extensions reach back into the frame while they are destroyed.
  m_extensions.Clear();
}

void TGIFSubImage::Clear() {
  // Extensions go first: destroying a graphic control extension reaches back into the frame, which
  // is still whole at this point.
  m_extensions.Clear();
  m_colorMap.Clear();
  DropPixels();
  m_descriptor.Width = m_descriptor.Height = 0;
  m_transparent = false;
  m_gce = nullptr;
  m_bitmap.reset();
  m_mask.reset();
  m_needMask = true;
  m_palette.clear();
}

void TGIFSubImage::Changed() {
  m_bitmap.reset();
  m_mask.reset();
  m_needMask = true;
  m_palette.clear();
  // Only a change to the frame at index 0 drops the image's composite; changes to other frames
  // leave it cached.
  if (m_image && m_image->FrameCount() > 0 && m_image->Frame(0) == this) m_image->DropComposite();
}

TRect TGIFSubImage::BoundsRect() const {
  return Rect(Left(), Top(), Left() + Width(), Top() + Height());
}

int TGIFSubImage::RequiredVersion() const {
  return (m_colorMap.Sorted() || m_extensions.Count() > 0) ? 2 : 1;
}

// Prefers a local table that has entries, then a global one that has entries; otherwise returns
// the empty local table, so a reference is always returned.
TGIFColorMap& TGIFSubImage::ActiveColorMap() {
  if (m_colorMap.Count() > 0) return m_colorMap;
  if (m_image && m_image->GlobalColorMap().Count() > 0) return m_image->GlobalColorMap();
  return m_colorMap;
}

void TGIFSubImage::SetInterlaced(bool value) {
  // Bit 0x40 is the interlace flag; the table, sorted and size bits are left as they are.
  m_descriptor.PackedFields = static_cast<std::uint8_t>(value ? m_descriptor.PackedFields | 0x40
                                                              : m_descriptor.PackedFields & ~0x40);
}

void TGIFSubImage::DropPixels() {
  m_form = PixelForm::kNone;
  // shrink_to_fit releases the memory as well as the contents, so a dropped frame holds no pixel
  // buffers.
  for (auto* storage : {&m_data, &m_values, &m_coded}) {
    storage->clear();
    storage->shrink_to_fit();
  }
}

namespace {

// Refused before allocating: a 16-bit frame can declare 4 G pixels.
void CheckFrameSize(int width, int height) {
  if (!ImageSizeAllowed(width, height))
    throw GIFException(
        Fmt(msg::kImageTooLarge, static_cast<long long>(width), static_cast<long long>(height)));
}

// Computed in 64 bits: 65535*65535 is 4,294,836,225, which does not fit in an int.
std::uint64_t PixelCount(int width, int height) {
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
}

}  // namespace

void TGIFSubImage::AllocateData(bool fillTransparent) {
  const int width = m_descriptor.Width, height = m_descriptor.Height;
  DropPixels();
  // A zero-sized frame ends with no pixels at all (form none), not an empty row buffer.
  if (width == 0 || height == 0) return;
  CheckFrameSize(width, height);
  // Fills with the transparent index only when asked and when the frame is transparent and has a
  // graphic control extension; every other case fills with 0.
  const std::uint8_t fill =
      fillTransparent && m_transparent && m_gce ? m_gce->TransparentColorIndex() : 0;
  CheckMemoryAvailable(PixelCount(width, height));
  try {
    m_data.assign(static_cast<std::size_t>(PixelCount(width, height)), fill);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  m_form = PixelForm::kRows;
}

void TGIFSubImage::Decode() {
  if (m_form != PixelForm::kCoded) return;
  const int width = Width(), height = Height();
  CheckFrameSize(width, height);
  if (m_image) m_image->ReserveFramePixels(PixelCount(width, height));
  // The decoder may yield fewer than width*height values on short data; LayOutRows and RowIndices
  // pad the missing pixels with m_fill rather than failing.
  m_values = DecodeImageValues(m_coded, PixelCount(width, height),
                               [this](const char* message) { ReportWarning(gsWarning, message); });
  m_coded.clear();
  m_coded.shrink_to_fit();
  m_form = PixelForm::kValues;
}

void TGIFSubImage::LayOutRows() {
  Decode();
  if (m_form != PixelForm::kValues) return;
  const int width = Width(), height = Height();
  const std::size_t rowBytes = static_cast<std::size_t>(width);
  CheckMemoryAvailable(PixelCount(width, height));
  if (!Interlaced()) {
    // The data's order is the rows' order: the values only need their tail.
    try {
      // resize pads a short decode with m_fill and cuts off any extra values, so m_data always
      // ends up exactly width*height bytes.
      m_values.resize(static_cast<std::size_t>(PixelCount(width, height)), m_fill);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
    m_data = std::move(m_values);
    // Resets the moved-from vector to a known empty state.
    m_values = {};
    m_form = PixelForm::kRows;
    return;
  }
  std::vector<std::uint8_t> rows;
  try {
    rows.assign(static_cast<std::size_t>(PixelCount(width, height)), m_fill);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  // Interlaced data stores rows in a different order, so each display row y pulls its data row
  // from InterlacedDataRow. Example: width 4, 10 values, data row 2 starts at 8, copies min(4, 2)
  // = 2 bytes, and the rest of that row stays m_fill.
  const std::size_t have = m_values.size();
  for (int y = 0; y < height; ++y) {
    const int dataRow = Interlaced() ? InterlacedDataRow(y, height) : y;
    const std::size_t start = static_cast<std::size_t>(dataRow) * rowBytes;
    if (start >= have) continue;
    std::copy_n(m_values.begin() + static_cast<std::ptrdiff_t>(start),
                std::min(rowBytes, have - start),
                rows.begin() + static_cast<std::ptrdiff_t>(y * rowBytes));
  }
  m_values.clear();
  m_values.shrink_to_fit();
  m_data = std::move(rows);
  m_form = PixelForm::kRows;
}

std::uint8_t* TGIFSubImage::Data() {
  LayOutRows();
  // Returns null when the frame has no pixels; otherwise the rows form is guaranteed after
  // LayOutRows.
  return m_form == PixelForm::kRows && !m_data.empty() ? m_data.data() : nullptr;
}

std::size_t TGIFSubImage::DataSize() const {
  // Reports width*height for any form other than none, even while the coded or values storage
  // holds fewer bytes.
  return m_form == PixelForm::kNone ? 0 : static_cast<std::size_t>(PixelCount(Width(), Height()));
}

// A read path that decodes but does not lay out rows. It points into m_data, or straight into
// m_values at the row's data position, or into scratch padded with m_fill. The pointer stays valid
// only until that storage or scratch changes.
const std::uint8_t* TGIFSubImage::RowIndices(int y, std::vector<std::uint8_t>& scratch) {
  Decode();
  const std::size_t width = static_cast<std::size_t>(Width());
  if (m_form == PixelForm::kRows) return m_data.data() + static_cast<std::size_t>(y) * width;
  const int dataRow = Interlaced() ? InterlacedDataRow(y, Height()) : y;
  const std::size_t start = static_cast<std::size_t>(dataRow) * width;
  if (start + width <= m_values.size()) return m_values.data() + start;
  // A row the data reached in part, or not at all.
  scratch.assign(width, m_fill);
  if (start < m_values.size())
    std::copy(m_values.begin() + static_cast<std::ptrdiff_t>(start), m_values.end(),
              scratch.begin());
  return scratch.data();
}

void TGIFSubImage::SetBounds(int left, int top, int width, int height) {
  // Every value must fit the 16-bit descriptor field; the message reports width and height
  // whichever value failed.
  for (int v : {left, top, width, height})
    if (v < 0 || v > 0xFFFF) throw GIFException(Fmt(gifmsg::kTooLargeForGIF, width, height));
  const bool resized = width != m_descriptor.Width || height != m_descriptor.Height;
  if (resized) {
    m_descriptor.Width = static_cast<std::uint16_t>(width);
    m_descriptor.Height = static_cast<std::uint16_t>(height);
    // A resize discards the old pixels and allocates zero-filled ones of the new size.
    AllocateData(false);
    m_bitmap.reset();
    m_mask.reset();
    m_needMask = true;
  }
  m_descriptor.Left = static_cast<std::uint16_t>(left);
  m_descriptor.Top = static_cast<std::uint16_t>(top);
  if (!m_image) return;
  TGIFScreenDescriptor& screen = m_image->Header().Descriptor();
  // The screen counts as empty when either dimension is 0; growing an empty screen is silent,
  // while growing a sized one warns.
  const bool screenWasEmpty = !(screen.ScreenWidth >= 1 && screen.ScreenHeight > 0);
  const int right = left + width, bottom = top + height;
  if (right > 0xFFFF || bottom > 0xFFFF)
    throw GIFException(Fmt(gifmsg::kTooLargeForGIF, right, bottom));
  // Example: screen width 100, left 80, width 40 gives right 120, so ScreenWidth becomes 120 and
  // the two width warnings are reported.
  if (right > screen.ScreenWidth) {
    screen.ScreenWidth = static_cast<std::uint16_t>(right);
    m_image->DropComposite();
    if (!screenWasEmpty) {
      ReportWarning(gsWarning, gifmsg::kScreenWidthSmall);
      ReportWarning(gsWarning, gifmsg::kScreenSizeExceeded);
    }
  }
  if (bottom > screen.ScreenHeight) {
    screen.ScreenHeight = static_cast<std::uint16_t>(bottom);
    m_image->DropComposite();
    if (!screenWasEmpty) {
      ReportWarning(gsWarning, gifmsg::kScreenHeightSmall);
      ReportWarning(gsWarning, gifmsg::kScreenSizeExceeded);
    }
  }
  // A pure move does not call Changed; only a resize does.
  if (resized) Changed();
}

std::uint8_t* TGIFSubImage::ScanLine(int y) {
  if (m_form == PixelForm::kNone) {
    if (Width() == 0 || Height() == 0) throw GIFException(gifmsg::kEmptyImage);
    // A frame with a size but no pixels gets zero-filled rows before y is checked.
    AllocateData(false);
  }
  if (y < 0 || y >= Height()) throw GIFException(gifmsg::kBadPixelCoordinates);
  LayOutRows();
  // Changed runs because the caller can write through the returned row, so the cached bitmap, mask
  // and palette would be stale.
  Changed();
  return m_data.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(Width());
}

std::uint8_t TGIFSubImage::Pixels(int x, int y) {
  if (x < 0 || x >= Width()) throw GIFException(gifmsg::kBadPixelCoordinates);
  if (m_form == PixelForm::kNone) {
    if (Width() == 0 || Height() == 0) throw GIFException(gifmsg::kEmptyImage);
    AllocateData(false);
  }
  if (y < 0 || y >= Height()) throw GIFException(gifmsg::kBadPixelCoordinates);
  std::vector<std::uint8_t> scratch;
  // Reads without Changed or layout; the index is copied out before scratch is destroyed.
  return RowIndices(y, scratch)[x];
}

void TGIFSubImage::SetPixel(int x, int y, std::uint8_t index) {
  // Only x is checked here; ScanLine checks y and marks the frame changed.
  if (x < 0 || x >= Width()) throw GIFException(gifmsg::kBadPixelCoordinates);
  ScanLine(y)[x] = index;
}

// ---------------------------------------------------------------------------
// Assignment

void TGIFSubImage::Assign(TPersistent* source) {
  // Self-assignment is a no-op and a null source clears the frame.
  if (source == this) return;
  if (source == nullptr) {
    Clear();
    return;
  }
  if (auto* frame = dynamic_cast<TGIFSubImage*>(source)) {
    AssignFrame(*frame);
    return;
  }
  if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
    AssignBitmap(*bitmap);
    return;
  }
  if (auto* graphic = dynamic_cast<TGraphic*>(source)) {
    // Icons and metafiles are drawn onto a white bitmap (falling back to
    // assignment); other graphics are assigned (falling back to drawing).
    TBitmap bitmap;
    auto draw = [&] {
      bitmap.SetPixelFormat(pf24bit);
      bitmap.SetSize(graphic->Width(), graphic->Height());
      bitmap.Canvas().Draw(0, 0, *graphic);
    };
    auto assign = [&] { bitmap.Assign(graphic); };
    if (graphic->ConvertsByDrawing()) {
      try {
        draw();
      } catch (const Exception&) {
        assign();
      }
    } else {
      try {
        assign();
      } catch (const EConvertError&) {
        draw();
      }
    }
    AssignBitmap(bitmap);
    return;
  }
  TGIFItem::Assign(source);
}

void TGIFSubImage::AssignFrame(TGIFSubImage& source) {
  // Clear leaves m_gce null. The graphic control extension read back below then attaches itself to
  // this frame, whereas a copy of the source's pointer would refer to the source's extension.
  Clear();
  m_descriptor = source.m_descriptor;
  m_transparent = source.m_transparent;
  // Pixels are copied in whatever form the source holds them.
  m_form = source.m_form;
  m_data = source.m_data;
  m_values = source.m_values;
  m_coded = source.m_coded;
  m_fill = source.m_fill;
  m_colorMap.Assign(&source.m_colorMap);
  // Extensions are copied by writing them out and reading them back as ours.
  TMemoryStream buffer;
  source.m_extensions.SaveToStream(buffer);
  buffer.SetPosition(0);
  m_extensions.LoadFromStream(buffer, this);
  // Only the bitmap is copied; the mask stays unbuilt, with m_needMask set by Clear.
  if (source.m_bitmap) {
    m_bitmap = std::make_unique<TBitmap>();
    m_bitmap->Assign(source.m_bitmap.get());
  }
}

void TGIFSubImage::AssignTo(TPersistent* dest) {
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    // A frame that renders to no bitmap clears the destination bitmap.
    if (TBitmap* rendered = Bitmap())
      bitmap->Assign(rendered);
    else
      bitmap->Assign(nullptr);
    return;
  }
  TGIFItem::AssignTo(dest);
}

// ---------------------------------------------------------------------------
// Writing

void TGIFSubImage::SaveToStream(TStream& stream) {
  m_extensions.SaveToStream(stream);
  // Extensions are written even for an empty frame; the descriptor and image data are not.
  if (Empty()) return;

  const int localBits = m_colorMap.BitsPerPixel();
  if (m_colorMap.Count() > 0) {
    // Sets 0x80 for a local table, 0x20 when sorted, and size bits of localBits-1. Example:
    // localBits 3 stores 2, and the table is 2^3 entries.
    m_descriptor.PackedFields =
        static_cast<std::uint8_t>(0x80 | (m_colorMap.Sorted() ? 0x20 : 0) | ((localBits - 1) & 7));
  } else {
    m_descriptor.PackedFields &= 0x58;  // keeps interlace and the reserved bits
  }
  // Separator 0x2C, then left, top, width and height as little-endian 16-bit values, then the
  // packed byte: 10 bytes in all.
  std::uint8_t descriptor[10] = {0x2C};
  const std::uint16_t fields[4] = {m_descriptor.Left, m_descriptor.Top, m_descriptor.Width,
                                   m_descriptor.Height};
  for (int i = 0; i < 4; ++i) {
    descriptor[1 + 2 * i] = static_cast<std::uint8_t>(fields[i]);
    descriptor[2 + 2 * i] = static_cast<std::uint8_t>(fields[i] >> 8);
  }
  descriptor[9] = m_descriptor.PackedFields;
  stream.WriteBuffer(descriptor, 10);

  int bitsPerPixel, maxColor;
  if (m_colorMap.Count() > 0) {
    // The table is padded with black to 2^bits entries.
    std::vector<std::uint8_t> table(static_cast<std::size_t>(3) << localBits, 0);
    std::copy_n(m_colorMap.Data(), 3 * m_colorMap.Count(), table.begin());
    stream.WriteBuffer(table);
    bitsPerPixel = localBits;
    maxColor = m_colorMap.Count();
  } else {
    // With no local table the image's bit depth applies; with no image, bits 0 gives maxColor 1.
    bitsPerPixel = m_image ? m_image->BitsPerPixel() : 0;
    maxColor = 1 << bitsPerPixel;
  }

  std::unique_ptr<TGIFEncoder> encoder;
  if (m_image && m_image->EncoderKind() == ekRunLength)
    encoder = std::make_unique<TRLEEncoder>();
  else
    encoder = std::make_unique<TLZWEncoder>();
  encoder->OnWarning = [this](TPersistent*, int severity, const std::string& message) {
    ReportWarning(severity, message);
  };
  // Data() lays out rows first, decoding if needed; it passes null when the frame holds no pixels.
  encoder->EncodeFrame(stream, bitsPerPixel, Width(), Height(), Interlaced(), Data(), maxColor);
}

// ---------------------------------------------------------------------------
// Reading

void TGIFSubImage::LoadFromStream(TStream& stream) {
  Clear();
  m_extensions.LoadFromStream(stream, this);
  // A negative result means the data ended after the extensions; the frame keeps only those.
  const int next = ReadByteOrEnd(stream);
  if (next < 0) return;
  // The byte is stepped back over so that the descriptor read, or the caller, sees it again.
  StepBack(stream);
  if (next == 0x3B || next == 0) return;  // a frame of extensions only
  ReadDescriptorAndPixels(stream);
}

void TGIFSubImage::ReadDescriptorAndPixels(TStream& stream) {
  ByteRecord b = ReadGIFRecord(stream, 10);
  m_descriptor.Separator = b.u8();
  m_descriptor.Left = b.u16le();
  m_descriptor.Top = b.u16le();
  m_descriptor.Width = b.u16le();
  m_descriptor.Height = b.u16le();
  m_descriptor.PackedFields = b.u8();
  // A zero width or height takes the screen size, with a warning; without an image the zero size
  // stands.
  if ((m_descriptor.Width == 0 || m_descriptor.Height == 0) && m_image) {
    m_descriptor.Width = m_image->Header().Descriptor().ScreenWidth;
    m_descriptor.Height = m_image->Header().Descriptor().ScreenHeight;
    ReportWarning(gsWarning, gifmsg::kScreenSizeExceeded);
  }
  if (m_descriptor.PackedFields & 0x80) {
    // Size bits n give 2^(n+1) entries. Example: n 2 gives 8 entries, a 24-byte table.
    const int count = 1 << (1 + (m_descriptor.PackedFields & 7));
    ByteRecord table = ReadGIFRecord(stream, 3 * static_cast<std::size_t>(count));
    m_colorMap.ImportRGB(table.bytes(3 * static_cast<std::size_t>(count)).data(), count);
    m_colorMap.SetSorted(m_descriptor.PackedFields & 0x20);
  }
  // The image data is taken whole, up to its terminator, and decoded when the
  // pixels are wanted: at once for the first frame (the picture), on demand
  // for the others.
  DropPixels();
  // The image data is read before the size check, so the stream moves past its terminator even for
  // a zero-sized frame.
  std::vector<std::uint8_t> coded =
      ReadImageData(stream, [this](const char* message) { ReportWarning(gsWarning, message); });
  if (Width() == 0 || Height() == 0) return;  // a frame of no size has no pixels
  // m_fill comes from a graphic control extension, if one attached itself while the extensions
  // were read; otherwise it is 0.
  m_fill = m_transparent && m_gce ? m_gce->TransparentColorIndex() : 0;
  m_coded = std::move(coded);
  m_form = PixelForm::kCoded;
  // A frame count of 0 means this frame is being read as the image's first.
  if (m_image && m_image->FrameCount() == 0) Decode();
}

}  // namespace pinchpic
