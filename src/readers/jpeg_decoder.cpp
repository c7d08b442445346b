#include "readers/jpeg_decoder.h"

// jpeglib.h needs size_t and FILE declared first.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "readers/reader_messages.h"

namespace pinchpic {

namespace {

// libjpeg's memory for whole-image buffers (progressive data) is capped, so a
// hostile strip cannot make it allocate gigabytes; beyond this it fails cleanly.
constexpr long kMaxJPEGMemory = 512L << 20;

const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

struct ErrorManager {
  jpeg_error_mgr pub;  // first, so libjpeg's pointer is also ours
  std::jmp_buf jump;
  int code;
};

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->code = cinfo->err->msg_code;
  std::longjmp(err->jump, 1);
}

// libjpeg's warnings and traces are not shown.
void OutputMessage(j_common_ptr) {}

// A source over bytes in memory. At the end of the data it supplies an end
// of image marker; for strips it also reports the unexpected end.
struct SourceManager {
  jpeg_source_mgr pub;  // first, see ErrorManager
  const std::uint8_t* data;
  std::size_t size;
  bool warnAtEnd;
};

void InitSource(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
  src->pub.next_input_byte = src->data;
  src->pub.bytes_in_buffer = src->size;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
  if (src->warnAtEnd) ReaderWarning(reader_msg::kJPEGUnexpectedEnd);  // never throws
  src->pub.next_input_byte = kEndOfImage;
  src->pub.bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
  if (static_cast<unsigned long>(count) > src->pub.bytes_in_buffer) {
    FillInputBuffer(cinfo);
    return;
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void TermSource(j_decompress_ptr) {}

void InitSourceManager(SourceManager& src, bool warnAtEnd) {
  src.pub.init_source = InitSource;
  src.pub.fill_input_buffer = FillInputBuffer;
  src.pub.skip_input_data = SkipInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = TermSource;
  src.pub.next_input_byte = nullptr;
  src.pub.bytes_in_buffer = 0;
  src.data = nullptr;
  src.size = 0;
  src.warnAtEnd = warnAtEnd;
}

// Runs `call`, which must only call into libjpeg (no C++ objects that need
// destroying may live in it). A fatal libjpeg error jumps back here and leaves
// as EInvalidGraphic "JPEG error #<code>".
template <class Call>
auto Guarded(ErrorManager& err, Call&& call) {
  if (setjmp(err.jump) != 0) throw EInvalidGraphic(Fmt(reader_msg::kJPEGError, err.code));
  return call();
}

}  // namespace

struct TTIFFJPEGDecoder::State {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  SourceManager tablesSource;
  SourceManager stripSource;
  bool created = false;
  std::vector<JSAMPLE> row;

  State() {
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&err, 0, sizeof err);
    InitSourceManager(tablesSource, false);
    InitSourceManager(stripSource, true);
  }
  ~State() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

TTIFFJPEGDecoder::TTIFFJPEGDecoder(TImageProperties& properties)
    : m_properties(properties), m_tables(properties.JPEGTables) {}

TTIFFJPEGDecoder::~TTIFFJPEGDecoder() = default;

void TTIFFJPEGDecoder::StartUnpacking() {
  auto state = std::make_unique<State>();
  State& s = *state;
  s.cinfo.err = jpeg_std_error(&s.err.pub);
  s.err.pub.error_exit = ErrorExit;
  s.err.pub.output_message = OutputMessage;
  Guarded(s.err, [&] { jpeg_create_decompress(&s.cinfo); });
  s.created = true;
  s.cinfo.mem->max_memory_to_use = kMaxJPEGMemory;

  // The subsampling tag describes YCbCr data only; other data is unsubsampled
  // whatever a writer left in the tag.
  const TByteArray& sub = m_properties.YCbCrSubsampling;
  const bool ycbcr = m_properties.Layout == slYCbCr;
  m_horizontalSampling = ycbcr && sub.size() >= 1 ? sub[0] : 1;
  m_verticalSampling = ycbcr && sub.size() >= 2 ? sub[1] : 1;

  if (!m_tables.empty()) {
    s.tablesSource.data = m_tables.data();
    s.tablesSource.size = m_tables.size();
    s.cinfo.src = &s.tablesSource.pub;
    const int result = Guarded(s.err, [&] { return jpeg_read_header(&s.cinfo, FALSE); });
    if (result != JPEG_HEADER_TABLES_ONLY) throw EGraphicCompression(reader_msg::kJPEGBogusTables);
  }
  s.cinfo.src = &s.stripSource.pub;
  m_state = std::move(state);
}

void TTIFFJPEGDecoder::FinishUnpacking() {
  m_state.reset();
}

void TTIFFJPEGDecoder::Unpack(std::span<const std::uint8_t>& source,
                              std::span<std::uint8_t>& target) {
  if (!m_state) StartUnpacking();
  State& s = *m_state;
  jpeg_decompress_struct& cinfo = s.cinfo;
  const TImageProperties& p = m_properties;

  Guarded(s.err, [&] { jpeg_abort_decompress(&cinfo); });
  s.stripSource.data = source.data();
  s.stripSource.size = source.size();
  cinfo.src = &s.stripSource.pub;
  Guarded(s.err, [&] { jpeg_read_header(&cinfo, TRUE); });

  // The strip must be exactly the segment of the image it stands for.
  std::int64_t rows = std::max<std::int64_t>(0, std::int64_t{p.Height} - p.CurrentRow);
  if (!p.RowsPerStrip.empty()) rows = std::min<std::int64_t>(rows, p.RowsPerStrip[0]);
  if (static_cast<std::int64_t>(cinfo.image_width) != p.Width ||
      static_cast<std::int64_t>(cinfo.image_height) != rows)
    throw EGraphicCompression(reader_msg::kJPEGStripSize);
  // Planar configuration 2 stores one component per strip; anything else
  // (1, or the tag absent, which TIFF defines as 1) holds whole pixels.
  const bool contiguous = p.PlanarConfig != 2;
  if (cinfo.num_components != (contiguous ? p.SamplesPerPixel : 1))
    throw EGraphicCompression(reader_msg::kJPEGComponentCount);
  if (cinfo.data_precision != p.BitsPerSample)
    throw EGraphicCompression(reader_msg::kJPEGPrecision);
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& info = cinfo.comp_info[c];
    const bool first = c == 0 && contiguous;
    const int h = first ? m_horizontalSampling : 1, v = first ? m_verticalSampling : 1;
    if (info.h_samp_factor != h || info.v_samp_factor != v)
      throw EGraphicCompression(reader_msg::kJPEGSampling);
  }

  // Colour data arrives as blue, green, red; other data in component order.
  if (p.Layout == slYCbCr) {
    cinfo.jpeg_color_space = JCS_YCbCr;
    cinfo.out_color_space = JCS_EXT_BGR;
  } else if ((p.Layout == slRGB || p.Layout == slBGR) && cinfo.num_components == 3) {
    cinfo.jpeg_color_space = JCS_RGB;
    cinfo.out_color_space = JCS_EXT_BGR;
  } else {
    cinfo.jpeg_color_space = JCS_UNKNOWN;
    cinfo.out_color_space = JCS_UNKNOWN;
  }
  Guarded(s.err, [&] { jpeg_start_decompress(&cinfo); });

  const std::size_t lineBytes = p.BytesPerLine;
  if (lineBytes == 0 || target.size() % lineBytes != 0)
    throw EGraphicCompression(reader_msg::kJPEGFractionalScanline);
  const std::size_t rowBytes =
      std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components);
  s.row.assign(rowBytes, 0);
  JSAMPROW rowPointer = s.row.data();
  const std::size_t lines = target.size() / lineBytes;
  for (std::size_t line = 0; line < lines; ++line) {
    const JDIMENSION got =
        Guarded(s.err, [&] { return jpeg_read_scanlines(&cinfo, &rowPointer, 1); });
    if (got == 0) break;
    std::memcpy(target.data() + line * lineBytes, s.row.data(), std::min(rowBytes, lineBytes));
  }
  if (cinfo.output_scanline >= cinfo.output_height)
    Guarded(s.err, [&] { jpeg_finish_decompress(&cinfo); });
  else
    Guarded(s.err, [&] { jpeg_abort_decompress(&cinfo); });
}

}  // namespace pinchpic
