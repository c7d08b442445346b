// What hostile files cost the load road (registry, load, working bitmap):
//
// - An animated GIF of 3000 frames of 2000 x 2000 against the same GIF with its
//   first frame only: the frames after the first are walked, not decoded, so
//   the two should cost about the same. Counters: the file's size and the heap
//   held once the picture is loaded (glibc's mallinfo2).
// - Readers fed many small blocks (GIF comments and data sub-blocks, PNG
//   chunks, JPEG markers, BMP run-length records, icon directory entries) at
//   two counts: time must grow in proportion (the complexity fit says so).
//
// After the runs, prints the animated / single-frame ratios.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "bitmapstuff/bitmapstuff.h"
#include "common/hostile_files.h"
#include "platform/bitmap.h"
#include "platform/jpeg_image.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "platform/warnings.h"
#include "formats/format_table.h"

namespace {

using namespace pinchpic;
using test::hostile::Bytes;

std::map<std::string, double> g_seconds;  // per benchmark name: mean seconds per iteration

// Loads the bytes as a file of the extension and makes the working bitmap;
// returns the heap held by the loaded picture.
std::size_t LoadAndConvert(const Bytes& bytes, const char* extension) {
  const std::size_t before = mallinfo2().uordblks;
  TSpanStream stream(bytes);
  TPicture picture;
  picture.LoadFromStream(stream, extension);
  const std::size_t held = mallinfo2().uordblks - before;
  auto bitmap = GraphicToBitmap(*picture.Graphic());
  benchmark::DoNotOptimize(bitmap->ScanLine(0));
  return held;
}

void Setup() {
  static const bool done = [] {
    SetWarningHandler([](const std::string&) {});
    RegisterAllFormats();
    return true;
  }();
  (void)done;
}

void AnimatedGif(benchmark::State& state) {
  Setup();
  const int frames = static_cast<int>(state.range(0));
  const Bytes file = test::hostile::AnimatedGif(2000, 2000, frames);
  std::size_t held = 0;
  for (auto _ : state) held = LoadAndConvert(file, "gif");
  state.counters["file MB"] = static_cast<double>(file.size()) / 1e6;
  state.counters["held MB"] = static_cast<double>(held) / 1e6;
}
BENCHMARK(AnimatedGif)->Arg(1)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();

Bytes TinyJpeg() {
  TBitmap picture;
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(16, 16);
  return EncodeJpeg(picture, JpegEncodeOptions{});
}

void ManyBlocks(benchmark::State& state, const std::function<Bytes(int)>& make,
                const char* extension) {
  Setup();
  const int count = static_cast<int>(state.range(0));
  const Bytes file = make(count);
  for (auto _ : state) LoadAndConvert(file, extension);
  state.SetComplexityN(count);
}

const auto kGifComments = [](int n) { return test::hostile::GifWithComments(n); };
const auto kGifSubBlocks = [](int n) { return test::hostile::GifWithApplicationBlocks(n); };
const auto kPngChunks = [](int n) { return test::hostile::PngWithChunks(n); };
const auto kJpegMarkers = [](int n) { return test::hostile::WithJpegComments(TinyJpeg(), n); };
const auto kBmpRecords = [](int n) { return test::hostile::Rle8BmpOfRecords(n); };
const auto kIcoEntries = [](int n) { return test::hostile::IcoWithEntries(n); };

BENCHMARK_CAPTURE(ManyBlocks, gif_comments, kGifComments, "gif")
    ->Arg(10000)
    ->Arg(100000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ManyBlocks, gif_sub_blocks, kGifSubBlocks, "gif")
    ->Arg(10000)
    ->Arg(100000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ManyBlocks, png_chunks, kPngChunks, "png")
    ->Arg(10000)
    ->Arg(100000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ManyBlocks, jpeg_markers, kJpegMarkers, "jpg")
    ->Arg(10000)
    ->Arg(100000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ManyBlocks, bmp_records, kBmpRecords, "bmp")
    ->Arg(10000)
    ->Arg(100000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
// The icon directory's count is 16-bit.
BENCHMARK_CAPTURE(ManyBlocks, ico_entries, kIcoEntries, "ico")
    ->Arg(6553)
    ->Arg(65535)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration)
        g_seconds[run.benchmark_name()] = run.GetAdjustedRealTime() / 1e3;
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto one = g_seconds.find("AnimatedGif/1/real_time");
  const auto many = g_seconds.find("AnimatedGif/3000/real_time");
  if (one != g_seconds.end() && many != g_seconds.end())
    std::printf("3000-frame GIF / first frame alone: %.2fx the time\n", many->second / one->second);
  benchmark::Shutdown();
  return 0;
}
