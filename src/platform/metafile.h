// TMetafile: a picture kept as drawing records, written as an enhanced metafile
// (EMF). TMetafileCanvas records drawings into one. Reading plays the records
// this layer knows (bitmap drawings) itself; every other metafile goes to the
// player installed with SetMetafilePlayer (the metafile library's), which
// draws it onto white. Without a player such a file is refused with a message
// naming the record, never shown as a wrong picture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/bitmap.h"
#include "platform/graphic.h"

namespace pinchpic {

inline constexpr const char* kMetafileInvalid = "Metafile is not valid";
inline constexpr const char* kMetafileRecordUnsupported =
    "Metafile record type %u cannot be drawn by this program";
inline constexpr const char* kMetafileScaledUnsupported =
    "Metafiles with scaled drawings cannot be drawn by this program";
inline constexpr const char* kMetafileWmfWrite = "Only enhanced metafiles can be written";
inline constexpr const char* kMetafileCanvasDraw = "A metafile canvas records only pictures";

// The reference device every metafile is recorded against: a 96 dpi screen.
inline constexpr int kMetafileDpi = 96;

// Draws a whole metafile file (its bytes) onto a new white 24-bit bitmap of
// the metafile's picture size. Raises EInvalidGraphic for files it cannot play;
// reports recoverable damage with GraphicWarning and owner.SetIncomplete.
using TMetafilePlayer =
    std::function<std::shared_ptr<TBitmap>(std::span<const std::uint8_t> data, TGraphic& owner)>;
// Installs the player TMetafile uses for files beyond its own bitmap drawings;
// an empty one removes it.
void SetMetafilePlayer(TMetafilePlayer player);

class TMetafile : public TGraphic {
 public:
  TMetafile();
  ~TMetafile() override;
  TMetafile(const TMetafile&) = delete;
  TMetafile& operator=(const TMetafile&) = delete;

  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TMetafile"; }

  // Size in pixels of the 96 dpi reference device.
  int GetWidth() override { return m_width; }
  int GetHeight() override { return m_height; }
  // A negative size raises "Invalid bitmap size".
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  // Size in 0.01 mm, as the file's frame gives it.
  int MMWidth() const;
  int MMHeight() const;
  bool GetEmpty() override { return m_width == 0 && m_height == 0 && m_drawings.empty(); }
  bool Enhanced() const { return m_enhanced; }
  void SetEnhanced(bool value) { m_enhanced = value; }
  bool ConvertsByDrawing() const override { return true; }

  // Plays the drawings onto the canvas's bitmap, offset by rect's top left, unscaled.
  void Draw(TCanvas& canvas, const TRect& rect) override;
  // Reads an enhanced metafile or a Windows metafile (placeable or not).
  void LoadFromStream(TStream& stream) override;
  // Writes an enhanced metafile: header, one stretch-DIB record per drawing, end record.
  void SaveToStream(TStream& stream) override;
  // Drops size and drawings.
  void Clear();

  // One recorded picture: a 24-bit bitmap placed at (x, y).
  struct Drawing {
    int x = 0, y = 0;
    std::shared_ptr<TBitmap> image;
  };
  const std::vector<Drawing>& Drawings() const { return m_drawings; }

 private:
  friend class TMetafileCanvas;
  void LoadEmf(std::span<const std::uint8_t> data);
  void LoadWmf(std::span<const std::uint8_t> data);
  void LoadWithPlayer(std::span<const std::uint8_t> data, const TMetafilePlayer& player);

  int m_width = 0, m_height = 0;
  bool m_enhanced = true;
  std::vector<Drawing> m_drawings;
};

// Records drawings into a metafile. Creating it starts a new recording; the
// drawings replace the metafile's content when the canvas is destroyed.
class TMetafileCanvas : public TCanvas {
 public:
  // referenceDevice 0 means the screen (the 96 dpi reference device); it is the
  // only device there is.
  explicit TMetafileCanvas(TMetafile& metafile, int referenceDevice = 0);
  ~TMetafileCanvas() override;
  TMetafileCanvas(const TMetafileCanvas&) = delete;
  TMetafileCanvas& operator=(const TMetafileCanvas&) = delete;

  // Records a 24-bit copy of the graphic's picture at (x, y). Graphics that draw
  // themselves (icons, metafiles) are drawn onto a white bitmap of their size first.
  void Draw(int x, int y, TGraphic& graphic) override;
  // Filled shapes cannot be recorded: raise EInvalidGraphicOperation.
  void FillRect(const TRect& r) override;
  void Rectangle(const TRect& r) override;

 private:
  TMetafile& m_metafile;  // not owned
  std::vector<TMetafile::Drawing> m_recorded;
};

// The bytes of an enhanced metafile of the given size holding drawings.
std::vector<std::uint8_t> WriteEmf(int width, int height,
                                   const std::vector<TMetafile::Drawing>& drawings);

}  // namespace pinchpic
