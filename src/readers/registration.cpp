#include "readers/registration.h"

#include "platform/bitmap.h"
#include "platform/icon.h"
#include "platform/jpeg_image.h"
#include "platform/metafile.h"
#include "readers/file_format_list.h"

namespace pinchpic {

void RegisterReaderFormats() {
  TFileFormatList& list = FileFormatList();
  // The platform's own classes, under the reader family's descriptions.
  list.AddFormat("bmp", "Windows bitmaps", "", TBitmap::ClassInfo());
  list.AddFormat("ico", "Windows icons", "", TIcon::ClassInfo());
  list.AddFormat("wmf", "Windows metafiles", "", TMetafile::ClassInfo());
  list.AddFormat("emf", "", "Windows enhanced meta files", TMetafile::ClassInfo());
  list.AddFormat("jfif", "JPG images", "JFIF images", TJPEGImage::ClassInfo());
  list.AddFormat("jpg", "", "JPG images", TJPEGImage::ClassInfo());
  list.AddFormat("jpe", "", "JPE images", TJPEGImage::ClassInfo());
  list.AddFormat("jpeg", "", "JPEG images", TJPEGImage::ClassInfo());
  list.AddFormat("rle", "", "Run length encoded Windows bitmaps", TBitmap::ClassInfo());
  list.AddFormat("dib", "", "Device independant Windows bitmaps", TBitmap::ClassInfo());
  // The further raster readers (Targa, TIFF, EPS, PCX, RLA, SGI, Photoshop, portable
  // maps, Autodesk, Photo-CD, the family's GIF, Dr. Halo, Paint Shop Pro and PNG
  // classes) add their rows here, in that order, as they are written.
}

}  // namespace pinchpic
