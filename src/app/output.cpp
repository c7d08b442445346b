#include "app/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "app/message_reporter.h"
#include "app/output_file.h"
#include "app/services.h"
#include "gif/gif_image.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/jpeg_image.h"
#include "platform/metafile.h"
#include "platform/picture.h"
#include "png/png_image.h"

namespace pinchpic {

namespace {

// "Exists" for output names: a regular file (a link is followed; a folder or a
// dangling link does not count).
bool RegularFileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// folder + base + "[n]" + extension for the first n >= first with no such file.
std::string FirstFreeCounterName(const std::string& folderAndBase, const std::string& extension,
                                 long long first) {
  for (long long n = first;; ++n) {
    std::string candidate = folderAndBase + "[" + std::to_string(n) + "]" + extension;
    if (!RegularFileExists(candidate)) return candidate;
  }
}

// The name to try after path turned out to be taken when it was created: the
// next counter when path already ends in "[n]", else the first one.
std::string NextOutputName(const std::string& path) {
  const std::string extension = ExtractFileExt(path);
  const std::string stem = path.substr(0, path.size() - extension.size());
  if (!stem.empty() && stem.back() == ']') {
    const std::size_t open = stem.find_last_of('[');
    const std::size_t slash = stem.find_last_of('/');
    if (open != std::string::npos && (slash == std::string::npos || open > slash)) {
      const std::string digits = stem.substr(open + 1, stem.size() - open - 2);
      const bool numeric = !digits.empty() && digits.size() <= 9 && digits.front() != '0' &&
                           digits.find_first_not_of("0123456789") == std::string::npos;
      if (numeric)
        return FirstFreeCounterName(stem.substr(0, open), extension, std::stoll(digits) + 1);
    }
  }
  return FirstFreeCounterName(stem, extension, 1);
}

// The writers, one per output extension. Each writes the copy to out.
void WriteJpegCopy(TBitmap& copy, TStream& out) {
  TJPEGImage jpeg;
  jpeg.SetCompressionQuality(75);
  jpeg.Assign(&copy);
  jpeg.SaveToStream(out);
}

void WriteBmpCopy(TBitmap& copy, TStream& out) {
  copy.SaveToStream(out);
}

void WritePngCopy(TBitmap& copy, TStream& out) {
  TPNGObject png;
  png.Assign(&copy);
  png.SaveToStream(out);
}

void WriteGifCopy(TBitmap& copy, TStream& out) {
  TGIFImage gif;
  gif.SetReductionMethod(redOctreeSystem);
  gif.Assign(&copy);
  gif.SaveToStream(out);
}

void WriteEmfCopy(TBitmap& copy, TStream& out) {
  TMetafile metafile;
  metafile.SetWidth(copy.Width());
  metafile.SetHeight(copy.Height());
  {
    TMetafileCanvas canvas(metafile, 0);
    canvas.Draw(0, 0, copy);
  }
  metafile.SetEnhanced(true);
  metafile.SaveToStream(out);
}

using CopyWriter = void (*)(TBitmap& copy, TStream& out);
struct OutputWriter {
  const char* extension;
  CopyWriter write;
};

constexpr OutputWriter kOutputWriters[] = {
    {".jpg", WriteJpegCopy}, {".png", WritePngCopy}, {".gif", WriteGifCopy},
    {".bmp", WriteBmpCopy},  {".emf", WriteEmfCopy},
};

CopyWriter FindWriter(const std::string& extension) {
  for (const auto& w : kOutputWriters)
    if (extension == w.extension) return w.write;
  return nullptr;
}

// Upper bound on names tried when every one of them is taken while we create it.
constexpr int kMaxCreateAttempts = 10000;

// Creates the output file exclusively. A name taken meanwhile (by a file, a
// folder, anything) moves path on to the next counter.
OutputFile CreateOutputFile(std::string& path) {
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    int error = 0;
    OutputFile file = OutputFile::CreateExclusive(path, error);
    if (file.IsOpen()) return file;
    if (error != EEXIST)
      throw EFCreateError(Fmt(msg::kFCreateError, path.c_str(), std::strerror(error)));
    path = NextOutputName(path);
  }
  throw EFCreateError(Fmt(msg::kFCreateError, path.c_str(), std::strerror(EEXIST)));
}

}  // namespace

std::string FileBaseName(const std::string& path) {
  std::string name = path;
  const std::size_t last = name.find_last_of("./");
  if (last != std::string::npos && name[last] == '.') name.erase(last);
  const std::size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  return name;
}

std::string UniqueOutputName(const std::string& sourcePath, const std::string& extension) {
  const std::string base = FileBaseName(sourcePath);
  const std::size_t slash = sourcePath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : sourcePath.substr(0, slash + 1);
  const std::string candidate = folder + base + extension;
  if (!RegularFileExists(candidate)) return candidate;
  return FirstFreeCounterName(folder + base, extension, 1);
}

std::string SaveGraphic(TBitmap& copy, const std::string& outputPath, bool openInViewer,
                        PipelineServices& services) {
  std::string message, cause, written;
  std::string path = outputPath;
  try {
    const std::string extension = LowerCase(ExtractFileExt(outputPath));
    const CopyWriter write = FindWriter(extension);
    if (write == nullptr)
      throw EInvalidGraphic(Fmt("Cannot save \"%s\": Pinchpic has no writer for \"%s\" files",
                                outputPath.c_str(), extension.c_str()));
    OutputFile file = CreateOutputFile(path);
    try {
      write(copy, file);
      file.Close();
    } catch (...) {
      // Never leave a half-written copy behind; the file is ours, we created it.
      file.Discard();
      throw;
    }
    written = path;
  } catch (const std::bad_alloc&) {
    message = msg::kOutOfMemory;
  } catch (const std::exception& e) {
    message = e.what();
    cause = CauseOf(e);
  } catch (...) {
    message = "Unknown error while saving";
  }
  if (written.empty()) {
    // The writers' own texts do not say which file they were writing.
    if (message.find(path) == std::string::npos)
      message = Fmt("Cannot save \"%s\": %s", path.c_str(),
                    (cause.empty() ? AsCause(message) : cause).c_str());
    services.ReportError(message);
    return {};
  }
  // The viewer starts only after a successful write; it never reports anything.
  if (openInViewer) {
    try {
      services.OpenViewer(written);
    } catch (...) {
    }
  }
  return written;
}

}  // namespace pinchpic
