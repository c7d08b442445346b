// CCITT one-dimensional fax decoders for bilevel TIFF strips: group 3 with
// end-of-line codes (TIFF compression 3) and modified Huffman without them
// (compressions 2 and 32771, the latter with rows aligned to 16-bit words).
// Rows come out as 1-bit pixels, most significant bit first, 1 for black,
// each row starting on a byte boundary of the target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "readers/decoders/decoder.h"

namespace pinchpic {

namespace reader_msg {
inline constexpr const char* kFax2DNotSupported =
    "CCITT group 3 fax data with two-dimensional coding is not supported.";
}

// Group 3 options bit 0: rows may be coded two-dimensionally.
inline constexpr std::uint32_t kGroup3Options2D = 1;

// A state of a code tree: successors for bit 0 and bit 1 (0 = none; state 0 is
// the root) and the value of a complete code: a run length, -1 for the
// end-of-line code, -2 for an invalid code.
struct TCCITTState {
  std::int32_t next[2] = {0, 0};
  std::int32_t value = -2;
};
using TStateArray = std::vector<TCCITTState>;

// Builds the code tree of one colour: the 64 terminating and 40 make-up codes
// of the modified Huffman tables (make-up 1792 to 2560 shared by both colours),
// the end-of-line code and the four invalid all-zero codes.
TStateArray MakeCCITTCodeTree(bool white);

class TCCITTDecoder : public TDecoder {
 public:
  // options: TIFF group 3 options (kept); swapBits: packed bytes hold their bits
  // least significant first; wordAligned: rows of packed data start on even
  // byte offsets; width: pixels per row.
  TCCITTDecoder(std::uint32_t options, bool swapBits, bool wordAligned, std::uint32_t width);

 protected:
  // Resets the bit reader and the target for a strip; clears the target.
  void BeginStrip(std::span<const std::uint8_t> source, std::span<std::uint8_t> target);
  // Drops the bytes read and the rows finished from the front of the spans.
  void EndStrip(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) const;
  // Counts the row just ended (EndRow) as finished: it ended with its last
  // pixel, an end-of-line code or a bad code, not with the data.
  void RowFinished() { m_finishedBytes = std::min(m_rowStart, m_target.size()); }
  bool Exhausted() const { return m_bitsLeft == 0 && m_packedLeft == 0; }
  bool PeekBit();
  void TakeBit();
  bool ReadBit() {
    const bool bit = PeekBit();
    TakeBit();
    return bit;
  }
  // Reads make-up codes and one terminating or special code of the current
  // colour; answers their sum (a special value added to the make-ups before it).
  std::int64_t ReadRun();
  // Writes n pixels of the current colour, cut at the end of the row.
  // Answers true when the row is complete.
  bool WriteRun(std::int64_t n);
  // Moves the target to the next row; the colour becomes black.
  void EndRow();
  // Drops the unread bits of a partly read byte; with word alignment the next
  // row starts at an even offset of the packed data.
  void AlignRowStart();
  bool TargetFull() const { return m_rowStart >= m_target.size(); }

  std::uint32_t m_options;
  bool m_white = true;
  bool m_swapBits;
  bool m_wordAligned;
  TStateArray m_whiteStates;
  TStateArray m_blackStates;
  std::uint32_t m_width;

 private:
  std::uint8_t m_bitsLeft = 0;
  std::uint8_t m_bitMask = 0;
  std::uint8_t m_currentByte = 0;
  std::size_t m_packedLeft = 0;
  std::size_t m_restWidth = 0;
  std::span<const std::uint8_t> m_source;
  std::size_t m_sourceAt = 0;
  std::span<std::uint8_t> m_target;
  std::size_t m_rowStart = 0;  // first byte of the row being written
  std::size_t m_targetAt = 0;  // current target byte
  std::uint8_t m_freeTargetBits = 8;
  std::size_t m_finishedBytes = 0;  // the rows finished, in target bytes
};

// Group 3, one-dimensional: rows found by their end-of-line codes. Data that
// may be coded two-dimensionally (options bit 0) is refused at construction.
class TCCITTFax3Decoder : public TCCITTDecoder {
 public:
  TCCITTFax3Decoder(std::uint32_t options, bool swapBits, bool wordAligned, std::uint32_t width);
  // Decodes the whole strip into the target (cleared first); invalid codes
  // end a row and missing data leaves the rest white. The target drops the
  // rows finished: a row that the data cut short does not count.
  void Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) override;
};

// Modified Huffman: rows without end-of-line codes, each starting white.
class TCCITTMHDecoder : public TCCITTDecoder {
 public:
  using TCCITTDecoder::TCCITTDecoder;
  // As the group 3 decoder: the target drops the rows the data finished.
  void Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) override;
};

}  // namespace pinchpic
