#include "readers/decoders/jpeg_decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/jpeg_library.h"
#include "platform/warnings.h"

namespace pinchpic {

struct TTIFFJPEGDecoder::State {
  JpegDecompressor jpeg;
  std::vector<JSAMPLE> row;
};

TTIFFJPEGDecoder::TTIFFJPEGDecoder(TImageProperties& properties)
    : m_properties(properties), m_tables(properties.JPEGTables) {}

TTIFFJPEGDecoder::~TTIFFJPEGDecoder() = default;

void TTIFFJPEGDecoder::StartUnpacking() {
  auto state = std::make_unique<State>();
  JpegDecompressor& d = state->jpeg;

  // The subsampling tag describes YCbCr data only; other data is unsubsampled
  // whatever a writer left in the tag.
  const TByteArray& sub = m_properties.YCbCrSubsampling;
  const bool ycbcr = m_properties.Layout == slYCbCr;
  m_horizontalSampling = ycbcr && sub.size() >= 1 ? sub[0] : 1;
  m_verticalSampling = ycbcr && sub.size() >= 2 ? sub[1] : 1;

  if (!m_tables.empty()) {
    d.SetSource(m_tables);
    const int result = d.Guarded([&] { return jpeg_read_header(&d.cinfo, FALSE); });
    if (result != JPEG_HEADER_TABLES_ONLY) throw EGraphicCompression(reader_msg::kJPEGBogusTables);
  }
  m_state = std::move(state);
}

void TTIFFJPEGDecoder::FinishUnpacking() {
  m_state.reset();
}

void TTIFFJPEGDecoder::Unpack(std::span<const std::uint8_t>& source,
                              std::span<std::uint8_t>& target) {
  if (!m_state) StartUnpacking();
  State& s = *m_state;
  JpegDecompressor& d = s.jpeg;
  jpeg_decompress_struct& cinfo = d.cinfo;
  const TImageProperties& p = m_properties;

  d.Guarded([&] { jpeg_abort_decompress(&cinfo); });
  d.SetSource(source);
  d.Guarded([&] { jpeg_read_header(&cinfo, TRUE); });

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
  d.Guarded([&] { jpeg_start_decompress(&cinfo); });

  const std::size_t lineBytes = p.BytesPerLine;
  if (lineBytes == 0 || target.size() % lineBytes != 0)
    throw EGraphicCompression(reader_msg::kJPEGFractionalScanline);
  const std::size_t rowBytes =
      std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components);
  s.row.assign(rowBytes, 0);
  JSAMPROW rowPointer = s.row.data();
  const std::size_t lines = target.size() / lineBytes;
  std::size_t line = 0;
  for (; line < lines; ++line) {
    const JDIMENSION got = d.Guarded([&] { return jpeg_read_scanlines(&cinfo, &rowPointer, 1); });
    if (got == 0) break;
    std::memcpy(target.data() + line * lineBytes, s.row.data(), std::min(rowBytes, lineBytes));
  }
  if (cinfo.output_scanline >= cinfo.output_height)
    d.Guarded([&] { jpeg_finish_decompress(&cinfo); });
  else
    d.Guarded([&] { jpeg_abort_decompress(&cinfo); });
  // A strip that ended early ends as if complete, with a warning: libjpeg
  // makes up its missing lines. The strip is one JPEG stream, consumed whole.
  if (d.Truncated()) GraphicWarning(reader_msg::kJPEGUnexpectedEnd);
  DropUnpacked(source, source.size(), target, line * lineBytes);
}

}  // namespace pinchpic
