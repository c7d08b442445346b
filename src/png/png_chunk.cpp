/*
 * Implements the chunk base class, the class registry and chunk creation. TChunk::ReadBody loads a
 * payload and checks its CRC, and WriteFramed writes length, type, payload and CRC; derived
 * classes call these around their own decoding. CreateChunkForType matches a chunk's type against
 * each registered class's TypeName, which is the class name with its "TChunk" prefix removed. When
 * no class matches, it falls back to a plain TChunk that keeps the bytes as read. TPNGList owns
 * the chunks of one image.
 */
#include "png/png_chunk.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/streams.h"
#include "png/png_ancillary.h"
#include "png/png_critical_chunks.h"
#include "png/png_errors.h"
#include "png/png_image.h"
#include "png/png_io.h"

namespace pinchpic {

std::string TChunkClass::TypeName() const {
  const std::string name = className;
  // The prefix "TChunk" is 6 characters: "TChunkIHDR" gives "IHDR", and "TChunk" itself gives ""
  // because it is not longer than 6.
  return name.size() > 6 ? name.substr(6) : std::string();
}

std::uint32_t ChunkCrc(const TChunkType& type, const std::uint8_t* data, std::size_t size) {
  // The CRC runs over the 4 type bytes and then the data; an empty payload skips the second call.
  uLong crc = crc32(0L, type.data(), 4);
  if (size > 0) crc = crc32_z(crc, data, size);
  return static_cast<std::uint32_t>(crc);
}

TChunkType MakeChunkType(const char (&text)[5]) {
  return TChunkType{static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]),
                    static_cast<std::uint8_t>(text[2]), static_cast<std::uint8_t>(text[3])};
}

bool ChunkTypeIs(const TChunkType& type, const char (&text)[5]) {
  return type == MakeChunkType(text);
}

// ---------------------------------------------------------------------------
// Registry

namespace {

struct ChunkRegistry {
  std::vector<const TChunkClass*> classes;
  bool filled = false;
};

// The registry, filled with the codec's own classes on first use (and again after
// FreeChunkClasses), so that no image can be read before they are known.
ChunkRegistry& TheRegistry() {
  static ChunkRegistry registry;
  return registry;
}

std::vector<const TChunkClass*>& LiveRegistry() {
  ChunkRegistry& registry = TheRegistry();
  // The flag, not an empty list, marks the defaults as loaded. After FreeChunkClasses the
  // built-ins therefore come back ahead of anything registered later.
  if (!registry.filled) {
    registry.classes = {&TChunkIEND::ClassInfo(), &TChunkIHDR::ClassInfo(),
                        &TChunkIDAT::ClassInfo(), &TChunkPLTE::ClassInfo(),
                        &TChunkgAMA::ClassInfo(), &TChunktRNS::ClassInfo(),
                        &TChunkpHYs::ClassInfo(), &TChunktIME::ClassInfo(),
                        &TChunktEXt::ClassInfo(), &TChunkzTXt::ClassInfo()};
    registry.filled = true;
  }
  return registry.classes;
}

}  // namespace

void RegisterChunkClass(const TChunkClass& chunkClass) {
  auto& classes = LiveRegistry();
  // Classes are compared by address, so registering the same one twice adds it once.
  if (std::find(classes.begin(), classes.end(), &chunkClass) == classes.end())
    classes.push_back(&chunkClass);
}

std::unique_ptr<TChunk> CreateChunkForType(TPNGObject& owner, const TChunkType& type) {
  const auto textEnd = std::find(type.begin(), type.end(), std::uint8_t{0});
  // Type bytes up to the first zero become the name, so t E X t matches TChunktEXt's "tEXt".
  const std::string text(type.begin(), textEnd);
  std::unique_ptr<TChunk> chunk;
  for (const TChunkClass* chunkClass : LiveRegistry()) {
    if (chunkClass->TypeName() == text) {
      chunk = chunkClass->create(owner);
      break;
    }
  }
  // Unknown types become plain TChunks. Setting the type afterwards keeps the real bytes, so the
  // chunk is written back as read.
  if (!chunk) chunk = std::make_unique<TChunk>(owner);
  chunk->SetChunkType(type);
  return chunk;
}

void FreeChunkClasses() {
  TheRegistry().classes.clear();
  TheRegistry().filled = false;
}

// ---------------------------------------------------------------------------
// TChunk

const TChunkClass& TChunk::ClassInfo() {
  static const TChunkClass info{"TChunk", [](TPNGObject& o) -> std::unique_ptr<TChunk> {
                                  return std::make_unique<TChunk>(o);
                                }};
  return info;
}

TChunk::TChunk(TPNGObject& owner, const TChunkClass& chunkClass)
    : m_class(chunkClass), m_owner(owner), m_payload(1, 0) {
  const std::string name = chunkClass.TypeName();
  // Only a 4-character name fills the type; a plain TChunk keeps zero bytes until SetChunkType.
  if (name.size() == 4) std::memcpy(m_type.data(), name.data(), 4);
}

void TChunk::SetPayloadSize(std::uint32_t n) {
  // The extra byte keeps storage even when n is 0, so Payload() always points into the vector.
  m_payload.resize(std::size_t{n} + 1);
  m_payloadSize = n;
}

void TChunk::CopyFrom(const TChunk& source) {
  m_type = source.m_type;
  m_payload = source.m_payload;
  m_payloadSize = source.m_payloadSize;
}

bool TChunk::ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size) {
  SetPayloadSize(size);
  if (size > 0) stream.ReadBuffer(m_payload.data(), size);
  const std::uint32_t stored = ReadU32BE(stream);
  // The CRC is checked against the type passed in, not against m_type.
  if (stored != ChunkCrc(type, m_payload.data(), size)) throw EPngInvalidCRC();
  return true;
}

bool TChunk::WriteTo(TStream& stream) {
  WriteFramed(stream);
  return true;
}

void TChunk::WriteFramed(TStream& stream) {
  WriteChunk(stream, m_type, m_payload.data(), m_payloadSize);
}

TChunkIHDR& TChunk::HeaderChunk() const {
  return m_owner.HeaderChunk();
}

// ---------------------------------------------------------------------------
// TPNGList

std::unique_ptr<TChunk> TPNGList::Remove(TChunk* chunk) {
  // The loop walks from the end, so the last position holding the chunk is the one removed.
  for (std::size_t i = m_items.size(); i-- > 0;) {
    if (m_items[i].get() == chunk) {
      std::unique_ptr<TChunk> taken = std::move(m_items[i]);
      m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
      return taken;
    }
  }
  return nullptr;
}

}  // namespace pinchpic
