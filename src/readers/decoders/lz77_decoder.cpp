/*
 * Inflates deflate streams into decoder targets. It keeps the zlib state between StartUnpacking
 * and FinishUnpacking and remembers the last inflate result, so a finished or failed stream is not
 * fed again.
 */
#include "readers/decoders/lz77_decoder.h"

#include "platform/zlib_stream.h"

namespace pinchpic {

struct TLZ77Decoder::State {
  ZInflater inflater;
};

TLZ77Decoder::TLZ77Decoder(int flushMode, bool autoReset)
    : m_flushMode(flushMode), m_autoReset(autoReset) {}

TLZ77Decoder::~TLZ77Decoder() = default;

void TLZ77Decoder::StartUnpacking() {
  // Destroys any state left from an earlier start before creating a new one.
  m_state.reset();
  try {
    m_state = std::make_unique<State>();
  } catch (const EZlibError&) {
    throw EGraphicCompression(reader_msg::kLZ77Error);
  }
  m_lastResult = Z_OK;
}

void TLZ77Decoder::FinishUnpacking() {
  // Ending an inflate state cannot fail once it was set up.
  m_state.reset();
}

void TLZ77Decoder::Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) {
  if (!m_state) return;
  if (m_autoReset) m_lastResult = m_state->inflater.Reset();
  if (m_lastResult != Z_OK) return;
  m_lastResult = m_state->inflater.Inflate(source, target, m_flushMode);
}

}  // namespace pinchpic
