// libFuzzer target: JPEG strip decoder with random image properties, optional
// tables and a hostile strip.
#include <cstring>

#include "fuzz_decoder.h"
#include "readers/decoders/jpeg_decoder.h"
#include "platform/warnings.h"

using namespace pinchpic;
using namespace pinchpic::fuzz;

// Layout of the input: 12 bytes of properties, 2 bytes of tables length
// (little-endian), the tables, then the strip.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    SetWarningHandler([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  if (size < 14) return 0;
  static const std::uint8_t kSampling[] = {1, 2, 4, 3};
  static const TSampleLayout kLayouts[] = {slYCbCr, slRGB, slGray, slCMYK};
  TImageProperties props;
  props.Width = data[0] + 1;
  props.Height = data[1] + 1;
  props.RowsPerStrip = {data[2] + 1u};
  props.CurrentRow = data[3] % 4 == 0 ? data[3] / 4u : 0;
  props.SamplesPerPixel = static_cast<std::uint8_t>(data[4] % 4 + 1);
  props.BitsPerSample = data[5] & 1 ? 12 : 8;
  props.PlanarConfig = data[6] % 3;
  props.Layout = kLayouts[data[7] % 4];
  if (data[8] & 0x80)
    props.YCbCrSubsampling = {kSampling[data[8] & 3], kSampling[(data[8] >> 2) & 3]};
  // Bytes per line: right for the samples, or anything.
  props.BytesPerLine = data[9] & 1 ? data[9] : props.Width * props.SamplesPerPixel;
  const std::size_t lines = data[10] % 32;
  const std::size_t targetSize = lines * props.BytesPerLine + (data[11] & 0x80 ? data[11] & 3 : 0);
  const std::size_t tablesLength = std::min<std::size_t>(data[12] | data[13] << 8, size - 14);
  props.JPEGTables.assign(data + 14, data + 14 + tablesLength);
  std::vector<std::uint8_t> strip(data + 14 + tablesLength, data + size);
  std::vector<std::uint8_t> target(targetSize);

  TTIFFJPEGDecoder decoder(props);
  try {
    decoder.StartUnpacking();
    for (int pass = 0; pass < 2; ++pass) {  // a second strip after success or failure
      std::span<const std::uint8_t> in(strip);
      std::span<std::uint8_t> out(target);
      try {
        decoder.Unpack(in, out);
      } catch (const Exception&) {
      }
      CheckSpans(strip, in);
      CheckSpans(target, out);
    }
    decoder.FinishUnpacking();
  } catch (const Exception&) {
  }
  return 0;
}
