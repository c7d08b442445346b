// Checks shared by the tests of the SGI, Autodesk, Dr. Halo and RLA readers:
// loading bytes the way the program does, a picture's pixels as RGB bytes,
// the truncation sweep, and reference decoders run as commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/graphic.h"

namespace pinchpic::raster_checks {

using Bytes = std::vector<std::uint8_t>;

struct Loaded {
  std::unique_ptr<TGraphic> graphic;  // null when the load raised
  std::string error;                  // the message of the pinchpic::Exception raised
  std::vector<std::string> warnings;  // raised during the load

  // The picture as the reader's bitmap; fails the test when there is none.
  TBitmap& Bitmap() const;
};

// Loads bytes as a file with the extension, through the picture registry.
// Exceptions other than pinchpic::Exception pass on.
Loaded LoadBytes(const std::string& extension, const Bytes& bytes);
// Loads a file by its name, as the pipeline does.
Loaded LoadFile(const std::filesystem::path& path);

// The pixels, three bytes (red, green, blue) each, top row first.
Bytes RgbOf(const TBitmap& bitmap);

// How the prefixes of a file ended.
struct SweepCounts {
  int pictures = 0;    // whole pictures
  int incomplete = 0;  // pictures marked incomplete or loaded with a warning
  int empty = 0;       // quiet readers: no picture and no error
  int errors = 0;      // a pinchpic::Exception
  int Total() const { return pictures + incomplete + empty + errors; }
};

// Loads the prefixes of bytes of lengths 0, step, 2 x step, ... and the
// length - 1 one. Each must give a picture of positive size, possibly
// incomplete, an empty picture, or a pinchpic::Exception; anything else is a
// test failure naming the length.
SweepCounts TruncationSweep(const std::string& extension, const Bytes& bytes, std::size_t step);

// The files of a corpus folder (its MANIFEST.tsv left out), sorted.
std::vector<std::filesystem::path> CorpusFiles(const std::string& folder);
// Every byte for files up to 4 KiB, else about 300 cuts.
inline std::size_t SweepStep(std::size_t size) {
  return size <= 4096 ? 1 : size / 300 + 1;
}

// Runs a command line; true with its standard output when it exits with 0.
bool CommandOutput(const std::string& commandLine, Bytes& output);

// 16-bit big-endian samples reduced to 8 bits the way the colour manager does
// it: v x 255 div 65535.
Bytes ReduceSixteen(const Bytes& bigEndian);

// Decodes the files with Pillow (tests/tools/pillow_rgb.py) into folder, in
// one run; files Pillow refuses get no rendering.
void RenderWithPillow(const std::filesystem::path& folder,
                      const std::vector<std::filesystem::path>& files);
// The rendering of file made by RenderWithPillow: size and RGB bytes, top row
// first; false when there is none.
bool ReadPillowRendering(const std::filesystem::path& folder, const std::filesystem::path& file,
                         int& width, int& height, Bytes& rgb);

// Single-quoted for /bin/sh.
std::string Quoted(const std::string& text);

}  // namespace pinchpic::raster_checks
