// The start-up registration of every image format, in one place.
#pragma once

namespace pinchpic {

// Fills the picture registry in its fixed order: the platform's default rows,
// the platform JPEG rows, the reader family's rows, then the GIF and PNG
// codecs; installs the metafile player for the platform's metafile class. The last registration of an extension decides its reader. Safe to
// call more than once; only the first call registers.
void RegisterAllFormats();

// The reader family's rows alone (called by RegisterAllFormats).
void RegisterReaderFormats();

// The formats read through outside libraries (WebP, HEIF/AVIF, JPEG XL),
// registered after the codecs' rows (called by RegisterAllFormats).
void RegisterLibraryFormats();

}  // namespace pinchpic
