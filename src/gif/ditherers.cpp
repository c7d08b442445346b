/*
 * Error-diffusion ditherers built on a colour lookup. TDitherEngine maps each pixel straight
 * through the lookup and walks a row's columns in one direction, reversing at every EndRow. The
 * subclasses first correct each pixel with error carried from pixels already mapped. They then
 * pass the difference between the corrected colour and the chosen entry's colour on to pixels not
 * yet visited. Callers must map columns in the engine's order and call EndRow after each row,
 * because the error buffers shift there.
 */
#include "gif/ditherers.h"

#include <algorithm>

namespace pinchpic {

namespace {
inline int Clamp255(int v) {
  return v < 0 ? 0 : v > 255 ? 255 : v;
}
}  // namespace

// ---------------------------------------------------------------------------
// TDitherEngine

TDitherEngine::TDitherEngine(int width, TColorLookup& lookup) : m_width(width), m_lookup(lookup) {}

int TDitherEngine::MapPixel(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r,
                            std::uint8_t& g, std::uint8_t& b) {
  const int index = m_lookup.NearestIndex(R, G, B, r, g, b);
  m_column += m_direction;
  return index;
}

void TDitherEngine::EndRow() {
  m_direction = -m_direction;
  m_column = m_direction > 0 ? 0 : m_width - 1;
}

// ---------------------------------------------------------------------------
// TFloydSteinbergDitherer

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int width, TColorLookup& lookup)
    : TDitherEngine(width, lookup) {
  // Entry column + 1 holds the error due to that column; the guard entries at each end take the
  // writes aimed just outside the row.
  for (auto& row : m_row) row.assign(static_cast<std::size_t>(std::max(width, 0)) + 2, 0);
}

// Accumulator entries are offset by the guard entry at the left end.
void TFloydSteinbergDitherer::Carry(int channel, int error) {
  std::vector<int>& a = m_row[channel];
  // Error e goes 7 ahead and 3, 5, 1 to the row below, behind, under and ahead. The slot behind
  // was already read this row, so it now takes its full next-row sum: 1/16 from two pixels back,
  // 5/16 from the previous pixel and 3/16 from this one.
  a[static_cast<std::size_t>(m_column - m_direction + 1)] = m_below1[channel] + 3 * error;
  m_below1[channel] = m_below0[channel] + 5 * error;
  m_below0[channel] = error;
  m_ahead[channel] = 7 * error;
}

int TFloydSteinbergDitherer::MapPixel(std::uint8_t R, std::uint8_t G, std::uint8_t B,
                                      std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
  const std::size_t at = static_cast<std::size_t>(m_column + 1);
  const int in[3] = {R, G, B};
  int corrected[3];
  // Rounds the collected sixteenths: a sum of 24 adds (24 + 8) / 16 = 2.
  for (int c = 0; c < 3; ++c) corrected[c] = Clamp255(in[c] + (m_row[c][at] + m_ahead[c] + 8) / 16);
  const int index = m_lookup.NearestIndex(static_cast<std::uint8_t>(corrected[0]),
                                          static_cast<std::uint8_t>(corrected[1]),
                                          static_cast<std::uint8_t>(corrected[2]), r, g, b);
  const int out[3] = {r, g, b};
  for (int c = 0; c < 3; ++c) Carry(c, corrected[c] - out[c]);
  m_column += m_direction;
  return index;
}

void TFloydSteinbergDitherer::SkipPixel() {
  // A skipped pixel still shifts the running carries, with zero error.
  for (int c = 0; c < 3; ++c) Carry(c, 0);
  m_column += m_direction;
}

void TFloydSteinbergDitherer::EndRow() {
  // The last column processed gets the sum collected for the row below.
  const int last = m_column - m_direction;
  // Nothing follows the last column, so its below-sum (1/16 from the previous pixel, 5/16 from
  // itself) is stored here. The 1/16 aimed past the edge is dropped, and the carries are cleared
  // so that no error crosses into the next row.
  if (last >= 0 && last < m_width)
    for (int c = 0; c < 3; ++c) m_row[c][static_cast<std::size_t>(last + 1)] = m_below1[c];
  for (int c = 0; c < 3; ++c) m_ahead[c] = m_below0[c] = m_below1[c] = 0;
  TDitherEngine::EndRow();
}

// ---------------------------------------------------------------------------
// TRowErrorDitherer

TRowErrorDitherer::TRowErrorDitherer(int width, TColorLookup& lookup, int divisor, int rowsHeld,
                                     int guard)
    : TDitherEngine(width, lookup), m_divisor(divisor), m_guard(guard) {
  // Each held row stores red, green and blue interleaved per column, with guard columns on both
  // sides to take kernel taps that fall past the edges.
  const std::size_t columns = static_cast<std::size_t>(std::max(width, 0) + 2 * guard);
  m_rows.assign(static_cast<std::size_t>(rowsHeld), std::vector<int>(3 * columns, 0));
}

void TRowErrorDitherer::Add(int row, int x, int offset, int channel, int value) {
  // Offsets are mirrored by the walking direction, so positive offsets always point ahead; row 0
  // is the row being mapped.
  const int column = x + offset * m_direction + m_guard;
  m_rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(3 * column + channel)] += value;
}

int TRowErrorDitherer::MapPixel(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r,
                                std::uint8_t& g, std::uint8_t& b) {
  const int x = m_column;
  const std::vector<int>& current = m_rows[0];
  const std::size_t at = static_cast<std::size_t>(3 * (x + m_guard));
  const int in[3] = {R, G, B};
  int corrected[3];
  for (int c = 0; c < 3; ++c)
    corrected[c] =
        Clamp255(in[c] + (current[at + static_cast<std::size_t>(c)] + m_divisor / 2) / m_divisor);
  const int index = m_lookup.NearestIndex(static_cast<std::uint8_t>(corrected[0]),
                                          static_cast<std::uint8_t>(corrected[1]),
                                          static_cast<std::uint8_t>(corrected[2]), r, g, b);
  const int out[3] = {r, g, b};
  for (int c = 0; c < 3; ++c) Kernel(x, c, corrected[c] - out[c]);
  m_column += m_direction;
  return index;
}

void TRowErrorDitherer::EndRow() {
  // The current row is spent: clear it and move it to the bottom.
  std::fill(m_rows.front().begin(), m_rows.front().end(), 0);
  std::rotate(m_rows.begin(), m_rows.begin() + 1, m_rows.end());
  TDitherEngine::EndRow();
}

// Weights total 42 and reach two rows down and two columns each way, so three held rows and a
// guard of 2 are needed.
void TStuckiDitherer::Kernel(int x, int c, int e) {
  Add(0, x, 1, c, 8 * e), Add(0, x, 2, c, 4 * e);
  Add(1, x, -2, c, 2 * e), Add(1, x, -1, c, 4 * e), Add(1, x, 0, c, 8 * e);
  Add(1, x, 1, c, 4 * e), Add(1, x, 2, c, 2 * e);
  Add(2, x, -2, c, e), Add(2, x, -1, c, 2 * e), Add(2, x, 0, c, 4 * e);
  Add(2, x, 1, c, 2 * e), Add(2, x, 2, c, e);
}

// Weights total 32 over three rows, two columns each way.
void TSierraDitherer::Kernel(int x, int c, int e) {
  Add(0, x, 1, c, 5 * e), Add(0, x, 2, c, 3 * e);
  Add(1, x, -2, c, 2 * e), Add(1, x, -1, c, 4 * e), Add(1, x, 0, c, 5 * e);
  Add(1, x, 1, c, 4 * e), Add(1, x, 2, c, 2 * e);
  Add(2, x, -1, c, 2 * e), Add(2, x, 0, c, 3 * e), Add(2, x, 1, c, 2 * e);
}

// Weights total 48 over three rows, two columns each way.
void TJaJuNiDitherer::Kernel(int x, int c, int e) {
  Add(0, x, 1, c, 7 * e), Add(0, x, 2, c, 5 * e);
  Add(1, x, -2, c, 3 * e), Add(1, x, -1, c, 5 * e), Add(1, x, 0, c, 7 * e);
  Add(1, x, 1, c, 5 * e), Add(1, x, 2, c, 3 * e);
  Add(2, x, -2, c, e), Add(2, x, -1, c, 3 * e), Add(2, x, 0, c, 5 * e);
  Add(2, x, 1, c, 3 * e), Add(2, x, 2, c, e);
}

// Weights total 32 and reach only one row down.
void TBurkesDitherer::Kernel(int x, int c, int e) {
  Add(0, x, 1, c, 8 * e), Add(0, x, 2, c, 4 * e);
  Add(1, x, -2, c, 2 * e), Add(1, x, -1, c, 4 * e), Add(1, x, 0, c, 8 * e);
  Add(1, x, 1, c, 4 * e), Add(1, x, 2, c, 2 * e);
}

// Weights total 200 and reach three rows down and three columns each way, so four held rows and a
// guard of 3 are needed.
void TSteveArcheDitherer::Kernel(int x, int c, int e) {
  Add(0, x, 2, c, 32 * e);
  Add(1, x, -3, c, 12 * e), Add(1, x, -1, c, 26 * e), Add(1, x, 1, c, 30 * e);
  Add(1, x, 3, c, 16 * e);
  Add(2, x, -2, c, 12 * e), Add(2, x, 0, c, 26 * e), Add(2, x, 2, c, 12 * e);
  Add(3, x, -3, c, 5 * e), Add(3, x, -1, c, 12 * e), Add(3, x, 1, c, 12 * e);
  Add(3, x, 3, c, 5 * e);
}

std::unique_ptr<TDitherEngine> CreateDitherer(TDitherMethod method, int width,
                                              TColorLookup& lookup) {
  switch (method) {
    case dtNearest:
      return std::make_unique<TDitherEngine>(width, lookup);
    case dtFloydSteinberg:
      return std::make_unique<TFloydSteinbergDitherer>(width, lookup);
    case dtStucki:
      return std::make_unique<TStuckiDitherer>(width, lookup);
    case dtSierra:
      return std::make_unique<TSierraDitherer>(width, lookup);
    case dtJaJuNi:
      return std::make_unique<TJaJuNiDitherer>(width, lookup);
    case dtSteveArche:
      return std::make_unique<TSteveArcheDitherer>(width, lookup);
    case dtBurkes:
      return std::make_unique<TBurkesDitherer>(width, lookup);
  }
  // Unlisted method values give no ditherer; ReduceToPalette then returns an empty bitmap.
  return nullptr;
}

}  // namespace pinchpic
