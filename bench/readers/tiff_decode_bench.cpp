// The TIFF reader's decode of a file (strips decompressed, the predictor
// undone, rows converted into the bitmap) against libtiff decompressing the
// same strips (TIFFReadEncodedStrip, predictor included), alternating runs.
// usage: tiff_decode_bench FILE [RUNS]; prints the median of each and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/streams.h"
#include "readers/tiff.h"

#ifdef PINCHPIC_BENCH_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double TimeReader(const std::vector<std::uint8_t>& bytes) {
  const auto start = Clock::now();
  pinchpic::TTIFFGraphic graphic;
  pinchpic::TMemoryStream stream(bytes);
  graphic.LoadFromStream(stream);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (graphic.Width() == 0) std::abort();
  return ms;
}

#ifdef PINCHPIC_BENCH_LIBTIFF
double TimeLibtiff(const char* file) {
  const auto start = Clock::now();
  TIFF* tif = TIFFOpen(file, "r");
  if (!tif) std::abort();
  std::vector<std::uint8_t> strip(TIFFStripSize(tif));
  std::uint64_t sum = 0;
  for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
    const tmsize_t n = TIFFReadEncodedStrip(tif, s, strip.data(), -1);
    if (n > 0) sum += strip[n - 1];
  }
  TIFFClose(tif);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (sum == 1) std::printf(" ");  // keeps the reads
  return ms;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  pinchpic::TFileStream file(argv[1], pinchpic::TFileMode::fmOpenRead);
  const std::vector<std::uint8_t> bytes = file.ReadRemaining();
  std::vector<double> reader, libtiff;
  for (int i = 0; i < runs; ++i) {
    reader.push_back(TimeReader(bytes));
#ifdef PINCHPIC_BENCH_LIBTIFF
    libtiff.push_back(TimeLibtiff(argv[1]));
#endif
  }
  std::printf("reader decode  %8.1f ms (median of %d)\n", Median(reader), runs);
#ifdef PINCHPIC_BENCH_LIBTIFF
  std::printf("libtiff decode %8.1f ms (median of %d)\n", Median(libtiff), runs);
  std::printf("ratio reader / libtiff: %.2f\n", Median(reader) / Median(libtiff));
#endif
  return 0;
}
