// GIF codec speed beside giflib on the same work: LZW encoding and decoding of
// a 1600 x 1200 frame, and reducing a 1600 x 1200 photo-like picture to 256
// colours (our octree with the system colours and nearest-entry mapping;
// giflib's median-cut quantizer, which also maps every pixel). Prints the
// time ratios (ours / giflib) after the runs.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gif/color_reduction.h"
#include "gif/lzw_decoder.h"
#include "gif/lzw_encoder.h"

namespace pinchpic {
namespace {

// Both frames and the photo use this size. At one byte per reduced pixel, each encode or decode
// handles 1,920,000 bytes, the figure given to SetBytesProcessed.
constexpr int kWidth = 1600, kHeight = 1200;

// Smooth gradients, a few hard-edged shapes and fine grain: many distinct
// colours like a photo, with regions that repeat like one.
TBitmap& Photo() {
  // The lambda runs on the first call only. Every later call, from any benchmark, returns the same
  // bitmap, so building it is never timed.
  static TBitmap* photo = [] {
    auto* bitmap = new TBitmap();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(kWidth, kHeight);
    // A fixed seed makes the grain, and so every timed input, the same from run to run.
    std::uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* row = bitmap->ScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // The top four bits of the 32-bit seed give 0..15, so the grain is -8..7, added to all
        // three channels of a pixel.
        const int grain = static_cast<int>(seed >> 28) - 8;
        // Before grain, red stays within 38..218, green within 40..200 and blue within 10..210.
        double r = 128 + 90 * std::sin(x / 190.0) * std::cos(y / 310.0);
        double g = 120 + 80 * std::sin((x + y) / 260.0);
        double b = 110 + 100 * std::cos(x / 420.0 - y / 150.0);
        const int dx = x - 1000, dy = y - 500;
        // Inside the disc of radius 250 around (1000, 500), red rises toward the disc's top. At dy
        // = -249 it is 292.25, which the clamp brings down to 255.
        if (dx * dx + dy * dy < 250 * 250) r = 230 - dy / 4.0, g = 60 + dx / 6.0, b = 40;
        // In the rectangle, red and blue are flat while green ramps from about 40 to about 140
        // down its rows.
        if (x > 200 && x < 600 && y > 700 && y < 1000) r = 30, g = 40 + (y - 700) / 3.0, b = 90;
        // Limits values to 0..255 before the cast, since the grain and the disc can leave that
        // range.
        auto clamp = [](double v) {
          return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        };
        // Pixels are stored blue, green, red, so red goes to the third byte.
        row[3 * x + 2] = clamp(r + grain);
        row[3 * x + 1] = clamp(g + grain);
        row[3 * x + 0] = clamp(b + grain);
      }
    }
    return bitmap;
  }();
  return *photo;
}

// The photo reduced: the frame the encoders compress.
const std::vector<std::uint8_t>& Frame() {
  // Built once, like the photo. The LZW benchmarks call Frame() before their loops, so this
  // reduction stays out of their timing.
  static const std::vector<std::uint8_t> frame = [] {
    TBitmap copy;
    // The reduction is given a copy, not the shared photo that Reduce_ours times.
    copy.Assign(&Photo());
    auto reduced = ReduceToPalette(copy, redOctreeSystem, dtNearest, 8, {});
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    // Rows are copied one by one, so the frame is packed with pixel (x, y) at y * kWidth + x.
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(pixels.data() + static_cast<std::size_t>(y) * kWidth, reduced->ScanLine(y),
                  kWidth);
    return pixels;
  }();
  return frame;
}

// A new stream per call, so each timed encode includes growing its output.
std::vector<std::uint8_t> EncodeOurs() {
  TMemoryStream stream;
  TLZWEncoder().EncodeFrame(stream, 8, kWidth, kHeight, false, Frame().data(), 256);
  return stream.Bytes();
}

// giflib's output callback. It appends the block to the vector passed as user data to EGifOpen and
// reports every byte as written.
int WriteToVector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

std::vector<std::uint8_t> EncodeGiflib() {
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, WriteToVector, &error);
  // The colours only fill the colour table; the LZW-coded pixel indices do not depend on them.
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  for (int i = 0; i < 256; ++i) map->Colors[i] = GifColorType{static_cast<GifByteType>(i), 0, 0};
  EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, nullptr);
  EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, map);
  // EGifPutLine takes a non-const pixel pointer; the rows are only read.
  auto& frame = const_cast<std::vector<std::uint8_t>&>(Frame());
  for (int y = 0; y < kHeight; ++y)
    EGifPutLine(gif, frame.data() + static_cast<std::size_t>(y) * kWidth, kWidth);
  // Closing finishes the output in out and releases gif; the map is freed separately afterwards.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

void LzwEncode_ours(benchmark::State& state) {
  Frame();
  for (auto _ : state) benchmark::DoNotOptimize(EncodeOurs());
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(LzwEncode_ours)->Unit(benchmark::kMillisecond);

void LzwEncode_giflib(benchmark::State& state) {
  Frame();
  for (auto _ : state) benchmark::DoNotOptimize(EncodeGiflib());
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(LzwEncode_giflib)->Unit(benchmark::kMillisecond);

void LzwDecode_ours(benchmark::State& state) {
  // Encoded once, outside the loop, so only decoding is timed.
  const std::vector<std::uint8_t> encoded = EncodeOurs();
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    // A fresh stream each iteration, so each decode starts at the first byte.
    TSpanStream stream(encoded);
    DecodeImageData(stream, pixels.data(), kWidth, kHeight, false, [](const char*) {});
    benchmark::DoNotOptimize(pixels.data());
  }
  // pixels holds the last iteration's output. A mismatch marks the run as failed, and
  // RatioReporter then leaves its time out of the ratios.
  if (pixels != Frame()) state.SkipWithError("decoded pixels differ");
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(LzwDecode_ours)->Unit(benchmark::kMillisecond);

struct Reader {
  // Not owned: it points at the file vector, which outlives the reader in LzwDecode_giflib.
  const std::vector<std::uint8_t>* data;
  std::size_t pos = 0;
};

// giflib's input callback. It copies at most the bytes left (5 when 10 are asked with 95 of 100
// consumed) and returns 0 at the end.
int ReadFromVector(GifFileType* gif, GifByteType* buffer, int length) {
  auto* in = static_cast<Reader*>(gif->UserData);
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(length), in->data->size() - in->pos);
  std::memcpy(buffer, in->data->data() + in->pos, n);
  in->pos += n;
  return static_cast<int>(n);
}

void LzwDecode_giflib(benchmark::State& state) {
  const std::vector<std::uint8_t> file = EncodeGiflib();
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    Reader reader{&file};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadFromVector, &error);
    GifRecordType type;
    // Walks the records until the terminator or the first failed read.
    while (DGifGetRecordType(gif, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
      if (type == IMAGE_DESC_RECORD_TYPE) {
        DGifGetImageDesc(gif);
        // Rows are read top to bottom, matching the uninterlaced frame EncodeGiflib writes.
        for (int y = 0; y < kHeight; ++y)
          DGifGetLine(gif, pixels.data() + static_cast<std::size_t>(y) * kWidth, kWidth);
      } else if (type == EXTENSION_RECORD_TYPE) {
        int code;
        GifByteType* ext;
        // Extension data is drained sub-block by sub-block until ext comes back null, so the next
        // record type is read from the right place.
        DGifGetExtension(gif, &code, &ext);
        while (ext) DGifGetExtensionNext(gif, &ext);
      }
    }
    // Frees the decoder each iteration. Closing is timed, as opening is.
    DGifCloseFile(gif, &error);
    benchmark::DoNotOptimize(pixels.data());
  }
  if (pixels != Frame()) state.SkipWithError("decoded pixels differ");
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(LzwDecode_giflib)->Unit(benchmark::kMillisecond);

void Reduce_ours(benchmark::State& state) {
  TBitmap& photo = Photo();
  for (auto _ : state)
    benchmark::DoNotOptimize(ReduceToPalette(photo, redOctreeSystem, dtNearest, 8, {}));
}
BENCHMARK(Reduce_ours)->Unit(benchmark::kMillisecond);

void Reduce_giflib(benchmark::State& state) {
  TBitmap& photo = Photo();
  const std::size_t n = static_cast<std::size_t>(kWidth) * kHeight;
  // giflib's quantizer takes separate red, green and blue planes, so the photo is split once,
  // outside the timing.
  std::vector<GifByteType> r(n), g(n), b(n), out(n);
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* row = photo.ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
      // Byte 2 of each pixel is red and byte 0 is blue.
      r[i] = row[3 * x + 2], g[i] = row[3 * x + 1], b[i] = row[3 * x];
    }
  }
  GifColorType map[256];
  for (auto _ : state) {
    // Reset each iteration, because the call receives the palette size by pointer.
    int size = 256;
    GifQuantizeBuffer(kWidth, kHeight, &size, r.data(), g.data(), b.data(), out.data(), map);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(Reduce_giflib)->Unit(benchmark::kMillisecond);

// Our octree alone (palette only, no mapping), for reference.
void OctreePalette_ours(benchmark::State& state) {
  TBitmap& photo = Photo();
  for (auto _ : state) benchmark::DoNotOptimize(BuildOctreePalette(photo, 256, 8, true));
}
BENCHMARK(OctreePalette_ours)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Single runs, or the median when repetitions are asked for.
    for (const Run& run : runs) {
      // Failed runs, such as a decode mismatch, give no time.
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      // Keyed by function name, so a later run of the same benchmark replaces an earlier one.
      // Times are in the benchmarks' milliseconds.
      m_times[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\nCPU time ratio ours / giflib (below 1: we are faster)\n");
    // OctreePalette_ours has no giflib partner here, so it gets no ratio.
    for (const char* work : {"LzwEncode", "LzwDecode", "Reduce"}) {
      const auto ours = m_times.find(std::string(work) + "_ours");
      const auto theirs = m_times.find(std::string(work) + "_giflib");
      // A benchmark that was filtered out or failed leaves no entry, so its line is skipped; a
      // zero giflib time is skipped too, avoiding division by zero. For example, 12 ms against 20
      // ms prints 0.60.
      if (ours != m_times.end() && theirs != m_times.end() && theirs->second > 0)
        std::printf("  %-10s %6.2f  (%.2f ms vs %.2f ms)\n", work, ours->second / theirs->second,
                    ours->second, theirs->second);
    }
  }

 private:
  // Adjusted CPU time per function name, filled by ReportRuns and read by PrintRatios.
  std::map<std::string, double> m_times;
};

}  // namespace
}  // namespace pinchpic

int main(int argc, char** argv) {
  // Takes the benchmark flags, such as repetitions or a filter, out of argv.
  benchmark::Initialize(&argc, argv);
  pinchpic::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Called after every benchmark has reported, so all kept times are in.
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
