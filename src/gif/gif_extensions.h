// GIF extension blocks (graphic control, plain text, comment, application)
// and the two registries that map a label, and an application identifier, to
// the class that reads the block.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gif/gif_item.h"

namespace pinchpic {

class TGIFExtension;

// Stand-in for an extension class reference: creates instances and may refine
// itself after looking at the bytes that follow the label.
struct TGIFExtensionClass {
  std::string name;
  // Creates an instance for the frame; null for an abstract class.
  std::function<std::unique_ptr<TGIFExtension>(TGIFSubImage* frame)> create;
  // With the stream just after the label: the class that should read the block,
  // or null when none can. Null here means the class itself.
  std::function<const TGIFExtensionClass*(TStream& stream)> resolve;
};

class TGIFExtension : public TGIFItem {
 public:
  // frame: the frame the extension belongs to (not owned); its image is the item's image.
  explicit TGIFExtension(TGIFSubImage* frame);
  std::string ClassName() const override { return "TGIFExtension"; }

  int RequiredVersion() const override { return 2; }
  // Writes 0x21 and the label.
  void SaveToStream(TStream& stream) override;
  // Reads 0x21 and the label: another first byte raises "Invalid extension
  // introducer", another label "Internal error: Extension Instance does not
  // match Extension Label".
  void LoadFromStream(TStream& stream) override;

  virtual std::uint8_t ExtensionLabel() const = 0;
  TGIFSubImage* Frame() const { return m_frame; }

 protected:
  TGIFSubImage* m_frame;  // not owned
};

// Label 0xF9: transparency, delay and disposal of its frame.
struct TGIFGraphicControlRecord {
  std::uint8_t BlockSize = 4;
  std::uint8_t PackedFields = 0;  // bit 0 transparent, bit 1 user input, bits 2-4 disposal
  std::uint16_t Delay = 0;
  std::uint8_t TransparentColorIndex = 0;
  std::uint8_t Terminator = 0;
};

class TGIFGraphicControlExtension : public TGIFExtension {
 public:
  // Becomes the frame's graphic control extension when the frame has none.
  explicit TGIFGraphicControlExtension(TGIFSubImage* frame);
  // Clears the frame's transparent flag and its reference to this extension.
  ~TGIFGraphicControlExtension() override;
  static const TGIFExtensionClass& ClassInfo();
  std::string ClassName() const override { return "TGIFGraphicControlExtension"; }
  std::uint8_t ExtensionLabel() const override { return 0xF9; }
  void SaveToStream(TStream& stream) override;
  // Fewer than 6 record bytes warn "Premature end of data".
  void LoadFromStream(TStream& stream) override;

  bool Transparent() const { return m_record.PackedFields & 0x01; }
  // Also sets the frame's transparent flag.
  void SetTransparent(bool value);
  bool UserInput() const { return m_record.PackedFields & 0x02; }
  void SetUserInput(bool value);
  int Disposal() const { return (m_record.PackedFields >> 2) & 7; }
  void SetDisposal(int value);
  std::uint16_t Delay() const { return m_record.Delay; }
  void SetDelay(std::uint16_t value) { m_record.Delay = value; }
  std::uint8_t TransparentColorIndex() const { return m_record.TransparentColorIndex; }
  // An index at or above the entry count of the frame's colour table (when it has
  // entries) warns "Invalid color index" and stores 0.
  void SetTransparentColorIndex(int index);
  const TGIFGraphicControlRecord& Record() const { return m_record; }

 private:
  TGIFGraphicControlRecord m_record;
};

// Label 0x01: text drawn in a grid of character cells.
struct TGIFTextRecord {
  std::uint8_t BlockSize = 12;
  std::uint16_t Left = 0, Top = 0, Width = 0, Height = 0;
  std::uint8_t CellWidth = 0, CellHeight = 0;
  std::uint8_t TextFGColorIndex = 0, TextBGColorIndex = 0;
};

class TGIFTextExtension : public TGIFExtension {
 public:
  explicit TGIFTextExtension(TGIFSubImage* frame) : TGIFExtension(frame) {}
  static const TGIFExtensionClass& ClassInfo();
  std::string ClassName() const override { return "TGIFTextExtension"; }
  std::uint8_t ExtensionLabel() const override { return 0x01; }
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  TGIFTextRecord Record;
  // Each sub-block read becomes one line.
  std::vector<std::string> Text;
};

// Label 0xFE: comment text.
class TGIFCommentExtension : public TGIFExtension {
 public:
  explicit TGIFCommentExtension(TGIFSubImage* frame) : TGIFExtension(frame) {}
  static const TGIFExtensionClass& ClassInfo();
  std::string ClassName() const override { return "TGIFCommentExtension"; }
  std::uint8_t ExtensionLabel() const override { return 0xFE; }
  void SaveToStream(TStream& stream) override;
  void LoadFromStream(TStream& stream) override;

  std::vector<std::string> Text;
};

// Label 0xFF: an 11-byte identifier (8 bytes name, 3 bytes authentication code)
// followed by data sub-blocks that each subclass reads its own way.
class TGIFApplicationExtension : public TGIFExtension {
 public:
  explicit TGIFApplicationExtension(TGIFSubImage* frame) : TGIFExtension(frame) {}
  // Abstract: resolves to the registered class of the identifier.
  static const TGIFExtensionClass& ClassInfo();
  std::string ClassName() const override { return "TGIFApplicationExtension"; }
  std::uint8_t ExtensionLabel() const override { return 0xFF; }
  void SaveToStream(TStream& stream) override;
  // Block size 10 clears the identifier first; below 11 and not 10 raises
  // "Unsupported Application Extension block size".
  void LoadFromStream(TStream& stream) override;

  std::array<std::uint8_t, 11> Identifier{};
  void SetIdentifier(const std::string& text);
  std::string IdentifierText() const;

 protected:
  virtual void WriteDataBlocks(TStream& stream) = 0;
  virtual void ReadDataBlocks(TStream& stream) = 0;
};

// One raw data sub-block.
struct TGIFBlock {
  std::vector<std::uint8_t> Data;  // at most 255 bytes
};

// An application extension nobody registered: its data kept as raw sub-blocks.
class TGIFUnknownAppExtension : public TGIFApplicationExtension {
 public:
  explicit TGIFUnknownAppExtension(TGIFSubImage* frame) : TGIFApplicationExtension(frame) {}
  static const TGIFExtensionClass& ClassInfo();
  std::string ClassName() const override { return "TGIFUnknownAppExtension"; }

  std::vector<TGIFBlock> Blocks;

 protected:
  void WriteDataBlocks(TStream& stream) override;
  void ReadDataBlocks(TStream& stream) override;
};

// The looping extension ("NETSCAPE2.0", also "ANIMEXTS1.0"): loop count and buffer size.
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
 public:
  explicit TGIFAppExtNSLoop(TGIFSubImage* frame);
  static const TGIFExtensionClass& ClassInfo();
  std::string ClassName() const override { return "TGIFAppExtNSLoop"; }

  std::uint16_t Loops = 0;
  std::uint32_t BufferSize = 0;

 protected:
  void WriteDataBlocks(TStream& stream) override;
  // A sub-block too short for its field raises "Invalid GIF data".
  void ReadDataBlocks(TStream& stream) override;
};

// Registries, built on first use. Lookups search from the last entry to the
// first, so a later registration wins.
void RegisterExtension(std::uint8_t label, const TGIFExtensionClass& extensionClass);
const TGIFExtensionClass* FindExtension(std::uint8_t label);
// identifier: exactly 11 bytes, compared in full.
void RegisterAppExtension(const std::string& identifier, const TGIFExtensionClass& extensionClass);
const TGIFExtensionClass* FindAppExtension(const std::uint8_t* identifier);

// The extensions of a frame, in file order.
class TGIFExtensionList : public TGIFList {
 public:
  // frame: the owner (not owned).
  explicit TGIFExtensionList(TGIFSubImage* frame);
  std::string ClassName() const override { return "TGIFExtensionList"; }
  TGIFExtension* Extensions(int index) const { return static_cast<TGIFExtension*>(Items(index)); }
  // Reads extension blocks until one of ",", ";" or the end of the data; the byte
  // that ended the loop is read again by the frame. parent is the frame.
  void LoadFromStream(TStream& stream, TPersistent* parent) override;

 private:
  TGIFSubImage* m_frame;  // not owned
};

}  // namespace pinchpic
