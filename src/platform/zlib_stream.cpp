/*
 * Wraps zlib so that each inflate or deflate state is set up in a constructor that throws when
 * zlib refuses and is ended in the destructor. ZlibResultText gives EZlibError its message text.
 * ZInflater::Inflate feeds caller spans into the stream and trims them by what zlib used.
 * InflateWhole and DeflateWhole instead drive the owned z_stream directly through stream(): they
 * run one whole stream through a 16 KiB buffer and leave out empty on any failure.
 */
#include "platform/zlib_stream.h"

#include <algorithm>
#include <array>
#include <climits>

namespace pinchpic {

// Z_OK (0) and Z_STREAM_END (1) are not listed, so they come out as "unknown error (0)" and
// "unknown error (1)".
std::string ZlibResultText(int zlibResult) {
  switch (zlibResult) {
    case Z_VERSION_ERROR:
      return "incompatible version (-6)";
    case Z_BUF_ERROR:
      return "buffer error (-5)";
    case Z_MEM_ERROR:
      return "insufficient memory (-4)";
    case Z_DATA_ERROR:
      return "data error (-3)";
    case Z_STREAM_ERROR:
      return "stream error (-2)";
    case Z_ERRNO:
      return "file error (-1)";
    case Z_NEED_DICT:
      return "need dictionary (2)";
    default:
      return "unknown error (" + std::to_string(zlibResult) + ")";
  }
}

ZInflater::ZInflater() {
  const int result = inflateInit(&m_z);
  if (result == Z_MEM_ERROR) throw EOutOfMemory();
  if (result != Z_OK) throw EZlibError(result);
}

ZInflater::~ZInflater() {
  inflateEnd(&m_z);
}

int ZInflater::Inflate(std::span<const std::uint8_t>& input, std::span<std::uint8_t>& output,
                       int flush) {
  m_z.next_in = const_cast<Bytef*>(input.data());
  // avail_in and avail_out are uInt, so spans above UINT_MAX are clamped and the rest stays in the
  // span for the next call.
  m_z.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), UINT_MAX));
  m_z.next_out = output.data();
  m_z.avail_out = static_cast<uInt>(std::min<std::size_t>(output.size(), UINT_MAX));
  const int result = inflate(&m_z, flush);
  // inflate moved next_in past what it consumed; 100 input bytes of which 60 were used leave input
  // as its last 40.
  input = input.subspan(static_cast<std::size_t>(m_z.next_in - input.data()));
  output = output.subspan(static_cast<std::size_t>(m_z.next_out - output.data()));
  // Clearing both pointers leaves the state holding no pointer into the caller's buffers once the
  // call returns.
  m_z.next_in = nullptr;
  m_z.next_out = nullptr;
  return result;
}

ZDeflater::ZDeflater(int level) {
  const int result = deflateInit(&m_z, level);
  if (result == Z_MEM_ERROR) throw EOutOfMemory();
  if (result != Z_OK) throw EZlibError(result);
}

ZDeflater::~ZDeflater() {
  deflateEnd(&m_z);
}

bool InflateWhole(std::span<const std::uint8_t> input, std::size_t maxOutput, std::string& out) {
  out.clear();
  ZInflater inflater;
  z_stream& z = inflater.stream();
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  std::array<std::uint8_t, 16384> piece;
  for (;;) {
    z.next_out = piece.data();
    z.avail_out = static_cast<uInt>(piece.size());
    const int result = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = piece.size() - z.avail_out;
    // The cap is checked before appending. With maxOutput 20000 and full pieces, the first 16384
    // bytes are kept and the second piece fails the whole call.
    if (out.size() + produced > maxOutput) break;
    out.append(reinterpret_cast<const char*>(piece.data()), produced);
    if (result == Z_STREAM_END) return true;
    // Z_BUF_ERROR here means the input ended before the stream did.
    if (result != Z_OK) break;
  }
  out.clear();
  return false;
}

bool DeflateWhole(std::span<const std::uint8_t> input, int level, std::vector<std::uint8_t>& out) {
  out.clear();
  ZDeflater deflater(level);
  z_stream& z = deflater.stream();
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  std::array<std::uint8_t, 16384> piece;
  for (;;) {
    z.next_out = piece.data();
    z.avail_out = static_cast<uInt>(piece.size());
    // Z_FINISH is passed on every call: deflate returns Z_OK while it fills the piece and
    // Z_STREAM_END once the last bytes are out.
    const int result = deflate(&z, Z_FINISH);
    out.insert(out.end(), piece.data(), piece.data() + (piece.size() - z.avail_out));
    if (result == Z_STREAM_END) return true;
    if (result != Z_OK) {
      out.clear();
      return false;
    }
  }
}

}  // namespace pinchpic
