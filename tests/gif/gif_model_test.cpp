// The in-memory model: defaults, version rules, colour tables, frame bounds and
// the screen, palettes, extensions and their registries, copying.
#include "gif_test_util.h"
#include "platform/picture.h"

namespace pinchpic::test {
namespace {

// A frame of the given size with a local table of n grey entries.
TGIFSubImage* AddFrame(TGIFImage& gif, int left, int top, int width, int height, int colours) {
  // The frame is created before it joins the image so its bounds and table are set first; each of
  // the n table entries is the grey whose three channels equal its index, so entry 0 is black and
  // entry i is RGB(i, i, i).
  auto frame = std::make_unique<TGIFSubImage>(&gif);
  frame->SetBounds(left, top, width, height);
  for (int i = 0; i < colours; ++i)
    frame->ColorMap().Add(RGB(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                              static_cast<std::uint8_t>(i)));
  // The raw pointer is taken before the move, because gif.Add takes ownership and the moved-from
  // unique_ptr is then empty.
  TGIFSubImage* raw = frame.get();
  gif.Add(std::move(frame));
  return raw;
}

// A new image has no frames and a 0 x 0 screen, so RequiredVersion is 0 and its palette is empty.
TEST(GIFModel, NewImageDefaults) {
  TGIFImage gif;
  EXPECT_TRUE(gif.Empty());
  EXPECT_EQ(gif.FrameCount(), 0);
  EXPECT_EQ(gif.Width(), 0);
  EXPECT_EQ(gif.Height(), 0);
  EXPECT_EQ(gif.ReductionMethod(), redColorCube);
  EXPECT_EQ(gif.DitherMethod(), dtNearest);
  EXPECT_EQ(gif.EncoderKind(), ekLZW);
  EXPECT_EQ(gif.QuantizeBits(), 8);
  EXPECT_EQ(gif.RenderOptions(), 0x068F);
  EXPECT_FALSE(gif.DoDither());  // the display is no palette device
  EXPECT_EQ(gif.RequiredVersion(), 0);
  EXPECT_TRUE(gif.GetPalette().empty());
  EXPECT_EQ(gif.Header().Descriptor().PackedFields, 0x77);
}

TEST(GIFModel, RequiredVersion) {
  TGIFImage gif;
  // A plain frame with a 4-entry local table needs only version 1.
  TGIFSubImage* frame = AddFrame(gif, 0, 0, 2, 2, 4);
  EXPECT_EQ(gif.RequiredVersion(), 1);
  gif.Header().Descriptor().AspectRatio = 49;  // the header's own needs are not consulted
  EXPECT_EQ(gif.RequiredVersion(), 1);
  // Marking the frame's table sorted alone raises the needed version to 2.
  frame->ColorMap().SetSorted(true);
  EXPECT_EQ(gif.RequiredVersion(), 2);
  frame->ColorMap().SetSorted(false);
  // With the sort flag cleared again, a comment extension on the frame keeps the version at 2.
  auto comment = std::make_unique<TGIFCommentExtension>(frame);
  frame->Extensions().Add(std::move(comment));
  EXPECT_EQ(gif.RequiredVersion(), 2);
}

TEST(GIFModel, ColourTableOperations) {
  TGIFColorMap map;
  // An empty table needs 0 bits; after the first Add the capacity is already 16, not 1.
  EXPECT_EQ(map.BitsPerPixel(), 0);
  map.Add(RGB(1, 2, 3));
  EXPECT_EQ(map.Capacity(), 16);
  map.Add(RGB(9, 9, 9));
  // The second RGB(1, 2, 3) is a duplicate at index 2, so lookups must choose between entries 0
  // and 2.
  map.Add(RGB(1, 2, 3));
  EXPECT_EQ(map.IndexOf(RGB(1, 2, 3)), 2);  // unsorted: the later entry
  map.SetSorted(true);
  EXPECT_EQ(map.IndexOf(RGB(1, 2, 3)), 0);  // sorted: the earlier entry
  EXPECT_EQ(map.IndexOf(RGB(7, 7, 7)), -1);
  // AddUnique finds the existing entry and returns its index rather than appending.
  EXPECT_EQ(map.AddUnique(RGB(9, 9, 9)), 1);
  // Deleting entry 0 shifts the rest down and clears the sorted flag; with two entries left, index
  // 2 is out of range.
  map.Delete(0);
  EXPECT_EQ(map.Count(), 2);
  EXPECT_FALSE(map.Sorted());
  EXPECT_EQ(map.Colors(0), RGB(9, 9, 9));
  EXPECT_EQ(ErrorOf([&] { map.Delete(2); }), "Invalid color index");

  // Bits are the fewest that index count entries, at least 1: 3 entries need 2 bits, 17 need 5,
  // 129 need 8. Capacity is not always 2 to the bits: 129 entries give 160, 250 give 256.
  for (auto [count, bits, capacity] : {std::tuple{1, 1, 16},
                                       {2, 1, 16},
                                       {3, 2, 16},
                                       {5, 3, 16},
                                       {17, 5, 32},
                                       {33, 6, 64},
                                       {129, 8, 160},
                                       {250, 8, 256},
                                       {256, 8, 256}}) {
    TGIFColorMap m;
    for (int i = 0; i < count; ++i) m.Add(RGB(static_cast<std::uint8_t>(i), 0, 0));
    EXPECT_EQ(m.BitsPerPixel(), bits) << count;
    EXPECT_EQ(m.Capacity(), capacity) << count;
  }
  TGIFColorMap full;
  // 256 entries fill an 8-bit table; a 257th Add throws and leaves the capacity at 256.
  for (int i = 0; i < 256; ++i) full.Add(RGB(static_cast<std::uint8_t>(i), 0, 0));
  EXPECT_EQ(ErrorOf([&] { full.Add(clWhite); }), "Color table overflow");
  EXPECT_EQ(full.Capacity(), 256);
  EXPECT_EQ(ErrorOf([&] { TGIFColorMap().Colors(0); }), "Color table is empty");
}

TEST(GIFModel, ColourOutsideTheTableWarnsAndUsesEntryZero) {
  WarnedGIF w;
  TGIFSubImage* frame = AddFrame(w.gif, 0, 0, 1, 1, 3);
  // Index 7 on a 3-entry table warns instead of throwing and gives entry 0, here black.
  EXPECT_EQ(frame->ColorMap().Colors(7), RGB(0, 0, 0));
  EXPECT_EQ(w.warnings, (std::vector<std::string>{"Invalid color index"}));
}

TEST(GIFModel, PaletteWithoutAnyColourTableFails) {
  TGIFImage gif;
  // With 0 colours the frame has no local table, and the image has no global one yet.
  AddFrame(gif, 0, 0, 2, 2, 0);
  EXPECT_EQ(ErrorOf([&] { gif.GetPalette(); }), "No global or local color table defined");
  // With a global table the frames use it.
  gif.GlobalColorMap().Add(RGB(5, 6, 7));
  ASSERT_EQ(gif.GetPalette().size(), 1u);
  // The frame's palette comes from the global table, each entry flagged PC_NOCOLLAPSE.
  EXPECT_EQ(gif.Frame(0)->GetPalette().front(), (TPaletteEntry{5, 6, 7, PC_NOCOLLAPSE}));
}

TEST(GIFModel, FramePastTheScreenWidensItWithWarnings) {
  WarnedGIF fresh;
  // A 0 x 0 screen grows silently to the frame's far edges: 3 + 5 = 8 wide, 1 + 4 = 5 high.
  AddFrame(fresh.gif, 3, 1, 5, 4, 2);
  EXPECT_EQ(fresh.gif.Width(), 8);
  EXPECT_EQ(fresh.gif.Height(), 5);
  EXPECT_TRUE(fresh.warnings.empty());

  WarnedGIF grown;
  grown.gif.SetWidth(10);
  grown.gif.SetHeight(10);
  // A 20-wide frame on a 10 x 10 screen widens it to 20 with two warnings; the height stays 10
  // because the frame's 5 rows fit.
  AddFrame(grown.gif, 0, 0, 20, 5, 2);
  EXPECT_EQ(grown.gif.Width(), 20);
  EXPECT_EQ(grown.gif.Height(), 10);
  EXPECT_EQ(grown.warnings, (std::vector<std::string>{"Image width too small for contained frames",
                                                      "Image exceeds Logical Screen size"}));
  // Once frames are held, the screen cannot shrink below their extent: width 19 < 20 and height 4
  // < 5 throw, height 5 is accepted.
  EXPECT_EQ(ErrorOf([&] { grown.gif.SetWidth(19); }), "Image width too small for contained frames");
  EXPECT_EQ(ErrorOf([&] { grown.gif.SetHeight(4); }),
            "Image height too small for contained frames");
  grown.gif.SetHeight(5);
  EXPECT_EQ(grown.gif.Height(), 5);
}

TEST(GIFModel, FrameSizesBeyondTheLimitsAreRefused) {
  TGIFImage gif;
  TGIFSubImage frame(&gif);
  // 65535 x 65535 is 4 G pixels: refused before allocating.
  EXPECT_EQ(ErrorOf([&] { frame.SetBounds(0, 0, 65535, 65535); }),
            "Image of 65535 x 65535 pixels exceeds the size limit");
  // Only a non-empty error is required for these two, not its wording.
  EXPECT_NE(ErrorOf([&] { frame.SetBounds(0, 0, 65536, 1); }), "");
  EXPECT_NE(ErrorOf([&] { frame.SetBounds(65535, 0, 1, 1); }), "");  // right edge past 65535
}

TEST(GIFModel, PixelAccess) {
  TGIFImage gif;
  TGIFSubImage* frame = AddFrame(gif, 0, 0, 3, 2, 4);
  // Pixels and ScanLine read the same buffer, so the value set at (2, 1) shows through both.
  frame->SetPixel(2, 1, 3);
  EXPECT_EQ(frame->Pixels(2, 1), 3);
  EXPECT_EQ(frame->ScanLine(1)[2], 3);
  // Each case lies just outside the 3 x 2 frame: x equal to the width, negative x, y equal to the
  // height, negative y.
  for (auto [x, y] : {std::pair{3, 0}, {-1, 0}, {0, 2}, {0, -1}})
    EXPECT_EQ(ErrorOf([&] { frame->Pixels(x, y); }), "Invalid pixel coordinates");
  // A frame never given bounds has no pixel rows, so even row 0 is refused.
  TGIFSubImage empty(&gif);
  EXPECT_EQ(ErrorOf([&] { empty.ScanLine(0); }), "Image is empty");
}

TEST(GIFModel, SortByUsageRenumbersPixelsAndDropsUnusedEntries) {
  TGIFImage gif;
  TGIFSubImage* frame = AddFrame(gif, 0, 0, 4, 1, 4);
  // Usage counts are index 2: 3, index 0: 1, indices 1 and 3: 0, so entry 2 moves first, entry 0
  // second, and the two unused entries are dropped.
  const std::uint8_t pixels[4] = {2, 2, 0, 2};
  std::copy_n(pixels, 4, frame->ScanLine(0));
  auto gce = std::make_unique<TGIFGraphicControlExtension>(frame);
  gce->SetTransparent(true);
  gce->SetTransparentColorIndex(0);
  frame->Extensions().Add(std::move(gce));
  EXPECT_TRUE(frame->ColorMap().SortByUsage());
  EXPECT_TRUE(frame->ColorMap().Sorted());
  ASSERT_EQ(frame->ColorMap().Count(), 2);
  EXPECT_EQ(frame->ColorMap().Colors(0), RGB(2, 2, 2));
  EXPECT_EQ(frame->ColorMap().Colors(1), RGB(0, 0, 0));
  // The pixels are renumbered to the new order: 2 becomes 0 and 0 becomes 1, and the transparent
  // index 0 follows to 1.
  EXPECT_EQ(Bytes(frame->Data(), frame->Data() + 4), (Bytes{0, 0, 1, 0}));
  EXPECT_EQ(frame->GraphicControlExtension()->TransparentColorIndex(), 1);
  // Already in usage order (counts 2, 1, 0): nothing moves, the unused entry
  // stays, the map is marked sorted.
  TGIFSubImage* ordered = AddFrame(gif, 0, 0, 3, 1, 3);
  ordered->SetPixel(2, 0, 1);
  // The flag is cleared first so the check below shows SortByUsage setting it even when it returns
  // false.
  ordered->ColorMap().SetSorted(false);
  EXPECT_FALSE(ordered->ColorMap().SortByUsage());
  EXPECT_EQ(ordered->ColorMap().Count(), 3);
  EXPECT_TRUE(ordered->ColorMap().Sorted());
}

TEST(GIFModel, GraphicControlExtensionAndItsFrame) {
  WarnedGIF w;
  TGIFSubImage* frame = AddFrame(w.gif, 0, 0, 1, 1, 4);
  auto owned = std::make_unique<TGIFGraphicControlExtension>(frame);
  TGIFGraphicControlExtension* gce = owned.get();
  frame->Extensions().Add(std::move(owned));
  EXPECT_EQ(frame->GraphicControlExtension(), gce);
  EXPECT_EQ(gce->Record().BlockSize, 4);
  gce->SetTransparent(true);
  EXPECT_TRUE(frame->Transparent());
  // Valid indices for 4 entries are 0 to 3, so 4 warns and stores 0.
  gce->SetTransparentColorIndex(4);  // the table has 4 entries
  EXPECT_EQ(gce->TransparentColorIndex(), 0);
  EXPECT_EQ(w.warnings, (std::vector<std::string>{"Invalid color index"}));
  gce->SetDisposal(2);
  gce->SetUserInput(true);
  // Following the GIF89a packed-field layout, disposal 2 sits in bits 2 to 4 (0x08), user input is
  // bit 1 (0x02) and transparency bit 0 (0x01), giving 0x0B; disposal 5 gives 0x14 + 0x03 = 0x17.
  EXPECT_EQ(gce->Record().PackedFields, 0x0B);
  gce->SetDisposal(5);
  EXPECT_EQ(gce->Record().PackedFields, 0x17);
  // Transparency is read through the extension, so removing it turns Transparent() false.
  frame->Extensions().Remove(gce);
  EXPECT_EQ(frame->GraphicControlExtension(), nullptr);
  EXPECT_FALSE(frame->Transparent());
}

TEST(GIFModel, AddingFramesAndObjects) {
  TGIFImage gif;
  TBitmap bitmap;
  bitmap.SetSize(3, 2);
  EXPECT_EQ(gif.Add(&bitmap), 0);
  // Adding one of the image's own frames appends a new frame at index 1 with the same width.
  EXPECT_EQ(gif.Add(gif.Frame(0)), 1);
  EXPECT_EQ(gif.FrameCount(), 2);
  EXPECT_EQ(gif.Frame(1)->Width(), 3);
  TGIFColorMap map;
  EXPECT_EQ(ErrorOf([&] { gif.Add(&map); }), "Object type not supported for operation");
}

TEST(GIFModel, CopyingAnImageCopiesFramesAndReattachesExtensions) {
  TGIFImage source;
  source.SetReductionMethod(redOctree);
  source.SetDitherMethod(dtBurkes);
  TGIFSubImage* frame = AddFrame(source, 1, 2, 3, 4, 5);
  frame->SetPixel(2, 3, 4);
  auto gce = std::make_unique<TGIFGraphicControlExtension>(frame);
  gce->SetTransparent(true);
  gce->SetTransparentColorIndex(4);
  frame->Extensions().Add(std::move(gce));
  auto comment = std::make_unique<TGIFCommentExtension>(frame);
  comment->Text = {"hello"};
  frame->Extensions().Add(std::move(comment));

  TGIFImage copy;
  copy.Assign(&source);
  EXPECT_EQ(copy.ReductionMethod(), redOctree);
  EXPECT_EQ(copy.DitherMethod(), dtBurkes);
  ASSERT_EQ(copy.FrameCount(), 1);
  TGIFSubImage* copied = copy.Frame(0);
  // Bounds 1, 2, 3 x 4 become the rectangle from (1, 2) to (1 + 3, 2 + 4) = (4, 6).
  EXPECT_EQ(copied->BoundsRect(), Rect(1, 2, 4, 6));
  EXPECT_EQ(copied->Pixels(2, 3), 4);
  EXPECT_EQ(copied->ColorMap().Count(), 5);
  ASSERT_EQ(copied->Extensions().Count(), 2);
  EXPECT_EQ(copied->GraphicControlExtension(), copied->Extensions().Extensions(0));
  // The copied extension points back to the copied frame, not to the source frame.
  EXPECT_EQ(copied->Extensions().Extensions(0)->Frame(), copied);
  EXPECT_TRUE(copied->Transparent());
  EXPECT_EQ(copied->GraphicControlExtension()->TransparentColorIndex(), 4);
  EXPECT_EQ(static_cast<TGIFCommentExtension*>(copied->Extensions().Extensions(1))->Text,
            (std::vector<std::string>{"hello"}));
  // Equal saved bytes show nothing in the written file was lost in the copy.
  EXPECT_EQ(SaveBytes(copy), SaveBytes(source));
}

TEST(GIFModel, AssigningToSomethingElseThanABitmapFails) {
  TGIFImage gif;
  TGIFColorMap map;
  EXPECT_EQ(ErrorOf([&] { gif.AssignTo(&map); }), "Cannot assign a TGIFImage to a TGIFColorMap");
}

TEST(GIFModel, ProgressOfConvertingSavingAndLoading) {
  TBitmap bitmap;
  // The running percent is row * 100 / 70, truncated: row 32 gives 45 and row 64 gives 91.
  bitmap.SetSize(10, 70);  // 70 rows: running reports at rows 0, 32 and 64
  TGIFImage gif;
  std::vector<std::string> events;
  gif.OnProgress = [&](TPersistent*, TProgressStage stage, std::uint8_t percent, bool, const TRect&,
                       const std::string& text) {
    const char* kind = stage == TProgressStage::psStarting  ? "start"
                       : stage == TProgressStage::psRunning ? "run"
                                                            : "end";
    events.push_back(text + " " + kind + " " + std::to_string(percent));
  };
  gif.Assign(&bitmap);
  EXPECT_EQ(events, (std::vector<std::string>{"Converting... start 0", "Converting... run 0",
                                              "Converting... run 45", "Converting... run 91",
                                              "Converting... end 100"}));
  events.clear();
  const Bytes bytes = SaveBytes(gif);
  EXPECT_EQ(events, (std::vector<std::string>{"Saving... start 0", "Saving... run 100",
                                              "Saving... end 100"}));
  events.clear();
  TMemoryStream stream(bytes);
  gif.LoadFromStream(stream);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.front(), "Loading... start 0");
  EXPECT_EQ(events.back(), "Loading... end 100");
  events.clear();
  // A three-byte stream fails the load, and the closing event still fires, with percent 0.
  TMemoryStream broken(Bytes{'G', 'I', 'F'});
  EXPECT_NE(ErrorOf([&] { gif.LoadFromStream(broken); }), "");
  EXPECT_EQ(events.back(), "Loading... end 0");
}

TEST(GIFModel, Registries) {
  EXPECT_EQ(FindExtension(0x01), &TGIFTextExtension::ClassInfo());
  EXPECT_EQ(FindExtension(0xF9), &TGIFGraphicControlExtension::ClassInfo());
  EXPECT_EQ(FindExtension(0xFE), &TGIFCommentExtension::ClassInfo());
  EXPECT_EQ(FindExtension(0xFF), &TGIFApplicationExtension::ClassInfo());
  EXPECT_EQ(FindExtension(0x2A), nullptr);
  // The registry looks identifiers up as raw bytes, so the lambda only views each literal as
  // bytes.
  const auto id = [](const char* s) { return reinterpret_cast<const std::uint8_t*>(s); };
  EXPECT_EQ(FindAppExtension(id("NETSCAPE2.0")), &TGIFAppExtNSLoop::ClassInfo());
  EXPECT_EQ(FindAppExtension(id("ANIMEXTS1.0")), &TGIFAppExtNSLoop::ClassInfo());
  EXPECT_EQ(FindAppExtension(id("NETSCAPE2.1")), nullptr);
  // A later registration wins.
  RegisterAppExtension("NETSCAPE2.1", TGIFUnknownAppExtension::ClassInfo());
  RegisterAppExtension("NETSCAPE2.1", TGIFAppExtNSLoop::ClassInfo());
  EXPECT_EQ(FindAppExtension(id("NETSCAPE2.1")), &TGIFAppExtNSLoop::ClassInfo());

  RegisterGIFFormat();
  // Registering twice must leave a single entry for the GIF class, which the loop below counts.
  RegisterGIFFormat();
  EXPECT_EQ(GetFileFormats().FindExt("GIF"), &TGIFImage::ClassInfo());
  int entries = 0;
  for (const TFileFormat& f : GetFileFormats().Entries())
    if (f.graphicClass == &TGIFImage::ClassInfo()) {
      ++entries;
      EXPECT_EQ(f.description, "GIF Image");
    }
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace pinchpic::test
