#include "platform/jpeg_image.h"

// jpeglib.h needs FILE and size_t declared first.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "platform/bitmap.h"
#include "platform/checked_math.h"
#include "platform/picture.h"
#include "platform/streams.h"

namespace pinchpic {

namespace {

// Progressive files can carry any number of scans, each of which makes the
// decoder walk every coefficient again; a crafted file would keep it busy for
// minutes. Real encoders use about ten.
constexpr int kMaxScans = 1000;

// libjpeg calls error_exit and never expects it to return. We longjmp back to
// the Guarded() frame that started the library call and raise from there, so no
// C++ exception ever travels through libjpeg's C frames.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int code = 0;
  bool tooManyScans = false;
};

void ExitWithError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->code = cinfo->err->msg_code;
  std::longjmp(err->jump, 1);
}

// Warnings (corrupt data the library can step over, a truncated file) are not
// errors: the library fills what is missing and the picture is still shown.
void IgnoreWarning(j_common_ptr, int) {}
void IgnoreOutput(j_common_ptr) {}

void CountScans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxScans) return;
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->tooManyScans = true;
  std::longjmp(err->jump, 1);
}

// Shared by the decompressor and the compressor: the error manager and the
// guard every library call runs under.
class JpegGuard {
 protected:
  JpegGuard() {
    jpeg_std_error(&m_err.pub);
    m_err.pub.error_exit = ExitWithError;
    m_err.pub.emit_message = IgnoreWarning;
    m_err.pub.output_message = IgnoreOutput;
    m_progress.progress_monitor = CountScans;
  }

  // Runs step; a libjpeg error inside it raises EJPEG. The error unwinds step
  // with longjmp, so step may keep only trivially destructible locals.
  template <typename Step>
  __attribute__((noinline)) void Guarded(Step&& step) {
    if (setjmp(m_err.jump) != 0) Raise();
    step();
  }

  ErrorManager m_err;
  jpeg_progress_mgr m_progress{};

 private:
  [[noreturn]] void Raise() {
    if (m_err.tooManyScans) throw EJPEG(Fmt(kJpegTooManyScans, kMaxScans));
    throw EJPEG(Fmt(kJpegError, m_err.code));
  }
};

class Decompressor : public JpegGuard {
 public:
  Decompressor() {
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &m_err.pub;
    Guarded([&] { jpeg_create_decompress(&cinfo); });
    cinfo.progress = &m_progress;
  }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // Reads the markers up to the first scan; refuses pictures beyond the image limits.
  void ReadHeader(std::span<const std::uint8_t> data) {
    Guarded([&] {
      jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
      jpeg_read_header(&cinfo, TRUE);
    });
    if (!ImageSizeAllowed(cinfo.image_width, cinfo.image_height))
      throw EInvalidGraphic(Fmt(msg::kImageTooLarge, static_cast<long long>(cinfo.image_width),
                                static_cast<long long>(cinfo.image_height)));
  }

  void Start() {
    Guarded([&] { jpeg_start_decompress(&cinfo); });
  }

  // Reads every output row into pixels (stride bytes apart). With cmykRow set the
  // rows go through that scratch row and are converted to blue, green, red.
  void ReadRows(std::uint8_t* pixels, std::size_t stride, std::uint8_t* cmykRow, bool inverted) {
    Guarded([&] {
      while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t* target = pixels + stride * cinfo.output_scanline;
        JSAMPROW row = cmykRow ? cmykRow : target;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
        if (cmykRow) CmykToBgr(cmykRow, target, cinfo.output_width, inverted);
      }
    });
  }

  jpeg_decompress_struct cinfo;

 private:
  // Adobe writes CMYK inverted (255 = no ink); others store ink amounts.
  static void CmykToBgr(const std::uint8_t* in, std::uint8_t* out, unsigned width, bool inverted) {
    for (unsigned x = 0; x < width; ++x, in += 4, out += 3) {
      const unsigned k = inverted ? in[3] : 255u - in[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned v = inverted ? in[c] : 255u - in[c];
        out[2 - c] = static_cast<std::uint8_t>((v * k + 127) / 255);
      }
    }
  }
};

class Compressor : public JpegGuard {
 public:
  Compressor() {
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &m_err.pub;
    Guarded([&] { jpeg_create_compress(&cinfo); });
  }
  ~Compressor() {
    jpeg_destroy_compress(&cinfo);
    std::free(m_buffer);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  void Start(unsigned width, unsigned height, const JpegEncodeOptions& options) {
    Guarded([&] {
      jpeg_mem_dest(&cinfo, &m_buffer, &m_size);
      cinfo.image_width = width;
      cinfo.image_height = height;
      cinfo.input_components = 3;
      cinfo.in_color_space = JCS_RGB;
      jpeg_set_defaults(&cinfo);
      jpeg_set_quality(&cinfo, options.quality, TRUE);
      if (options.grayscale) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
      if (options.progressive) jpeg_simple_progression(&cinfo);
      jpeg_start_compress(&cinfo, TRUE);
    });
  }

  void WriteRow(std::uint8_t* rgb) {
    Guarded([&] {
      JSAMPROW row = rgb;
      jpeg_write_scanlines(&cinfo, &row, 1);
    });
  }

  std::vector<std::uint8_t> Finish() {
    Guarded([&] { jpeg_finish_compress(&cinfo); });
    return std::vector<std::uint8_t>(m_buffer, m_buffer + m_size);
  }

  jpeg_compress_struct cinfo;

 private:
  unsigned char* m_buffer = nullptr;  // owned; allocated by the library with malloc
  unsigned long m_size = 0;
};

}  // namespace

void DecodeJpeg(std::span<const std::uint8_t> data, const JpegDecodeOptions& options,
                TBitmap& bitmap) {
  Decompressor d;
  d.ReadHeader(data);
  jpeg_decompress_struct& c = d.cinfo;
  c.scale_num = 1;
  c.scale_denom = 1u << static_cast<unsigned>(options.scale);
  c.do_block_smoothing = options.smoothing ? TRUE : FALSE;
  c.dct_method = options.performance == jpBestSpeed ? JDCT_IFAST : JDCT_ISLOW;
  c.do_fancy_upsampling = options.performance == jpBestQuality ? TRUE : FALSE;

  const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  const bool grey = !cmyk && (c.jpeg_color_space == JCS_GRAYSCALE || options.grayscale);
  // Grey pictures always go through the quantiser (at most 236 shades); colour ones
  // only when 8-bit output is asked for. CMYK is always converted to 24 bits.
  const bool quantize = !cmyk && (grey || options.pixelFormat == jf8Bit);
  if (grey)
    c.out_color_space = JCS_GRAYSCALE;
  else if (cmyk)
    c.out_color_space = JCS_CMYK;
  else
    c.out_color_space = quantize ? JCS_RGB : JCS_EXT_BGR;
  if (quantize) {
    c.quantize_colors = TRUE;
    c.desired_number_of_colors = 236;
  }
  d.Start();

  const int width = static_cast<int>(c.output_width), height = static_cast<int>(c.output_height);
  bitmap.ReleaseImage();
  if (quantize) {
    bitmap.SetPixelFormat(pf8bit);
    TPalette palette(static_cast<std::size_t>(c.actual_number_of_colors));
    for (int i = 0; i < c.actual_number_of_colors; ++i) {
      const bool single = c.out_color_components == 1;
      palette[i].peRed = c.colormap[0][i];
      palette[i].peGreen = single ? c.colormap[0][i] : c.colormap[1][i];
      palette[i].peBlue = single ? c.colormap[0][i] : c.colormap[2][i];
    }
    bitmap.SetPalette(palette);
  } else {
    bitmap.SetPixelFormat(pf24bit);
  }
  bitmap.SetSize(width, height);
  if (width == 0 || height == 0) return;

  std::vector<std::uint8_t> cmykRow(cmyk ? 4 * static_cast<std::size_t>(width) : 0);
  d.ReadRows(bitmap.Bits(), bitmap.Stride(), cmyk ? cmykRow.data() : nullptr,
             c.saw_Adobe_marker != 0);
}

std::vector<std::uint8_t> EncodeJpeg(TBitmap& bitmap, const JpegEncodeOptions& options) {
  const int width = bitmap.Width(), height = bitmap.Height();
  Compressor comp;
  comp.Start(static_cast<unsigned>(width), static_cast<unsigned>(height), options);
  std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(width));
  std::vector<TColor> colours(bitmap.PixelFormat() == pf24bit ? 0
                                                              : static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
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
    comp.WriteRow(rgb.data());
  }
  return comp.Finish();
}

// ---------------------------------------------------------------------------
// TJPEGImage

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

const TGraphicClass& TJPEGImage::ClassInfo() {
  static const TGraphicClass info{"TJPEGImage", [] { return std::make_unique<TJPEGImage>(); }};
  return info;
}

int TJPEGImage::GetWidth() {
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
  return m_data.empty() && (!m_bitmap || m_bitmap->Empty());
}

TPalette TJPEGImage::GetPalette() {
  return m_bitmap ? m_bitmap->GetPalette() : TPalette{};
}

void TJPEGImage::FreeBitmap() {
  m_bitmap.reset();
}

void TJPEGImage::Assign(TPersistent* source) {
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
    if (!m_data.empty()) {
      DecodeJpeg(m_data, m_decode, *bitmap);
    } else if (m_bitmap) {
      bitmap->Assign(m_bitmap.get());
    } else {
      bitmap->Assign(nullptr);
    }
    return;
  }
  TGraphic::AssignTo(dest);
}

void TJPEGImage::DIBNeeded() {
  if (m_bitmap || m_data.empty()) return;
  auto decoded = std::make_unique<TBitmap>();
  DecodeJpeg(m_data, m_decode, *decoded);
  m_bitmap = std::move(decoded);
}

TBitmap& TJPEGImage::Bitmap() {
  DIBNeeded();
  if (!m_bitmap) m_bitmap = std::make_unique<TBitmap>();
  return *m_bitmap;
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) {
  if (GetEmpty()) return;
  Bitmap().Draw(canvas, rect);
}

void TJPEGImage::Compress() {
  if (!m_bitmap) return;
  m_data = EncodeJpeg(*m_bitmap, m_encode);
  m_imageWidth = m_bitmap->Width();
  m_imageHeight = m_bitmap->Height();
}

void TJPEGImage::JPEGNeeded() {
  if (m_data.empty()) Compress();
}

void TJPEGImage::LoadFromStream(TStream& stream) {
  std::vector<std::uint8_t> data = stream.ReadRemaining();
  Decompressor d;
  d.ReadHeader(data);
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
  m_encode.quality = value < 1 ? 1 : value > 100 ? 100 : value;
}

void TJPEGImage::SetGrayscale(bool value) {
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
  TPicture::RegisterFileFormat("jpeg", "JPEG Image File", TJPEGImage::ClassInfo());
  TPicture::RegisterFileFormat("jpg", "JPEG Image File", TJPEGImage::ClassInfo());
}

}  // namespace pinchpic
