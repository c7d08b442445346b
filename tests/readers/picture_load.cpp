#include "readers/picture_load.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "bitmapstuff/bitmapstuff.h"
#include "common/test_support.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "platform/warnings.h"
#include "formats/format_table.h"

namespace pinchpic::test {

namespace {

// The reader's own depth; 15-bit pixels told apart from 16-bit ones, which
// BitsPerPixel counts alike, and a device bitmap (no depth of its own) as 0.
int BitsOf(TGraphic& graphic) {
  auto* bitmap = dynamic_cast<TBitmap*>(&graphic);
  if (!bitmap || bitmap->PixelFormat() == pfDevice) return 0;
  return bitmap->PixelFormat() == pf15bit ? 15 : bitmap->BitsPerPixel();
}

// Fills in what the loaded graphic shows: the working bitmap is made as the
// pipeline makes it, so conversion faults show up here too.
void Describe(TGraphic& graphic, LoadOutcome& outcome) {
  outcome.className = graphic.ClassName();
  outcome.incomplete = graphic.IncompleteReason();
  outcome.pixelFormatBits = BitsOf(graphic);
  if (graphic.Width() > 0 && graphic.Height() > 0) outcome.image = RgbOf(*GraphicToBitmap(graphic));
}

// Runs load with warnings collected; the program's exceptions end in the outcome.
template <class Load>
LoadOutcome Run(Load load) {
  RegisterAllFormats();
  LoadOutcome outcome;
  WarningCollector warnings;
  try {
    load(outcome);
  } catch (const Exception& e) {
    outcome.raised = true;
    outcome.error = e.Message();
  }
  outcome.warnings = warnings.Warnings();
  return outcome;
}

LoadOutcome ThroughPicture(const std::function<void(TPicture&)>& load) {
  return Run([&](LoadOutcome& outcome) {
    TPicture picture;
    load(picture);
    Describe(*picture.Graphic(), outcome);
    outcome.graphic = picture.ReleaseGraphic();
  });
}

}  // namespace

TBitmap& LoadOutcome::Bitmap() const {
  auto* bitmap = dynamic_cast<TBitmap*>(graphic.get());
  if (!bitmap) throw std::runtime_error("no picture: " + error);
  return *bitmap;
}

CutEnd LoadOutcome::End() const {
  if (Empty()) return CutEnd::Empty;
  if (Incomplete() || !warnings.empty()) return CutEnd::Incomplete;
  return CutEnd::Picture;
}

LoadOutcome LoadPicture(const std::vector<std::uint8_t>& bytes, const std::string& extension) {
  return ThroughPicture([&](TPicture& picture) {
    TMemoryStream stream(bytes);
    picture.LoadFromStream(stream, extension);
  });
}

LoadOutcome LoadPictureFile(const std::filesystem::path& file) {
  return ThroughPicture([&](TPicture& picture) { picture.LoadFromFile(file.string()); });
}

LoadOutcome LoadInto(TGraphic& reader, const std::vector<std::uint8_t>& bytes) {
  return Run([&](LoadOutcome& outcome) {
    TMemoryStream stream(bytes);
    reader.LoadFromStream(stream);
    Describe(reader, outcome);
  });
}

namespace {

// A refused load goes back to the sweep as the program's exception it was.
CutEnd EndOrThrow(const LoadOutcome& outcome) {
  if (outcome.raised) throw Exception(outcome.error);
  return outcome.End();
}

}  // namespace

SweepCounts RegistrySweep(const std::vector<std::uint8_t>& bytes, const std::string& extension,
                          const CutLengths& lengths) {
  return TruncationSweep(bytes, extension, lengths, [&](const std::vector<std::uint8_t>& prefix) {
    return EndOrThrow(LoadPicture(prefix, extension));
  });
}

SweepCounts ReaderSweep(const std::function<std::unique_ptr<TGraphic>()>& make,
                        const std::vector<std::uint8_t>& bytes, const std::string& name,
                        const CutLengths& lengths) {
  const auto reader = make();
  const SweepCounts counts =
      TruncationSweep(bytes, name, lengths, [&](const std::vector<std::uint8_t>& prefix) {
        return EndOrThrow(LoadInto(*reader, prefix));
      });
  const LoadOutcome whole = LoadInto(*reader, bytes);
  EXPECT_FALSE(whole.raised) << name << ": " << whole.error;
  EXPECT_FALSE(whole.Empty() || whole.Incomplete()) << name;
  return counts;
}

}  // namespace pinchpic::test
