/*
 * Reads and writes GIF extension blocks. SaveToStream writes the introducer 0x21 and the label,
 * and LoadFromStream checks both before a subclass handles its own fields.
 * TGIFExtensionList::LoadFromStream reads extensions until it reaches an image descriptor (0x2C)
 * or the trailer (0x3B). For each one it looks the label up in a registry and lets the class
 * resolve a more specific class from the bytes that follow; application extensions choose by their
 * 11-byte identifier. It then rewinds to the introducer and has the chosen class create and load
 * the extension. Registries are searched newest first, so a later registration for a label or
 * identifier wins over the built-in one. The graphic control extension keeps its frame's m_gce
 * pointer and transparency flag in step with itself.
 */
#include "gif/gif_extensions.h"

#include <algorithm>
#include <cstring>

#include "gif/gif_errors.h"
#include "gif/gif_image.h"
#include "gif/gif_io.h"

namespace pinchpic {

using namespace gifio;

// ---------------------------------------------------------------------------
// TGIFExtension

TGIFExtension::TGIFExtension(TGIFSubImage* frame)
    : TGIFItem(frame ? frame->Image() : nullptr), m_frame(frame) {}

void TGIFExtension::SaveToStream(TStream& stream) {
  WriteU8(stream, 0x21);
  WriteU8(stream, ExtensionLabel());
}

void TGIFExtension::LoadFromStream(TStream& stream) {
  std::uint8_t head[2];
  ReadExact(stream, head, 2);
  if (head[0] != 0x21) throw GIFException(gifmsg::kBadExtensionIntroducer);
  // The label is checked against this object's own class, so a wrong class chosen by the list
  // raises here.
  if (head[1] != ExtensionLabel()) throw GIFException(gifmsg::kExtensionLabelMismatch);
}

// ---------------------------------------------------------------------------
// TGIFGraphicControlExtension

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* frame)
    : TGIFExtension(frame) {
  // Only the first control extension created for a frame becomes its m_gce; later ones do not
  // replace it.
  if (m_frame && !m_frame->m_gce) m_frame->m_gce = this;
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
  // Only the frame's own control extension clears the transparency flag and the pointer, so the
  // frame never keeps a dangling m_gce.
  if (m_frame && m_frame->m_gce == this) {
    if (m_frame->m_transparent) {
      m_frame->m_transparent = false;
      m_frame->Changed();
    }
    m_frame->m_gce = nullptr;
  }
}

const TGIFExtensionClass& TGIFGraphicControlExtension::ClassInfo() {
  // The fields are the name, a factory that makes an instance for a frame, and a resolver. A null
  // resolver means the label alone picks this class.
  static const TGIFExtensionClass info{
      "TGIFGraphicControlExtension",
      [](TGIFSubImage* frame) { return std::make_unique<TGIFGraphicControlExtension>(frame); },
      nullptr};
  return info;
}

void TGIFGraphicControlExtension::SaveToStream(TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  WriteU8(stream, m_record.BlockSize);
  WriteU8(stream, m_record.PackedFields);
  WriteU16(stream, m_record.Delay);
  WriteU8(stream, m_record.TransparentColorIndex);
  WriteU8(stream, m_record.Terminator);
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  std::uint8_t bytes[6] = {0, 0, 0, 0, 0, 0};
  // A short read only warns, and the missing bytes stay 0.
  const std::int64_t got = stream.Read(bytes, 6);
  if (got < 6) ReportWarning(gsWarning, gifmsg::kPrematureEnd);
  m_record.BlockSize = bytes[0];
  m_record.PackedFields = bytes[1];
  m_record.Delay = LE16(bytes + 2);
  m_record.TransparentColorIndex = bytes[4];
  m_record.Terminator = bytes[5];
  // Loading only turns the frame's transparency on and never turns it off.
  if (Transparent() && m_frame) m_frame->m_transparent = true;
}

void TGIFGraphicControlExtension::SetTransparent(bool value) {
  // Bit 0 of the packed fields is the transparency flag.
  m_record.PackedFields = static_cast<std::uint8_t>(value ? m_record.PackedFields | 0x01
                                                          : m_record.PackedFields & ~0x01);
  // The frame's flag follows only when this is its m_gce and the value changes, so Changed is not
  // called for nothing.
  if (m_frame && m_frame->m_gce == this && m_frame->m_transparent != value) {
    m_frame->m_transparent = value;
    m_frame->Changed();
  }
}

void TGIFGraphicControlExtension::SetUserInput(bool value) {
  // Bit 1 is the user-input flag.
  m_record.PackedFields = static_cast<std::uint8_t>(value ? m_record.PackedFields | 0x02
                                                          : m_record.PackedFields & ~0x02);
}

void TGIFGraphicControlExtension::SetDisposal(int value) {
  // Disposal takes bits 2 to 4, and value is cut to 3 bits: value 2 gives 0x08.
  m_record.PackedFields =
      static_cast<std::uint8_t>((m_record.PackedFields & ~0x1C) | ((value & 7) << 2));
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(int index) {
  const int count = m_frame ? m_frame->ActiveColorMap().Count() : 0;
  // With no frame or an empty map, the index is stored unchecked and cut to a byte, so 300 becomes
  // 44.
  if (count > 0 && (index < 0 || index >= count)) {
    ReportWarning(gsWarning, gifmsg::kBadColorIndex);
    index = 0;
  }
  m_record.TransparentColorIndex = static_cast<std::uint8_t>(index);
  if (m_frame) m_frame->Changed();
}

// ---------------------------------------------------------------------------
// Text and comment

const TGIFExtensionClass& TGIFTextExtension::ClassInfo() {
  static const TGIFExtensionClass info{
      "TGIFTextExtension",
      [](TGIFSubImage* frame) { return std::make_unique<TGIFTextExtension>(frame); }, nullptr};
  return info;
}

void TGIFTextExtension::SaveToStream(TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  WriteU8(stream, Record.BlockSize);
  WriteU16(stream, Record.Left);
  WriteU16(stream, Record.Top);
  WriteU16(stream, Record.Width);
  WriteU16(stream, Record.Height);
  WriteU8(stream, Record.CellWidth);
  WriteU8(stream, Record.CellHeight);
  WriteU8(stream, Record.TextFGColorIndex);
  WriteU8(stream, Record.TextBGColorIndex);
  WriteTextBlocks(stream, Text);
}

void TGIFTextExtension::LoadFromStream(TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  // The fixed part is 13 bytes: the size, four 16-bit fields and four single bytes.
  ByteRecord b = ReadGIFRecord(stream, 13);
  Record.BlockSize = b.u8();
  Record.Left = b.u16le();
  Record.Top = b.u16le();
  Record.Width = b.u16le();
  Record.Height = b.u16le();
  Record.CellWidth = b.u8();
  Record.CellHeight = b.u8();
  Record.TextFGColorIndex = b.u8();
  Record.TextBGColorIndex = b.u8();
  Text = ReadTextBlocks(stream);
}

const TGIFExtensionClass& TGIFCommentExtension::ClassInfo() {
  static const TGIFExtensionClass info{
      "TGIFCommentExtension",
      [](TGIFSubImage* frame) { return std::make_unique<TGIFCommentExtension>(frame); }, nullptr};
  return info;
}

void TGIFCommentExtension::SaveToStream(TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  WriteTextBlocks(stream, Text);
}

void TGIFCommentExtension::LoadFromStream(TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  Text = ReadTextBlocks(stream);
}

// ---------------------------------------------------------------------------
// Application extensions

namespace {

// With the stream after the label: the class registered for the identifier.
const TGIFExtensionClass* ResolveApplicationClass(TStream& stream) {
  // A missing size byte returns null, which the list turns into "Unknown extension type".
  const int size = ReadByteOrEnd(stream);
  if (size < 0) return nullptr;
  std::uint8_t identifier[11];
  // Only a full 11-byte identifier is looked up. A short read, a 10-byte identifier or any other
  // size falls back to the unknown class.
  if (size == 11) {
    if (stream.Read(identifier, 11) == 11) {
      const TGIFExtensionClass* found = FindAppExtension(identifier);
      return found ? found : &TGIFUnknownAppExtension::ClassInfo();
    }
    return &TGIFUnknownAppExtension::ClassInfo();
  }
  if (size == 10)
    return stream.Read(identifier, 10) == 10 ? &TGIFUnknownAppExtension::ClassInfo() : nullptr;
  return &TGIFUnknownAppExtension::ClassInfo();
}

}  // namespace

const TGIFExtensionClass& TGIFApplicationExtension::ClassInfo() {
  // This class has no factory, so it only serves to resolve the class that is created.
  static const TGIFExtensionClass info{"TGIFApplicationExtension", nullptr,
                                       ResolveApplicationClass};
  return info;
}

void TGIFApplicationExtension::SetIdentifier(const std::string& text) {
  // Shorter identifiers are padded with zeros and longer ones are cut to 11 bytes.
  Identifier.fill(0);
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 11), Identifier.begin());
}

std::string TGIFApplicationExtension::IdentifierText() const {
  // All 11 bytes are returned, zero padding included.
  return std::string(Identifier.begin(), Identifier.end());
}

void TGIFApplicationExtension::SaveToStream(TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  // The size is always written as 11, even for an identifier that was loaded with size 10.
  WriteU8(stream, 11);
  stream.WriteBuffer(Identifier.data(), 11);
  WriteDataBlocks(stream);
}

void TGIFApplicationExtension::LoadFromStream(TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  const int size = ReadU8(stream);
  if (size == 10) Identifier.fill(0);
  // Sizes below 10 raise; sizes above 11 have their extra bytes skipped after the identifier.
  if (size < 11 && size != 10) throw GIFException(gifmsg::kBadAppExtensionSize);
  ReadExact(stream, Identifier.data(), 11);
  if (size == 10)
    StepBack(stream);  // the 11th byte read belongs to the data
  else
    SkipExact(stream, size - 11);
  ReadDataBlocks(stream);
}

const TGIFExtensionClass& TGIFUnknownAppExtension::ClassInfo() {
  static const TGIFExtensionClass info{
      "TGIFUnknownAppExtension",
      [](TGIFSubImage* frame) { return std::make_unique<TGIFUnknownAppExtension>(frame); },
      nullptr};
  return info;
}

void TGIFUnknownAppExtension::WriteDataBlocks(TStream& stream) {
  for (const TGIFBlock& block : Blocks) {
    // Blocks longer than 255 bytes are cut to 255.
    const std::size_t n = std::min<std::size_t>(block.Data.size(), 255);
    if (n == 0) continue;  // a zero size would end the data early
    WriteU8(stream, static_cast<std::uint8_t>(n));
    stream.WriteBuffer(block.Data.data(), static_cast<std::int64_t>(n));
  }
  // The zero size byte ends the data sub-blocks.
  WriteU8(stream, 0);
}

void TGIFUnknownAppExtension::ReadDataBlocks(TStream& stream) {
  Blocks.clear();
  // Sub-blocks are read until a zero size or the end of the stream; earlier blocks were cleared
  // above.
  for (int size = ReadByteOrEnd(stream); size > 0; size = ReadByteOrEnd(stream)) {
    TGIFBlock block;
    block.Data.resize(static_cast<std::size_t>(size));
    ReadExact(stream, block.Data.data(), size);
    Blocks.push_back(std::move(block));
  }
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* frame) : TGIFApplicationExtension(frame) {
  // New loop extensions are written under this identifier.
  SetIdentifier("NETSCAPE2.0");
}

const TGIFExtensionClass& TGIFAppExtNSLoop::ClassInfo() {
  static const TGIFExtensionClass info{
      "TGIFAppExtNSLoop",
      [](TGIFSubImage* frame) { return std::make_unique<TGIFAppExtNSLoop>(frame); }, nullptr};
  return info;
}

void TGIFAppExtNSLoop::WriteDataBlocks(TStream& stream) {
  // The loop sub-block: size 3, kind 1, then the 16-bit loop count.
  WriteU8(stream, 3);
  WriteU8(stream, 1);
  WriteU16(stream, Loops);
  // The buffer sub-block (size 5, kind 2, then a 32-bit value) is written only when the value is
  // nonzero.
  if (BufferSize != 0) {
    WriteU8(stream, 5);
    WriteU8(stream, 2);
    WriteU32(stream, BufferSize);
  }
  WriteU8(stream, 0);
}

void TGIFAppExtNSLoop::ReadDataBlocks(TStream& stream) {
  for (int size = ReadByteOrEnd(stream); size > 0; size = ReadByteOrEnd(stream)) {
    // The kind is the low 3 bits of the first byte, so 0x09 reads as kind 1.
    const int kind = ReadU8(stream) & 7;
    if (kind == 1) {
      // A size too small for the fields raises; bytes past the fields are skipped.
      if (size < 3) throw GIFException(gifmsg::kInvalidData);
      Loops = ReadU16(stream);
      SkipExact(stream, size - 3);
    } else if (kind == 2) {
      if (size < 5) throw GIFException(gifmsg::kInvalidData);
      BufferSize = ReadU32(stream);
      SkipExact(stream, size - 5);
    } else {
      // Unknown kinds are skipped whole; one byte is subtracted because the kind byte was already
      // read.
      SkipExact(stream, size - 1);
    }
  }
}

// ---------------------------------------------------------------------------
// Registries

namespace {

struct ExtensionEntry {
  std::uint8_t label;
  const TGIFExtensionClass* extensionClass;  // classes live for the program's run
};
struct AppExtensionEntry {
  std::array<std::uint8_t, 11> identifier;
  const TGIFExtensionClass* extensionClass;
};

std::vector<ExtensionEntry>& ExtensionRegistry() {
  // The built-in labels are plain text, graphic control, comment and application.
  static std::vector<ExtensionEntry> registry = {
      {0x01, &TGIFTextExtension::ClassInfo()},
      {0xF9, &TGIFGraphicControlExtension::ClassInfo()},
      {0xFE, &TGIFCommentExtension::ClassInfo()},
      {0xFF, &TGIFApplicationExtension::ClassInfo()},
  };
  return registry;
}

std::array<std::uint8_t, 11> IdentifierBytes(const std::string& text) {
  // Zero-initialised, so identifiers shorter than 11 bytes compare equal to those built by
  // SetIdentifier.
  std::array<std::uint8_t, 11> id{};
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 11), id.begin());
  return id;
}

std::vector<AppExtensionEntry>& AppExtensionRegistry() {
  static std::vector<AppExtensionEntry> registry = {
      {IdentifierBytes("NETSCAPE2.0"), &TGIFAppExtNSLoop::ClassInfo()},
      {IdentifierBytes("ANIMEXTS1.0"), &TGIFAppExtNSLoop::ClassInfo()},
  };
  return registry;
}

}  // namespace

void RegisterExtension(std::uint8_t label, const TGIFExtensionClass& extensionClass) {
  // Appends without a duplicate check; FindExtension searches from the back, so the latest
  // registration wins.
  ExtensionRegistry().push_back({label, &extensionClass});
}

const TGIFExtensionClass* FindExtension(std::uint8_t label) {
  const auto& registry = ExtensionRegistry();
  for (auto it = registry.rbegin(); it != registry.rend(); ++it)
    if (it->label == label) return it->extensionClass;
  return nullptr;
}

void RegisterAppExtension(const std::string& identifier, const TGIFExtensionClass& extensionClass) {
  AppExtensionRegistry().push_back({IdentifierBytes(identifier), &extensionClass});
}

const TGIFExtensionClass* FindAppExtension(const std::uint8_t* identifier) {
  const auto& registry = AppExtensionRegistry();
  for (auto it = registry.rbegin(); it != registry.rend(); ++it)
    if (std::memcmp(it->identifier.data(), identifier, 11) == 0) return it->extensionClass;
  return nullptr;
}

// ---------------------------------------------------------------------------
// TGIFExtensionList

TGIFExtensionList::TGIFExtensionList(TGIFSubImage* frame)
    : TGIFList(frame ? frame->Image() : nullptr), m_frame(frame) {}

void TGIFExtensionList::LoadFromStream(TStream& stream, TPersistent* parent) {
  auto* frame = dynamic_cast<TGIFSubImage*>(parent);
  // A frame passed as parent is preferred over the list's own frame.
  if (!frame) frame = m_frame;
  int b = ReadByteOrEnd(stream);
  if (b < 0) return;
  while (b != 0x2C && b != 0x3B) {
    if (b != 0x21) {
      // A stray byte ends the loop with a warning, and the StepBack below returns it to the
      // stream.
      ReportWarning(gsWarning, gifmsg::kBadExtensionIntroducer);
      break;
    }
    // The introducer has already been consumed, so its position is taken one byte back.
    const std::int64_t introducer = stream.Position() - 1;
    const int label = ReadByteOrEnd(stream);
    const TGIFExtensionClass* cls =
        label >= 0 ? FindExtension(static_cast<std::uint8_t>(label)) : nullptr;
    // The resolver reads past the label, for example the identifier of an application extension.
    if (cls && cls->resolve) cls = cls->resolve(stream);
    // An unregistered label, or a resolver that finds nothing, raises here.
    if (!cls || !cls->create) throw GIFException(gifmsg::kUnknownExtension);
    // Rewinds so that the extension's own LoadFromStream reads the introducer and label again.
    stream.SetPosition(introducer);
    std::unique_ptr<TGIFExtension> extension = cls->create(frame);
    extension->LoadFromStream(stream);
    Add(std::move(extension));
    b = ReadByteOrEnd(stream);
    // End of stream right after an extension returns without stepping back.
    if (b < 0) return;
  }
  // Un-reads the 0x2C, 0x3B or stray byte so the caller sees it next.
  StepBack(stream);
}

}  // namespace pinchpic
