// The GIF reader on hand-made files: signatures, damaged data, extension
// blocks, the warnings and errors, the image limits, and the composite bitmap
// that the load road hands on.
#include "common/hostile_files.h"
#include "gif/color_lookup.h"
#include "gif_test_util.h"
#include "platform/picture.h"

namespace pinchpic::test {
namespace {

// Image data that sends every value as a literal code (a valid LZW stream).
Bytes LiteralCodes(int codeSize, const std::vector<int>& values, bool withEnd = true) {
  std::vector<std::pair<int, int>> codes;
  const int clear = 1 << codeSize;
  int width = codeSize + 1, next = clear + 2;
  codes.push_back({clear, width});
  for (std::size_t i = 0; i < values.size(); ++i) {
    codes.push_back({values[i], width});
    if (i > 0 && next < 4096 && ++next == (1 << width) && width < 12) ++width;
  }
  if (withEnd) codes.push_back({clear + 1, width});
  return PackCodes(codes);
}

const std::vector<std::uint32_t> kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};

// A 2 x 2 frame over the four-colour global table.
Bytes FourColours(const char* version = "GIF89a") {
  return Concat({Header(2, 2, kFour, version),
                 Frame(0, 0, 2, 2, 0, 2, LiteralCodes(2, {0, 1, 2, 3})), Bytes{0x3B}});
}

Bytes Pixels(TGIFSubImage& frame) {
  return Bytes(frame.Data(), frame.Data() + frame.DataSize());
}

TEST(GIFReader, SignatureVariants) {
  for (const Bytes& file : {FourColours(), Concat({Bytes{1, 2, 3, 4}, FourColours()}),
                            FourColours("gif89a"), FourColours("GIF12x")}) {
    WarnedGIF w;
    w.Load(file);
    ASSERT_EQ(w.gif.FrameCount(), 1);
    EXPECT_EQ(Pixels(*w.gif.Frame(0)), (Bytes{0, 1, 2, 3}));
    EXPECT_TRUE(w.warnings.empty());
  }
  Bytes bad = FourColours();
  bad[0] = 'J';
  TMemoryStream stream(Concat({Bytes{9}, bad}));
  stream.SetPosition(1);
  TGIFImage gif;
  EXPECT_EQ(ErrorOf([&] { gif.LoadFromStream(stream); }), "Invalid GIF signature");
  EXPECT_EQ(stream.Position(), 1);  // back where the load started
  TMemoryStream shortHeader(Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0});
  EXPECT_EQ(ErrorOf([&] { gif.LoadFromStream(shortHeader); }), "Premature end of data");
}

TEST(GIFReader, TruncatedDataKeepsTheRestAtZeroOrTheTransparentIndex) {
  // 4 of 6 pixels in exactly 16 bits of codes, no end code.
  const Bytes codes = PackCodes({{4, 3}, {1, 3}, {1, 3}, {2, 3}, {0, 4}});
  const Bytes plain = Concat({Header(3, 2, kFour), Frame(0, 0, 3, 2, 0, 2, codes)});
  WarnedGIF w;
  w.Load(plain);
  EXPECT_EQ(Pixels(*w.gif.Frame(0)), (Bytes{1, 1, 2, 0, 0, 0}));
  EXPECT_FALSE(w.warnings.empty());
  // Transparent frame with index 3: the missing pixels keep 3.
  const Bytes transparent = Concat(
      {Header(3, 2, kFour), Bytes{0x21, 0xF9, 4, 1, 0, 0, 3, 0}, Frame(0, 0, 3, 2, 0, 2, codes)});
  WarnedGIF t;
  t.Load(transparent);
  EXPECT_TRUE(t.gif.Frame(0)->Transparent());
  EXPECT_EQ(Pixels(*t.gif.Frame(0)), (Bytes{1, 1, 2, 0, 3, 3}));
  // Cut inside the sub-block: the load still succeeds.
  Bytes cut = FourColours();
  cut.resize(cut.size() - 4);
  WarnedGIF c;
  c.Load(cut);
  EXPECT_EQ(c.gif.FrameCount(), 1);
  EXPECT_NE(std::find(c.warnings.begin(), c.warnings.end(), "Premature end of data"),
            c.warnings.end());
}

TEST(GIFReader, ZeroSizedFrameTakesTheScreenSize) {
  const Bytes file =
      Concat({Header(2, 1, kFour), Frame(0, 0, 0, 5, 0, 2, LiteralCodes(2, {3, 2})), Bytes{0x3B}});
  WarnedGIF w;
  w.Load(file);
  EXPECT_EQ(w.gif.Frame(0)->BoundsRect(), Rect(0, 0, 2, 1));
  EXPECT_EQ(Pixels(*w.gif.Frame(0)), (Bytes{3, 2}));
  EXPECT_EQ(w.warnings, (std::vector<std::string>{"Image exceeds Logical Screen size"}));
}

TEST(GIFReader, MissingTrailerIsFine) {
  Bytes file = FourColours();
  file.pop_back();
  WarnedGIF w;
  w.Load(file);
  EXPECT_EQ(w.gif.FrameCount(), 1);
  EXPECT_TRUE(w.warnings.empty());
}

TEST(GIFReader, UnknownBlockEndsTheFramesWithTwoWarnings) {
  Bytes file = FourColours();
  file.back() = '?';  // instead of the trailer
  file = Concat({file, Frame(0, 0, 2, 2, 0, 2, LiteralCodes(2, {0, 0, 0, 0})), Bytes{0x3B}});
  WarnedGIF w;
  w.Load(file);
  EXPECT_EQ(w.gif.FrameCount(), 1);
  EXPECT_EQ(w.warnings,
            (std::vector<std::string>{"Unknown GIF block type", "Invalid Image trailer"}));
}

TEST(GIFReader, ExtensionBlocks) {
  struct Case {
    const char* name;
    Bytes extension;
    std::string error;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"unknown label", {0x21, 0x2A, 2, 'h', 'i', 0}, "Unknown extension type", {}},
      {"comment", {0x21, 0xFE, 2, 'h', 'i', 0}, "", {}},
      {"application size 10",
       {0x21, 0xFF, 10, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '1', '2', 1, 9, 0},
       "",
       {}},
      {"application size 5",
       {0x21, 0xFF, 5, 'A', 'B', 'C', 'D', 'E', 0},
       "Unsupported Application Extension block size",
       {}},
      {"looping block too short",
       {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 2, 1, 0, 0},
       "Invalid GIF data",
       {}},
      {"looping unknown sub-block",
       {0x21, 0xFF, 11,  'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S',
        '1',  '.',  '0', 2,   7,   7,   3,   1,   5,   0,   0},
       "",
       {}},
      {"short graphic control", {0x21, 0xF9, 4, 1, 0}, "", {"Premature end of data"}},
      {"text record cut", {0x21, 0x01, 12, 0, 0}, "Premature end of data", {}},
  };
  for (const Case& c : cases) {
    // The short graphic control extension runs into the trailer.
    const bool atEnd = c.extension[1] == 0xF9;
    const Bytes file =
        atEnd ? Concat({Header(2, 2, kFour), c.extension})
              : Concat({Header(2, 2, kFour), c.extension,
                        Frame(0, 0, 2, 2, 0, 2, LiteralCodes(2, {0, 1, 2, 3})), Bytes{0x3B}});
    WarnedGIF w;
    EXPECT_EQ(ErrorOf([&] { w.Load(file); }), c.error) << c.name;
    EXPECT_EQ(w.warnings, c.warnings) << c.name;
    if (c.error.empty() && !atEnd) {
      ASSERT_EQ(w.gif.FrameCount(), 1) << c.name;
      EXPECT_EQ(w.gif.Frame(0)->Extensions().Count(), 1) << c.name;
    }
  }
  // The looping extension's fields.
  WarnedGIF w;
  w.Load(Concat({Header(2, 2, kFour),
                 Bytes{0x21, 0xFF, 11, 'A',  'N',  'I', 'M', 'E', 'X', 'T', 'S', '1', '.',
                       '0',  3,    1,  0x34, 0x12, 5,   2,   1,   2,   3,   4,   0},
                 Frame(0, 0, 2, 2, 0, 2, LiteralCodes(2, {0, 1, 2, 3})), Bytes{0x3B}}));
  auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(w.gif.Frame(0)->Extensions().Extensions(0));
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->Loops, 0x1234);
  EXPECT_EQ(loop->BufferSize, 0x04030201u);
}

TEST(GIFReader, FramesReadBeforeAnErrorStay) {
  const Bytes file =
      Concat({Header(2, 2, kFour), Frame(0, 0, 2, 2, 0, 2, LiteralCodes(2, {0, 1, 2, 3})),
              Bytes{0x21, 0x2A, 0}, Frame(0, 0, 2, 2, 0, 2, LiteralCodes(2, {3, 3, 3, 3}))});
  TMemoryStream stream(file);
  TGIFImage gif;
  EXPECT_EQ(ErrorOf([&] { gif.LoadFromStream(stream); }), "Unknown extension type");
  EXPECT_EQ(gif.FrameCount(), 1);
  EXPECT_EQ(stream.Position(), 0);
}

TEST(GIFReader, CompositeIsTheFirstFrameOnTheScreen) {
  // 4 x 3 screen, first frame 2 x 1 at (1, 1); a second frame plays no part.
  const Bytes file =
      Concat({Header(4, 3, kFour), Frame(1, 1, 2, 1, 0, 2, LiteralCodes(2, {2, 0})),
              Frame(0, 0, 4, 3, 0, 2, LiteralCodes(2, std::vector<int>(12, 1))), Bytes{0x3B}});
  WarnedGIF w;
  w.Load(file);
  TBitmap bitmap;
  bitmap.Assign(&w.gif);
  ASSERT_EQ(bitmap.Width(), 4);
  ASSERT_EQ(bitmap.Height(), 3);
  EXPECT_FALSE(bitmap.GetTransparent());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      TColor expected = clWhite;
      if (y == 1 && x == 1) expected = RGB(0, 0, 255);
      if (y == 1 && x == 2) expected = RGB(255, 0, 0);
      EXPECT_EQ(bitmap.GetPixel(x, y), expected) << x << "," << y;
    }
}

TEST(GIFReader, CompositeOfAFullFrameKeepsIndicesAndColours) {
  // Transparent index 1 shows its table colour; index 5 lies past the table (black).
  const Bytes file = Concat({Header(3, 1, kFour), Bytes{0x21, 0xF9, 4, 1, 0, 0, 1, 0},
                             Frame(0, 0, 3, 1, 0, 3, LiteralCodes(3, {1, 5, 3})), Bytes{0x3B}});
  WarnedGIF w;
  w.Load(file);
  TBitmap bitmap;
  bitmap.Assign(&w.gif);
  ASSERT_EQ(bitmap.PixelFormat(), pf8bit);
  ASSERT_EQ(bitmap.Palette().size(), 256u);
  EXPECT_EQ(bitmap.ScanLine(0)[0], 1);
  EXPECT_EQ(bitmap.ScanLine(0)[1], 5);
  EXPECT_EQ(bitmap.GetPixel(0, 0), RGB(0, 255, 0));
  EXPECT_EQ(bitmap.GetPixel(1, 0), clBlack);
  EXPECT_EQ(bitmap.GetPixel(2, 0), clWhite);
  EXPECT_FALSE(bitmap.GetTransparent());
  // The mask beside the frame marks the transparent pixel only.
  TBitmap* mask = w.gif.Frame(0)->Mask();
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->ScanLine(0)[0] & 0xE0, 0x80);
}

TEST(GIFReader, DitheredRendering) {
  // Without roAutoDither the frame renders over the 216-colour cube.
  const Bytes file =
      Concat({Header(4, 2, {0x336699, 0x000000}), Bytes{0x21, 0xF9, 4, 1, 0, 0, 1, 0},
              Frame(0, 0, 4, 2, 0, 2, LiteralCodes(2, {0, 0, 1, 0, 0, 0, 0, 0})), Bytes{0x3B}});
  WarnedGIF w;
  w.Load(file);
  w.gif.SetRenderOptions(roDither);
  ASSERT_TRUE(w.gif.DoDither());
  TBitmap* rendered = w.gif.Frame(0)->Bitmap();
  ASSERT_NE(rendered, nullptr);
  EXPECT_EQ(EntryColor(rendered->Palette()[215]), clWhite);
  // (0x33, 0x66, 0x99) is a cube colour: no error anywhere, one index throughout.
  const int cube = 36 * 1 + 6 * 2 + 3;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      if (!(y == 0 && x == 2)) {
        EXPECT_EQ(rendered->ScanLine(y)[x], cube) << x << "," << y;
      }
  EXPECT_EQ(w.gif.Frame(0)->Mask()->ScanLine(0)[0] & 0xF0, 0x20);
  EXPECT_EQ(w.gif.GetPalette(), ColorCubePalette());
}

TEST(GIFReader, SizesBeyondTheImageLimitsAreRefusedBeforeAllocating) {
  // A frame of 30000 x 30000 (9e8 pixels) from a file of a few bytes.
  const Bytes big = Concat({Header(30000, 30000, kFour),
                            Frame(0, 0, 30000, 30000, 0, 2, LiteralCodes(2, {1})), Bytes{0x3B}});
  TGIFImage gif;
  TMemoryStream stream(big);
  EXPECT_EQ(ErrorOf([&] { gif.LoadFromStream(stream); }),
            "Image of 30000 x 30000 pixels exceeds the size limit");
  // A small frame on a huge screen loads; its composite is refused.
  const Bytes screen = Concat(
      {Header(65535, 65535, kFour), Frame(0, 0, 1, 1, 0, 2, LiteralCodes(2, {1})), Bytes{0x3B}});
  WarnedGIF w;
  w.Load(screen);
  TBitmap bitmap;
  EXPECT_EQ(ErrorOf([&] { bitmap.Assign(&w.gif); }),
            "Image of 65535 x 65535 pixels exceeds the size limit");
}

TEST(GIFReader, AllFramesTogetherHaveAPixelBudget) {
  // Each frame is within the limits; together they pass the budget. Frames
  // after the first are decoded when their pixels are asked for, and count then.
  const Bytes frame = Frame(0, 0, 100, 100, 0, 2, LiteralCodes(2, {1}));
  const Bytes file = Concat({Header(100, 100, kFour), frame, frame, frame, Bytes{0x3B}});
  TGIFImage gif;
  gif.FramePixelBudget = 25000;
  TMemoryStream stream(file);
  gif.LoadFromStream(stream);
  ASSERT_EQ(gif.FrameCount(), 3);
  EXPECT_NE(gif.Frame(1)->Data(), nullptr);
  EXPECT_EQ(
      ErrorOf([&] { gif.Frame(2)->Data(); }),
      "The frames of this GIF file hold more than 25000 pixels in all, beyond the size limit");
  gif.FramePixelBudget = 30000;
  stream.SetPosition(0);
  gif.LoadFromStream(stream);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gif.Frame(i)->Pixels(0, 0), 1) << i;
  EXPECT_EQ(TGIFImage().FramePixelBudget, std::uint64_t{1} << 31);
}

TEST(GIFReader, FrameWithoutAnyColourTableCannotBeRendered) {
  const Bytes file =
      Concat({Header(1, 1), Frame(0, 0, 1, 1, 0, 2, LiteralCodes(2, {1})), Bytes{0x3B}});
  WarnedGIF w;
  w.Load(file);
  TBitmap bitmap;
  EXPECT_EQ(ErrorOf([&] { bitmap.Assign(&w.gif); }), "No global or local color table defined");
}

TEST(GIFReader, LoadRoadThroughThePictureRegistry) {
  RegisterGIFFormat();
  TempDir dir;
  const auto path = dir / "four.GIF";
  WriteFileBytes(path, FourColours());
  TPicture picture;
  picture.LoadFromFile(path.string());
  ASSERT_NE(dynamic_cast<TGIFImage*>(picture.Graphic()), nullptr);
  TBitmap bitmap;
  bitmap.Assign(picture.Graphic());
  EXPECT_EQ(bitmap.GetPixel(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(bitmap.GetPixel(1, 1), clWhite);
}

// Frames after the first keep their image data compressed until their pixels
// are asked for; then they hold what the data gives, the rest at the fill.
TEST(GIFReader, LaterFramesAreDecodedWhenAskedFor) {
  // Frame 1: 2 x 3, interlaced (data rows 0, 2, 1), transparent index 3, its
  // data ending after two rows. Frame 2: 2 x 2.
  const Bytes file = Concat({Header(4, 2, kFour),
                             Frame(0, 0, 4, 2, 0, 2, LiteralCodes(2, {0, 1, 2, 3, 3, 2, 1, 0})),
                             Bytes{0x21, 0xF9, 4, 1, 0, 0, 3, 0},
                             Frame(1, 0, 2, 3, 0x40, 2, LiteralCodes(2, {1, 2, 0, 1}, false)),
                             Frame(0, 0, 2, 2, 0, 2, LiteralCodes(2, {2, 2, 2, 2})), Bytes{0x3B}});
  WarnedGIF w;
  w.Load(file);
  ASSERT_EQ(w.gif.FrameCount(), 3);
  EXPECT_FALSE(w.gif.Frame(0)->Compressed());
  EXPECT_TRUE(w.gif.Frame(1)->Compressed());
  EXPECT_TRUE(w.gif.Frame(2)->Compressed());
  EXPECT_EQ(w.gif.Height(), 3);  // the screen still covers every frame
  // A copy of the image keeps them compressed too.
  TGIFImage copy;
  copy.Assign(&w.gif);
  EXPECT_TRUE(copy.Frame(1)->Compressed());
  // Rendering reads the rows where they lie in the data.
  TBitmap* rendered = w.gif.Frame(1)->Bitmap();
  ASSERT_NE(rendered, nullptr);
  const Bytes expected{1, 2, 3, 3, 0, 1};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x)
      EXPECT_EQ(rendered->ScanLine(y)[x], expected[2 * y + x]) << x << "," << y;
  EXPECT_FALSE(w.gif.Frame(1)->Compressed());
  // The whole buffer, laid out on request, is the same.
  EXPECT_EQ(Pixels(*w.gif.Frame(1)), expected);
  EXPECT_EQ(Pixels(*copy.Frame(1)), expected);
  EXPECT_EQ(Pixels(*w.gif.Frame(2)), (Bytes{2, 2, 2, 2}));
}

// Codes past the last pixel, with no end code, used to leave the reader inside
// the data's sub-blocks, reading them as blocks of the file. The data is now
// taken whole, up to its terminator, and the next frame is found.
TEST(GIFReader, ImageDataIsReadUpToItsTerminator) {
  const std::vector<int> many(600, 1);  // more than one sub-block of codes
  const Bytes file =
      Concat({Header(2, 1, kFour), Frame(0, 0, 2, 1, 0, 2, LiteralCodes(2, many, false)),
              Frame(0, 0, 2, 1, 0, 2, LiteralCodes(2, {3, 2})), Bytes{0x3B}});
  WarnedGIF w;
  w.Load(file);
  EXPECT_TRUE(w.warnings.empty());
  ASSERT_EQ(w.gif.FrameCount(), 2);
  EXPECT_EQ(Pixels(*w.gif.Frame(0)), (Bytes{1, 1}));
  EXPECT_EQ(Pixels(*w.gif.Frame(1)), (Bytes{3, 2}));
}

// The picture is the logical screen. A screen far larger than the whole file
// could fill (LZW gives at most 4096 values for 12 bits) is refused at load,
// beyond 2^24 pixels, which stay cheap whatever the data.
TEST(GIFReader, ScreensFarLargerThanTheFileAreRefused) {
  using namespace hostile;
  Bytes padding{0x21, 0xFE};  // a comment of 100 sub-blocks of 255 bytes
  for (int i = 0; i < 100; ++i) {
    padding.push_back(255);
    padding.insert(padding.end(), 255, 'x');
  }
  padding.push_back(0);
  struct Case {
    const char* name;
    Bytes file;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"1-pixel frame on 6727 x 65351", GifHugeScreen(6727, 65351, 1, 1), true},
      {"frame of size 0 on 65535 x 8191", GifHugeScreen(65535, 8191, 0, 0), true},
      {"1-pixel frame on 4096 x 4096", GifHugeScreen(4096, 4096, 1, 1), false},
      {"8000 x 8000 over 25 KB",
       Concat({GifHeader(8000, 8000), padding, GifFrame(0, 0, 1, 1), {0x3B}}), false},
  };
  for (const Case& c : cases) {
    WarnedGIF w;
    const std::string error = ErrorOf([&] { w.Load(c.file); });
    const std::string size = std::to_string(w.gif.Width()) + " x " + std::to_string(w.gif.Height());
    EXPECT_EQ(error, c.refused ? "Image of " + size + " pixels cannot come from " +
                                     std::to_string(c.file.size()) + " bytes of data"
                               : "")
        << c.name;
  }
}

// Every extension and sub-block is read in turn, in time proportional to
// their number (the benchmark times it; clearing the lists once grew with the
// square of the count).
TEST(GIFReader, HundredThousandExtensionsAndSubBlocksAreRead) {
  WarnedGIF comments;
  comments.Load(hostile::GifWithComments(100000));
  ASSERT_EQ(comments.gif.FrameCount(), 1);
  TGIFExtensionList& list = comments.gif.Frame(0)->Extensions();
  ASSERT_EQ(list.Count(), 100000);
  auto* last = dynamic_cast<TGIFCommentExtension*>(list.Extensions(99999));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Text, std::vector<std::string>{"x"});
  EXPECT_EQ(comments.gif.Frame(0)->Pixels(15, 15), 0);

  WarnedGIF blocks;
  blocks.Load(hostile::GifWithApplicationBlocks(100000));
  ASSERT_EQ(blocks.gif.FrameCount(), 1);
  auto* app =
      dynamic_cast<TGIFUnknownAppExtension*>(blocks.gif.Frame(0)->Extensions().Extensions(0));
  ASSERT_NE(app, nullptr);
  ASSERT_EQ(app->Blocks.size(), 100000u);
  EXPECT_EQ(app->Blocks[99999].Data, std::vector<std::uint8_t>{99999 & 0xFF});
}

}  // namespace
}  // namespace pinchpic::test
