// Loading helpers shared by the reader tests: a file or bytes through the
// picture registry to the 24-bit working bitmap, reference decodes by other
// programs, and the truncation sweep.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pinchpic::test {

using Bytes = std::vector<std::uint8_t>;

// What a load through TPicture gave: the working bitmap's pixels as RGB
// triples, top row first, or the error text.
struct Loaded {
  bool ok = false;
  int width = 0, height = 0;
  Bytes rgb;
  std::string error;        // empty when ok
  std::string incomplete;   // the incomplete mark's reason, if any
  std::string className;    // the graphic class that loaded it
  int pixelFormatBits = 0;  // bits per pixel of the reader's own bitmap
  std::vector<std::string> warnings;
};

// Loads bytes as a file with the extension (no dot), as the program does.
// Exceptions other than the program's own propagate, so that a test fails.
Loaded LoadThroughRegistry(const Bytes& bytes, const std::string& extension);
Loaded LoadFileThroughRegistry(const std::filesystem::path& file);

// A reference decode: width, height and RGB bytes, or empty when the tool
// refused the file.
struct Reference {
  int width = 0, height = 0;
  Bytes rgb;
  bool ok() const { return width > 0 && height > 0; }
};
// Pillow's Image.convert("RGB") of each file (one Python run for all).
std::vector<Reference> PillowReferences(const std::vector<std::filesystem::path>& files);
// ImageMagick's convert with the given input prefix and options, as 8-bit RGB.
Reference MagickReference(const std::string& input, const std::string& options = "");

// Largest difference of one sample between two decodes of the same size.
int MaxSampleDifference(const Bytes& a, const Bytes& b);

// Loads every prefix of the bytes (each length for files up to `everyByteUpTo`,
// else in about `steps` evenly spread lengths) and checks that each ends in a
// picture, a picture marked incomplete or the program's own exception.
// Answers how many prefixes ended in each way: {picture, incomplete, error}.
std::array<int, 3> TruncationSweep(const Bytes& bytes, const std::string& extension,
                                   std::size_t everyByteUpTo = 4096, std::size_t steps = 600);

}  // namespace pinchpic::test
