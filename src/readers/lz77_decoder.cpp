/*
 * Wraps one zlib inflate stream. StartUnpacking ends any previous state and opens a new one,
 * Unpack inflates from source into target and advances both spans, and FinishUnpacking ends the
 * stream and reports its failure. Unpack does nothing before StartUnpacking.
 */
#include "readers/lz77_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace pinchpic {

struct TLZ77Decoder::State {
  z_stream stream{};
};

TLZ77Decoder::TLZ77Decoder(int flushMode, bool autoReset)
    : m_flushMode(flushMode), m_autoReset(autoReset) {}

TLZ77Decoder::~TLZ77Decoder() {
  if (m_state) inflateEnd(&m_state->stream);
}

void TLZ77Decoder::StartUnpacking() {
  if (m_state) inflateEnd(&m_state->stream);
  auto state = std::make_unique<State>();
  if (inflateInit(&state->stream) != Z_OK) throw EGraphicCompression(reader_msg::kLZ77Error);
  m_state = std::move(state);
  m_lastResult = Z_OK;
}

void TLZ77Decoder::FinishUnpacking() {
  if (!m_state) return;
  const int result = inflateEnd(&m_state->stream);
  // The state is dropped before throwing, so the destructor never ends the stream a second time.
  m_state.reset();
  if (result != Z_OK) throw EGraphicCompression(reader_msg::kLZ77Error);
}

void TLZ77Decoder::Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) {
  if (!m_state) return;
  z_stream& z = m_state->stream;
  // With autoReset, each call starts a fresh stream, so every source span must hold a whole
  // compressed stream.
  if (m_autoReset) m_lastResult = inflateReset(&z);
  // Once inflate has returned Z_STREAM_END or an error, later calls leave both spans untouched.
  if (m_lastResult != Z_OK) return;

  // zlib counts in 32 bits; larger buffers are handed over in part.
  z.next_in = const_cast<Bytef*>(source.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(source.size(), UINT_MAX));
  z.next_out = target.data();
  z.avail_out = static_cast<uInt>(std::min<std::size_t>(target.size(), UINT_MAX));
  m_lastResult = inflate(&z, m_flushMode);
  const std::size_t consumed = static_cast<std::size_t>(z.next_in - source.data());
  const std::size_t produced = static_cast<std::size_t>(z.next_out - target.data());
  source = source.subspan(consumed);
  target = target.subspan(produced);
  // The cleared pointers stop the stream from keeping addresses of the caller's buffers after the
  // call.
  z.next_in = nullptr;
  z.next_out = nullptr;
}

}  // namespace pinchpic
