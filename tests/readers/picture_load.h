// Loading for the reader tests: bytes or a file through the picture registry
// as the program does (LoadPicture, LoadPictureFile), or into one reader
// object whose own fields a test then reads (LoadInto). Each gives everything
// the load gave, the pixels as the 24-bit working bitmap shows them included.
// The truncation sweeps below run these loads over every prefix of a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/rgb_image.h"
#include "common/truncation_sweep.h"
#include "platform/bitmap.h"
#include "platform/graphic.h"

namespace pinchpic::test {

struct LoadOutcome {
  bool raised = false;                // one of the program's exceptions ended the load
  std::string error;                  // its text
  std::unique_ptr<TGraphic> graphic;  // what the registry made (LoadPicture*; null when raised)
  std::string className;              // the class of the graphic that loaded it
  std::string incomplete;             // the incomplete mark's reason, empty when whole
  std::vector<std::string> warnings;  // raised during the load
  int pixelFormatBits = 0;            // bits per pixel of the reader's own bitmap, 0 if none
  RgbImage image;                     // the working bitmap's pixels; 0 x 0 when no picture

  bool ok() const { return !raised; }
  bool Empty() const { return image.width <= 0 || image.height <= 0; }
  bool Incomplete() const { return !incomplete.empty(); }
  // The registry's graphic as a bitmap; throws when there is none.
  TBitmap& Bitmap() const;
  // How a load that raised nothing ended, for the truncation sweep.
  CutEnd End() const;
};

// Loads bytes as a file with the extension (no dot) through TPicture.
// Exceptions other than the program's own propagate, so that a test fails.
LoadOutcome LoadPicture(const std::vector<std::uint8_t>& bytes, const std::string& extension);
// Loads a file by its name through TPicture, as the pipeline does (companion
// files beside it included).
LoadOutcome LoadPictureFile(const std::filesystem::path& file);
// Loads bytes into the given reader; graphic stays null, the reader keeps the picture.
LoadOutcome LoadInto(TGraphic& reader, const std::vector<std::uint8_t>& bytes);

// Every prefix of bytes (see CutLengths) through LoadPicture with the extension.
SweepCounts RegistrySweep(const std::vector<std::uint8_t>& bytes, const std::string& extension,
                          const CutLengths& lengths = {4096, 300});

// Every prefix of bytes (see CutLengths) into one reader from make(), which
// each load must leave fit for the next; then the whole file must load into
// it as a whole picture.
SweepCounts ReaderSweep(const std::function<std::unique_ptr<TGraphic>()>& make,
                        const std::vector<std::uint8_t>& bytes, const std::string& name,
                        const CutLengths& lengths = {0, 1000});

}  // namespace pinchpic::test
