// The check every chunk length passes before anything is read or allocated by it.
#pragma once

#include <cstdint>

#include "platform/streams.h"
#include "png/png_errors.h"

namespace pinchpic {

// A chunk's data and checksum must lie inside the stream, and PNG limits lengths
// to 2^31 - 1; anything else is a file that ends too early.
inline void CheckChunkLength(TStream& stream, std::uint32_t length) {
  if (length > 0x7FFFFFFFu) throw EPngUnexpectedEnd();
  const std::int64_t remaining = stream.Remaining();
  if (remaining < 0 || std::int64_t{length} + 4 > remaining) throw EPngUnexpectedEnd();
}

}  // namespace pinchpic
