#include "readers/tiff_strips.h"

#include <algorithm>

#include "common/test_support.h"

namespace pinchpic::test {

namespace {

struct Reader {
  const std::vector<std::uint8_t>& d;
  bool bigEndian;
  bool ok = true;
  std::uint32_t U(std::size_t at, int bytes) {
    if (at + bytes > d.size()) return ok = false, 0;
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v |= std::uint32_t{d[at + i]} << (8 * (bigEndian ? bytes - 1 - i : i));
    return v;
  }
};

int TypeSize(std::uint32_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
      return 4;
    default:
      return 8;
  }
}

}  // namespace

std::uint32_t TiffStrips::RowsInStrip(std::size_t strip) const {
  const std::uint64_t first = std::uint64_t{strip} * rowsPerStrip;
  if (first >= height) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(rowsPerStrip, height - first));
}

std::span<const std::uint8_t> TiffStrips::Strip(std::size_t strip) const {
  const std::size_t at = std::min<std::size_t>(stripOffsets[strip], file.size());
  const std::size_t n = std::min<std::size_t>(stripByteCounts[strip], file.size() - at);
  return std::span<const std::uint8_t>(file).subspan(at, n);
}

std::optional<TiffStrips> ReadTiffStrips(const std::filesystem::path& path) {
  TiffStrips t;
  t.file = ReadFileBytes(path);
  if (t.file.size() < 8) return std::nullopt;
  const bool be = t.file[0] == 'M';
  Reader r{t.file, be};
  if (r.U(2, 2) != 42) return std::nullopt;
  const std::size_t ifd = r.U(4, 4);
  const std::uint32_t entries = r.U(ifd, 2);
  for (std::uint32_t i = 0; i < entries && r.ok; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    const std::uint32_t tag = r.U(e, 2), type = r.U(e + 2, 2), count = r.U(e + 4, 4);
    const int size = TypeSize(type);
    const std::size_t data = std::uint64_t{count} * size <= 4 ? e + 8 : r.U(e + 8, 4);
    auto values = [&] {
      std::vector<std::uint32_t> v;
      for (std::uint32_t k = 0; k < count && r.ok; ++k) v.push_back(r.U(data + k * size, size));
      return v;
    };
    auto bytes = [&] {
      if (data + count > t.file.size()) return std::vector<std::uint8_t>{};
      return std::vector<std::uint8_t>(t.file.begin() + data, t.file.begin() + data + count);
    };
    switch (tag) {
      case 256:
        t.width = values()[0];
        break;
      case 257:
        t.height = values()[0];
        break;
      case 258:
        t.bitsPerSample = values()[0];
        break;
      case 259:
        t.compression = values()[0];
        break;
      case 262:
        t.photometric = values()[0];
        break;
      case 266:
        t.fillOrder = values()[0];
        break;
      case 273:
        t.stripOffsets = values();
        break;
      case 277:
        t.samplesPerPixel = values()[0];
        break;
      case 278:
        t.rowsPerStrip = values()[0];
        break;
      case 279:
        t.stripByteCounts = values();
        break;
      case 284:
        t.planar = values()[0];
        break;
      case 292:
        t.group3Options = values()[0];
        break;
      case 317:
        t.predictor = values()[0];
        break;
      case 322:
        t.tiled = true;
        break;
      case 347:
        t.jpegTables = bytes();
        break;
      case 530: {
        const auto v = values();
        for (auto x : v) t.ycbcrSubsampling.push_back(static_cast<std::uint8_t>(x));
        break;
      }
      default:
        break;
    }
  }
  if (!r.ok || t.tiled || t.stripOffsets.empty() ||
      t.stripOffsets.size() != t.stripByteCounts.size())
    return std::nullopt;
  t.rowsPerStrip = std::min(t.rowsPerStrip, t.height);
  return t;
}

}  // namespace pinchpic::test
