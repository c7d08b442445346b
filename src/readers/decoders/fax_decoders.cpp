/*
 * Decodes one-dimensional CCITT fax strips into 1-bit rows. Each decoder builds two binary code
 * trees, one per colour, from bit-string tables. ReadRun walks the tree of the current colour bit
 * by bit through PeekBit and TakeBit, and WriteRun ORs black pixels into a target that BeginStrip
 * has zeroed. The Unpack methods alternate colours, call EndRow after each row and call
 * RowFinished only for rows that ended by width or by a code. EndStrip then drops the consumed
 * source bytes and the finished rows, and BeginStrip must come first in each Unpack because it
 * resets all reader and writer state.
 */
#include "readers/decoders/fax_decoders.h"

#include <algorithm>
#include <cstring>

namespace pinchpic {

namespace {

// Modified Huffman codes (ITU-T T.4), terminating codes for runs 0 to 63.
const char* const kWhiteTerminating[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};

// Black codes, indexed as the white table: entry i codes a run of i black pixels.
const char* const kBlackTerminating[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111"};

// Make-up codes for 64, 128, ... 1728 (64 x 1 to 64 x 27).
const char* const kWhiteMakeUp[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};

// Black make-up codes, entry i standing for 64 x (i + 1) pixels as in the white table.
const char* const kBlackMakeUp[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101"};

// Extended make-up codes for 1792 to 2560 (64 x 28 to 64 x 40), both colours.
const char* const kExtendedMakeUp[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111"};

// Values the tree stores for the special codes; both are negative, so ReadRun returns them at once
// (value < 64) and callers tell them from runs by their sign.
constexpr std::int32_t kEndOfLine = -1;
constexpr std::int32_t kInvalidCode = -2;

// Walks the trie from the root, one state per bit, appending a state for each missing branch;
// indices are used instead of references because push_back may reallocate. The root is index 0 and
// is never a successor, so next == 0 can mean that there is no branch.
void AddCode(TStateArray& states, const char* bits, std::int32_t value) {
  std::size_t state = 0;
  for (const char* b = bits; *b; ++b) {
    const int bit = *b == '1';
    if (states[state].next[bit] == 0) {
      states.push_back(TCCITTState{});
      states[state].next[bit] = static_cast<std::int32_t>(states.size() - 1);
    }
    state = static_cast<std::size_t>(states[state].next[bit]);
  }
  states[state].value = value;
}

// Reverses the bit order of a byte by swapping nibbles, then bit pairs, then single bits; 0x01
// becomes 0x80 and 0xC0 becomes 0x03.
std::uint8_t ReverseBits(std::uint8_t b) {
  b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

}  // namespace

// Terminating entry i gets the value i, make-up entry i gets 64 x (i + 1) (64 to 1728), and
// extended entry i gets 64 x (i + 28) (1792 to 2560). States that end no code keep the default
// value -2, so a bit with no branch from them reads as invalid.
TStateArray MakeCCITTCodeTree(bool white) {
  TStateArray states(1);
  const char* const* terminating = white ? kWhiteTerminating : kBlackTerminating;
  const char* const* makeUp = white ? kWhiteMakeUp : kBlackMakeUp;
  for (int run = 0; run < 64; ++run) AddCode(states, terminating[run], run);
  for (int i = 0; i < 27; ++i) AddCode(states, makeUp[i], 64 * (i + 1));
  for (int i = 0; i < 13; ++i) AddCode(states, kExtendedMakeUp[i], 64 * (i + 28));
  AddCode(states, "000000000001", kEndOfLine);
  // ReadRun stops at these codes with kInvalidCode, which ends the row.
  for (const char* invalid : {"000000001", "0000000001", "00000000001", "000000000000"})
    AddCode(states, invalid, kInvalidCode);
  return states;
}

// ---------------------------------------------------------------------------
// TCCITTDecoder

TCCITTDecoder::TCCITTDecoder(std::uint32_t options, bool swapBits, bool wordAligned,
                             std::uint32_t width)
    : m_options(options),
      m_swapBits(swapBits),
      m_wordAligned(wordAligned),
      m_whiteStates(MakeCCITTCodeTree(true)),
      m_blackStates(MakeCCITTCodeTree(false)),
      m_width(width) {}

// Zeroing the target makes white the default, so WriteRun only ORs in black bits and any pixel
// never written stays white. m_packedLeft counts the bytes not yet loaded into m_currentByte.
void TCCITTDecoder::BeginStrip(std::span<const std::uint8_t> source,
                               std::span<std::uint8_t> target) {
  if (!target.empty()) std::memset(target.data(), 0, target.size());
  m_source = source;
  m_sourceAt = 0;
  m_packedLeft = source.size();
  m_bitsLeft = 0;
  m_bitMask = 0;
  m_currentByte = 0;
  m_target = target;
  m_rowStart = 0;
  m_targetAt = 0;
  m_freeTargetBits = 8;
  m_restWidth = m_width;
  m_white = true;
  m_finishedBytes = 0;
}

// m_sourceAt counts every loaded byte, including one whose bits are only partly read. The target
// loses only whole finished rows, so a row cut short by the data stays in the span.
void TCCITTDecoder::EndStrip(std::span<const std::uint8_t>& source,
                             std::span<std::uint8_t>& target) const {
  DropUnpacked(source, m_sourceAt, target, m_finishedBytes);
}

// Loads the next packed byte only when the current one is spent, reversing it when the data is
// stored least significant bit first. The mask starts at 128, so bits are read most significant
// first, and peeking twice without TakeBit answers the same bit.
bool TCCITTDecoder::PeekBit() {
  if (m_bitsLeft == 0 && m_packedLeft > 0) {
    const std::uint8_t b = m_source[m_sourceAt++];
    m_currentByte = m_swapBits ? ReverseBits(b) : b;
    --m_packedLeft;
    m_bitMask = 128;
    m_bitsLeft = 8;
  }
  // With the data exhausted the last byte keeps answering until its mask is spent.
  return (m_currentByte & m_bitMask) != 0;
}

// After the eighth TakeBit m_bitsLeft is 0, so the next PeekBit loads a new byte.
void TCCITTDecoder::TakeBit() {
  m_bitMask >>= 1;
  if (m_bitsLeft > 0) --m_bitsLeft;
}

// Follows the peeked bit, consuming it, for as long as the state has a successor for it; when it
// has none, the state's value is added. A make-up value (64 or more) continues with a fresh walk
// from the root, and the peeked bit becomes the first bit of the next code. Example: white make-up
// 128 followed by terminating 3 answers 131.
std::int64_t TCCITTDecoder::ReadRun() {
  const TStateArray& states = m_white ? m_whiteStates : m_blackStates;
  std::size_t state = 0;
  std::int64_t sum = 0;
  for (;;) {
    if (Exhausted()) {
      // A code that ends exactly with the data still counts.
      const TCCITTState& last = states[state];
      // A partial code adds nothing; at state 0 no bit of a new code was read, so only the
      // make-ups already summed are answered.
      if (state != 0 && last.next[0] == 0 && last.next[1] == 0) sum += last.value;
      return sum;
    }
    const int bit = PeekBit();
    const std::int32_t next = states[state].next[bit];
    if (next != 0) {
      TakeBit();
      state = static_cast<std::size_t>(next);
      continue;
    }
    // The state completes a code.
    const std::int32_t value = states[state].value;
    sum += value;
    if (value < 64) return sum;  // terminating or special code; the bit stays unread
    // A make-up code: the bit starts the next code of the same colour.
    state = static_cast<std::size_t>(states[0].next[bit]);
    TakeBit();
  }
}

// Fills in three steps: the free low bits of a partly written byte, then whole bytes, then the
// high bits of a fresh byte. Example: with 5 free bits and 20 black pixels, the first step ORs
// 0x1F and moves on, one byte is set to 0xFF, and the last 7 pixels OR 0xFE, leaving 1 bit free.
bool TCCITTDecoder::WriteRun(std::int64_t n) {
  // A run longer than the rest of the row is cut there, so corrupt data can
  // neither spill into the next row nor run past the target.
  std::size_t count = static_cast<std::size_t>(
      std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(m_restWidth)));
  m_restWidth -= count;
  const bool black = !m_white;
  auto orByte = [&](std::size_t at, std::uint8_t bits) {
    if (at < m_target.size()) m_target[at] |= bits;
  };

  // After this step either the count is zero or the current byte has all 8 bits free, which the
  // whole-byte step relies on; when k is 8 the byte is fresh and is left to that step.
  const std::size_t k = std::min<std::size_t>(count, m_freeTargetBits);
  if (k >= 1 && k <= 7) {
    m_freeTargetBits = static_cast<std::uint8_t>(m_freeTargetBits - k);
    if (black) orByte(m_targetAt, static_cast<std::uint8_t>(((1u << k) - 1) << m_freeTargetBits));
    if (m_freeTargetBits == 0) {
      ++m_targetAt;
      m_freeTargetBits = 8;
    }
    count -= k;
  }
  const std::size_t whole = count / 8;
  if (black && m_targetAt < m_target.size()) {
    const std::size_t fill = std::min(whole, m_target.size() - m_targetAt);
    std::memset(m_target.data() + m_targetAt, 0xFF, fill);
  }
  m_targetAt += whole;
  count %= 8;
  if (count > 0) {
    m_freeTargetBits = static_cast<std::uint8_t>(8 - count);
    if (black) orByte(m_targetAt, static_cast<std::uint8_t>(0xFF << (8 - count)));
  }
  return m_restWidth == 0;
}

// Setting black lets the MH decoder's toggle after each run start the next row white. A row takes
// (width + 7) / 8 bytes: 216 for width 1728, 2 for width 10.
void TCCITTDecoder::EndRow() {
  m_white = false;
  // The next row starts on its own byte boundary, also after a row that an
  // end-of-line code cut short (its missing pixels stay white).
  m_rowStart += (std::size_t{m_width} + 7) / 8;
  m_targetAt = m_rowStart;
  m_freeTargetBits = 8;
  m_restWidth = m_width;
}

// A byte with fewer than 8 unread bits is partly read and is dropped whole, so the next PeekBit
// loads a new one; at 8 bits it was only peeked.
void TCCITTDecoder::AlignRowStart() {
  if (m_bitsLeft < 8) m_bitsLeft = 0;
  if (!m_wordAligned) return;
  if (m_bitsLeft == 8) {
    // A byte was loaded but not read: it starts the row when its offset is even.
    if ((m_sourceAt - 1) % 2 != 0) m_bitsLeft = 0;
  } else if (m_sourceAt % 2 != 0 && m_packedLeft > 0) {
    ++m_sourceAt;
    --m_packedLeft;
  }
}

// ---------------------------------------------------------------------------

TCCITTFax3Decoder::TCCITTFax3Decoder(std::uint32_t options, bool swapBits, bool wordAligned,
                                     std::uint32_t width)
    : TCCITTDecoder(options, swapBits, wordAligned, width) {
  // Two-dimensionally coded rows would decode as garbage; refuse them instead.
  if (options & kGroup3Options2D) throw EGraphicCompression(reader_msg::kFax2DNotSupported);
}

// For each row it synchronises on an end-of-line code unless one was just read, then alternates
// white and black runs until the width is reached, an end-of-line or invalid code appears, or the
// data ends. A row ended by its width leaves endOfLines at 0, so the end-of-line code that follows
// it is read by the next synchronisation.
void TCCITTFax3Decoder::Unpack(std::span<const std::uint8_t>& source,
                               std::span<std::uint8_t>& target) {
  BeginStrip(source, target);
  // With no pixels per row there is nothing to decode, and the spans are left as they are.
  if (m_width == 0) return;
  int endOfLines = 0;
  while (!Exhausted() && !TargetFull()) {
    bool rowEnded = false;  // by its last pixel or a code, not by the data
    // Synchronise on the end-of-line code unless the last row ended with one.
    if (endOfLines == 0) {
      // The first loop reads until eleven zeros in a row; the second consumes any further zero
      // fill bits and the 1 that closes the end-of-line code.
      int zeros = 0;
      while (zeros < 11 && !Exhausted()) zeros = ReadBit() ? 0 : zeros + 1;
      while (!Exhausted() && !ReadBit()) {
      }
    }
    endOfLines = 0;
    m_white = true;
    while (!Exhausted()) {
      const std::int64_t run = ReadRun();
      if (run >= 0) {
        if (WriteRun(run)) {
          rowEnded = true;
          break;
        }
        m_white = !m_white;
      } else {
        // Only a real end-of-line code spares the next row its synchronisation; after an invalid
        // code the next row searches for an end-of-line code.
        if (run == -1) ++endOfLines;
        rowEnded = true;
        break;
      }
    }
    EndRow();
    // A row cut off by the data is left out of the finished count, so EndStrip keeps it in the
    // target.
    if (rowEnded) RowFinished();
  }
  EndStrip(source, target);
}

// Rows follow each other without end-of-line codes: a run that completes the width ends the row,
// and the bit reader then skips to the next byte, or to the next even offset with word alignment.
void TCCITTMHDecoder::Unpack(std::span<const std::uint8_t>& source,
                             std::span<std::uint8_t>& target) {
  BeginStrip(source, target);
  if (m_width == 0) return;
  while (!Exhausted() && !TargetFull()) {
    const std::int64_t run = ReadRun();
    // A run of 0, or a negative code value, writes nothing but still switches the colour, so a
    // zero white run lets a row begin black.
    if (run > 0 && WriteRun(run)) {
      EndRow();
      RowFinished();
      AlignRowStart();
    }
    m_white = !m_white;  // so every row begins white
  }
  EndStrip(source, target);
}

}  // namespace pinchpic
