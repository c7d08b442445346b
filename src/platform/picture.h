// The picture registry and container. TFileFormatsList is the ordered list of
// (extension, description, class) registrations through which every file is
// loaded: the last registration of an extension decides its class, extensions
// are matched without regard to case, and the filter text lists every entry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/graphic.h"

namespace pinchpic {

class TStream;

struct TFileFormat {
  std::string extension;  // lower case, without the dot
  std::string description;
  const TGraphicClass* graphicClass = nullptr;  // not owned; classes live for the program's run
};

class TFileFormatsList {
 public:
  // Appends an entry; the extension is lower-cased.
  void Add(const std::string& extension, const std::string& description,
           const TGraphicClass& graphicClass);
  // Removes every entry of the class.
  void Remove(const TGraphicClass& graphicClass);
  // The class registered last for the extension (without dot, any case), or null.
  const TGraphicClass* FindExt(const std::string& extension) const;
  // The filter text: entries walked from the last to the first, "All (patterns)|patterns|
  // descriptions" when more than one entry qualifies, that entry's text alone for one.
  std::string GetFilterString() const;
  // The class whose signature test recognises the stream's data, among the
  // classes that some extension actually loads with (latest registrations
  // first), leaving out except; null when none does. The position is kept.
  const TGraphicClass* FindBySignature(TStream& stream, const TGraphicClass* except) const;
  const std::vector<TFileFormat>& Entries() const { return m_entries; }
  void Clear() { m_entries.clear(); }

 private:
  std::vector<TFileFormat> m_entries;
};

// The process-wide registry. Created on first use with the platform's default
// entries.
TFileFormatsList& GetFileFormats();

// Picture container: loads a file through the registry and owns the graphic.
class TPicture {
 public:
  static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                 const TGraphicClass& graphicClass);
  static void UnregisterGraphicClass(const TGraphicClass& graphicClass);

  // Picks the class by the file's extension and lets a new instance read the file.
  // No class: "Unknown picture file extension (.%s)" with the extension as written.
  void LoadFromFile(const std::string& fileName);
  // The same for data in a stream, with the extension (without dot) that
  // chooses the class; graphics that look for companion files beside their
  // file (a palette) do without them.
  void LoadFromStream(TStream& stream, const std::string& extension);
  // Loads the file through the class whose signature matches its content,
  // leaving out except (the class that already refused it). Returns false,
  // loading nothing, when no other class recognises the data; the chosen
  // class's errors propagate.
  bool LoadFromFileByContent(const std::string& fileName, const TGraphicClass* except);
  TGraphic* Graphic() const { return m_graphic.get(); }
  // Offered to every graphic this picture loads (see TGraphic::SetLoadRowSink).
  void SetLoadRowSink(TRowSink* sink) { m_loadRowSink = sink; }
  std::unique_ptr<TGraphic> ReleaseGraphic() { return std::move(m_graphic); }

 private:
  std::unique_ptr<TGraphic> m_graphic;
  TRowSink* m_loadRowSink = nullptr;  // not owned
};

// Lower-cases ASCII letters only (file names are byte strings).
std::string LowerCase(std::string text);
// The extension of path from its last dot, dot included; empty when there is none
// or a '/' follows the last dot.
std::string ExtractFileExt(const std::string& path);

}  // namespace pinchpic
