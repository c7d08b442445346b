/*
 * Helpers for reader tests. They load bytes or a file through TPicture with every format
 * registered, keeping the program's exceptions and warnings in a Loaded. They also read a bitmap
 * as RGB bytes, count how prefixes of a file end, and list corpus files. Commands and Pillow's
 * renderer script are run through the shell, and the script's output is read back from a folder as
 * one ".rgb" file per input. That file starts with a "width height" line, and its name is the
 * input path with each '/' made '_'.
 */
#include "readers/raster_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "common/test_support.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "platform/warnings.h"
#include "readers/registration.h"

namespace pinchpic::raster_checks {

// A std::runtime_error rather than the program's exception, so that a test asking for a picture
// after a failed load fails with the load's message.
TBitmap& Loaded::Bitmap() const {
  auto* bitmap = dynamic_cast<TBitmap*>(graphic.get());
  if (!bitmap) throw std::runtime_error("no picture: " + error);
  return *bitmap;
}

namespace {

// The picture lives inside the try, so a program exception leaves graphic null with error set.
// Warnings are gathered for failed loads too. Exceptions of other types pass to the caller.
template <class Load>
Loaded LoadWith(Load load) {
  RegisterAllFormats();
  Loaded result;
  WarningCollector warnings;
  try {
    TPicture picture;
    load(picture);
    result.graphic = picture.ReleaseGraphic();
  } catch (const Exception& e) {
    result.error = e.Message();
  }
  result.warnings = warnings.Warnings();
  return result;
}

}  // namespace

Loaded LoadBytes(const std::string& extension, const Bytes& bytes) {
  return LoadWith([&](TPicture& picture) {
    TMemoryStream stream(bytes);
    picture.LoadFromStream(stream, extension);
  });
}

Loaded LoadFile(const std::filesystem::path& path) {
  return LoadWith([&](TPicture& picture) { picture.LoadFromFile(path.string()); });
}

// ReadRowColors is called through a non-const reference. The result holds width * height * 3
// bytes, top row first.
Bytes RgbOf(const TBitmap& bitmap) {
  auto& source = const_cast<TBitmap&>(bitmap);
  const int width = source.Width(), height = source.Height();
  Bytes out;
  out.reserve(static_cast<std::size_t>(width) * height * 3);
  std::vector<TColor> row(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    source.ReadRowColors(y, row.data());
    for (TColor c : row) out.insert(out.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
  }
  return out;
}

// The lengths are 0, step, 2 * step and so on below the size, then size - 1 unless it is already
// last. For 10 bytes and step 4 that gives 0, 4, 8, 9, and the whole file is never loaded. With no
// bytes the list stays empty, which the emptiness check guards before back().
SweepCounts TruncationSweep(const std::string& extension, const Bytes& bytes, std::size_t step) {
  SweepCounts counts;
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n < bytes.size(); n += step) lengths.push_back(n);
  if (!bytes.empty() && lengths.back() != bytes.size() - 1) lengths.push_back(bytes.size() - 1);
  for (const std::size_t n : lengths) {
    const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    try {
      const Loaded loaded = LoadBytes(extension, prefix);
      // The order of the checks decides the count. A refusal must carry a message. An empty
      // picture counts as empty, and an incomplete picture or any warning counts as incomplete.
      if (!loaded.graphic) {
        EXPECT_FALSE(loaded.error.empty()) << "length " << n;
        ++counts.errors;
      } else if (loaded.graphic->Empty()) {
        ++counts.empty;
      } else if (loaded.graphic->Incomplete() || !loaded.warnings.empty()) {
        ++counts.incomplete;
      } else {
        ++counts.pictures;
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << "length " << n << ": foreign exception " << e.what();
    }
  }
  return counts;
}

// Sorted, so tests visit files in a fixed order. The .tsv files are skipped, as they are not
// pictures.
std::vector<std::filesystem::path> CorpusFiles(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(test::CorpusDir() / folder))
    if (entry.is_regular_file() && entry.path().extension() != ".tsv")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

bool CommandOutput(const std::string& commandLine, Bytes& output) {
  std::string text;
  if (test::RunCommand(commandLine, &text) != 0) return false;
  output.assign(text.begin(), text.end());
  return true;
}

// Big-endian pairs are scaled to 0..255 and truncated, and an odd last byte is dropped. For
// example 0x8000 (32768) gives 32768 * 255 / 65535 = 127.5, which becomes 127, while 0xFFFF gives
// 255.
Bytes ReduceSixteen(const Bytes& bigEndian) {
  Bytes out(bigEndian.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint32_t v = std::uint32_t{bigEndian[2 * i]} << 8 | bigEndian[2 * i + 1];
    out[i] = static_cast<std::uint8_t>(v * 255 / 65535);
  }
  return out;
}

// The script gets the output folder, then each file. Its exit status and messages are ignored, so
// ReadPillowRendering is what reveals a refused file.
void RenderWithPillow(const std::filesystem::path& folder,
                      const std::vector<std::filesystem::path>& files) {
  std::string command = test::PythonWithPil();
  command += ' ';
  command += Quoted((test::DataDir() / "../tools/pillow_rgb.py").string());
  command += ' ';
  command += Quoted(folder.string());
  for (const auto& file : files) {
    command += ' ';
    command += Quoted(file.string());
  }
  test::RunCommand(command + " 2>/dev/null");
}

// Returns false when the file is missing, has no newline, or its first line is not two integers.
// The rest becomes rgb without a check of its length against width and height.
bool ReadPillowRendering(const std::filesystem::path& folder, const std::filesystem::path& file,
                         int& width, int& height, Bytes& rgb) {
  std::string name = file.string();
  std::replace(name.begin(), name.end(), '/', '_');
  const auto path = folder / (name + ".rgb");
  if (!std::filesystem::exists(path)) return false;
  const Bytes bytes = test::ReadFileBytes(path);
  const auto newline = std::find(bytes.begin(), bytes.end(), '\n');
  if (newline == bytes.end()) return false;
  const std::string header(bytes.begin(), newline);
  if (std::sscanf(header.c_str(), "%d %d", &width, &height) != 2) return false;
  rgb.assign(newline + 1, bytes.end());
  return true;
}

// Shell single-quoting: each ' ends the quote, adds an escaped quote and reopens it, so it's
// becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace pinchpic::raster_checks
