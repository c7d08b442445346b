// Speed of the bitmap operations on a photo-like picture, and the two ratios
// the resampler is held to: the fast path against the plain reference on
// 6000 x 4000 -> 200 x 133 (at least 8x), and that reduction against decoding
// the same picture from a JPEG with libjpeg-turbo (less than 1). The ratios use
// the fastest repetition of each case; on a busy machine run it with
// --benchmark_repetitions=5.
#include <benchmark/benchmark.h>

#include <cstdio>
// clang-format off: jpeglib.h needs the stdio declarations first
#include <jpeglib.h>
// clang-format on

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/resample/photo_like.h"
#include "bitmapstuff/bitmapstuff.h"
#include "resample/resample.h"
#include "resample/resample_reference.h"

namespace pinchpic::bench {
namespace {

TBitmap& Photo(int width, int height) {
  static std::map<std::pair<int, int>, std::unique_ptr<TBitmap>> cache;
  auto& slot = cache[{width, height}];
  if (!slot) slot = PhotoLikeBitmap(width, height);
  return *slot;
}

// The 6000 x 4000 photo as a baseline JPEG at quality 75, made once.
const std::vector<unsigned char>& PhotoJpeg() {
  static std::vector<unsigned char> bytes = [] {
    TBitmap& photo = Photo(6000, 4000);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(photo.Width());
    cinfo.image_height = static_cast<JDIMENSION>(photo.Height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = photo.ScanLine(static_cast<int>(cinfo.next_scanline));
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<unsigned char> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
  }();
  return bytes;
}

void ResampleFast(benchmark::State& state) {
  const int sw = static_cast<int>(state.range(0)), sh = static_cast<int>(state.range(1));
  const int tw = static_cast<int>(state.range(2)), th = static_cast<int>(state.range(3));
  TBitmap& source = Photo(sw, sh);
  TBitmap target;
  for (auto _ : state) {
    ResampleImage(tw, th, rfLanczos3, 0.0f, source, target);
    benchmark::DoNotOptimize(target.Bits());
  }
}

void ResampleReference(benchmark::State& state) {
  const int sw = static_cast<int>(state.range(0)), sh = static_cast<int>(state.range(1));
  const int tw = static_cast<int>(state.range(2)), th = static_cast<int>(state.range(3));
  TBitmap& source = Photo(sw, sh);
  TBitmap target;
  for (auto _ : state) {
    target.ReleaseImage();
    target.SetPixelFormat(pf24bit);
    target.SetSize(tw, th);
    ResampleTwoPassReference(Lanczos3Filter, source, target, 3.0f);
    benchmark::DoNotOptimize(target.Bits());
  }
}

// Decoding as the JPEG class does: full size, default decompression settings
// (block smoothing on, accurate integer IDCT, fancy upsampling) into a bitmap.
void JpegDecode(benchmark::State& state) {
  const std::vector<unsigned char>& jpeg = PhotoJpeg();
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    auto bitmap =
        NewBitmap24(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = bitmap->ScanLine(static_cast<int>(cinfo.output_scanline));
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(bitmap->Bits());
  }
  state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
}

void BoostContrastBench(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto copy = NewBitmap24(0, 0);
  copy->Assign(&Photo(w, h));
  for (auto _ : state) {
    BoostContrast(*copy, 15);
    benchmark::DoNotOptimize(copy->Bits());
  }
}

void AddFrameBench(benchmark::State& state) {
  auto copy = NewBitmap24(0, 0);
  for (auto _ : state) {
    state.PauseTiming();
    copy->Assign(&Photo(200, 150));
    state.ResumeTiming();
    AddFrame(*copy, clWhite, clSilver, 5);
    benchmark::DoNotOptimize(copy->Bits());
  }
}

BENCHMARK(ResampleFast)
    ->Args({6000, 4000, 200, 133})
    ->Args({1600, 1200, 200, 150})
    ->Args({200, 150, 190, 140})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(ResampleReference)
    ->Args({6000, 4000, 200, 133})
    ->Args({1600, 1200, 200, 150})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(JpegDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BoostContrastBench)->Args({200, 150})->Args({1200, 900})->UseRealTime();
BENCHMARK(AddFrameBench)->UseRealTime();

// Keeps the fastest repetition's wall-clock and CPU time per iteration (in
// seconds) by name, for the ratios: on a shared machine the fastest run is the
// one least disturbed by other work. CPU time is the whole process's (all
// threads) where the case measures it so.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
      const double iterations = static_cast<double>(run.iterations);
      Keep(seconds, run.benchmark_name(), run.real_accumulated_time / iterations);
      Keep(cpuSeconds, run.benchmark_name(), run.cpu_accumulated_time / iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
  std::map<std::string, double> cpuSeconds;

 private:
  static void Keep(std::map<std::string, double>& into, const std::string& name, double value) {
    auto [it, inserted] = into.emplace(name, value);
    if (!inserted) it->second = std::min(it->second, value);
  }
};

double Lookup(const std::map<std::string, double>& seconds, const std::string& prefix) {
  for (const auto& [name, value] : seconds)
    if (name.rfind(prefix, 0) == 0) return value;
  return 0;
}

}  // namespace
}  // namespace pinchpic::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  pinchpic::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  using pinchpic::bench::Lookup;
  const double fast = Lookup(reporter.seconds, "ResampleFast/6000/4000/200/133");
  const double reference = Lookup(reporter.seconds, "ResampleReference/6000/4000/200/133");
  const double decode = Lookup(reporter.seconds, "JpegDecode");
  if (fast > 0 && reference > 0)
    std::printf(
        "ResampleImage 6000x4000 -> 200x133: %.1fx faster than the plain reference "
        "(target >= 8x): %s\n",
        reference / fast, reference / fast >= 8 ? "met" : "NOT MET");
  const double fastCpu = Lookup(reporter.cpuSeconds, "ResampleFast/6000/4000/200/133");
  const double referenceCpu = Lookup(reporter.cpuSeconds, "ResampleReference/6000/4000/200/133");
  if (fastCpu > 0 && referenceCpu > 0)
    std::printf("  (in CPU time of all threads, which other load disturbs less: %.1fx)\n",
                referenceCpu / fastCpu);
  if (fast > 0 && decode > 0)
    std::printf(
        "ResampleImage 6000x4000 -> 200x133 costs %.2f of a libjpeg-turbo decode of the "
        "same picture (target < 1): %s\n",
        fast / decode, fast < decode ? "met" : "NOT MET");
  return 0;
}
