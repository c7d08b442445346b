// TPersistent and TGraphic: the abstract image class every format class derives
// from, with assignment between classes, drawing onto a canvas, stream and file
// input/output, and the change and progress events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/palette.h"
#include "platform/types.h"

namespace pinchpic {

class TStream;
class TCanvas;

// Base of everything that can be assigned to something else.
class TPersistent {
 public:
  virtual ~TPersistent() = default;

  // Copies source into this object. The default asks the source to AssignTo this
  // object; a null source, or a pair nobody handles, raises EConvertError.
  virtual void Assign(TPersistent* source);
  // Copies this object into dest; the default raises EConvertError.
  virtual void AssignTo(TPersistent* dest);
  virtual std::string ClassName() const { return "TPersistent"; }

 protected:
  [[noreturn]] void AssignError(TPersistent* source);
};

enum class TProgressStage { psStarting, psRunning, psEnding };

using TNotifyEvent = std::function<void(TPersistent* sender)>;
using TProgressEvent =
    std::function<void(TPersistent* sender, TProgressStage stage, std::uint8_t percentDone,
                       bool redrawNow, const TRect& rect, const std::string& message)>;

// What a file says about showing its picture, beyond the pixels: kept for the
// opt-in upright and colour-true copies, never applied by the readers.
struct TPictureNotes {
  // The EXIF orientation, 1 (as stored) to 8; 1 when the file gives none or
  // an invalid one.
  int orientation = 1;
  // The embedded ICC profile, as stored; empty when there is none.
  std::vector<std::uint8_t> iccProfile;
  // The file holds a profile that could not be taken out whole (parts
  // missing, data that does not inflate); iccProfile then holds what could.
  bool iccProfileDamaged = false;
};

// Takes a picture's finished rows one at a time, as 24-bit rows.
class TRowSink {
 public:
  virtual ~TRowSink() = default;
  // Called before the first row with the picture's size; may raise, which
  // ends the load or the streaming with that error.
  virtual void BeginRows(int width, int height) = 0;
  // The palette a working bitmap made from this graphic would carry; given
  // at most once, after BeginRows. None given: the graphic's own GetPalette.
  virtual void SetRowsPalette(const TPalette&) {}
  // Row y (0 = top): width pixels of blue, green, red, valid only during the
  // call. Rows may come in any order (bottom-up files give the last first).
  // Must not throw: a decoding library may be between its own steps.
  virtual void PutRow(int y, const std::uint8_t* bgr) = 0;
};

class TGraphic : public TPersistent {
 public:
  std::string ClassName() const override { return "TGraphic"; }

  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;
  virtual void SetWidth(int value) = 0;
  virtual void SetHeight(int value) = 0;
  virtual bool GetEmpty() = 0;
  // The palette of the graphic; empty when it has none.
  virtual TPalette GetPalette() { return {}; }
  virtual void SetPalette(const TPalette&) {}
  virtual bool GetTransparent() { return m_transparent; }
  virtual void SetTransparent(bool value);

  // Draws the graphic onto the canvas inside rect (the system draws unscaled).
  virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;
  // True for graphics that become a working bitmap by being drawn onto a white
  // one (icons, metafiles); the others copy their pixels by assignment.
  virtual bool ConvertsByDrawing() const { return false; }

  // True when StreamRows can give the loaded picture row by row without
  // holding it whole (the default: never).
  virtual bool CanStreamRows() { return false; }
  // Hands every row of the picture to sink, each converted to 24 bits exactly
  // as in a working bitmap made from this graphic; rows the data does not
  // reach are not given (they stay white, as in a new bitmap). Marks the
  // graphic incomplete and raises its errors as the conversion to a bitmap
  // does. Only called when CanStreamRows answers true.
  virtual void StreamRows(TRowSink& sink);

  // A sink offered before a load (not owned; null for none). A graphic that
  // can give its rows while it reads them does so (BeginRows, then every row)
  // and keeps no full picture; RowsStreamed() then answers true, and the
  // graphic serves only for its size, palette, notes and incomplete mark.
  void SetLoadRowSink(TRowSink* sink) { m_loadRowSink = sink; }
  TRowSink* LoadRowSink() const { return m_loadRowSink; }
  bool RowsStreamed() const { return m_rowsStreamed; }

  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
  // Opens the file for reading and calls LoadFromStream.
  virtual void LoadFromFile(const std::string& fileName);
  // Creates (or truncates) the file and calls SaveToStream.
  virtual void SaveToFile(const std::string& fileName);

  int Width() { return GetWidth(); }
  int Height() { return GetHeight(); }
  bool Empty() { return GetEmpty(); }

  bool Modified() const { return m_modified; }
  void SetModified(bool value) { m_modified = value; }

  // True when the data ended or broke off before the whole picture was read;
  // the picture then holds what could be read. The reason is a short phrase
  // for the user ("the file ends early"); the first one given is kept.
  bool Incomplete() const { return !m_incompleteReason.empty(); }
  const std::string& IncompleteReason() const { return m_incompleteReason; }
  void SetIncomplete(const std::string& reason);
  void ClearIncomplete() { m_incompleteReason.clear(); }

  // Orientation and colour profile the last load found. Every load starts
  // from none (readers call ClearNotes where they clear the incomplete mark).
  const TPictureNotes& Notes() const { return m_notes; }
  TPictureNotes& MutableNotes() { return m_notes; }
  void ClearNotes() { m_notes = {}; }

  TNotifyEvent OnChange;
  TProgressEvent OnProgress;

 protected:
  // Marks the graphic modified and fires OnChange.
  virtual void Changed();
  void Progress(TProgressStage stage, std::uint8_t percentDone, bool redrawNow, const TRect& rect,
                const std::string& message);

  void SetRowsStreamed(bool value) { m_rowsStreamed = value; }

  bool m_transparent = false;
  bool m_modified = false;
  TRowSink* m_loadRowSink = nullptr;  // not owned
  bool m_rowsStreamed = false;
  std::string m_incompleteReason;
  TPictureNotes m_notes;

  friend class ProgressScope;
};

// One stage of a graphic's progress: psStarting with the stage text when made,
// psRunning through Running(), psEnding once when it ends (End() or the
// destructor), also when an exception passes. A null graphic reports nothing.
class ProgressScope {
 public:
  // What psEnding carries. Readers end with 0 and no text; the GIF codec ends
  // with 100 (0 when an exception ended the stage) and repeats its text.
  enum class Ending { Plain, PercentAndText };

  ProgressScope(TGraphic* graphic, std::string text, const TRect& rect,
                Ending ending = Ending::Plain);
  // A stage that reports the owner's own rectangle as it is at each
  // notification (readers move theirs down one row at a time). Not owned.
  ProgressScope(TGraphic* graphic, std::string text, TRect* sharedRect,
                Ending ending = Ending::Plain);
  ~ProgressScope() { End(); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope(ProgressScope&&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

  // psRunning with the percentage; the text is repeated for PercentAndText stages.
  void Running(std::uint8_t percentDone, bool redrawNow);
  void End();
  // The rectangle reported with every notification; a stage may move it.
  TRect& Rect() { return *m_rect; }

 private:
  TGraphic* m_graphic;  // not owned
  std::string m_text;
  TRect m_ownRect;
  TRect* m_rect;  // m_ownRect, or the owner's rectangle
  Ending m_ending;
  int m_uncaught;
  bool m_ended = false;
};

// Stand-in for a class reference: the registry keeps one of these per image
// class and creates instances through it.
struct TGraphicClass {
  std::string name;
  std::function<std::unique_ptr<TGraphic>()> create;
  // Optional signature test: true when the stream's data, from its position,
  // starts like this class's files. It leaves the position where it was. Used
  // to find the right reader for a file whose extension names another format.
  bool (*recognizes)(TStream& stream) = nullptr;
};

}  // namespace pinchpic
