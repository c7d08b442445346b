/*
 * Decodes and encodes JPEG through libjpeg, and wraps the result as a graphic that keeps the
 * compressed bytes and decodes them only on demand. The free functions share one path.
 * ReadJpegHeader checks the claimed size against the limits and the data length. StartJpegDecode
 * picks the output colour space and quantisation from the options. DecodeJpeg, StreamJpeg or
 * DecodeJpegInkRows then pull the rows. TJPEGImage holds either m_data with its header size, or a
 * bitmap-only image. m_bitmap is a cache decoded from m_data, dropped whenever a decode option
 * changes. Compress turns a bitmap-only image into data for saving.
 */
#include "platform/jpeg_image.h"

#include <cstring>

#include "platform/bitmap.h"
#include "platform/checked_math.h"
#include "platform/exif.h"
#include "platform/jpeg_library.h"
#include "platform/picture.h"
#include "platform/signatures.h"
#include "platform/streams.h"

namespace pinchpic {

namespace {

// Huffman-coded JPEG data needs at least one bit per 8 x 8 block of one
// component: a DC difference code for every block, sequential or progressive.
// (Sequential data needs two, DC and end of block; arithmetic coding can do
// better, but no encoder makes big pictures that way.)
constexpr PixelsPerByte kJpegDensity{512, 1};

// Reads the markers up to the first scan; refuses pictures beyond the image
// limits, and pictures far larger than the data could describe. libjpeg
// decodes those (it makes up what the data lacks) at the cost of the whole
// claimed size: hundreds of megapixels from a few hundred bytes.
void ReadJpegHeader(JpegDecompressor& d, std::span<const std::uint8_t> data) {
  // The source is set before jpeg_read_header, which reads from it.
  d.SetSource(data);
  d.Guarded([&] { jpeg_read_header(&d.cinfo, TRUE); });
  const JDIMENSION width = d.cinfo.image_width, height = d.cinfo.image_height;
  if (!ImageSizeAllowed(width, height))
    throw EInvalidGraphic(
        Fmt(msg::kImageTooLarge, static_cast<long long>(width), static_cast<long long>(height)));
  // kJpegDensity's 512 is one bit per 8 x 8 block, that is 8 blocks of 64 pixels per byte. At that
  // density, 10000 x 10000 pixels correspond to about 195 KB of data.
  if (!DataCanHoldImage(width, height, data.size(), kJpegDensity))
    throw EInvalidGraphic(Fmt(msg::kImageDataTooSmall, static_cast<long long>(width),
                              static_cast<long long>(height), static_cast<long long>(data.size())));
}

// Adobe writes CMYK inverted (255 = no ink); others store ink amounts.
void CmykToBgr(const std::uint8_t* in, std::uint8_t* out, unsigned width, bool inverted) {
  // Each output channel is the channel's remaining light times K's. For a saw_Adobe_marker file
  // with C = 255 (no cyan) and K = 128, red is (255 * 128 + 127) / 255 = 128. out[2 - c] sends the
  // C, M and Y results to red, green and blue in BGR order.
  for (unsigned x = 0; x < width; ++x, in += 4, out += 3) {
    const unsigned k = inverted ? in[3] : 255u - in[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = inverted ? in[c] : 255u - in[c];
      out[2 - c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
  }
}

// Reads every output row into pixels (stride bytes apart). With cmykRow set the
// rows go through that scratch row and are converted to blue, green, red.
void ReadRows(JpegDecompressor& d, std::uint8_t* pixels, std::size_t stride, std::uint8_t* cmykRow,
              bool inverted) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  d.Guarded([&] {
    while (cinfo.output_scanline < cinfo.output_height) {
      // output_scanline is the next row to be read, so rows land top-down in pixels.
      std::uint8_t* target = pixels + stride * cinfo.output_scanline;
      JSAMPROW row = cmykRow ? cmykRow : target;
      // A read that yields no row, as when the data runs out, ends the loop rather than waiting
      // for more data.
      if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
      if (cmykRow) CmykToBgr(cmykRow, target, cinfo.output_width, inverted);
    }
  });
}

}  // namespace

namespace {

// What the decoder delivers once started.
struct JpegOutputKind {
  bool cmyk = false;      // four-component rows, converted to blue, green, red
  bool quantize = false;  // 8-bit rows of palette indices
};

// The options' scale, smoothing and speed, for any decode.
void ApplyDecodeOptions(jpeg_decompress_struct& c, const JpegDecodeOptions& options) {
  // Scale n decodes at 1/2^n, so scale 3 gives denominator 8. Fancy upsampling is used only for
  // best quality, and the fast integer DCT only for best speed.
  c.scale_num = 1;
  c.scale_denom = 1u << static_cast<unsigned>(options.scale);
  c.do_block_smoothing = options.smoothing ? TRUE : FALSE;
  c.dct_method = options.performance == jpBestSpeed ? JDCT_IFAST : JDCT_ISLOW;
  c.do_fancy_upsampling = options.performance == jpBestQuality ? TRUE : FALSE;
}

// Reads the header, applies the options and starts the decompression.
JpegOutputKind StartJpegDecode(JpegDecompressor& d, std::span<const std::uint8_t> data,
                               const JpegDecodeOptions& options) {
  ReadJpegHeader(d, data);
  jpeg_decompress_struct& c = d.cinfo;
  ApplyDecodeOptions(c, options);

  JpegOutputKind kind;
  // YCCK is read as CMYK too: libjpeg converts it, so rows arrive as four components.
  kind.cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  const bool grey = !kind.cmyk && (c.jpeg_color_space == JCS_GRAYSCALE || options.grayscale);
  // Grey pictures always go through the quantiser (at most 236 shades); colour ones
  // only when 8-bit output is asked for. CMYK is always converted to 24 bits.
  kind.quantize = !kind.cmyk && (grey || options.pixelFormat == jf8Bit);
  // JCS_EXT_BGR lets unquantised colour rows go straight into a 24-bit bitmap in its byte order;
  // quantised colour asks for RGB.
  if (grey)
    c.out_color_space = JCS_GRAYSCALE;
  else if (kind.cmyk)
    c.out_color_space = JCS_CMYK;
  else
    c.out_color_space = kind.quantize ? JCS_RGB : JCS_EXT_BGR;
  if (kind.quantize) {
    c.quantize_colors = TRUE;
    c.desired_number_of_colors = 236;
  }
  // Output dimensions, scaling and the quantiser's colour map exist only after
  // jpeg_start_decompress, so every setting above must come first.
  d.Guarded([&] { jpeg_start_decompress(&d.cinfo); });
  return kind;
}

// The quantiser's colour map as a palette.
TPalette QuantizerPalette(const jpeg_decompress_struct& c) {
  TPalette palette(static_cast<std::size_t>(c.actual_number_of_colors));
  for (int i = 0; i < c.actual_number_of_colors; ++i) {
    // A single component means a grey colour map, whose one row supplies red, green and blue
    // alike.
    const bool single = c.out_color_components == 1;
    palette[i].peRed = c.colormap[0][i];
    palette[i].peGreen = single ? c.colormap[0][i] : c.colormap[1][i];
    palette[i].peBlue = single ? c.colormap[0][i] : c.colormap[2][i];
  }
  return palette;
}

}  // namespace

bool DecodeJpeg(std::span<const std::uint8_t> data, const JpegDecodeOptions& options,
                TBitmap& bitmap) {
  JpegDecompressor d;
  const JpegOutputKind kind = StartJpegDecode(d, data, options);
  jpeg_decompress_struct& c = d.cinfo;
  const int width = static_cast<int>(c.output_width), height = static_cast<int>(c.output_height);
  bitmap.ReleaseImage();
  if (kind.quantize) {
    bitmap.SetPixelFormat(pf8bit);
    bitmap.SetPalette(QuantizerPalette(c));
  } else {
    bitmap.SetPixelFormat(pf24bit);
  }
  bitmap.SetSize(width, height);
  // An empty image reads no rows. The result is false when the data ended early, and the rows
  // already read stay in the bitmap.
  if (width == 0 || height == 0) return !d.Truncated();

  std::vector<std::uint8_t> cmykRow(kind.cmyk ? 4 * static_cast<std::size_t>(width) : 0);
  // saw_Adobe_marker chooses the inverted CMYK reading.
  ReadRows(d, bitmap.Bits(), bitmap.Stride(), kind.cmyk ? cmykRow.data() : nullptr,
           c.saw_Adobe_marker != 0);
  return !d.Truncated();
}

bool StreamJpeg(std::span<const std::uint8_t> data, const JpegDecodeOptions& options,
                TRowSink& sink, TPalette& palette) {
  JpegDecompressor d;
  const JpegOutputKind kind = StartJpegDecode(d, data, options);
  jpeg_decompress_struct& c = d.cinfo;
  const std::size_t width = c.output_width;
  sink.BeginRows(static_cast<int>(c.output_width), static_cast<int>(c.output_height));
  // The palette is also handed back through the parameter, which TJPEGImage keeps for GetPalette.
  palette = kind.quantize ? QuantizerPalette(c) : TPalette{};
  sink.SetRowsPalette(palette);
  // A bitmap keeps at most 256 entries; indices beyond the palette read as black.
  std::uint8_t lookup[256][3] = {};
  for (std::size_t i = 0; i < palette.size() && i < 256; ++i) {
    lookup[i][0] = palette[i].peBlue;
    lookup[i][1] = palette[i].peGreen;
    lookup[i][2] = palette[i].peRed;
  }
  // raw is the scratch row for CMYK (4 bytes per pixel) or palette indices (1 byte). When neither
  // applies it is empty, and libjpeg writes BGR straight into bgr.
  std::vector<std::uint8_t> raw(kind.cmyk ? 4 * width : kind.quantize ? width : 0);
  std::vector<std::uint8_t> bgr(3 * width);
  while (c.output_scanline < c.output_height) {
    // Taken before the read, since jpeg_read_scanlines advances output_scanline.
    const int y = static_cast<int>(c.output_scanline);
    JSAMPROW row = raw.empty() ? bgr.data() : raw.data();
    if (d.Guarded([&] { return jpeg_read_scanlines(&c, &row, 1); }) != 1) break;
    if (kind.cmyk) {
      CmykToBgr(raw.data(), bgr.data(), c.output_width, c.saw_Adobe_marker != 0);
    } else if (kind.quantize) {
      for (std::size_t x = 0; x < width; ++x) std::memcpy(&bgr[3 * x], lookup[raw[x]], 3);
    }
    sink.PutRow(y, bgr.data());
  }
  return !d.Truncated();
}

bool DecodeJpegInkRows(std::span<const std::uint8_t> data, const JpegDecodeOptions& options,
                       const std::function<void(int y, const std::uint8_t* ink)>& onRow) {
  JpegDecompressor d;
  ReadJpegHeader(d, data);
  jpeg_decompress_struct& c = d.cinfo;
  // Non-CMYK pictures return false after reading only the header, and onRow is never called.
  if (c.jpeg_color_space != JCS_CMYK && c.jpeg_color_space != JCS_YCCK) return false;
  ApplyDecodeOptions(c, options);
  c.out_color_space = JCS_CMYK;
  d.Guarded([&] { jpeg_start_decompress(&d.cinfo); });
  const bool inverted = c.saw_Adobe_marker != 0;
  std::vector<std::uint8_t> row(4 * static_cast<std::size_t>(c.output_width));
  d.Guarded([&] {
    while (c.output_scanline < c.output_height) {
      const int y = static_cast<int>(c.output_scanline);
      JSAMPROW target = row.data();
      if (jpeg_read_scanlines(&c, &target, 1) != 1) break;
      // Values flagged inverted are flipped so the callback always gets ink amounts; a stored 255
      // becomes 0 ink.
      if (inverted)
        for (std::uint8_t& v : row) v = static_cast<std::uint8_t>(255 - v);
      onRow(y, row.data());
    }
  });
  return true;
}

std::vector<std::uint8_t> EncodeJpeg(TBitmap& bitmap, const JpegEncodeOptions& options) {
  const int width = bitmap.Width(), height = bitmap.Height();
  JpegCompressor comp;
  jpeg_compress_struct& cinfo = comp.cinfo;
  // The order follows libjpeg's rules. in_color_space comes before jpeg_set_defaults, which reads
  // it. The colour space comes before the progression script, which depends on the component
  // count. The destination comes before jpeg_start_compress. TRUE in jpeg_set_quality keeps the
  // quantisation tables baseline-compatible.
  comp.Guarded([&] {
    comp.SetMemoryDestination();
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    if (options.grayscale) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    if (options.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
  });
  std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(width));
  std::vector<TColor> colours(bitmap.PixelFormat() == pf24bit ? 0
                                                              : static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    // 24-bit rows are BGR and are swapped to RGB; other formats go through ReadRowColors.
    if (bitmap.PixelFormat() == pf24bit) {
      const std::uint8_t* bgr = bitmap.ScanLine(y);
      for (int x = 0; x < width; ++x) {
        rgb[3 * x] = bgr[3 * x + 2];
        rgb[3 * x + 1] = bgr[3 * x + 1];
        rgb[3 * x + 2] = bgr[3 * x];
      }
    } else {
      bitmap.ReadRowColors(y, colours.data());
      for (int x = 0; x < width; ++x) {
        rgb[3 * x] = GetRValue(colours[x]);
        rgb[3 * x + 1] = GetGValue(colours[x]);
        rgb[3 * x + 2] = GetBValue(colours[x]);
      }
    }
    comp.Guarded([&] {
      JSAMPROW row = rgb.data();
      jpeg_write_scanlines(&cinfo, &row, 1);
    });
  }
  comp.Guarded([&] { jpeg_finish_compress(&cinfo); });
  const std::span<const std::uint8_t> out = comp.Output();
  // The output is copied into a vector the caller owns.
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

// ---------------------------------------------------------------------------
// TJPEGImage

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

const TGraphicClass& TJPEGImage::ClassInfo() {
  static const TGraphicClass info{"TJPEGImage", [] { return std::make_unique<TJPEGImage>(); },
                                  &RecognizesJpegStream};
  return info;
}

int TJPEGImage::GetWidth() {
  // Computed from the header without decoding, rounded up as a scaled decode is: 1000 wide at
  // scale 3 gives (1000 + 7) / 8 = 125.
  if (!m_data.empty()) {
    const int denom = 1 << static_cast<int>(m_decode.scale);
    return (m_imageWidth + denom - 1) / denom;
  }
  return m_bitmap ? m_bitmap->Width() : 0;
}

int TJPEGImage::GetHeight() {
  if (!m_data.empty()) {
    const int denom = 1 << static_cast<int>(m_decode.scale);
    return (m_imageHeight + denom - 1) / denom;
  }
  return m_bitmap ? m_bitmap->Height() : 0;
}

bool TJPEGImage::GetEmpty() {
  // Empty only with no data and no bitmap holding pixels.
  return m_data.empty() && (!m_bitmap || m_bitmap->Empty());
}

TPalette TJPEGImage::GetPalette() {
  // Without a cached bitmap, returns the palette from the last AssignTo or StreamRows decode.
  return m_bitmap ? m_bitmap->GetPalette() : m_decodedPalette;
}

void TJPEGImage::FreeBitmap() {
  m_bitmap.reset();
  m_decodedPalette.clear();
}

void TJPEGImage::Assign(TPersistent* source) {
  // A JPEG source passes its data and options but not its cached bitmap, which is decoded again
  // when needed; only a bitmap-only source's pixels are copied. A TBitmap source makes this a
  // 24-bit bitmap-only image, with data cleared so saving encodes it.
  if (source == this) return;
  if (source == nullptr) {
    m_data.clear();
    m_imageWidth = m_imageHeight = 0;
    FreeBitmap();
    Changed();
    return;
  }
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(source)) {
    m_data = jpeg->m_data;
    m_imageWidth = jpeg->m_imageWidth;
    m_imageHeight = jpeg->m_imageHeight;
    m_decode = jpeg->m_decode;
    m_encode = jpeg->m_encode;
    m_progressiveDisplay = jpeg->m_progressiveDisplay;
    FreeBitmap();
    if (m_data.empty() && jpeg->m_bitmap) {
      m_bitmap = std::make_unique<TBitmap>();
      m_bitmap->Assign(jpeg->m_bitmap.get());
    }
    Changed();
    return;
  }
  if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(bitmap);
    copy->SetPixelFormat(pf24bit);
    m_bitmap = std::move(copy);
    m_data.clear();
    m_imageWidth = m_imageHeight = 0;
    Changed();
    return;
  }
  TGraphic::Assign(source);
}

void TJPEGImage::AssignTo(TPersistent* dest) {
  if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
    // Decodes straight into the destination without filling m_bitmap. A truncated file still
    // yields the rows read and marks the image incomplete.
    if (!m_data.empty()) {
      if (!DecodeJpeg(m_data, m_decode, *bitmap)) SetIncomplete(kJpegEndsEarly);
      m_decodedPalette = bitmap->GetPalette();
    } else if (m_bitmap) {
      bitmap->Assign(m_bitmap.get());
    } else {
      bitmap->Assign(nullptr);
    }
    return;
  }
  TGraphic::AssignTo(dest);
}

bool TJPEGImage::CanStreamRows() {
  // Only data with no bitmap streams; a cached or bitmap-only image already has its pixels in
  // m_bitmap.
  return !m_data.empty() && !m_bitmap;
}

void TJPEGImage::StreamRows(TRowSink& sink) {
  if (!CanStreamRows()) TGraphic::StreamRows(sink);
  if (!StreamJpeg(m_data, m_decode, sink, m_decodedPalette)) SetIncomplete(kJpegEndsEarly);
}

void TJPEGImage::DIBNeeded() {
  if (m_bitmap || m_data.empty()) return;
  auto decoded = std::make_unique<TBitmap>();
  // A truncated decode is kept and marked incomplete rather than discarded.
  if (!DecodeJpeg(m_data, m_decode, *decoded)) SetIncomplete(kJpegEndsEarly);
  m_bitmap = std::move(decoded);
}

TBitmap& TJPEGImage::Bitmap() {
  // Always returns a bitmap: with no data, an empty one is created and kept.
  DIBNeeded();
  if (!m_bitmap) m_bitmap = std::make_unique<TBitmap>();
  return *m_bitmap;
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) {
  if (GetEmpty()) return;
  Bitmap().Draw(canvas, rect);
}

void TJPEGImage::Compress() {
  // Does nothing without a bitmap. The header size is then taken from the bitmap so GetWidth
  // agrees with the new data.
  if (!m_bitmap) return;
  m_data = EncodeJpeg(*m_bitmap, m_encode);
  m_imageWidth = m_bitmap->Width();
  m_imageHeight = m_bitmap->Height();
}

void TJPEGImage::JPEGNeeded() {
  // Encodes only when there is no data, so loaded bytes are saved unchanged.
  if (m_data.empty()) Compress();
}

void TJPEGImage::LoadFromStream(TStream& stream) {
  std::vector<std::uint8_t> data = stream.ReadRemaining();
  JpegDecompressor d;
  // ReadJpegHeader runs first and throws on bad or oversized pictures before any member changes,
  // so a failed load leaves the old image.
  ReadJpegHeader(d, data);
  ClearIncomplete();
  ClearNotes();
  JpegMetadata meta = ReadJpegMetadata(data);
  MutableNotes().orientation = meta.orientation;
  MutableNotes().iccProfile = std::move(meta.iccProfile);
  MutableNotes().iccProfileDamaged = meta.iccDamaged;
  m_data = std::move(data);
  m_imageWidth = static_cast<int>(d.cinfo.image_width);
  m_imageHeight = static_cast<int>(d.cinfo.image_height);
  FreeBitmap();
  Changed();
}

void TJPEGImage::SaveToStream(TStream& stream) {
  JPEGNeeded();
  stream.WriteBuffer(m_data);
}

void TJPEGImage::SetCompressionQuality(int value) {
  // Clamped, so 0 becomes 1 and 150 becomes 100. Only a later Compress uses it; existing data is
  // not re-encoded.
  m_encode.quality = value < 1 ? 1 : value > 100 ? 100 : value;
}

void TJPEGImage::SetGrayscale(bool value) {
  // Affects both decoding and a later encode. The cached bitmap is dropped only when data exists
  // to decode it again, so a bitmap-only image keeps its pixels.
  if (value == m_decode.grayscale) return;
  m_decode.grayscale = value;
  m_encode.grayscale = value;
  if (!m_data.empty()) FreeBitmap();
  Changed();
}

void TJPEGImage::SetSmoothing(bool value) {
  if (value == m_decode.smoothing) return;
  m_decode.smoothing = value;
  if (!m_data.empty()) FreeBitmap();
  Changed();
}

void TJPEGImage::SetScale(TJPEGScale value) {
  // A new scale changes GetWidth and GetHeight at once, since they derive from the header size.
  if (value == m_decode.scale) return;
  m_decode.scale = value;
  if (!m_data.empty()) FreeBitmap();
  Changed();
}

void TJPEGImage::SetPerformance(TJPEGPerformance value) {
  if (value == m_decode.performance) return;
  m_decode.performance = value;
  if (!m_data.empty()) FreeBitmap();
  Changed();
}

void TJPEGImage::SetPixelFormat(TJPEGPixelFormat value) {
  if (value == m_decode.pixelFormat) return;
  m_decode.pixelFormat = value;
  if (!m_data.empty()) FreeBitmap();
  Changed();
}

void RegisterJpegFormat() {
  // Both extensions map to the same class.
  TPicture::RegisterFileFormat("jpeg", "JPEG Image File", TJPEGImage::ClassInfo());
  TPicture::RegisterFileFormat("jpg", "JPEG Image File", TJPEGImage::ClassInfo());
}

}  // namespace pinchpic
