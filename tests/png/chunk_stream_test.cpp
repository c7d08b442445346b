// The chunk stream of TPNGObject: reading and its errors (hostile input
// included), what survives a load and save, settings, the empty image, copying,
// and registration.
#include <gtest/gtest.h>

#include <functional>
#include <typeindex>

#include "common/hostile_files.h"
#include "common/test_support.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "png/png_ancillary.h"
#include "png/png_errors.h"
#include "png_test_util.h"

namespace pinchpic {
namespace {

using pngtest::Be32;
using pngtest::Bytes;
using pngtest::PngFile;

// A valid 2 x 2 RGB file's chunks, for building variants.
Bytes Idat2x2() {
  return pngtest::Zlib({0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12});
}

// Wraps the given IHDR data in a file whose IDAT and IEND stay fixed, so only the header varies
// between cases; that IDAT holds exactly the rows of a 2 x 2 8-bit RGB image.
Bytes WithIhdr(const Bytes& ihdr) {
  return PngFile().Add("IHDR", ihdr).Add("IDAT", Idat2x2()).Add("IEND", {}).bytes;
}

// After a valid IHDR, writes a chunk length field followed by a tEXt type and three data bytes,
// with no checksum, so the declared length can exceed what the stream holds.
Bytes WithChunkLength(std::uint32_t length) {
  PngFile file;
  file.Add("IHDR", pngtest::IhdrData(2, 2, 8, 2)).AddRaw(Be32(length));
  file.AddRaw({'t', 'E', 'X', 't', 'a', 0, 'b'});
  return file.bytes;
}

// Returns the dynamic type of the Exception the load throws, or typeid(void) when it succeeds, so
// a file that loads never matches any expected error kind; throws not derived from Exception are
// not caught here.
std::type_index LoadError(const Bytes& file) {
  TPNGObject png;
  try {
    pngtest::Load(png, file);
  } catch (const Exception& e) {
    return typeid(e);
  }
  return typeid(void);
}

// make is a function, so each case's file is built only when the loop reaches it.
struct BadFileCase {
  const char* what;
  std::function<Bytes()> make;
  std::type_index error;
};

TEST(PngChunkStream, BadFilesFailWithTheirErrorKind) {
  // Size cases: 30000 x 30000 is 900,000,000 pixels, above 2^29 (536,870,912), so it is refused as
  // too large; 60000 x 8000 is 480,000,000 pixels, which passes that check, but the tiny IDAT
  // cannot fill it, so the load ends early instead.
  const BadFileCase cases[] = {
      {"signature only", [] { return PngFile().bytes; }, typeid(EPngUnexpectedEnd)},
      {"short signature",
       [] {
         // Three bytes, shorter than the 8-byte signature.
         return Bytes{137, 80, 78};
       },
       typeid(EPNGInvalidFileHeader)},
      {"gAMA first", [] { return PngFile().Add("gAMA", Be32(45455)).bytes; },
       typeid(EPNGIHDRNotFirst)},
      {"no IEND",
       [] {
         // The stream ends after IDAT, so the reader runs out of bytes looking for the next chunk.
         return PngFile().Add("IHDR", pngtest::IhdrData(2, 2, 8, 2)).Add("IDAT", Idat2x2()).bytes;
       },
       typeid(EPngUnexpectedEnd)},
      {"no IDAT",
       [] { return PngFile().Add("IHDR", pngtest::IhdrData(2, 2, 8, 2)).Add("IEND", {}).bytes; },
       typeid(EPNGNoImageData)},
      {"bad ancillary checksum",
       [] {
         Bytes text = pngtest::Chunk("tEXt", {'k', 0, 'v'});
         // Flips the low bit of the checksum's last byte; the chunk is ancillary, yet the checksum
         // error still ends the load.
         text.back() ^= 1;
         return PngFile().Add("IHDR", pngtest::IhdrData(2, 2, 8, 2)).AddRaw(text).bytes;
       },
       typeid(EPngInvalidCRC)},
      {"unknown critical chunk",
       [] { return PngFile().Add("IHDR", pngtest::IhdrData(2, 2, 8, 2)).Add("QUUX", {1}).bytes; },
       typeid(EPNGUnknownCriticalChunk)},
      {"IHDR of 12 bytes", [] { return WithIhdr(Bytes(12, 0)); }, typeid(EPngInvalidIHDR)},
      {"width 65536", [] { return WithIhdr(pngtest::IhdrData(65536, 2, 8, 2)); },
       typeid(EPNGSizeExceeds)},
      {"height 65536", [] { return WithIhdr(pngtest::IhdrData(2, 65536, 8, 2)); },
       typeid(EPNGSizeExceeds)},
      {"compression 1",
       [] {
         Bytes ihdr = pngtest::IhdrData(2, 2, 8, 2);
         // Offset 10 of IHDR data is the compression method, after width (4 bytes), height (4),
         // bit depth and colour type.
         ihdr[10] = 1;
         return WithIhdr(ihdr);
       },
       typeid(EPNGUnknownCompression)},
      {"interlace 2", [] { return WithIhdr(pngtest::IhdrData(2, 2, 8, 2, 2)); },
       typeid(EPNGUnknownInterlace)},
      // Hostile headers: refused before any buffer is made.
      {"width 0", [] { return WithIhdr(pngtest::IhdrData(0, 2, 8, 2)); }, typeid(EPngInvalidIHDR)},
      {"height 0", [] { return WithIhdr(pngtest::IhdrData(2, 0, 8, 2)); }, typeid(EPngInvalidIHDR)},
      {"RGB 4-bit", [] { return WithIhdr(pngtest::IhdrData(2, 2, 4, 2)); },
       typeid(EPngInvalidIHDR)},
      {"colour type 5", [] { return WithIhdr(pngtest::IhdrData(2, 2, 8, 5)); },
       typeid(EPngInvalidIHDR)},
      {"indexed 16-bit", [] { return WithIhdr(pngtest::IhdrData(2, 2, 16, 3)); },
       typeid(EPngInvalidIHDR)},
      {"grey-alpha 4-bit", [] { return WithIhdr(pngtest::IhdrData(2, 2, 4, 4)); },
       typeid(EPngInvalidIHDR)},
      {"beyond 2^29 pixels", [] { return WithIhdr(pngtest::IhdrData(30000, 30000, 1, 0)); },
       typeid(EPNGSizeExceeds)},
      {"more pixels than the data can hold",
       [] { return WithIhdr(pngtest::IhdrData(60000, 8000, 8, 2)); }, typeid(EPngUnexpectedEnd)},
      {"second IHDR",
       [] {
         // The second IHDR is the error here; the file never reaches IDAT or IEND.
         return PngFile()
             .Add("IHDR", pngtest::IhdrData(2, 2, 8, 2))
             .Add("IHDR", pngtest::IhdrData(2, 2, 8, 2))
             .bytes;
       },
       typeid(EPngInvalidIHDR)},
      {"length beyond the stream", [] { return WithChunkLength(1000); }, typeid(EPngUnexpectedEnd)},
      {"length above 2^31-1", [] { return WithChunkLength(0x80000003u); },
       typeid(EPngUnexpectedEnd)},
      {"skipped cHRM beyond the stream",
       [] {
         PngFile file;
         // A huge length on a cHRM chunk: even a chunk that is skipped must fit in the stream, or
         // the load fails as an early end.
         file.Add("IHDR", pngtest::IhdrData(2, 2, 8, 2)).AddRaw(Be32(0xFFFFFFF0u));
         return file.AddRaw({'c', 'H', 'R', 'M'}).bytes;
       },
       typeid(EPngUnexpectedEnd)},
  };
  for (const BadFileCase& c : cases) {
    EXPECT_EQ(LoadError(c.make()), c.error) << c.what;
  }
  // Any changed signature byte is a wrong header.
  for (int i = 0; i < 8; ++i) {
    Bytes file = WithIhdr(pngtest::IhdrData(2, 2, 8, 2));
    // XOR 0x20 changes one bit in each signature byte in turn, so all 8 positions are checked.
    file[i] ^= 0x20;
    EXPECT_EQ(LoadError(file), std::type_index(typeid(EPNGInvalidFileHeader))) << "byte " << i;
  }
}

TEST(PngChunkStream, LargestSizeIsAcceptedAndBytesAfterIendIgnored) {
  // 65535 x 1, 1-bit grey: one zero filter byte and 8192 data bytes.
  PngFile file;
  // 65535 one-bit samples need ceil(65535 / 8) = 8192 bytes, plus the filter byte gives 8193; the
  // trailing "junk" after IEND must not be read as a chunk.
  file.Add("IHDR", pngtest::IhdrData(65535, 1, 1, 0))
      .Add("IDAT", pngtest::Zlib(Bytes(8193, 0)))
      .Add("IEND", {})
      .AddRaw({'j', 'u', 'n', 'k'});
  TPNGObject png;
  pngtest::Load(png, file.bytes);
  EXPECT_EQ(png.Width(), 65535);
  EXPECT_EQ(png.Height(), 1);
}

TEST(PngChunkStream, AncillaryChunksSurviveLoadAndSaveButChromaticitiesDoNot) {
  const Bytes unknown{9, 8, 7, 6, 5};
  const Bytes text{'T', 'i', 't', 'l', 'e', 0, 'a', ' ', 'c', 'a', 't'};
  const std::string longText(300, 'z');
  // Keyword "Comment", its zero terminator and compression method 0: 9 bytes before the zlib data.
  Bytes ztxt{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  const Bytes packed = pngtest::Zlib(Bytes(longText.begin(), longText.end()), 9);
  ztxt.insert(ztxt.end(), packed.begin(), packed.end());
  const Bytes time{0x07, 0xE8, 2, 29, 23, 59, 58};
  const Bytes phys{0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1};
  // For RGB, tRNS holds three 16-bit samples: red 1, green 2, blue 3.
  const Bytes trns{0, 1, 0, 2, 0, 3};
  PngFile file;
  file.Add("IHDR", pngtest::IhdrData(2, 2, 8, 2))
      .Add("gAMA", Be32(45455))
      .Add("cHRM", Bytes(32, 1))
      .Add("prVt", unknown)
      .Add("tEXt", text)
      .Add("zTXt", ztxt)
      .Add("tIME", time)
      .Add("pHYs", phys)
      .Add("tRNS", trns)
      .Add("IDAT", Idat2x2())
      .Add("IEND", {});
  TPNGObject png;
  pngtest::Load(png, file.bytes);
  // Saves the loaded image and parses the written chunks, so the checks see what a save produces.
  const auto chunks = pngtest::ParseChunks(pngtest::Save(png));

  std::vector<std::string> types;
  for (const auto& c : chunks) {
    types.push_back(c.type);
    EXPECT_TRUE(c.crcOk) << c.type;
  }
  // cHRM is dropped; every other chunk, the unknown prVt included, keeps its place.
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "gAMA", "prVt", "tEXt", "zTXt", "tIME", "pHYs",
                                             "tRNS", "IDAT", "IEND"}));
  // Indices are shifted by one from the input because cHRM is gone.
  EXPECT_EQ(chunks[1].data, Be32(45455));
  EXPECT_EQ(chunks[2].data, unknown);
  EXPECT_EQ(chunks[3].data, text);
  EXPECT_EQ(chunks[5].data, time);
  EXPECT_EQ(chunks[6].data, phys);
  EXPECT_EQ(chunks[7].data, trns);
  // zTXt is compressed again; its text must be the same.
  ASSERT_GE(chunks[4].data.size(), 9u);
  // Only the keyword, terminator and method byte are compared as bytes, since the recompressed
  // data may differ while inflating to the same text.
  EXPECT_EQ(Bytes(chunks[4].data.begin(), chunks[4].data.begin() + 9),
            Bytes(ztxt.begin(), ztxt.begin() + 9));
  const Bytes inflated = pngtest::Inflate(Bytes(chunks[4].data.begin() + 9, chunks[4].data.end()));
  EXPECT_EQ(std::string(inflated.begin(), inflated.end()), longText);
}

TEST(PngChunkStream, InterlacedAndTwoBitImagesAreWrittenBackAsTheyLook) {
  // 3 x 2 grey 2-bit, interlaced: samples 0 1 2 / 3 2 1.
  // Pass 0: (0,0); pass 1: none (width 3 < 5); pass 2: none (height 2 < 5);
  // pass 3: (2,0); pass 4: none; pass 5: (1,0); pass 6: row 1 whole.
  const Bytes raw{0, 0x00, 0, 0x80, 0, 0x40, 0, 0xE4};
  TPNGObject png;
  // Pass 3's byte 0x80 gives sample 2 at (2,0), pass 5's 0x40 gives 1 at (1,0), and row 1's 0xE4
  // is 11 10 01 00, giving 3 2 1; 2-bit samples scale by 0x55 to grey.
  pngtest::Load(png, pngtest::SimplePng(3, 2, 2, 0, raw, 1));
  EXPECT_EQ(png.InterlaceMode(), 1);
  const auto before = pngtest::Pixels(*pngtest::WorkingBitmap(png));
  EXPECT_EQ(before,
            (std::vector<TColor>{0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF, 0xAAAAAA, 0x555555}));

  const Bytes saved = pngtest::Save(png);
  const auto chunks = pngtest::ParseChunks(saved);
  ASSERT_EQ(chunks[0].type, "IHDR");
  // The image is written back as 4-bit grey, still interlaced, not at its original 2-bit depth.
  EXPECT_EQ(chunks[0].data, pngtest::IhdrData(3, 2, 4, 0, 1));
  TPNGObject again;
  pngtest::Load(again, saved);
  EXPECT_EQ(pngtest::Pixels(*pngtest::WorkingBitmap(again)), before);
}

// Chunks are read one after the other, in time proportional to their number
// (the benchmark times it); each one is kept.
TEST(PngChunkStream, HundredThousandSmallChunksAreReadInTurn) {
  TPNGObject png;
  pngtest::Load(png, test::hostile::PngWithChunks(100000));
  // Index 0 is the header, so item 50000 lies among the added chunks.
  EXPECT_EQ(png.ChunkList().Count(), 100003u);  // header, the chunks, image data, end
  EXPECT_EQ(png.ChunkList().Item(50000)->TypeName(), "");
  EXPECT_EQ(png.ReadPixel(3, 5), RGB(23, 23, 23));
}

TEST(PngChunkStream, IdatLimitHasAFloorOf65535) {
  TPNGObject png;
  const std::pair<std::int32_t, std::int32_t> cases[] = {{1000, 65535},  {-1, 65535},
                                                         {65534, 65535}, {65535, 65535},
                                                         {65536, 65536}, {1 << 20, 1 << 20}};
  // Values below 65535, negative ones included, are raised to 65535; larger values are kept as
  // given.
  for (const auto& [given, stored] : cases) {
    png.SetIdatLimit(given);
    EXPECT_EQ(png.IdatLimit(), stored) << given;
  }
}

TEST(PngChunkStream, EmptyImageHasNoSizeAndNoHeader) {
  TPNGObject png;
  EXPECT_TRUE(png.Empty());
  EXPECT_EQ(png.Width(), 0);
  EXPECT_EQ(png.Height(), 0);
  EXPECT_THROW(png.GetPalette(), EPNGHeaderNotPresent);
  EXPECT_THROW(png.GetTransparent(), EPNGHeaderNotPresent);
  EXPECT_THROW(png.ResizeImage(5, 5), EPNGHeaderNotPresent);
  TBitmap bitmap;
  // An image with no header gives the bitmap no format to take, which assigning reports as a
  // conversion error.
  EXPECT_THROW(bitmap.Assign(&png), EConvertError);
  // Saving an empty image writes the signature alone.
  EXPECT_EQ(pngtest::Save(png), PngFile().bytes);
}

TEST(PngChunkStream, FailedLoadKeepsTheChunksReadAndStaysUsable) {
  Bytes text = pngtest::Chunk("tEXt", {'k', 0, 'v'});
  text.back() ^= 1;
  PngFile file;
  file.Add("IHDR", pngtest::IhdrData(2, 2, 8, 2)).AddRaw(text);
  TPNGObject png;
  EXPECT_THROW(pngtest::Load(png, file.bytes), EPngInvalidCRC);
  // The list still holds two entries after the checksum failure, and the object can be saved and
  // drawn.
  EXPECT_EQ(png.ChunkList().Count(), 2u);
  EXPECT_NO_THROW(pngtest::Save(png));
  EXPECT_NO_THROW(pngtest::WorkingBitmap(png));

  // A header refused by its checks keeps no size and no buffer; it has no bitmap
  // format either, which assigning reports as an error.
  EXPECT_THROW(pngtest::Load(png, WithIhdr(pngtest::IhdrData(60000, 8000, 8, 2))),
               EPngUnexpectedEnd);
  // The earlier load had set width 2; the refused header leaves 0 instead of that size.
  EXPECT_EQ(png.Width(), 0);
  EXPECT_THROW(pngtest::WorkingBitmap(png), Exception);
  EXPECT_NO_THROW(pngtest::Save(png));
}

TEST(PngChunkStream, CopyingGivesTheSameFileAndPixels) {
  PngFile file;
  file.Add("IHDR", pngtest::IhdrData(2, 2, 8, 3))
      .Add("PLTE", {10, 20, 30, 40, 50, 60})
      .Add("tRNS", {255, 0})
      .Add("tEXt", {'k', 0, 'v'})
      .Add("IDAT", pngtest::Zlib({0, 0, 1, 0, 1, 0}))
      .Add("IEND", {});
  TPNGObject source;
  pngtest::Load(source, file.bytes);
  // Set after loading, so the copy must take the level from the object and not from the file.
  source.SetDeflateLevel(9);
  TPNGObject copy;
  copy.Assign(&source);
  EXPECT_EQ(copy.DeflateLevel(), 9);
  // Copying must give byte-identical output, palette, tRNS and text included.
  EXPECT_EQ(pngtest::Save(copy), pngtest::Save(source));
  EXPECT_EQ(pngtest::Pixels(*pngtest::WorkingBitmap(copy)),
            pngtest::Pixels(*pngtest::WorkingBitmap(source)));
  // Assigning nothing clears.
  copy.Assign(nullptr);
  // Assigning null resets the copy to the empty state.
  EXPECT_TRUE(copy.Empty());
}

TEST(PngChunkStream, ResizingKeepsTheTopLeftAndMakesNewAlphaOpaque) {
  // 2 x 2 grey with alpha: (10, a 1) (20, a 2) / (30, a 3) (40, a 4).
  TPNGObject png;
  // Each row is a filter byte 0 followed by (grey, alpha) pairs.
  pngtest::Load(png, pngtest::SimplePng(2, 2, 8, 4, {0, 10, 1, 20, 2, 0, 30, 3, 40, 4}));
  png.SetWidth(3);
  // Growing the width adds a column on the right; shrinking the height then keeps only row 0.
  png.SetHeight(1);
  EXPECT_EQ(png.Width(), 3);
  EXPECT_EQ(png.Height(), 1);
  const TChunkIHDR& header = png.HeaderChunk();
  EXPECT_EQ(header.Row(0)[0], 10);
  EXPECT_EQ(header.Row(0)[1], 20);
  // The added pixel has grey 0 and, below, alpha 255.
  EXPECT_EQ(header.Row(0)[2], 0);
  EXPECT_EQ(Bytes(header.AlphaRow(0), header.AlphaRow(0) + 3), (Bytes{1, 2, 255}));
  // A zero or negative size is refused through either setter or ResizeImage.
  EXPECT_THROW(png.SetWidth(0), EPNGInvalidNewSize);
  EXPECT_THROW(png.ResizeImage(1, -3), EPNGInvalidNewSize);
}

TEST(PngChunkStream, RegisteredForPngAndReadableInsideALargerStream) {
  RegisterPNGFormat();
  // Registering twice must leave a single entry for the class.
  RegisterPNGFormat();
  int entries = 0;
  for (const auto& entry : GetFileFormats().Entries())
    if (entry.graphicClass == &TPNGObject::ClassInfo()) ++entries;
  EXPECT_EQ(entries, 1);
  const TGraphicClass* found = GetFileFormats().FindExt("PNG");
  ASSERT_NE(found, nullptr);
  std::unique_ptr<TGraphic> graphic = found->create();
  EXPECT_EQ(graphic->ClassName(), "TPNGObject");

  // As an icon holds it: other bytes before and after the PNG data.
  const Bytes png = WithIhdr(pngtest::IhdrData(2, 2, 8, 2));
  // 37 filler bytes before the PNG data and 50 after, with the stream placed at its start.
  Bytes container(37, 0xEE);
  container.insert(container.end(), png.begin(), png.end());
  container.insert(container.end(), 50, 0xDD);
  TSpanStream stream(container);
  stream.SetPosition(37);
  graphic->LoadFromStream(stream);
  EXPECT_EQ(graphic->Width(), 2);
  // The load reads through IEND and stops there, leaving the trailing filler unread.
  EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(37 + png.size()));
}

}  // namespace
}  // namespace pinchpic
