// The image-data chunk's reading: inflating the consecutive "IDAT" chunks row by
// row, reversing the filters, and storing the rows in the header's buffer.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/streams.h"
#include "platform/zlib_stream.h"
#include "png/png_errors.h"
#include "png/png_filters.h"
#include "png/png_image.h"
#include "png/png_io.h"
#include "png/png_rows.h"
#include "png/png_stream_checks.h"

namespace pinchpic {

namespace {

constexpr std::size_t kInputBufferSize = 65535;

// Delivers the decompressed bytes of the image data, crossing from one "IDAT"
// chunk into the next and checking each one's checksum on the way.
class IdatReader {
 public:
  IdatReader(TStream& stream, const TChunkType& type, std::uint32_t size)
      : m_stream(stream),
        m_crc(ChunkCrc(type, nullptr, 0)),
        m_chunkLeft(size),
        m_input(kInputBufferSize) {}

  // Fills count bytes at buffer; returns how many were delivered (fewer when the
  // data ends first).
  std::size_t InflateRow(std::uint8_t* buffer, std::size_t count) {
    z_stream& z = m_inflater.stream();
    z.next_out = buffer;
    z.avail_out = static_cast<uInt>(count);
    while (z.avail_out > 0) {
      if (z.avail_in == 0 && m_chunkLeft == 0) {
        NextChunk();
        continue;  // the next chunk may be empty too
      }
      if (z.avail_in == 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_chunkLeft, kInputBufferSize));
        const std::size_t got = ReadUpTo(m_stream, m_input.data(), want);
        if (got == 0) break;  // the stream ended inside the chunk
        m_crc = static_cast<std::uint32_t>(crc32_z(m_crc, m_input.data(), got));
        m_chunkLeft -= got;
        z.next_in = m_input.data();
        z.avail_in = static_cast<uInt>(got);
      }
      const int result = inflate(&z, Z_NO_FLUSH);
      if (result < 0 || result == Z_NEED_DICT) throw EPNGZLIBError(result);
      // The compressed stream ended with input left over: the rest of the image is
      // missing. Without input left, further chunks must carry on.
      if (result == Z_STREAM_END && z.avail_in > 0) break;
    }
    return count - z.avail_out;
  }

  // Reads what is left of the current chunk and checks its checksum.
  void Finish() {
    while (m_chunkLeft > 0) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(m_chunkLeft, kInputBufferSize));
      const std::size_t got = ReadUpTo(m_stream, m_input.data(), want);
      if (got == 0) throw EPngInvalidCRC();  // the checksum was lost to the end of the stream
      m_crc = static_cast<std::uint32_t>(crc32_z(m_crc, m_input.data(), got));
      m_chunkLeft -= got;
    }
    CheckCrc();
  }

 private:
  void CheckCrc() {
    std::uint8_t stored[4];
    if (ReadUpTo(m_stream, stored, 4) != 4 || LoadU32BE(stored) != m_crc) throw EPngInvalidCRC();
  }

  // Steps from the finished chunk into the next, which must be another "IDAT".
  void NextChunk() {
    CheckCrc();
    std::uint8_t head[8];
    if (ReadUpTo(m_stream, head, 8) != 8) throw EPngUnexpectedEnd();
    const TChunkType type{head[4], head[5], head[6], head[7]};
    if (!ChunkTypeIs(type, "IDAT")) throw EPNGMissingMultipleIDAT();
    const std::uint32_t length = LoadU32BE(head);
    CheckChunkLength(m_stream, length);
    m_crc = ChunkCrc(type, nullptr, 0);
    m_chunkLeft = length;
  }

  TStream& m_stream;
  std::uint32_t m_crc;
  std::uint64_t m_chunkLeft;  // data bytes of the current chunk not read yet
  std::vector<std::uint8_t> m_input;
  ZInflater m_inflater;
};

// Decodes the rows into the header's buffer. Rows the data does not reach stay
// zero; a row that ends early keeps zeros where its data ends, never bytes of an
// earlier row.
class ImageDecoder {
 public:
  ImageDecoder(TChunkIHDR& header, IdatReader& reader, const TGammaTable& gamma)
      : m_header(header),
        m_reader(reader),
        m_gamma(gamma),
        m_colorType(header.ColorType()),
        m_bitDepth(header.BitDepth()),
        m_step(FilterStep(m_colorType, m_bitDepth)) {
    const std::size_t rowBytes = RowByteCount(m_colorType, m_bitDepth, header.Width());
    m_rowA.assign(rowBytes + 1, 0);
    m_rowB.assign(rowBytes + 1, 0);
    m_previous = m_rowA.data();
    m_current = m_rowB.data();
  }

  // Both answer false when the data ended before the last row.
  bool DecodeSequential() {
    const std::size_t rowBytes = RowByteCount(m_colorType, m_bitDepth, m_header.Width());
    for (std::uint32_t y = 0; y < m_header.Height(); ++y) {
      const BufferRowTarget target{m_header.Row(y), AlphaRow(y), 0, 1};
      if (!DecodeRow(rowBytes, m_header.Width(), target)) return false;
    }
    return true;
  }

  // The same into a buffer of one row, handing each row on as it is done;
  // the rows the data does not reach are handed on as zeros, as they would
  // stay in a whole buffer.
  bool DecodeSequentialOneRow(const std::function<void(std::uint32_t)>& rowDone) {
    const std::size_t rowBytes = RowByteCount(m_colorType, m_bitDepth, m_header.Width());
    bool complete = true;
    for (std::uint32_t y = 0; y < m_header.Height(); ++y) {
      std::memset(m_header.Row(0), 0, m_header.DibStride());
      if (std::uint8_t* alpha = AlphaRow(0)) std::memset(alpha, 0, m_header.Width());
      if (complete) {
        const BufferRowTarget target{m_header.Row(0), AlphaRow(0), 0, 1};
        complete = DecodeRow(rowBytes, m_header.Width(), target);
      }
      rowDone(y);
    }
    return complete;
  }

  bool DecodeAdam7() {
    for (const Adam7Pass& pass : kAdam7Passes) {
      const std::uint32_t passWidth = PassWidth(pass, m_header.Width());
      const std::size_t rowBytes = RowByteCount(m_colorType, m_bitDepth, passWidth);
      std::memset(m_previous, 0, rowBytes + 1);
      if (rowBytes == 0) continue;
      for (std::uint32_t y = pass.startRow; y < m_header.Height(); y += pass.rowStep) {
        const BufferRowTarget target{m_header.Row(y), AlphaRow(y), pass.startColumn,
                                     pass.columnStep};
        if (!DecodeRow(rowBytes, passWidth, target)) return false;
      }
    }
    return true;
  }

 private:
  std::uint8_t* AlphaRow(std::uint32_t y) {
    return m_header.HasAlphaPlane() ? m_header.AlphaRow(y) : nullptr;
  }

  // One row: inflate, unfilter, store. False when the data has ended.
  bool DecodeRow(std::size_t rowBytes, std::uint32_t pixels, const BufferRowTarget& target) {
    const std::size_t got = m_reader.InflateRow(m_current, rowBytes + 1);
    if (got == 0) return false;
    UnfilterRow(m_current[0], m_current + 1, m_previous + 1, rowBytes, m_step);
    const bool complete = got == rowBytes + 1;
    if (!complete) std::memset(m_current + got, 0, rowBytes + 1 - got);
    DecodeRowToBuffer(m_colorType, m_bitDepth, m_current + 1, pixels, target, m_gamma);
    std::swap(m_current, m_previous);
    return complete;
  }

  TChunkIHDR& m_header;
  IdatReader& m_reader;
  const TGammaTable& m_gamma;
  std::uint8_t m_colorType;
  std::uint8_t m_bitDepth;
  unsigned m_step;
  std::vector<std::uint8_t> m_rowA, m_rowB;
  std::uint8_t* m_current;
  std::uint8_t* m_previous;
};

}  // namespace

bool TChunkIDAT::ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) {
  TChunkIHDR& header = HeaderChunk();
  const std::uint8_t colorType = header.ColorType();
  // A "gAMA" chunk read after the header changed the gamma table: rebuild the ramp.
  // The ramp has an entry per buffer index, so 2-bit samples (kept as 5 x s) find theirs.
  if (header.UsesColorTable() && (colorType == 0 || colorType == 4))
    OwnerImage().SetPaletteHandle(header.GrayRampOfSize(1u << header.BitsPerPixel()), true);
  IdatReader reader(stream, type, size);
  ImageDecoder decoder(header, reader, OwnerImage().DecodeGamma());
  bool complete = false;
  if (header.HoldsOneRow()) {
    TRowSink& sink = *OwnerImage().LoadRowSink();
    sink.BeginRows(static_cast<int>(header.Width()), static_cast<int>(header.Height()));
    TPNGObject::RowStreamer streamer(OwnerImage(), sink);
    complete = decoder.DecodeSequentialOneRow([&](std::uint32_t y) { streamer.Row(y); });
  } else {
    complete =
        header.Values().interlaceMethod == 1 ? decoder.DecodeAdam7() : decoder.DecodeSequential();
  }
  reader.Finish();
  // The rows the data does not reach stay zero; the copy is still made.
  if (!complete) OwnerImage().SetIncomplete(pngmsg::kImageDataEndsEarly);
  return true;
}

}  // namespace pinchpic
