// The GIF writer: the save road's exact layout, version rules, table padding,
// extension blocks, the refusals, and our files read back by giflib, Pillow
// and ImageMagick to exactly what we wrote.
#include <random>
#include <sstream>

#include "gif_test_util.h"

namespace pinchpic::test {
namespace {

// Draws `colours` random RGB values from a Mersenne Twister seeded with `seed`, then gives each
// pixel one of them at random. The same arguments always give the same 24-bit bitmap, so the
// failures can be repeated.
std::unique_ptr<TBitmap> RandomBitmap(int width, int height, int colours, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<TColor> palette(static_cast<std::size_t>(colours));
  for (auto& c : palette)
    c = RGB(static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
            static_cast<std::uint8_t>(random()));
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bitmap->SetPixel(x, y, palette[random() % palette.size()]);
  return bitmap;
}

// The reduction method is set before Assign, which builds frame 0 from the bitmap. The other tests
// read the frame's colour map and indices after this call.
std::unique_ptr<TGIFImage> SaveRoadImage(TBitmap& bitmap) {
  auto gif = std::make_unique<TGIFImage>();
  gif->SetReductionMethod(redOctreeSystem);
  gif->Assign(&bitmap);
  return gif;
}

// Expected head: "GIF87a", width 300 as 44 + 1*256, height 7, and screen flags 0x77 with no global
// table. Then background 0, aspect 0, and the 0x2C descriptor at byte 13 at 0,0 with the same
// size. Its flags 0x87 give a local table of 2^(7+1) = 256 entries, which is 768 bytes starting at
// byte 23.
TEST(GIFWriter, SaveRoadLayout) {
  auto bitmap = RandomBitmap(300, 7, 1000, 1);
  auto gif = SaveRoadImage(*bitmap);
  const Bytes bytes = SaveBytes(*gif);
  const Bytes head{'G', 'I',  'F', '8', '7', 'a', 44, 1, 7, 0, 0x77, 0,
                   0,   0x2C, 0,   0,   0,   0,   44, 1, 7, 0, 0x87};
  // Guards the fixed offsets used below: head, table, code size byte and at least some data.
  ASSERT_GT(bytes.size(), head.size() + 768 + 3);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 23), head);
  TGIFColorMap& map = gif->Frame(0)->ColorMap();
  ASSERT_EQ(map.Count(), 256);
  EXPECT_EQ(Bytes(bytes.begin() + 23, bytes.begin() + 23 + 768),
            Bytes(map.Data(), map.Data() + 768));
  // The minimum code size follows the 256-entry table.
  EXPECT_EQ(bytes[23 + 768], 8);
  std::size_t pos = 23 + 768 + 1;
  const Bytes data = JoinSubBlocks(bytes, pos);
  // After the data terminator only one byte is left, so nothing follows the single frame but the
  // trailer.
  EXPECT_EQ(pos + 1, bytes.size());
  EXPECT_EQ(bytes.back(), 0x3B);
  // With code size 8 the clear code is 256, so the last code read at decoder widths must be the
  // end code 257.
  EXPECT_EQ(ReadCodes(data, 8).back(), 257);
}

TEST(GIFWriter, OneByOnePictureBytes) {
  TBitmap bitmap;
  bitmap.SetSize(1, 1);
  bitmap.SetPixel(0, 0, RGB(0, 0, 0));  // static colour 0
  const Bytes bytes = SaveBytes(*SaveRoadImage(bitmap));
  // 13 header bytes, 10 descriptor bytes, a 768-byte table and an 8-byte tail.
  ASSERT_EQ(bytes.size(), 13u + 10u + 768u + 8u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 23),
            (Bytes{'G', 'I',  'F', '8', '7', 'a', 1, 0, 1, 0, 0x77, 0,
                   0,   0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0x87}));
  // Tail: code size 8, one 4-byte sub-block, terminator, trailer. The block holds clear 256, index
  // 0 and end 257 at 9 bits each, least significant bit first. 256 sets bit 8 and 257 sets bits 18
  // and 26, giving 27 bits that pack into bytes 0x00 0x01 0x04 0x04.
  EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), (Bytes{8, 4, 0x00, 0x01, 0x04, 0x04, 0, 0x3B}));
}

// giflib's view of a file: the first image's colour map and indices.
struct GiflibDump {
  // Every colour read from a "\trgb" line, in order.
  std::vector<TColor> map;
  // Every index read from hex "image bits" sections.
  Bytes indices;
};

// Runs giflib's gifbuild dump and parses its text. Lines starting "\trgb " add a colour. An "image
// bits" line opens a section only when it says hex. Within it, each non-empty line not starting
// with '#' is read as two hex digits per index. An empty or '#' line closes the section. With one
// table and one frame this gives that frame's map and indices.
GiflibDump ReadWithGiflib(const std::filesystem::path& file) {
  std::string text;
  RunCommand("gifbuild -d '" + file.string() + "'", &text);
  std::istringstream in(text);
  GiflibDump dump;
  std::string line;
  bool inBits = false;
  while (std::getline(in, line)) {
    if (line.rfind("\trgb ", 0) == 0) {
      int r, g, b;
      std::sscanf(line.c_str(), "\trgb %d %d %d", &r, &g, &b);
      dump.map.push_back(RGB(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                             static_cast<std::uint8_t>(b)));
    } else if (line.rfind("image bits", 0) == 0) {
      inBits = line.find("hex") != std::string::npos;
    } else if (inBits && !line.empty() && line[0] != '#') {
      // A trailing single character is skipped by the i + 1 < size bound.
      for (std::size_t i = 0; i + 1 < line.size(); i += 2)
        dump.indices.push_back(
            static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    } else if (inBits) {
      inBits = false;
    }
  }
  return dump;
}

// Skips unless giflib, ImageMagick and Pillow are all present. For each case it saves a random
// picture and checks what three readers decode against the frame's own indices and map. Pillow's
// screen-sized output matches because the frame covers the whole screen.
TEST(GIFWriter, ReferenceReadersGetTheIndicesWeWrote) {
  PINCHPIC_REQUIRE_TOOL("gifbuild");
  PINCHPIC_REQUIRE_TOOL("convert");
  if (!HavePillow()) GTEST_SKIP() << "Pillow is not installed";
  TempDir dir;
  struct Case {
    const char* name;
    int width, height, colours;
  };
  for (const Case& c : {Case{"photo-like", 400, 300, 5000}, Case{"few colours", 123, 45, 50},
                        Case{"one pixel", 1, 1, 1}}) {
    auto bitmap = RandomBitmap(c.width, c.height, c.colours, 9);
    auto gif = SaveRoadImage(*bitmap);
    const auto path = dir / "copy.gif";
    gif->SaveToFile(path.string());
    TGIFSubImage& frame = *gif->Frame(0);
    // The indices exactly as the frame holds them, one byte per pixel.
    const Bytes written(frame.Data(), frame.Data() + frame.DataSize());

    const GiflibDump dump = ReadWithGiflib(path);
    EXPECT_EQ(dump.indices, written) << c.name << ": giflib";
    ASSERT_EQ(dump.map.size(), 256u) << c.name;
    for (int i = 0; i < 256; ++i) EXPECT_EQ(dump.map[i], frame.ColorMap().Colors(i)) << c.name;

    EXPECT_EQ(PillowIndices(path), written) << c.name << ": Pillow";

    std::string rgb;
    RunCommand("convert '" + path.string() + "' -depth 8 rgb:-", &rgb);
    // ImageMagick's raw RGB output has three bytes per pixel. Each pixel must equal the map colour
    // of the index we wrote.
    ASSERT_EQ(rgb.size(), 3 * written.size()) << c.name << ": ImageMagick";
    for (std::size_t i = 0; i < written.size(); ++i) {
      const TColor expected = frame.ColorMap().Colors(written[i]);
      ASSERT_EQ(
          RGB(static_cast<std::uint8_t>(rgb[3 * i]), static_cast<std::uint8_t>(rgb[3 * i + 1]),
              static_cast<std::uint8_t>(rgb[3 * i + 2])),
          expected)
          << c.name << ": ImageMagick pixel " << i;
    }
  }
}

// Without extensions the file is 87a. Adding a graphic control extension makes it 89a and puts the
// extension before the descriptor. Its bytes are introducer 0x21, label 0xF9, block size 4, flags
// 0, delay 0x1234 little endian, transparent index 0, terminator, then 0x2C.
TEST(GIFWriter, ExtensionMakesTheFile89a) {
  TBitmap bitmap;
  bitmap.SetSize(2, 2);
  auto gif = SaveRoadImage(bitmap);
  const Bytes plain = SaveBytes(*gif);
  EXPECT_EQ(Bytes(plain.begin() + 3, plain.begin() + 6), (Bytes{'8', '7', 'a'}));
  TGIFSubImage* frame = gif->Frame(0);
  auto gce = std::make_unique<TGIFGraphicControlExtension>(frame);
  gce->SetDelay(0x1234);
  frame->Extensions().Add(std::move(gce));
  const Bytes bytes = SaveBytes(*gif);
  EXPECT_EQ(Bytes(bytes.begin() + 3, bytes.begin() + 6), (Bytes{'8', '9', 'a'}));
  EXPECT_EQ(Bytes(bytes.begin() + 13, bytes.begin() + 22),
            (Bytes{0x21, 0xF9, 4, 0, 0x34, 0x12, 0, 0, 0x2C}));
}

TEST(GIFWriter, LocalTablePaddedToAPowerOfTwo) {
  TGIFImage gif;
  auto frame = std::make_unique<TGIFSubImage>(&gif);
  frame->SetBounds(0, 0, 2, 1);
  for (int i = 1; i <= 5; ++i) frame->ColorMap().Add(RGB(static_cast<std::uint8_t>(i), 0, 0));
  frame->SetPixel(1, 0, 4);
  gif.Add(std::move(frame));
  const Bytes bytes = SaveBytes(gif);
  // Screen flags: resolution 2 and size 2 from the 3-bit local table.
  EXPECT_EQ(bytes[10], 0x22);
  // Descriptor flags sit 9 bytes after the 0x2C. 0x82 means a local table of 2^(2+1) = 8 entries,
  // so the 5 colours are padded with three black ones.
  EXPECT_EQ(bytes[13 + 9], 0x82);
  EXPECT_EQ(Bytes(bytes.begin() + 23, bytes.begin() + 23 + 24),
            (Bytes{1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bytes[23 + 24], 3);  // minimum code size
}

TEST(GIFWriter, InterlacedFrameWithLocalTableIsWrittenPlain) {
  // 2 x 3 interlaced frame, local table of 4: rows 0, 2, 1 in the data.
  Bytes file = Header(2, 3);
  // Descriptor flags: interlaced 0x40, local table 0x80, size 1 giving 4 entries. A code size of 2
  // follows the table.
  Bytes descriptor{0x2C, 0, 0, 0, 0, 2, 0, 3, 0, 0x40 | 0x80 | 1};
  for (int i = 0; i < 4; ++i) Append(descriptor, {i * 60, 0, 0});
  Append(descriptor, {2});
  const Bytes codes =
      SubBlocks(PackCodes({{4, 3}, {0, 3}, {1, 3}, {3, 3}, {3, 4}, {2, 4}, {2, 4}, {5, 4}}));
  file = Concat({file, descriptor, codes, Bytes{0x3B}});
  WarnedGIF w;
  w.Load(file);
  TGIFSubImage& frame = *w.gif.Frame(0);
  const Bytes pixels(frame.Data(), frame.Data() + 6);
  EXPECT_EQ(pixels, (Bytes{0, 1, 2, 2, 3, 3}));
  const Bytes saved = SaveBytes(w.gif);
  // The saved descriptor has the interlace bit cleared. Reloading shows the frame is not
  // interlaced and its pixels are unchanged.
  EXPECT_EQ(saved[13 + 9] & 0x40, 0);
  WarnedGIF again;
  again.Load(saved);
  EXPECT_FALSE(again.gif.Frame(0)->Interlaced());
  EXPECT_EQ(Bytes(again.gif.Frame(0)->Data(), again.gif.Frame(0)->Data() + 6), pixels);
}

TEST(GIFWriter, TextIsSplitInto255ByteSubBlocks) {
  TGIFImage gif;
  auto frame = std::make_unique<TGIFSubImage>(&gif);
  auto comment = std::make_unique<TGIFCommentExtension>(frame.get());
  // Each line is written as its own blocks, at most 255 bytes each. The 300 x's become 255 + 45,
  // the empty line adds no block, and "ok" starts a new block of 2.
  comment->Text = {std::string(300, 'x'), "", "ok"};
  frame->Extensions().Add(std::move(comment));
  gif.Add(std::move(frame));
  const Bytes bytes = SaveBytes(gif);
  // Extensions only: no image descriptor. Screen 0 x 0, flags 0x77.
  Bytes expected{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x77, 0, 0, 0x21, 0xFE, 255};
  expected.insert(expected.end(), 255, 'x');
  expected.push_back(45);
  expected.insert(expected.end(), 45, 'x');
  Append(expected, {2, 'o', 'k', 0, 0x3B});
  EXPECT_EQ(bytes, expected);
}

TEST(GIFWriter, AspectRatioAloneKeeps87a) {
  TBitmap bitmap;
  bitmap.SetSize(1, 1);
  auto gif = SaveRoadImage(bitmap);
  // A non-zero aspect ratio is written at byte 12 but does not raise the version.
  gif->Header().Descriptor().AspectRatio = 49;
  const Bytes bytes = SaveBytes(*gif);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), (Bytes{'G', 'I', 'F', '8', '7', 'a'}));
  EXPECT_EQ(bytes[12], 49);
}

// An empty bitmap saves as a 14-byte header and trailer with a 0 x 0 screen. An image with nothing
// assigned throws instead and writes no bytes.
TEST(GIFWriter, EmptyPictureAndNoFrames) {
  TBitmap empty;
  TGIFImage gif;
  gif.Assign(&empty);
  EXPECT_EQ(SaveBytes(gif), (Bytes{'G', 'I', 'F', '8', '7', 'a', 0, 0, 0, 0, 0x77, 0, 0, 0x3B}));
  TGIFImage none;
  TMemoryStream stream;
  EXPECT_EQ(ErrorOf([&] { none.SaveToStream(stream); }), "Unsupported GIF version");
  EXPECT_EQ(stream.Size(), 0);
}

TEST(GIFWriter, PictureWiderOrHigherThanGIFHoldsIsRefused) {
  // 65535 is the largest value the two-byte width and height fields hold. The refusal may come
  // from Assign or from the save, since both are inside the try. ADD_FAILURE fires only if neither
  // throws.
  for (auto [w, h] : {std::pair{65536, 1}, {1, 65536}}) {
    TBitmap bitmap;
    bitmap.SetSize(w, h);
    TGIFImage gif;
    gif.SetReductionMethod(redOctreeSystem);
    try {
      gif.Assign(&bitmap);
      TMemoryStream stream;
      gif.SaveToStream(stream);
      ADD_FAILURE() << w << " x " << h << " was saved";
    } catch (const GIFException& e) {
      EXPECT_EQ(e.Message(), Fmt("A GIF image cannot be %d x %d pixels: width and height must be "
                                 "at most 65535",
                                 w, h));
    }
  }
}

TEST(GIFWriter, WholeModelSurvivesSaveAndLoad) {
  // Global table, two frames (one interlaced on the global table, one with a
  // local table), every extension kind.
  TGIFImage gif;
  for (int i = 0; i < 3; ++i)
    gif.GlobalColorMap().Add(RGB(static_cast<std::uint8_t>(10 * i), 1, 2));
  gif.Header().Descriptor().BackgroundColorIndex = 2;
  auto first = std::make_unique<TGIFSubImage>(&gif);
  first->SetBounds(1, 2, 5, 9);
  first->SetInterlaced(true);
  // Row y gets index y % 3 at column y % 5. Every index stays inside the 3-colour global table.
  for (int y = 0; y < 9; ++y) first->SetPixel(y % 5, y, static_cast<std::uint8_t>(y % 3));
  auto loop = std::make_unique<TGIFAppExtNSLoop>(first.get());
  loop->Loops = 7;
  loop->BufferSize = 0x01020304;
  first->Extensions().Add(std::move(loop));
  auto text = std::make_unique<TGIFTextExtension>(first.get());
  text->Record.Left = 3;
  text->Record.CellWidth = 8;
  text->Text = {"plain", "text"};
  first->Extensions().Add(std::move(text));
  auto other = std::make_unique<TGIFUnknownAppExtension>(first.get());
  other->SetIdentifier("XMP DataXMP");
  other->Blocks = {TGIFBlock{{1, 2, 3}}, TGIFBlock{{4}}};
  first->Extensions().Add(std::move(other));
  gif.Add(std::move(first));
  auto second = std::make_unique<TGIFSubImage>(&gif);
  second->SetBounds(0, 0, 4, 4);
  // 17 colours need a 5-bit table, and index 16 is the last entry. On load the table comes back
  // padded to 32.
  for (int i = 0; i < 17; ++i) second->ColorMap().Add(RGB(0, static_cast<std::uint8_t>(i), 0));
  second->SetPixel(3, 3, 16);
  auto gce = std::make_unique<TGIFGraphicControlExtension>(second.get());
  gce->SetTransparent(true);
  gce->SetTransparentColorIndex(16);
  second->Extensions().Add(std::move(gce));
  gif.Add(std::move(second));

  // The looping block checked below is "NETSCAPE2.0", then sub-block 3 holding id 1 and loops 7 as
  // little-endian 16 bits. Next comes sub-block 5 holding id 2 and 0x01020304 little endian, then
  // the terminator. The 0x21 0x01 after it opens the plain text extension.
  const Bytes bytes = SaveBytes(gif);
  // Global table, colour resolution 4 (17 local colours); the size field is the
  // global table's (2 bits), so that readers find the table that follows.
  EXPECT_EQ(bytes[10], 0x80 | 0x40 | 1);
  // The global table is padded to 2^2 entries.
  EXPECT_EQ(Bytes(bytes.begin() + 13, bytes.begin() + 25),
            (Bytes{0, 1, 2, 10, 1, 2, 20, 1, 2, 0, 0, 0}));
  // The looping extension first.
  EXPECT_EQ(Bytes(bytes.begin() + 25, bytes.begin() + 25 + 27),
            (Bytes{0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2',  '.', '0',
                   3,    1,    7,  0,   5,   2,   4,   3,   2,   1,   0,   0x21, 0x01}));

  WarnedGIF loaded;
  loaded.Load(bytes);
  // Loading our own file must produce no codec warnings.
  EXPECT_EQ(loaded.warnings, std::vector<std::string>{});
  ASSERT_EQ(loaded.gif.FrameCount(), 2);
  TGIFSubImage& f0 = *loaded.gif.Frame(0);
  EXPECT_TRUE(f0.Interlaced());  // no local table: interlacing kept
  ASSERT_EQ(f0.Extensions().Count(), 3);
  auto* loop2 = dynamic_cast<TGIFAppExtNSLoop*>(f0.Extensions().Extensions(0));
  ASSERT_NE(loop2, nullptr);
  EXPECT_EQ(loop2->Loops, 7);
  EXPECT_EQ(loop2->BufferSize, 0x01020304u);
  auto* text2 = dynamic_cast<TGIFTextExtension*>(f0.Extensions().Extensions(1));
  ASSERT_NE(text2, nullptr);
  EXPECT_EQ(text2->Text, (std::vector<std::string>{"plain", "text"}));
  EXPECT_EQ(text2->Record.CellWidth, 8);
  auto* other2 = dynamic_cast<TGIFUnknownAppExtension*>(f0.Extensions().Extensions(2));
  ASSERT_NE(other2, nullptr);
  EXPECT_EQ(other2->IdentifierText(), "XMP DataXMP");
  ASSERT_EQ(other2->Blocks.size(), 2u);
  EXPECT_EQ(other2->Blocks[0].Data, (Bytes{1, 2, 3}));
  TGIFSubImage& f1 = *loaded.gif.Frame(1);
  EXPECT_TRUE(f1.Transparent());
  EXPECT_EQ(f1.GraphicControlExtension()->TransparentColorIndex(), 16);
  EXPECT_EQ(f1.ColorMap().Count(), 32);  // read back as the padded table
  // Saving the loaded model reproduces the file byte for byte, even though the local table now
  // counts 32 entries.
  EXPECT_EQ(SaveBytes(loaded.gif), bytes);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Bytes(loaded.gif.Frame(i)->Data(),
                    loaded.gif.Frame(i)->Data() + loaded.gif.Frame(i)->DataSize()),
              Bytes(gif.Frame(i)->Data(), gif.Frame(i)->Data() + gif.Frame(i)->DataSize()));
}

// The run-length encoder's output must load with no warnings and give back the same 97 x 31
// indices the frame holds.
TEST(GIFWriter, RunLengthEncoderSavesReadableFiles) {
  auto bitmap = RandomBitmap(97, 31, 40, 4);
  auto gif = SaveRoadImage(*bitmap);
  gif->SetEncoderKind(ekRunLength);
  WarnedGIF loaded;
  loaded.Load(SaveBytes(*gif));
  EXPECT_TRUE(loaded.warnings.empty());
  EXPECT_EQ(Bytes(loaded.gif.Frame(0)->Data(), loaded.gif.Frame(0)->Data() + 97 * 31),
            Bytes(gif->Frame(0)->Data(), gif->Frame(0)->Data() + 97 * 31));
}

}  // namespace
}  // namespace pinchpic::test
