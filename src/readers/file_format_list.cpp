/*
 * Keeps the reader family's format list. AddFormat checks the extension against those recorded,
 * finds or adds the class entry, counts the extension on it, stores the extension row and passes
 * it on to the picture registry. Lookups are linear scans: extensions compared in lower case,
 * classes by address. FileFormatList hands out one list, made on first use.
 */
#include "readers/file_format_list.h"

#include "platform/exceptions.h"
#include "platform/picture.h"

namespace pinchpic {

void TFileFormatList::AddFormat(const std::string& extension, const std::string& commonDescription,
                                const std::string& individualDescription,
                                const TGraphicClass& graphicClass) {
  if (extension.empty()) return;
  // The duplicate test runs before anything is stored, so a refused extension leaves both vectors
  // as they were.
  if (IndexOfExtension(extension) >= 0)
    throw EInvalidGraphic(Fmt(reader_msg::kRegisteredTwice, extension.c_str()));

  int classIndex = IndexOfClass(graphicClass);
  if (classIndex < 0) {
    m_classes.push_back(TClassEntry{&graphicClass, {}, 0});
    classIndex = static_cast<int>(m_classes.size()) - 1;
  }
  TClassEntry& entry = m_classes[static_cast<std::size_t>(classIndex)];
  // A later non-empty common description replaces the earlier one, and an empty one keeps it. A
  // row without its own text is registered with whatever description is current at that moment.
  if (!commonDescription.empty()) entry.description = commonDescription;
  ++entry.count;
  m_extensions.push_back(
      TExtensionEntry{extension, individualDescription, static_cast<std::size_t>(classIndex)});

  TPicture::RegisterFileFormat(
      extension, individualDescription.empty() ? entry.description : individualDescription,
      graphicClass);
}

int TFileFormatList::IndexOfExtension(const std::string& extension) const {
  const std::string wanted = LowerCase(extension);
  for (std::size_t i = 0; i < m_extensions.size(); ++i)
    if (LowerCase(m_extensions[i].extension) == wanted) return static_cast<int>(i);
  return -1;
}

int TFileFormatList::IndexOfClass(const TGraphicClass& graphicClass) const {
  for (std::size_t i = 0; i < m_classes.size(); ++i)
    if (m_classes[i].graphicClass == &graphicClass) return static_cast<int>(i);
  return -1;
}

TFileFormatList& FileFormatList() {
  static TFileFormatList list;
  return list;
}

}  // namespace pinchpic
