// TFileFormatList: the reader family's own record of the formats it
// registers. Each AddFormat appends an extension entry, keeps one class entry
// per reader class (its common description and how many extensions it has),
// and forwards the row to the picture registry (TPicture::RegisterFileFormat).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/graphic.h"

namespace pinchpic {

namespace reader_msg {
inline constexpr const char* kRegisteredTwice = "Attempt to register %s twice.";
}

struct TClassEntry {
  const TGraphicClass* graphicClass = nullptr;  // not owned; classes live for the program's run
  std::string description;                      // the last non-empty common description
  int count = 0;                                // extensions recorded for the class
};

struct TExtensionEntry {
  std::string extension;
  std::string description;     // individual description; may be empty
  std::size_t classIndex = 0;  // index of the class entry in ClassEntries()
};

class TFileFormatList {
 public:
  // Ignores an empty extension. An extension already recorded (any letter
  // case) raises EInvalidGraphic "Attempt to register %s twice.". Registers
  // (extension, individual description or else the class's common
  // description, class) with the picture registry.
  void AddFormat(const std::string& extension, const std::string& commonDescription,
                 const std::string& individualDescription, const TGraphicClass& graphicClass);

  // Index of the extension (compared without regard to letter case), or -1.
  int IndexOfExtension(const std::string& extension) const;
  // Index of the class entry, or -1.
  int IndexOfClass(const TGraphicClass& graphicClass) const;

  const std::vector<TExtensionEntry>& ExtensionEntries() const { return m_extensions; }
  const std::vector<TClassEntry>& ClassEntries() const { return m_classes; }

 private:
  std::vector<TExtensionEntry> m_extensions;
  std::vector<TClassEntry> m_classes;
};

// The reader family's list, filled once at start-up.
TFileFormatList& FileFormatList();

}  // namespace pinchpic
