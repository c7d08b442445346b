/*
 * Tests the file-format registry and the stream signature checks behind picture loading.
 * TFileFormatsList maps extensions to graphic classes, builds the open-dialog filter text and
 * picks a class by signature. The Recognizes* functions each accept only their own format's first
 * bytes and leave the stream position where it was. TPicture reports an unknown extension using
 * the file name's own spelling.
 */
#include "platform/picture.h"

#include <gtest/gtest.h>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/signatures.h"
#include "platform/streams.h"

namespace pinchpic {
namespace {

// A second class whose factory also makes a TBitmap; tests tell registrations apart by the class
// object's address.
const TGraphicClass kOther{"TOther", [] { return std::make_unique<TBitmap>(); }};

// Re-adding an extension that differs only in case replaces the entry in place, so the list keeps
// one entry, now spelled "gif" and pointing at kOther.
TEST(FileFormats, LastRegistrationWinsWithoutRegardToCase) {
  TFileFormatsList list;
  list.Add("GIF", "first", TBitmap::ClassInfo());
  list.Add("gif", "second", kOther);
  EXPECT_EQ(list.FindExt("Gif"), &kOther);
  EXPECT_EQ(list.Entries()[0].extension, "gif");
  EXPECT_EQ(list.FindExt("png"), nullptr);
}

// With one entry there is no "All" group; an entry with an empty extension is left out; with two
// or more, the "All" group and the entries run newest first.
TEST(FileFormats, FilterTextWalksFromTheLastEntry) {
  TFileFormatsList list;
  list.Add("bmp", "Bitmaps", TBitmap::ClassInfo());
  EXPECT_EQ(list.GetFilterString(), "Bitmaps (*.bmp)|*.bmp");
  list.Add("", "ignored", kOther);
  list.Add("jpg", "JPEG Image File", kOther);
  EXPECT_EQ(list.GetFilterString(),
            "All (*.jpg;*.bmp)|*.jpg;*.bmp|JPEG Image File (*.jpg)|*.jpg|Bitmaps (*.bmp)|*.bmp");
}

// The first bytes of each format, and lookalikes that must not pass.
TEST(Signatures, EachFormatKnowsItsOwnFilesOnly) {
  using Bytes = std::vector<std::uint8_t>;
  // Record type 1 at offset 0 and the " EMF" signature at offsets 40 to 43 are all the EMF check
  // needs here.
  Bytes emf(44, 0);
  emf[0] = 1;
  emf[40] = ' ', emf[41] = 'E', emf[42] = 'M', emf[43] = 'F';
  // "BM" followed by 40 at offset 14, the size of a BITMAPINFOHEADER, with zeros in between.
  Bytes bmp = {'B', 'M'};
  bmp.resize(18, 0);
  bmp[14] = 40;
  const struct {
    const char* what;
    Bytes data;
    bool (*recognizes)(TStream&);
  } known[] = {
      {"bmp", bmp, RecognizesBmpStream},
      {"ico", {0, 0, 1, 0, 1, 0}, RecognizesIconStream},
      {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0}, RecognizesJpegStream},
      {"gif87a", {'G', 'I', 'F', '8', '7', 'a'}, RecognizesGifStream},
      {"gif89a", {'G', 'I', 'F', '8', '9', 'a'}, RecognizesGifStream},
      {"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, RecognizesPngStream},
      {"emf", emf, RecognizesMetafileStream},
      {"placeable wmf", {0xD7, 0xCD, 0xC6, 0x9A, 0, 0}, RecognizesMetafileStream},
      {"plain wmf", {1, 0, 9, 0, 0, 3}, RecognizesMetafileStream},
  };
  // Every recognizer is run on every sample, so each sample must be accepted by its own check and
  // refused by all the others.
  bool (*const all[])(TStream&) = {RecognizesBmpStream,  RecognizesIconStream,
                                   RecognizesJpegStream, RecognizesGifStream,
                                   RecognizesPngStream,  RecognizesMetafileStream};
  for (const auto& c : known) {
    SCOPED_TRACE(c.what);
    TMemoryStream stream(Bytes(c.data));
    stream.SetPosition(0);
    for (auto* recognizes : all) EXPECT_EQ(recognizes(stream), recognizes == c.recognizes);
    // Every recognizer has read from the same stream by now, so a check that moved the position
    // would also spoil the checks after it.
    EXPECT_EQ(stream.Position(), 0) << "the position is kept";
  }
  // Each lookalike must be refused by all six checks, including the empty input.
  const Bytes lookalikes[] = {
      {'B', 'M', 'P', ' ', 'n', 'o', 't', 'e', 's'},  // text starting with BM
      {0, 0, 1, 0, 0, 0},                             // an icon directory without icons
      {0, 0, 2, 0, 1, 0},                             // a cursor
      {0xFF, 0xD8},                                   // too short
      {'G', 'I', 'F', '8', '8', 'a'},
      {},
  };
  for (const Bytes& data : lookalikes) {
    TMemoryStream stream{Bytes(data)};
    for (auto* recognizes : all) EXPECT_FALSE(recognizes(stream)) << data.size();
  }
}

// Only classes some extension loads with are asked, latest first, and the
// class that already refused the file is left out.
TEST(FileFormats, SignatureLookupSkipsShadowedAndRefusingClasses) {
  // Both classes accept any stream, so only the list's order and exclusions decide the result.
  static const TGraphicClass kYes{"TYes", [] { return std::make_unique<TBitmap>(); },
                                  [](TStream&) { return true; }};
  static const TGraphicClass kAlsoYes{"TAlsoYes", [] { return std::make_unique<TBitmap>(); },
                                      [](TStream&) { return true; }};
  TFileFormatsList list;
  list.Add("a", "", kYes);
  list.Add("b", "", kAlsoYes);
  TMemoryStream stream;
  // The latest registration is asked first; excluding the class that already refused gives the
  // earlier one; once "a" points at kOther, kYes is reached by no extension and is not asked.
  EXPECT_EQ(list.FindBySignature(stream, nullptr), &kAlsoYes);
  EXPECT_EQ(list.FindBySignature(stream, &kAlsoYes), &kYes);
  list.Add("a", "", kOther);  // kYes no longer loads anything
  EXPECT_EQ(list.FindBySignature(stream, &kAlsoYes), nullptr);
}

// The message keeps the extension exactly as written, upper case included.
TEST(Picture, UnknownExtensionIsReportedAsWritten) {
  TPicture picture;
  try {
    picture.LoadFromFile("/tmp/photo.JP");
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "Unknown picture file extension (.JP)");
  }
}

// Only the last path component is searched: a dot in a directory name gives no extension, a
// trailing dot gives ".", and a backslash counts as a separator.
TEST(Picture, ExtensionIsTakenFromTheLastDotOfTheFileName) {
  EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
  EXPECT_EQ(ExtractFileExt("/a/c.TIF"), ".TIF");
  EXPECT_EQ(ExtractFileExt("c."), ".");
  EXPECT_EQ(ExtractFileExt("a\\b.c"), ".c");
}

}  // namespace
}  // namespace pinchpic
