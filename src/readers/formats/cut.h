// TCUTGraphic: Dr. Halo images (.cut): width, height and run-length rows,
// with the palette in a file of the same name and the extension ".pal".
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "readers/base/reader_graphic.h"

namespace pinchpic {

namespace reader_msg {
inline constexpr const char* kPaletteUnreadable =
    "The palette file \"%s\" cannot be read; the picture is shown in grey.";
inline constexpr const char* kPaletteEndsEarly =
    "The palette file \"%s\" ends early; its missing colours are black.";
}  // namespace reader_msg

class TCUTGraphic : public TReaderGraphic {
 public:
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TCUTGraphic"; }

  // The format has no signature: always false.
  static bool RecognizesStream(TStream& stream);
  // Always true: width and height (a header cut short reads as zeros), an
  // 8-bit indexed run-length image.
  bool ReadHeader(TStream& stream, unsigned imageIndex) override;
  // Looks for the palette file beside the image, then loads the file.
  void LoadFromFile(const std::string& fileName) override;
  // An 8-bit indexed bitmap, coloured by the palette file found by
  // LoadFromFile or else by a grey ramp. Rows the data does not reach stay
  // white and mark the picture incomplete.
  void LoadFromStream(TStream& stream) override;

  // The palette file of an image file: its name with the extension replaced
  // by ".pal", in the image's folder, letters matched in any case (the exact
  // spelling first). Empty when there is no such regular file. Only the image
  // file's own name is used; nothing read from any file becomes a path.
  static std::string FindPaletteFile(const std::string& imageFileName);
  // The 256 colours a palette file's bytes give: entry count - 1 at offset
  // 12, entries of three 16-bit values (the low byte used) from offset 40 in
  // 512-byte blocks, an entry that would start past offset 506 of a block
  // moving to the next block. At most 256 entries are read; colours the file
  // does not give are black and clear `complete`. Empty when the bytes end
  // before the entry count.
  static TPalette ParsePalette(std::span<const std::uint8_t> bytes, bool& complete);

 private:
  // The palette of a load: from the palette file when there is one that can
  // be read, else the grey ramp; a damaged palette file raises a warning.
  static TPalette LoadPalette(const std::string& paletteFile);

  std::string m_paletteFile;  // for the load in progress; empty without one
};

}  // namespace pinchpic
