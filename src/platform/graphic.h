// TPersistent and TGraphic: the abstract image class every format class derives
// from, with assignment between classes, drawing onto a canvas, stream and file
// input/output, and the change and progress events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

  TNotifyEvent OnChange;
  TProgressEvent OnProgress;

 protected:
  // Marks the graphic modified and fires OnChange.
  virtual void Changed();
  void Progress(TProgressStage stage, std::uint8_t percentDone, bool redrawNow, const TRect& rect,
                const std::string& message);

  bool m_transparent = false;
  bool m_modified = false;
};

// Stand-in for a class reference: the registry keeps one of these per image
// class and creates instances through it.
struct TGraphicClass {
  std::string name;
  std::function<std::unique_ptr<TGraphic>()> create;
};

}  // namespace pinchpic
