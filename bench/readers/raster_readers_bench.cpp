// Reading a 6000 x 4000 photo-like picture from memory with the Targa
// (run-length), PCX (run-length, three planes) and portable-pixmap readers,
// and the 24-bit working bitmap made from it. The files are written here with
// the common encoders' rules: Targa packets within a row, PCX runs within a
// plane's line.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/resample/photo_like.h"
#include "bitmapstuff/bitmapstuff.h"
#include "platform/streams.h"
#include "readers/formats/pcx.h"
#include "readers/formats/portable_map.h"
#include "readers/formats/targa.h"

namespace pinchpic::bench {
namespace {

constexpr int kWidth = 6000, kHeight = 4000;

using Bytes = std::vector<std::uint8_t>;

const TBitmap& Picture() {
  static const auto picture = PhotoLikeBitmap(kWidth, kHeight);
  return *picture;
}

void Put16(Bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// 24-bit run-length Targa, top row first: repeats of 2 or more equal pixels,
// literals of the rest, no packet crossing a row.
Bytes EncodeTarga() {
  Bytes out{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put16(out, kWidth);
  Put16(out, kHeight);
  out.insert(out.end(), {24, 0x20});
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* row = Picture().ScanLine(y);
    auto same = [row](int a, int b) { return std::memcmp(row + 3 * a, row + 3 * b, 3) == 0; };
    int x = 0;
    while (x < kWidth) {
      int run = 1;
      while (x + run < kWidth && run < 128 && same(x, x + run)) ++run;
      if (run >= 2) {
        out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
        out.insert(out.end(), row + 3 * x, row + 3 * x + 3);
        x += run;
        continue;
      }
      int literal = 1;
      while (x + literal < kWidth && literal < 128 &&
             !(x + literal + 1 < kWidth && same(x + literal, x + literal + 1)))
        ++literal;
      out.push_back(static_cast<std::uint8_t>(literal - 1));
      out.insert(out.end(), row + 3 * x, row + 3 * (x + literal));
      x += literal;
    }
  }
  return out;
}

// 24-bit PCX: red, green and blue planes per row, run-length coded per plane.
Bytes EncodePcx() {
  Bytes out(128, 0);
  out[0] = 10, out[1] = 5, out[2] = 1, out[3] = 8;
  out[8] = static_cast<std::uint8_t>(kWidth - 1),
  out[9] = static_cast<std::uint8_t>((kWidth - 1) >> 8);
  out[10] = static_cast<std::uint8_t>(kHeight - 1),
  out[11] = static_cast<std::uint8_t>((kHeight - 1) >> 8);
  out[65] = 3;
  out[66] = static_cast<std::uint8_t>(kWidth), out[67] = static_cast<std::uint8_t>(kWidth >> 8);
  out[68] = 1;
  Bytes plane(kWidth);
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* row = Picture().ScanLine(y);
    for (int channel = 2; channel >= 0; --channel) {  // red first: the row is blue, green, red
      for (int x = 0; x < kWidth; ++x) plane[x] = row[3 * x + channel];
      int x = 0;
      while (x < kWidth) {
        int run = 1;
        while (x + run < kWidth && run < 63 && plane[x + run] == plane[x]) ++run;
        if (run > 1 || plane[x] >= 0xC0) out.push_back(static_cast<std::uint8_t>(0xC0 | run));
        out.push_back(plane[x]);
        x += run;
      }
    }
  }
  return out;
}

Bytes EncodePpm() {
  const std::string header =
      "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  Bytes out(header.begin(), header.end());
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* row = Picture().ScanLine(y);
    for (int x = 0; x < kWidth; ++x)
      out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  return out;
}

template <class Reader>
void Load(benchmark::State& state, const Bytes& file, bool working) {
  for (auto _ : state) {
    TSpanStream stream(file);
    Reader reader;
    reader.LoadFromStream(stream);
    if (working) benchmark::DoNotOptimize(GraphicToBitmap(reader));
    benchmark::DoNotOptimize(reader.ScanLine(kHeight - 1));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 3);
}

void BM_TargaRle(benchmark::State& state) {
  static const Bytes file = EncodeTarga();
  Load<TTargaGraphic>(state, file, state.range(0) != 0);
}
void BM_PcxRle(benchmark::State& state) {
  static const Bytes file = EncodePcx();
  Load<TPCXGraphic>(state, file, state.range(0) != 0);
}
void BM_Ppm(benchmark::State& state) {
  static const Bytes file = EncodePpm();
  Load<TPPMGraphic>(state, file, state.range(0) != 0);
}

// Argument 1: also make the 24-bit working bitmap, as the program does.
BENCHMARK(BM_TargaRle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PcxRle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ppm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pinchpic::bench

BENCHMARK_MAIN();
