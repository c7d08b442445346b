// Decoding a 4000 x 3000 RGB PNG and encoding a 1600 x 1200 copy, each timed beside
// the same work done by libpng in the same run. Prints ours / libpng for both.
//
//   png_bench [--benchmark_repetitions=N --benchmark_enable_random_interleaving=true ...]
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/streams.h"
#include "png/png_image.h"

namespace {

using namespace pinchpic;
using Bytes = std::vector<std::uint8_t>;

// A photograph-like picture: smooth shading, edges and a little noise, as RGB rows.
Bytes MakePicture(int width, int height) {
  // Packed RGB: three bytes per pixel with no row padding, so 4000 x 3000 gives 36,000,000 bytes.
  Bytes rgb(static_cast<std::size_t>(width) * height * 3);
  // A fixed seed keeps the picture, and the files built from it, the same on each run.
  std::mt19937 random(42);
  std::uniform_int_distribution<int> noise(-3, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // u and v run from 0 up to just below 1 across the picture.
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      // sin times cos lies in -1..1, so shade lies in 0..1.
      const double shade = 0.5 + 0.5 * std::sin(9 * u + 4 * v) * std::cos(5 * v - 3 * u);
      // Cells are 97 pixels wide and 61 tall. Those whose column index plus row index is a
      // multiple of 5 are flat, for example the top-left cell (0, 0).
      const bool edge = ((x / 97) + (y / 61)) % 5 == 0;
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      for (int c = 0; c < 3; ++c) {
        // Flat cells get 40, 100 and 160 per channel. Elsewhere the channels get 0.6, 0.8 and 1.0
        // of the shade, at most 153, 204 and 255.
        const double base = edge ? 40 + 60 * c : 255 * shade * (0.6 + 0.2 * c);
        // Noise of -3..3 can push a value past 0 or 255, hence the clamp.
        p[c] =
            static_cast<std::uint8_t>(std::clamp(static_cast<int>(base) + noise(random), 0, 255));
      }
    }
  }
  return rgb;
}

struct MemoryWriter {
  Bytes bytes;
  // libpng's write callback; png_set_write_fn makes the writer the io pointer.
  static void Write(png_structp png, png_bytep data, png_size_t length) {
    auto* self = static_cast<MemoryWriter*>(png_get_io_ptr(png));
    self->bytes.insert(self->bytes.end(), data, data + length);
  }
  // Nothing is buffered here, so flushing has nothing to do.
  static void Flush(png_structp) {}
};

// libpng encoding of RGB (or BGR) rows; filter and level as given (-1: libpng's defaults).
Bytes LibpngEncode(const Bytes& pixels, int width, int height, bool bgr, int level, int filters) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryWriter writer;
  // libpng reports errors by jumping back here. The structs are freed and the failure is rethrown
  // as an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng write failed");
  }
  png_set_write_fn(png, &writer, MemoryWriter::Write, MemoryWriter::Flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A negative level or filter keeps libpng's own choice, which is what LargeFile asks for.
  if (level >= 0) png_set_compression_level(png, level);
  if (filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  // libpng picks Z_FILTERED for filtered rows unless told otherwise; ours uses
  // zlib's defaults.
  if (level >= 0) png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  // Compressed data goes out as an IDAT chunk each time this buffer fills, so chunks hold up to
  // 65535 bytes, as ours do.
  png_set_compression_buffer_size(png, 65535);
  png_write_info(png, info);
  // Set after png_write_info as a row transform: rows come in as blue, green, red and are written
  // as RGB.
  if (bgr) png_set_bgr(png);
  // BGR input is read with each row rounded up to a multiple of four bytes (1601 pixels: 4803
  // bytes, stride 4804). RGB input is packed. At 1600 pixels both give 4800.
  const std::size_t stride = bgr ? ((static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3})
                                 : static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(&pixels[stride * static_cast<std::size_t>(y)]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return writer.bytes;
}

struct MemoryReader {
  const Bytes* bytes;
  std::size_t pos = 0;
  static void Read(png_structp png, png_bytep out, png_size_t length) {
    auto* self = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (self->pos + length > self->bytes->size()) png_error(png, "read past end");
    std::memcpy(out, self->bytes->data() + self->pos, length);
    self->pos += length;
  }
};

// libpng decoding into one RGB buffer, row by row.
void LibpngDecode(const Bytes& file, Bytes& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{&file};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("libpng read failed");
  }
  png_set_read_fn(png, &reader, MemoryReader::Read);
  // Reads the chunks up to the image data, filling info with the size and format.
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info),
                    height = png_get_image_height(png, info);
  // For 8-bit RGB without transforms this is 3 bytes per pixel: 12,000 for a 4000-wide row.
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  // Each iteration passes an empty vector, so this allocation is timed too.
  out.resize(rowBytes * height);
  // Rows are read in file order, which is picture order for the uninterlaced file LibpngEncode
  // writes.
  for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, &out[rowBytes * y], nullptr);
  // Reads whatever follows the image data, up to the end chunk.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  benchmark::DoNotOptimize(width);
}

const Bytes& LargeFile() {
  // Encoded once with libpng's defaults; both decoders read these same bytes.
  static const Bytes file = [] {
    const Bytes picture = MakePicture(4000, 3000);
    return LibpngEncode(picture, 4000, 3000, false, -1, -1);  // libpng's defaults
  }();
  return file;
}

TBitmap& CopyBitmap() {
  // Built once and kept for the whole process by the static unique_ptr.
  static std::unique_ptr<TBitmap> bitmap = [] {
    auto owned = std::make_unique<TBitmap>();
    TBitmap& b = *owned;
    b.SetPixelFormat(pf24bit);
    b.SetSize(1600, 1200);
    const Bytes picture = MakePicture(1600, 1200);
    for (int y = 0; y < 1200; ++y) {
      std::uint8_t* row = b.ScanLine(y);
      for (int x = 0; x < 1600; ++x) {
        const std::uint8_t* p = &picture[(static_cast<std::size_t>(y) * 1600 + x) * 3];
        // The bitmap holds blue, green, red, while MakePicture gives red, green, blue.
        row[3 * x] = p[2], row[3 * x + 1] = p[1], row[3 * x + 2] = p[0];
      }
    }
    return owned;
  }();
  return *bitmap;
}

void BM_Decode4000x3000_Ours(benchmark::State& state) {
  const Bytes& file = LargeFile();
  for (auto _ : state) {
    TPNGObject png;
    TSpanStream stream(file);
    png.LoadFromStream(stream);
    benchmark::DoNotOptimize(png.HeaderChunk().Row(2999));
  }
}

void BM_Decode4000x3000_Libpng(benchmark::State& state) {
  const Bytes& file = LargeFile();
  for (auto _ : state) {
    // A new buffer per iteration, just as our side makes a new TPNGObject per iteration.
    Bytes out;
    LibpngDecode(file, out);
    benchmark::DoNotOptimize(out.data());
  }
}

// The whole load road of the pipeline: decode, then assign to a working bitmap.
void BM_DecodeAndAssign4000x3000_Ours(benchmark::State& state) {
  const Bytes& file = LargeFile();
  for (auto _ : state) {
    TPNGObject png;
    TSpanStream stream(file);
    png.LoadFromStream(stream);
    TBitmap bitmap;
    // The working bitmap is set to 24-bit at the PNG's size before Assign copies into it.
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(png.Width(), png.Height());
    bitmap.Assign(&png);
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
}

// Our copies: Sub filter, level 7, 65535-byte IDAT chunks; libpng set up the same way.
void BM_Encode1600x1200_Ours(benchmark::State& state) {
  TBitmap& bitmap = CopyBitmap();
  for (auto _ : state) {
    TPNGObject png;
    png.Assign(&bitmap);
    TMemoryStream stream;
    png.SaveToStream(stream);
    benchmark::DoNotOptimize(stream.Bytes().data());
  }
}

void BM_Encode1600x1200_Libpng(benchmark::State& state) {
  TBitmap& bitmap = CopyBitmap();
  // Copies the bitmap's rows with their padding (Stride() bytes each) outside the timing.
  // LibpngEncode's BGR stride must equal Stride() for the rows to line up.
  const Bytes bgr(bitmap.Bits(), bitmap.Bits() + bitmap.Stride() * 1200);
  for (auto _ : state) {
    // true, 7 and PNG_FILTER_SUB match the settings named for our encoder above.
    const Bytes out = LibpngEncode(bgr, 1600, 1200, true, 7, PNG_FILTER_SUB);
    benchmark::DoNotOptimize(out.data());
  }
}

// UseRealTime appends /real_time to each name; RatioReporter strips it off.
BENCHMARK(BM_Decode4000x3000_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode4000x3000_Libpng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeAndAssign4000x3000_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode1600x1200_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode1600x1200_Libpng)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the real time of each benchmark (the median when repeated) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The console table is printed before the times are kept.
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      // Mean and standard deviation are left out; the median, or the single run, is kept.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      // Cutting at /real_time maps both BM_Decode4000x3000_Ours/real_time and its median, whose
      // name continues past that suffix, to BM_Decode4000x3000_Ours.
      const std::string base = name.substr(0, name.find("/real_time"));
      // A later run with the same base name replaces an earlier one.
      m_times[base] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
  }
  void PrintRatio(const char* what, const std::string& ours, const std::string& theirs) const {
    const auto a = m_times.find(ours), b = m_times.find(theirs);
    // Nothing is printed when either benchmark was filtered out or failed.
    if (a == m_times.end() || b == m_times.end()) return;
    // Real-time ratio first, then CPU; a value below 1 means ours was faster.
    std::printf("%s: ours / libpng = %.3f real (%.1f ms vs %.1f ms), %.3f cpu (%.1f vs %.1f)\n",
                what, a->second.first / b->second.first, a->second.first, b->second.first,
                a->second.second / b->second.second, a->second.second, b->second.second);
  }

 private:
  // Times are in milliseconds, the unit the benchmarks register.
  std::map<std::string, std::pair<double, double>> m_times;  // real, cpu
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  {
    // Set up alike, both encoders run the same zlib work: the files must be equal.
    TBitmap& bitmap = CopyBitmap();
    // Runs once and untimed. A difference is reported but does not stop the benchmarks.
    TPNGObject png;
    png.Assign(&bitmap);
    TMemoryStream ours;
    png.SaveToStream(ours);
    const Bytes bgr(bitmap.Bits(), bitmap.Bits() + bitmap.Stride() * 1200);
    const bool same = ours.Bytes() == LibpngEncode(bgr, 1600, 1200, true, 7, PNG_FILTER_SUB);
    std::printf("1600x1200 copy: our file and libpng's are %s\n", same ? "identical" : "DIFFERENT");
    // Also builds the large file here, so the first decode benchmark does not pay for it.
    std::printf("4000x3000 test file: %.1f MB\n", LargeFile().size() / 1e6);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Printed after all runs, from the times RatioReporter kept.
  reporter.PrintRatio("decode 4000x3000 RGB", "BM_Decode4000x3000_Ours",
                      "BM_Decode4000x3000_Libpng");
  reporter.PrintRatio("encode 1600x1200 copy", "BM_Encode1600x1200_Ours",
                      "BM_Encode1600x1200_Libpng");
  benchmark::Shutdown();
  return 0;
}
