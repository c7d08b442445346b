/*
 * Keeps the registry that maps file extensions to graphic classes, and uses it to create and load
 * the graphic a TPicture holds. The registry is searched newest first, so a later registration for
 * an extension shadows earlier ones. This holds both when loading by extension and when sniffing
 * content through each class's recognizes test. Each load builds and fills a new graphic before
 * replacing m_graphic, so a load that throws leaves the previous picture in place.
 */
#include "platform/picture.h"

#include <algorithm>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/metafile.h"
#include "platform/streams.h"

namespace pinchpic {

// Lowers only ASCII letters; other bytes pass unchanged.
std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Returns the dot too: "photo.BMP" gives ".BMP", and "a.b/name" gives nothing because that dot
// belongs to a folder.
std::string ExtractFileExt(const std::string& path) {
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos) return {};
  if (path.find('/', dot) != std::string::npos) return {};
  return path.substr(dot);
}

void TFileFormatsList::Add(const std::string& extension, const std::string& description,
                           const TGraphicClass& graphicClass) {
  m_entries.push_back(TFileFormat{LowerCase(extension), description, &graphicClass});
}

void TFileFormatsList::Remove(const TGraphicClass& graphicClass) {
  std::erase_if(m_entries, [&](const TFileFormat& f) { return f.graphicClass == &graphicClass; });
}

const TGraphicClass* TFileFormatsList::FindExt(const std::string& extension) const {
  const std::string wanted = LowerCase(extension);
  for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
    if (it->extension == wanted) return it->graphicClass;
  return nullptr;
}

std::string TFileFormatsList::GetFilterString() const {
  std::string descriptions, patterns;
  int kept = 0;
  for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
    if (it->extension.empty()) continue;
    if (kept > 0) {
      descriptions += '|';
      patterns += ';';
    }
    // "%s%s (*.%s)|*.%2:s" and "%s*.%s"
    descriptions += it->description + " (*." + it->extension + ")|*." + it->extension;
    patterns += "*." + it->extension;
    ++kept;
  }
  // With the default formats this yields "All
  // (*.bmp;*.ico;*.emf;*.wmf)|*.bmp;*.ico;*.emf;*.wmf|Bitmaps (*.bmp)|*.bmp|..." and so on; a
  // single format gets no All entry.
  if (kept > 1) return "All (" + patterns + ")|" + patterns + "|" + descriptions;
  return descriptions;
}

const TGraphicClass* TFileFormatsList::FindBySignature(TStream& stream,
                                                       const TGraphicClass* except) const {
  std::vector<const TGraphicClass*> tried;
  for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
    const TGraphicClass* cls = it->graphicClass;
    // A class shadowed for every one of its extensions never reads a file.
    if (cls == except || cls->recognizes == nullptr || FindExt(it->extension) != cls) continue;
    // A class registered under several extensions, such as TMetafile for wmf and emf, is tested
    // only once.
    if (std::find(tried.begin(), tried.end(), cls) != tried.end()) continue;
    tried.push_back(cls);
    if (cls->recognizes(stream)) return cls;
  }
  return nullptr;
}

TFileFormatsList& GetFileFormats() {
  // Created on first use and kept for the program's run. The defaults are added before any
  // RegisterFileFormat call can add more.
  static TFileFormatsList* list = [] {
    auto* formats = new TFileFormatsList();
    // Platform defaults.
    formats->Add("wmf", "Metafiles", TMetafile::ClassInfo());
    formats->Add("emf", "Enhanced Metafiles", TMetafile::ClassInfo());
    formats->Add("ico", "Icons", TIcon::ClassInfo());
    formats->Add("bmp", "Bitmaps", TBitmap::ClassInfo());
    return formats;
  }();
  return *list;
}

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  const TGraphicClass& graphicClass) {
  GetFileFormats().Add(extension, description, graphicClass);
}

void TPicture::UnregisterGraphicClass(const TGraphicClass& graphicClass) {
  GetFileFormats().Remove(graphicClass);
}

namespace {

std::unique_ptr<TGraphic> CreateGraphicFor(const std::string& extension) {
  const TGraphicClass* cls = GetFileFormats().FindExt(extension);
  // FindExt lowercases the extension, so matching ignores ASCII case. An empty extension matches
  // only a format registered with an empty one.
  if (cls == nullptr) throw EInvalidGraphic(Fmt(msg::kUnknownExtension, extension.c_str()));
  return cls->create();
}

}  // namespace

void TPicture::LoadFromFile(const std::string& fileName) {
  std::string ext = ExtractFileExt(fileName);
  if (!ext.empty()) ext.erase(0, 1);
  std::unique_ptr<TGraphic> graphic = CreateGraphicFor(ext);
  graphic->SetLoadRowSink(m_loadRowSink);
  graphic->LoadFromFile(fileName);
  m_graphic = std::move(graphic);
}

bool TPicture::LoadFromFileByContent(const std::string& fileName, const TGraphicClass* except) {
  const TGraphicClass* cls = nullptr;
  {
    TFileStream stream(fileName, TFileMode::fmOpenRead);
    cls = GetFileFormats().FindBySignature(stream, except);
  }
  // When no class recognises the file, m_graphic is left unchanged.
  if (cls == nullptr) return false;
  std::unique_ptr<TGraphic> graphic = cls->create();
  graphic->SetLoadRowSink(m_loadRowSink);
  graphic->LoadFromFile(fileName);
  m_graphic = std::move(graphic);
  return true;
}

void TPicture::LoadFromStream(TStream& stream, const std::string& extension) {
  std::unique_ptr<TGraphic> graphic = CreateGraphicFor(extension);
  graphic->SetLoadRowSink(m_loadRowSink);
  graphic->LoadFromStream(stream);
  m_graphic = std::move(graphic);
}

}  // namespace pinchpic
