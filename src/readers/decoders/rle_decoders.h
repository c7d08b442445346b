// Run-length decoders of the raster formats. Each turns bytes into bytes in
// one pass over caller-owned buffers, never reading past the packed data nor
// writing past the target (see TDecoder::Unpack).
#pragma once

#include "readers/decoders/decoder.h"

namespace pinchpic {

// Targa: a control byte k, n = (k & 127) + 1 pixels; bit 7 set repeats the
// one pixel value that follows, clear copies n pixels. The target holds
// target.size() / pixel bytes pixels. A packet that does not fit the target is
// continued by the next Unpack (Targa packets may run on into the next row),
// until StartUnpacking. A packet is only taken once its header and, for a
// repeat, its value are in the source, and literal pixels are copied whole, so
// the source can be handed over in pieces. Drops what it consumed from the
// front of source and what it produced from the front of target.
class TTargaRLEDecoder : public TDecoder {
 public:
  // Pixel size in bits: 8, 15, 16, 24 or 32 (15 counts as 2 bytes).
  explicit TTargaRLEDecoder(unsigned pixelBits);
  void StartUnpacking() override;
  void Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) override;

 private:
  unsigned m_pixelBytes;
  // The packet that the previous Unpack could not finish.
  std::size_t m_pendingRepeat = 0;  // pixels still to write from m_repeatValue
  std::size_t m_pendingCopy = 0;    // pixels still to copy from the source
  std::uint8_t m_repeatValue[4] = {};
};

// PackBits (TIFF, Photoshop): signed control byte k; -128 is skipped, -127..-1
// repeats the next byte 1 - k times, 0..127 copies k + 1 bytes.
class TPackbitsRLEDecoder : public TDecoder {
 public:
  void Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) override;
};

// PCX: a byte with both top bits set gives a count (its low 6 bits) for the
// byte that follows; any other byte stands for itself. A run that does not fit
// the target is continued by the next Unpack (runs may cross rows and planes),
// until StartUnpacking; a count byte is only taken together with its value, so
// the source can be handed over in pieces. Drops what it consumed from the
// front of source and what it produced from the front of target; up to 8
// bytes after those produced may have been written over (never beyond the
// target).
class TPCXRLEDecoder : public TDecoder {
 public:
  void StartUnpacking() override;
  void Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) override;

 private:
  std::size_t m_pendingRun = 0;  // bytes of m_runValue still to write
  std::uint8_t m_runValue = 0;
};

// SGI: one row per call; count n = k & 127 (0 ends the row), bit 7 set copies
// n units, clear repeats the next unit n times. Units are bytes for 8-bit
// samples and big-endian 16-bit words for 16-bit ones (copied unchanged).
class TSGIRLEDecoder : public TDecoder {
 public:
  // Sample size in bits: 8 or 16.
  explicit TSGIRLEDecoder(unsigned sampleBits);
  void Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) override;

 private:
  unsigned m_sampleBytes;
};

// Dr. Halo: one row per call: a 16-bit byte count (skipped), then count bytes
// k until 0; n = k & 127, bit 7 set repeats the next byte n times, clear copies
// n bytes. Leaves source after the terminating zero, so consecutive calls walk
// a buffer row by row.
class TCUTRLEDecoder : public TDecoder {
 public:
  void Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) override;
};

// Paint Shop Pro: k below 128 copies k bytes, otherwise the next byte is
// repeated k - 128 times.
class TPSPRLEDecoder : public TDecoder {
 public:
  void Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) override;
};

// Wavefront RLA: signed k; negative copies -k bytes, otherwise the next byte
// is repeated k + 1 times.
class TRLADecoder : public TDecoder {
 public:
  void Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) override;
};

}  // namespace pinchpic
