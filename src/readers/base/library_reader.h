// TLibraryReaderGraphic: the base of the readers that hand a whole file to a
// decoding library (WebP, HEIF/AVIF, JPEG XL) instead of decoding it
// themselves. The libraries are reached through the entries of
// imagelibs/image_module.h, which the format table hands over at start-up
// (SetImageLibrariesProvider): linked, or a module loaded the first time such
// a file is read. The header step keeps the file's bytes, since
// these libraries want the whole file in memory, and has the library read
// the picture's size, checked against the image limit before anything is
// decoded; the load takes the finished 24-bit rows (alpha blended over white)
// and the colour profile the file carries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imagelibs/image_module.h"
#include "imagelibs/library_messages.h"
#include "readers/base/reader_graphic.h"

namespace pinchpic {

// Where the library readers find their decoding; set once at start-up.
// Without one, loading such a file raises EInvalidGraphic.
using TImageLibrariesProvider = const PinchpicImageLibraries& (*)();
void SetImageLibrariesProvider(TImageLibrariesProvider provider);

class TLibraryReaderGraphic : public TReaderGraphic {
 public:
  std::string ClassName() const override { return "TLibraryReaderGraphic"; }

  // Takes the rest of the stream and has the library read the picture's size
  // (after any rotation the file asks for) and alpha. False when the library
  // does not know the data as its format.
  bool ReadHeader(TStream& stream, unsigned imageIndex) override;
  // A 24-bit bitmap, alpha blended over white. Data that ends inside the
  // picture gives the rows decoded so far, the rest white, and marks the
  // picture incomplete.
  void LoadFromStream(TStream& stream) override;

 protected:
  // `format` is one of PinchpicLibraryFormat; `formatName` names the format
  // in messages before the file is known.
  TLibraryReaderGraphic(int format, const char* formatName)
      : m_format(format), m_formatName(formatName) {}

 private:
  const int m_format;
  const char* const m_formatName;
  std::vector<std::uint8_t> m_data;  // the file, from the header step to the end of the load
};

}  // namespace pinchpic
