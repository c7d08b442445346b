// The chunk model: TChunk (the class of every chunk, and of every chunk whose type
// is not registered), the process-wide registry of chunk classes, and the owning
// chunk list of an image.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pinchpic {

class TStream;
class TPNGObject;
class TChunk;
class TChunkIHDR;

using TChunkType = std::array<std::uint8_t, 4>;

// Stand-in for a chunk class reference: the class name (whose text after the
// "TChunk" prefix is the chunk type the class handles) and a constructor.
struct TChunkClass {
  const char* className;
  std::unique_ptr<TChunk> (*create)(TPNGObject& owner);

  // "IHDR" for TChunkIHDR, "" for TChunk.
  std::string TypeName() const;
};

// CRC-32 of the PNG standard over the type bytes followed by the data.
std::uint32_t ChunkCrc(const TChunkType& type, const std::uint8_t* data, std::size_t size);
TChunkType MakeChunkType(const char (&text)[5]);
bool ChunkTypeIs(const TChunkType& type, const char (&text)[5]);

class TChunk {
 public:
  explicit TChunk(TPNGObject& owner) : TChunk(owner, ClassInfo()) {}
  virtual ~TChunk() = default;
  TChunk(const TChunk&) = delete;
  TChunk& operator=(const TChunk&) = delete;

  static const TChunkClass& ClassInfo();
  // The class this chunk was constructed as.
  const TChunkClass& Class() const { return m_class; }
  std::string TypeName() const { return m_class.TypeName(); }

  // Copies another chunk's contents; classes that need a source of their own kind
  // raise EPngError "The chunks must be compatible to be assigned." otherwise.
  virtual void CopyFrom(const TChunk& source);
  // Reads size payload bytes and the checksum (the caller has made sure the stream
  // holds them); a checksum mismatch raises EPngInvalidCRC. Classes that interpret
  // their payload decode it afterwards.
  virtual bool ReadBody(TStream& stream, const TChunkType& type, std::uint32_t size);
  // Writes the chunk; classes with fields refresh the payload from them first.
  virtual bool WriteTo(TStream& stream);

  // Resizes the payload to n bytes, keeping the old bytes (new ones are zero).
  void SetPayloadSize(std::uint32_t n);
  // Length, type, payload and checksum, as a chunk is stored in a file.
  void WriteFramed(TStream& stream);
  // The owner's header chunk (raises EPNGHeaderNotPresent when it has none).
  TChunkIHDR& HeaderChunk() const;

  std::uint8_t* Payload() { return m_payload.data(); }
  const std::uint8_t* Payload() const { return m_payload.data(); }
  std::uint32_t PayloadSize() const { return m_payloadSize; }
  TPNGObject& OwnerImage() const { return m_owner; }
  const TChunkType& ChunkType() const { return m_type; }
  void SetChunkType(const TChunkType& type) { m_type = type; }

 protected:
  TChunk(TPNGObject& owner, const TChunkClass& chunkClass);

 private:
  const TChunkClass& m_class;
  TPNGObject& m_owner;  // not owned: the image owns its chunks
  TChunkType m_type{};
  // One byte larger than the payload, so that even an empty payload has storage.
  std::vector<std::uint8_t> m_payload;
  std::uint32_t m_payloadSize = 0;
};

// Chunk registry (process-wide). The codec's own chunk classes are registered on
// first use, in the order IEND, IHDR, IDAT, PLTE, gAMA, tRNS, pHYs, tIME, tEXt, zTXt.
void RegisterChunkClass(const TChunkClass& chunkClass);
// A new chunk of the first registered class whose type name equals the type
// (read as text up to a zero byte), TChunk when none does; its type is set to the
// bytes given.
std::unique_ptr<TChunk> CreateChunkForType(TPNGObject& owner, const TChunkType& type);
// Forgets every registered class (the codec's own ones come back on next use).
void FreeChunkClasses();

// The chunks of an image, in file order; owns them.
class TPNGList {
 public:
  std::uint32_t Count() const { return static_cast<std::uint32_t>(m_items.size()); }
  // Trims (destroying the dropped chunks) or extends with empty slots.
  void SetCount(std::uint32_t count) { m_items.resize(count); }
  // Null beyond the count.
  TChunk* Item(std::uint32_t index) const {
    return index < m_items.size() ? m_items[index].get() : nullptr;
  }
  // Stores a chunk in an existing slot; does nothing beyond the count.
  void SetItem(std::uint32_t index, std::unique_ptr<TChunk> chunk) {
    if (index < m_items.size()) m_items[index] = std::move(chunk);
  }
  void Add(std::unique_ptr<TChunk> chunk) { m_items.push_back(std::move(chunk)); }
  // Takes the chunk out of the list (the last equal position wins); null when absent.
  std::unique_ptr<TChunk> Remove(TChunk* chunk);
  void Clear() { m_items.clear(); }

  // The first chunk that is a T (derived classes included), or null.
  template <class T>
  T* FindChunk() const {
    for (const auto& item : m_items)
      if (auto* found = dynamic_cast<T*>(item.get())) return found;
    return nullptr;
  }

 private:
  std::vector<std::unique_ptr<TChunk>> m_items;
};

// Every chunk class provides these two, the class-level part of a chunk class.
#define PINCHPIC_CHUNK_CLASS(Name)                                                      \
 public:                                                                                \
  explicit Name(TPNGObject& owner) : Name(owner, ClassInfo()) {}                        \
  static const TChunkClass& ClassInfo() {                                               \
    static const TChunkClass info{#Name, [](TPNGObject& o) -> std::unique_ptr<TChunk> { \
                                    return std::make_unique<Name>(o);                   \
                                  }};                                                   \
    return info;                                                                        \
  }                                                                                     \
                                                                                        \
 protected:                                                                             \
  Name(TPNGObject& owner, const TChunkClass& chunkClass);                               \
                                                                                        \
 private:

}  // namespace pinchpic
