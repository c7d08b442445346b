// The TIFF reader's decode of a file (strips decompressed, the predictor
// undone, rows converted into the bitmap) against libtiff decompressing the
// same strips into one picture (TIFFReadEncodedStrip, predictor included),
// alternating runs.
// usage: tiff_decode_bench FILE [RUNS]; prints the medians of each, wall time
// and processor time (the latter steadier on a shared machine), and the ratios.
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/streams.h"
#include "readers/formats/tiff.h"

#ifdef PINCHPIC_BENCH_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Times {
  std::vector<double> wall, cpu;
};

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs f once, adding its wall and processor time in milliseconds.
template <class F>
void Time(Times& times, F f) {
  const double cpu = CpuMs();
  const auto start = Clock::now();
  f();
  times.wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  times.cpu.push_back(CpuMs() - cpu);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void DecodeWithReader(const std::vector<std::uint8_t>& bytes) {
  pinchpic::TTIFFGraphic graphic;
  pinchpic::TMemoryStream stream(bytes);
  graphic.LoadFromStream(stream);
  if (graphic.Width() == 0) std::abort();
}

#ifdef PINCHPIC_BENCH_LIBTIFF
// libtiff decompressing every strip, either into one reused strip buffer
// (the decode alone) or into one picture in fresh memory allocated the way the
// platform's bitmaps are (2 MiB aligned, huge pages advised), as the reader
// makes its bitmap.
void DecodeWithLibtiff(const char* file, bool wholePicture) {
  TIFF* tif = TIFFOpen(file, "r");
  if (!tif) std::abort();
  const tmsize_t stripSize = TIFFStripSize(tif);
  const tstrip_t strips = TIFFNumberOfStrips(tif);
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t bytes = wholePicture ? (stripSize * strips + kHuge - 1) / kHuge * kHuge : 0;
  std::uint8_t* picture =
      bytes ? static_cast<std::uint8_t*>(std::aligned_alloc(kHuge, bytes)) : nullptr;
  if (picture) madvise(picture, bytes, MADV_HUGEPAGE);
  std::vector<std::uint8_t> strip(wholePicture ? 0 : stripSize);
  std::uint64_t sum = 0;
  for (tstrip_t s = 0; s < strips; ++s) {
    std::uint8_t* to = picture ? picture + s * stripSize : strip.data();
    const tmsize_t n = TIFFReadEncodedStrip(tif, s, to, -1);
    if (n > 0) sum += to[n - 1];
  }
  TIFFClose(tif);
  std::free(picture);
  if (sum == 1) std::printf(" ");  // keeps the reads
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
  Times reader, libtiffStrips, libtiffPicture;
  for (int i = 0; i < runs; ++i) {
    Time(reader, [&] { DecodeWithReader(bytes); });
#ifdef PINCHPIC_BENCH_LIBTIFF
    Time(libtiffStrips, [&] { DecodeWithLibtiff(argv[1], false); });
    Time(libtiffPicture, [&] { DecodeWithLibtiff(argv[1], true); });
#endif
  }
  std::printf("reader decode            wall %8.1f ms  cpu %8.1f ms (medians of %d)\n",
              Median(reader.wall), Median(reader.cpu), runs);
#ifdef PINCHPIC_BENCH_LIBTIFF
  for (const auto& [name, t] : {std::pair{"libtiff, one strip buffer", &libtiffStrips},
                                std::pair{"libtiff, whole picture", &libtiffPicture}}) {
    std::printf("%-24s wall %8.1f ms  cpu %8.1f ms   reader / this: wall %.2f, cpu %.2f\n", name,
                Median(t->wall), Median(t->cpu), Median(reader.wall) / Median(t->wall),
                Median(reader.cpu) / Median(t->cpu));
  }
  std::printf("(goal: the reader at most 1.3 x libtiff)\n");
#endif
  return 0;
}
