// The image-data chunk's writing: rows taken from the header's buffer, filtered,
// and compressed into one zlib stream that leaves in "IDAT" chunks of IdatLimit
// bytes (the last one shorter).
#include <zlib.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/streams.h"
#include "platform/zlib_stream.h"
#include "png/png_errors.h"
#include "png/png_filters.h"
#include "png/png_image.h"
#include "png/png_io.h"
#include "png/png_rows.h"

namespace pinchpic {

namespace {

// The compressor and its output buffer: every full buffer leaves as one chunk.
class IdatWriter {
 public:
  IdatWriter(TStream& stream, int level, std::int32_t idatLimit)
      : m_stream(stream), m_deflater(level), m_output(static_cast<std::size_t>(idatLimit)) {
    ResetOutput();
  }

  void DeflateBytes(const std::uint8_t* bytes, std::size_t count) {
    z_stream& z = m_deflater.stream();
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = static_cast<uInt>(count);
    while (z.avail_in > 0) {
      // Any result but Z_OK ends the write: repeating a failed call never helps.
      const int result = deflate(&z, Z_NO_FLUSH);
      if (result != Z_OK) throw EPngError(pngmsg::kCompressFailed + ZlibResultText(result));
      if (z.avail_out == 0) EmitFullBuffer();
    }
  }

  void FinishDeflate() {
    z_stream& z = m_deflater.stream();
    z.next_in = nullptr;
    z.avail_in = 0;
    for (;;) {
      const int result = deflate(&z, Z_FINISH);
      if (result == Z_STREAM_END) break;
      // Short of the end, a finishing call stops only when the buffer is full.
      if (result != Z_OK || z.avail_out != 0)
        throw EPngError(pngmsg::kCompressFailed + ZlibResultText(result));
      EmitFullBuffer();
    }
    const std::size_t used = m_output.size() - z.avail_out;
    if (used > 0) EmitIdat(m_output.data(), static_cast<std::uint32_t>(used));
  }

 private:
  void EmitFullBuffer() {
    EmitIdat(m_output.data(), static_cast<std::uint32_t>(m_output.size()));
    ResetOutput();
  }
  void ResetOutput() {
    z_stream& z = m_deflater.stream();
    z.next_out = m_output.data();
    z.avail_out = static_cast<uInt>(m_output.size());
  }
  void EmitIdat(const std::uint8_t* bytes, std::uint32_t count) {
    WriteChunk(m_stream, MakeChunkType("IDAT"), bytes, count);
  }

  TStream& m_stream;
  ZDeflater m_deflater;
  std::vector<std::uint8_t> m_output;
};

// Row buffers and the filter choice. Every buffer has a leading byte for the
// filter type, so a chosen candidate is compressed with one call.
class RowFilterer {
 public:
  RowFilterer(std::size_t rowBytes, unsigned step, std::uint8_t filters)
      : m_step(step), m_filters(filters), m_current(rowBytes + 1, 0), m_prior(rowBytes + 1, 0) {
    for (std::uint8_t f = 1; f <= 4; ++f)
      if (m_filters & (1u << f)) m_candidates[f].assign(rowBytes + 1, f);
  }

  // The unfiltered row is built here.
  std::uint8_t* CurrentRow() { return m_current.data() + 1; }
  void ZeroPrior() { std::memset(m_prior.data(), 0, m_prior.size()); }

  // Fills the candidates for `count` bytes, makes the current row the prior one and
  // returns the chosen filter's bytes: the filter type, then the filtered row.
  const std::uint8_t* Choose(std::size_t count, std::uint8_t& chosen) {
    const std::uint8_t* x = m_current.data() + 1;
    const std::uint8_t* p = m_prior.data() + 1;
    for (std::uint8_t f = 1; f <= 4; ++f)
      if (m_filters & (1u << f)) FilterRow(f, x, p, m_candidates[f].data() + 1, count, m_step);
    std::memcpy(m_prior.data() + 1, x, count);
    chosen = ChooseFilter(count);
    if (chosen == 0) {
      m_prior[0] = 0;
      return m_prior.data();
    }
    return m_candidates[chosen].data();
  }

 private:
  std::uint8_t ChooseFilter(std::size_t count) const {
    if (m_filters == 0 || m_filters == FilterBit(pngFilterNone)) return 0;
    std::uint8_t result = 0;
    std::size_t best = 0;
    for (std::uint8_t f = 0; f <= 4; ++f) {
      if (!(m_filters & (1u << f))) continue;
      // A single allowed filter is used for every row without scoring.
      if (m_filters == (1u << f)) return f;
      const std::uint8_t* candidate = f == 0 ? m_prior.data() + 1 : m_candidates[f].data() + 1;
      const std::size_t score = FilterScore(candidate, count);
      if (score > best) {
        best = score;
        result = f;
      }
    }
    return result;
  }

  unsigned m_step;
  std::uint8_t m_filters;
  std::vector<std::uint8_t> m_current, m_prior;
  std::array<std::vector<std::uint8_t>, 5> m_candidates;
};

}  // namespace

bool TChunkIDAT::WriteTo(TStream& stream) {
  TPNGObject& image = OwnerImage();
  const TChunkIHDR& header = HeaderChunk();
  const std::uint8_t colorType = header.ColorType();
  // 2-bit samples are kept, and written, as 4-bit ones.
  const std::uint8_t bitDepth = header.BitDepth() == 2 ? 4 : header.BitDepth();
  const std::uint32_t width = header.Width(), height = header.Height();
  const std::size_t fullRowBytes = RowByteCount(colorType, bitDepth, width);
  RowFilterer rows(fullRowBytes, FilterStep(colorType, bitDepth), image.RowFilters());
  IdatWriter writer(stream, image.DeflateLevel(), image.IdatLimit());
  const TGammaTable& gamma = image.EncodeGamma();
  auto alphaRow = [&](std::uint32_t y) {
    return header.HasAlphaPlane() ? header.AlphaRow(y) : nullptr;
  };
  std::uint8_t chosen = 0;
  if (image.InterlaceMode() == 1) {
    for (const Adam7Pass& pass : kAdam7Passes) {
      const std::uint32_t passWidth = PassWidth(pass, width);
      const std::size_t rowBytes = RowByteCount(colorType, bitDepth, passWidth);
      rows.ZeroPrior();
      if (rowBytes == 0) continue;
      for (std::uint32_t y = pass.startRow; y < height; y += pass.rowStep) {
        EncodeRowFromBuffer(colorType, bitDepth, header.Row(y), alphaRow(y), pass.startColumn,
                            pass.columnStep, passWidth, rows.CurrentRow(), gamma);
        writer.DeflateBytes(rows.Choose(rowBytes, chosen), rowBytes + 1);
      }
    }
  } else {
    for (std::uint32_t y = 0; y < height; ++y) {
      EncodeRowFromBuffer(colorType, bitDepth, header.Row(y), alphaRow(y), 0, 1, width,
                          rows.CurrentRow(), gamma);
      writer.DeflateBytes(rows.Choose(fullRowBytes, chosen), fullRowBytes + 1);
    }
  }
  writer.FinishDeflate();
  return true;
}

}  // namespace pinchpic
