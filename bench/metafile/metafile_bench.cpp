// Metafile playback: a typical corpus WMF and EMF loaded and turned into the
// working bitmap, and the copy of a 24-megapixel bitmap drawing from an EMF
// beside the same copy from the equivalent BMP. Prints the ratios.
//
//   metafile_bench [--benchmark_repetitions=N ...]   (corpus: $PINCHPIC_CORPUS or ../shared/corpus)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bitmapstuff/bitmapstuff.h"
#include "metafile/metafile_player.h"
#include "platform/bitmap.h"
#include "platform/bmp_codec.h"
#include "platform/metafile.h"
#include "platform/streams.h"

namespace {

using namespace pinchpic;
using Bytes = std::vector<std::uint8_t>;

std::filesystem::path Corpus() {
  if (const char* env = std::getenv("PINCHPIC_CORPUS")) return env;
  return std::filesystem::path(PINCHPIC_SOURCE_DIR) / "../shared/corpus";
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// What the pipeline does with a dropped metafile: load it, then draw it onto
// a white working bitmap.
void LoadAndConvert(benchmark::State& state, const Bytes& file) {
  InstallMetafilePlayer();
  for (auto _ : state) {
    TMetafile metafile;
    TMemoryStream in(file);
    metafile.LoadFromStream(in);
    auto working = GraphicToBitmap(metafile);
    benchmark::DoNotOptimize(working->ScanLine(0));
  }
}

void BM_CorpusFile(benchmark::State& state, const char* relative) {
  const Bytes file = ReadFile(Corpus() / relative);
  if (file.empty()) {
    state.SkipWithError("corpus file missing");
    return;
  }
  LoadAndConvert(state, file);
}
BENCHMARK_CAPTURE(BM_CorpusFile, wmf_clock, "wmf/clock.wmf")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CorpusFile, wmf_sample, "wmf/sample.wmf")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CorpusFile, emf_test_001, "emf/test-001.emf")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CorpusFile, emf_mm_anisotropic, "emf/test_mm_anisotropic_ref.emf")
    ->Unit(benchmark::kMillisecond);

// A 6000 x 4000 picture with some structure in every channel.
std::shared_ptr<TBitmap> Picture24MP() {
  static std::shared_ptr<TBitmap> picture = [] {
    auto bitmap = std::make_shared<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(6000, 4000);
    for (int y = 0; y < 4000; ++y) {
      std::uint8_t* row = bitmap->ScanLine(y);
      for (int x = 0; x < 6000; ++x) {
        row[3 * x] = static_cast<std::uint8_t>(x + y);
        row[3 * x + 1] = static_cast<std::uint8_t>(x * 3);
        row[3 * x + 2] = static_cast<std::uint8_t>(y * 5);
      }
    }
    return bitmap;
  }();
  return picture;
}

void BM_CopyFromBmp(benchmark::State& state) {
  TMemoryStream out;
  WriteBmp24(out, *Picture24MP());
  const Bytes file = out.Bytes();
  for (auto _ : state) {
    TBitmap bmp;
    TMemoryStream in(file);
    bmp.LoadFromStream(in);
    auto working = GraphicToBitmap(bmp);
    benchmark::DoNotOptimize(working->ScanLine(0));
  }
}
BENCHMARK(BM_CopyFromBmp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The metafile copy the program itself writes (one unscaled bitmap drawing).
void BM_CopyFromOwnEmf(benchmark::State& state) {
  LoadAndConvert(state, WriteEmf(6000, 4000, {TMetafile::Drawing{0, 0, Picture24MP()}}));
}
BENCHMARK(BM_CopyFromOwnEmf)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same drawing recorded against a 300 dpi device, as other programs do:
// it goes through the player.
void BM_CopyFromOtherEmf(benchmark::State& state) {
  Bytes file = WriteEmf(6000, 4000, {TMetafile::Drawing{0, 0, Picture24MP()}});
  // Reference device 300 dpi: 2362 x 1772 pixels on 200 x 150 mm.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(72, 2362), put(76, 1772), put(80, 200), put(84, 150), put(100, 200000), put(104, 150000);
  // The frame (0.01 mm) of 6000 x 4000 pixels at 96 dpi, the bitmap stretched to it.
  put(32, 158750), put(36, 105833);
  put(108 + 72, 18750), put(108 + 76, 12500);
  LoadAndConvert(state, file);
}
BENCHMARK(BM_CopyFromOtherEmf)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double bmp = m_times["BM_CopyFromBmp"];
    if (bmp > 0) {
      std::printf("24 MP copy, own EMF / BMP:   %.2f\n", m_times["BM_CopyFromOwnEmf"] / bmp);
      std::printf("24 MP copy, other EMF / BMP: %.2f\n", m_times["BM_CopyFromOtherEmf"] / bmp);
    }
  }

 private:
  std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
