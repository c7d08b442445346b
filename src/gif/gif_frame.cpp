#include "gif/gif_frame.h"

#include <algorithm>
#include <new>

#include "gif/gif_errors.h"
#include "gif/gif_image.h"
#include "gif/gif_io.h"
#include "gif/lzw_decoder.h"
#include "gif/lzw_encoder.h"
#include "platform/checked_math.h"

namespace pinchpic {

using namespace gifio;

TGIFSubImage::TGIFSubImage(TGIFImage* image)
    : TGIFItem(image), m_colorMap(this), m_extensions(this) {}

TGIFSubImage::~TGIFSubImage() {
  // The extensions reach back into the frame while they are destroyed.
  m_extensions.Clear();
}

void TGIFSubImage::Clear() {
  m_extensions.Clear();
  m_colorMap.Clear();
  m_data.clear();
  m_data.shrink_to_fit();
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
  if (m_image && m_image->FrameCount() > 0 && m_image->Frame(0) == this) m_image->DropComposite();
}

TRect TGIFSubImage::BoundsRect() const {
  return Rect(Left(), Top(), Left() + Width(), Top() + Height());
}

int TGIFSubImage::RequiredVersion() const {
  return (m_colorMap.Sorted() || m_extensions.Count() > 0) ? 2 : 1;
}

TGIFColorMap& TGIFSubImage::ActiveColorMap() {
  if (m_colorMap.Count() > 0) return m_colorMap;
  if (m_image && m_image->GlobalColorMap().Count() > 0) return m_image->GlobalColorMap();
  return m_colorMap;
}

void TGIFSubImage::SetInterlaced(bool value) {
  m_descriptor.PackedFields = static_cast<std::uint8_t>(value ? m_descriptor.PackedFields | 0x40
                                                              : m_descriptor.PackedFields & ~0x40);
}

void TGIFSubImage::AllocateData(bool fillTransparent) {
  const int width = m_descriptor.Width, height = m_descriptor.Height;
  m_data.clear();
  if (width == 0 || height == 0) return;
  // Refused before allocating: a 16-bit frame can declare 4 G pixels.
  if (!ImageSizeAllowed(width, height))
    throw GIFException(
        Fmt(msg::kImageTooLarge, static_cast<long long>(width), static_cast<long long>(height)));
  if (m_image) m_image->ReserveFramePixels(static_cast<std::uint64_t>(width) * height);
  const std::uint8_t fill =
      fillTransparent && m_transparent && m_gce ? m_gce->TransparentColorIndex() : 0;
  try {
    m_data.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

void TGIFSubImage::SetBounds(int left, int top, int width, int height) {
  for (int v : {left, top, width, height})
    if (v < 0 || v > 0xFFFF) throw GIFException(Fmt(gifmsg::kTooLargeForGIF, width, height));
  const bool resized = width != m_descriptor.Width || height != m_descriptor.Height;
  if (resized) {
    m_descriptor.Width = static_cast<std::uint16_t>(width);
    m_descriptor.Height = static_cast<std::uint16_t>(height);
    AllocateData(false);
    m_bitmap.reset();
    m_mask.reset();
    m_needMask = true;
  }
  m_descriptor.Left = static_cast<std::uint16_t>(left);
  m_descriptor.Top = static_cast<std::uint16_t>(top);
  if (!m_image) return;
  TGIFScreenDescriptor& screen = m_image->Header().Descriptor();
  const bool screenWasEmpty = !(screen.ScreenWidth >= 1 && screen.ScreenHeight > 0);
  const int right = left + width, bottom = top + height;
  if (right > 0xFFFF || bottom > 0xFFFF)
    throw GIFException(Fmt(gifmsg::kTooLargeForGIF, right, bottom));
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
  if (resized) Changed();
}

std::uint8_t* TGIFSubImage::ScanLine(int y) {
  if (m_data.empty()) {
    if (Width() == 0 || Height() == 0) throw GIFException(gifmsg::kEmptyImage);
    AllocateData(false);
  }
  if (y < 0 || y >= Height()) throw GIFException(gifmsg::kBadPixelCoordinates);
  Changed();
  return m_data.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(Width());
}

std::uint8_t TGIFSubImage::Pixels(int x, int y) {
  if (x < 0 || x >= Width()) throw GIFException(gifmsg::kBadPixelCoordinates);
  if (m_data.empty()) {
    if (Width() == 0 || Height() == 0) throw GIFException(gifmsg::kEmptyImage);
    AllocateData(false);
  }
  if (y < 0 || y >= Height()) throw GIFException(gifmsg::kBadPixelCoordinates);
  return m_data[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width()) +
                static_cast<std::size_t>(x)];
}

void TGIFSubImage::SetPixel(int x, int y, std::uint8_t index) {
  if (x < 0 || x >= Width()) throw GIFException(gifmsg::kBadPixelCoordinates);
  ScanLine(y)[x] = index;
}

// ---------------------------------------------------------------------------
// Assignment

void TGIFSubImage::Assign(TPersistent* source) {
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
  Clear();
  m_descriptor = source.m_descriptor;
  m_transparent = source.m_transparent;
  m_data = source.m_data;
  m_colorMap.Assign(&source.m_colorMap);
  // Extensions are copied by writing them out and reading them back as ours.
  TMemoryStream buffer;
  source.m_extensions.SaveToStream(buffer);
  buffer.SetPosition(0);
  m_extensions.LoadFromStream(buffer, this);
  if (source.m_bitmap) {
    m_bitmap = std::make_unique<TBitmap>();
    m_bitmap->Assign(source.m_bitmap.get());
  }
}

void TGIFSubImage::AssignTo(TPersistent* dest) {
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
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
  if (Empty()) return;

  const int localBits = m_colorMap.BitsPerPixel();
  if (m_colorMap.Count() > 0) {
    m_descriptor.PackedFields =
        static_cast<std::uint8_t>(0x80 | (m_colorMap.Sorted() ? 0x20 : 0) | ((localBits - 1) & 7));
  } else {
    m_descriptor.PackedFields &= 0x58;  // keeps interlace and the reserved bits
  }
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
  encoder->EncodeFrame(stream, bitsPerPixel, Width(), Height(), Interlaced(), Data(), maxColor);
}

// ---------------------------------------------------------------------------
// Reading

void TGIFSubImage::LoadFromStream(TStream& stream) {
  Clear();
  m_extensions.LoadFromStream(stream, this);
  const int next = ReadByteOrEnd(stream);
  if (next < 0) return;
  StepBack(stream);
  if (next == 0x3B || next == 0) return;  // a frame of extensions only
  ReadDescriptorAndPixels(stream);
}

void TGIFSubImage::ReadDescriptorAndPixels(TStream& stream) {
  std::uint8_t b[10];
  ReadExact(stream, b, 10);
  m_descriptor.Separator = b[0];
  m_descriptor.Left = LE16(b + 1);
  m_descriptor.Top = LE16(b + 3);
  m_descriptor.Width = LE16(b + 5);
  m_descriptor.Height = LE16(b + 7);
  m_descriptor.PackedFields = b[9];
  if ((m_descriptor.Width == 0 || m_descriptor.Height == 0) && m_image) {
    m_descriptor.Width = m_image->Header().Descriptor().ScreenWidth;
    m_descriptor.Height = m_image->Header().Descriptor().ScreenHeight;
    ReportWarning(gsWarning, gifmsg::kScreenSizeExceeded);
  }
  if (m_descriptor.PackedFields & 0x80) {
    const int count = 1 << (1 + (m_descriptor.PackedFields & 7));
    std::uint8_t table[3 * 256];
    ReadExact(stream, table, 3 * count);
    m_colorMap.ImportRGB(table, count);
    m_colorMap.SetSorted(m_descriptor.PackedFields & 0x20);
  }
  AllocateData(true);
  DecodeImageData(stream, Data(), Width(), Height(), Interlaced(),
                  [this](const char* message) { ReportWarning(gsWarning, message); });
}

}  // namespace pinchpic
