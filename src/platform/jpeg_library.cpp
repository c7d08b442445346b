/*
 * Sets up libjpeg's error manager, progress monitor, in-memory source and in-memory destination
 * for the guarded decompressor and compressor. The guard's constructor points the error hooks at
 * the functions here. A fatal error formats its message and longjmps back into Guarded, which
 * calls Raise to throw EJPEG. The progress hook leaves the same way once a progressive file passes
 * its scan limit. The source gives libjpeg the whole byte span at once, so any request for more
 * input means the data has ended.
 */
#include "platform/jpeg_library.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pinchpic {

namespace {

// Handed to the decoder once the data is used up, and again on every later request, so the decoder
// meets the end of the image instead of asking for bytes forever.
const JOCTET kEndOfImage[2] = {0xFF, 0xD9};

// libjpeg calls error_exit and never expects it to return: we longjmp back to
// the Guarded() frame that started the library call and raise from there.
void ExitWithError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  // The message is stored in text before the jump, because Raise reads it after libjpeg's frames
  // have been abandoned.
  err->pub.format_message(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

// Warnings (corrupt data the library steps over) are not errors: the library
// fills what is missing and the picture is still made. Data that ends early is
// noticed by the source instead.
void IgnoreWarning(j_common_ptr, int) {}
void IgnoreOutput(j_common_ptr) {}

// The scans a picture may have: kJpegMaxScans, fewer for big pictures (see
// kJpegScanBlockBudget).
int ScanLimit(j_decompress_ptr cinfo) {
  // Counts the 8 x 8 blocks of every component. Before the header is read comp_info is null, the
  // count stays 0, and the full limit applies.
  std::uint64_t blocks = 0;
  for (int c = 0; c < cinfo->num_components && cinfo->comp_info; ++c)
    blocks +=
        std::uint64_t{cinfo->comp_info[c].width_in_blocks} * cinfo->comp_info[c].height_in_blocks;
  if (blocks == 0) return kJpegMaxScans;
  // Budget is at least 32 times blocks, so the limit never drops below 32 and runs from 32 to
  // kJpegMaxScans. For one 4096 x 4096 component (512 x 512 = 262144 blocks) the budget is
  // max(2^25, 2^23) = 2^25, which allows 128 scans.
  const std::uint64_t budget = std::max(kJpegScanBlockBudget, kJpegWholePictureScans * blocks);
  return static_cast<int>(std::min<std::uint64_t>(kJpegMaxScans, budget / blocks));
}

void CountScans(j_common_ptr cinfo) {
  // Only decompression has input scans to limit.
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  const int limit = ScanLimit(d);
  // input_scan_number is the scan the input side has reached, so the check trips on the first scan
  // past the limit.
  if (d->input_scan_number <= limit) return;
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  // A nonzero scanLimit tells Raise that this jump is the scan cap and not a library error.
  err->scanLimit = limit;
  std::longjmp(err->jump, 1);
}

}  // namespace

JpegGuard::JpegGuard() {
  // Zeroing first keeps scanLimit at 0 and text empty until something fails.
  std::memset(&m_err, 0, sizeof m_err);
  jpeg_std_error(&m_err.pub);
  m_err.pub.error_exit = ExitWithError;
  m_err.pub.emit_message = IgnoreWarning;
  m_err.pub.output_message = IgnoreOutput;
  // Only the hook is set here. The decompressor links m_progress into cinfo after the struct is
  // created.
  m_progress.progress_monitor = CountScans;
}

void JpegGuard::Raise() {
  if (m_err.scanLimit > 0) throw EJPEG(Fmt(kJpegTooManyScans, m_err.scanLimit));
  const int code = m_err.pub.msg_code;
  throw EJPEG(Fmt(kJpegError, code), code, m_err.text);
}

// ---------------------------------------------------------------------------

JpegDecompressor::JpegDecompressor() {
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = &m_err.pub;
  Guarded([&] { jpeg_create_decompress(&cinfo); });
  // jpeg_create_decompress clears the struct except err, so progress and the memory cap are set
  // after it. The cap also needs cinfo.mem, which only exists once the struct is created.
  cinfo.progress = &m_progress;
  cinfo.mem->max_memory_to_use = kJpegMaxMemory;
  m_source.pub.init_source = InitSource;
  m_source.pub.fill_input_buffer = FillInputBuffer;
  m_source.pub.skip_input_data = SkipInputData;
  // Recovery from restart markers uses the library's own routine.
  m_source.pub.resync_to_restart = jpeg_resync_to_restart;
  m_source.pub.term_source = TermSource;
}

JpegDecompressor::~JpegDecompressor() {
  jpeg_destroy_decompress(&cinfo);
}

void JpegDecompressor::SetSource(std::span<const std::uint8_t> data) {
  m_source.data = data.data();
  m_source.size = data.size();
  m_source.truncated = false;
  // With nothing buffered, InitSource loads the whole span when libjpeg first asks for input.
  m_source.pub.next_input_byte = nullptr;
  m_source.pub.bytes_in_buffer = 0;
  cinfo.src = &m_source.pub;
}

void JpegDecompressor::InitSource(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<Source*>(cinfo->src);
  src->pub.next_input_byte = src->data;
  src->pub.bytes_in_buffer = src->size;
}

boolean JpegDecompressor::FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<Source*>(cinfo->src);
  // InitSource hands over all the data at once, so reaching this call means the data has run out.
  src->truncated = true;
  src->pub.next_input_byte = kEndOfImage;
  src->pub.bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}

void JpegDecompressor::SkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* src = reinterpret_cast<Source*>(cinfo->src);
  // A skip past the end of the data counts as the data ending, and the buffer becomes the
  // end-of-image marker.
  if (static_cast<unsigned long>(count) > src->pub.bytes_in_buffer) {
    FillInputBuffer(cinfo);
    return;
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= static_cast<std::size_t>(count);
}

// ---------------------------------------------------------------------------

JpegCompressor::JpegCompressor() {
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = &m_err.pub;
  Guarded([&] { jpeg_create_compress(&cinfo); });
}

JpegCompressor::~JpegCompressor() {
  jpeg_destroy_compress(&cinfo);
  // The output buffer outlives jpeg_destroy_compress. It is released here with free, matching the
  // library's malloc.
  std::free(m_buffer);
}

void JpegCompressor::SetMemoryDestination() {
  // libjpeg writes the buffer's address and the number of bytes written into m_buffer and m_size,
  // which Output reads.
  jpeg_mem_dest(&cinfo, &m_buffer, &m_size);
}

}  // namespace pinchpic
