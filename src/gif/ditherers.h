// Ditherers: walk a picture's rows in serpentine order (left to right, then
// right to left) and map each pixel to a palette index through a colour lookup,
// correcting it first by the error spread from its already mapped neighbours.
//
// Row protocol: for each row, start at Column(), call MapPixel for each pixel
// while stepping by Direction() until the column leaves 0..width-1, storing each
// index at the pixel's column; then call EndRow.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gif/color_lookup.h"
#include "gif/gif_types.h"

namespace pinchpic {

// Maps without error correction (dtNearest).
class TDitherEngine {
 public:
  // lookup: not owned; must outlive the ditherer.
  TDitherEngine(int width, TColorLookup& lookup);
  virtual ~TDitherEngine() = default;

  int Direction() const { return m_direction; }
  int Column() const { return m_column; }

  // Maps the pixel at the current column and moves one step on; returns the
  // palette index and sets (r, g, b) to its colour.
  virtual int MapPixel(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r,
                       std::uint8_t& g, std::uint8_t& b);
  // Moves one step on without mapping; the pixel spreads no error.
  virtual void SkipPixel() { m_column += m_direction; }
  // Reverses the direction and goes to the start of the next row.
  virtual void EndRow();

 protected:
  int m_direction = 1;
  int m_column = 0;
  int m_width;
  TColorLookup& m_lookup;
};

// Floyd-Steinberg: 7 ahead, 3 behind-below, 5 below, 1 ahead-below; /16.
class TFloydSteinbergDitherer : public TDitherEngine {
 public:
  TFloydSteinbergDitherer(int width, TColorLookup& lookup);
  int MapPixel(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r, std::uint8_t& g,
               std::uint8_t& b) override;
  void SkipPixel() override;
  void EndRow() override;

 private:
  void Carry(int channel, int error);
  // Per channel: one accumulator row with a guard entry at each end, the error
  // carried ahead (k) and the running sums for the row below (b0, b1).
  std::vector<int> m_row[3];
  int m_ahead[3] = {0, 0, 0};
  int m_below0[3] = {0, 0, 0};
  int m_below1[3] = {0, 0, 0};
};

// Base of the ditherers that keep whole accumulator rows for the current row
// and the ones below it (Stucki, Sierra, Jarvis-Judice-Ninke, Burkes,
// Stevenson-Arce).
class TRowErrorDitherer : public TDitherEngine {
 public:
  int MapPixel(std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t& r, std::uint8_t& g,
               std::uint8_t& b) override;
  void EndRow() override;

 protected:
  TRowErrorDitherer(int width, TColorLookup& lookup, int divisor, int rowsHeld, int guard);
  // Adds error times each kernel weight to the accumulators around column x.
  // Offsets are in the direction of travel.
  void Add(int row, int x, int offset, int channel, int value);
  // Spreads one channel's error of the pixel at column x.
  virtual void Kernel(int x, int channel, int error) = 0;

  int m_divisor;

 private:
  int m_guard;
  // m_rows[0] is the current row; each row holds 3 channels per column plus guards.
  std::vector<std::vector<int>> m_rows;
};

// Kernels five columns wide and three rows deep.
class T5by3Ditherer : public TRowErrorDitherer {
 protected:
  T5by3Ditherer(int width, TColorLookup& lookup, int divisor)
      : TRowErrorDitherer(width, lookup, divisor, 3, 2) {}
};

class TStuckiDitherer : public T5by3Ditherer {
 public:
  TStuckiDitherer(int width, TColorLookup& lookup) : T5by3Ditherer(width, lookup, 42) {}

 protected:
  void Kernel(int x, int channel, int error) override;
};

class TSierraDitherer : public T5by3Ditherer {
 public:
  TSierraDitherer(int width, TColorLookup& lookup) : T5by3Ditherer(width, lookup, 32) {}

 protected:
  void Kernel(int x, int channel, int error) override;
};

class TJaJuNiDitherer : public T5by3Ditherer {
 public:
  TJaJuNiDitherer(int width, TColorLookup& lookup) : T5by3Ditherer(width, lookup, 48) {}

 protected:
  void Kernel(int x, int channel, int error) override;
};

class TBurkesDitherer : public TRowErrorDitherer {
 public:
  TBurkesDitherer(int width, TColorLookup& lookup) : TRowErrorDitherer(width, lookup, 32, 2, 2) {}

 protected:
  void Kernel(int x, int channel, int error) override;
};

class TSteveArcheDitherer : public TRowErrorDitherer {
 public:
  TSteveArcheDitherer(int width, TColorLookup& lookup)
      : TRowErrorDitherer(width, lookup, 200, 4, 3) {}

 protected:
  void Kernel(int x, int channel, int error) override;
};

// The ditherer for a method over the lookup (not owned); null for a method above 6.
std::unique_ptr<TDitherEngine> CreateDitherer(TDitherMethod method, int width,
                                              TColorLookup& lookup);

}  // namespace pinchpic
