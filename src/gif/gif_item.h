// The parts of a GIF file in memory: TGIFItem is the base of the header, the
// frames, the extensions and the trailer; TGIFList the base of the lists that
// own them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/graphic.h"
#include "platform/streams.h"

namespace pinchpic {

class TGIFImage;
class TGIFSubImage;

class TGIFItem : public TPersistent {
 public:
  // image: the image this item belongs to (not owned; may be null for a loose item).
  explicit TGIFItem(TGIFImage* image) : m_image(image) {}
  std::string ClassName() const override { return "TGIFItem"; }

  TGIFImage* Image() const { return m_image; }

  // The GIF version the item needs: 1 is "87a", 2 is "89a".
  virtual int RequiredVersion() const { return 1; }
  // Forwards to the image's OnCodecWarning with this item as sender.
  virtual void ReportWarning(int severity, const std::string& message);
  virtual void SaveToStream(TStream& stream) = 0;
  virtual void LoadFromStream(TStream& stream) = 0;
  // Opens a file stream for writing (reading) and calls SaveToStream (LoadFromStream).
  void SaveItemToFile(const std::string& fileName);
  void LoadItemFromFile(const std::string& fileName);

 protected:
  TGIFImage* m_image;  // not owned
};

// An owning list of items.
class TGIFList : public TPersistent {
 public:
  explicit TGIFList(TGIFImage* image) : m_image(image) {}
  ~TGIFList() override { Clear(); }
  std::string ClassName() const override { return "TGIFList"; }

  int Count() const { return static_cast<int>(m_items.size()); }
  TGIFItem* Items(int index) const { return m_items.at(static_cast<std::size_t>(index)).get(); }
  int IndexOf(const TGIFItem* item) const;
  // Appends the item; returns its position.
  int Add(std::unique_ptr<TGIFItem> item);
  void Insert(int index, std::unique_ptr<TGIFItem> item);
  // Frees the item at index.
  void Delete(int index);
  // Frees the item when it is in the list.
  void Remove(const TGIFItem* item);
  // Hands the item over to the caller without freeing it.
  std::unique_ptr<TGIFItem> Extract(const TGIFItem* item);
  // Frees every item, first to last.
  void Clear();

  virtual void ReportWarning(int severity, const std::string& message);
  // Each item's SaveToStream in order.
  virtual void SaveToStream(TStream& stream);
  // parent: the image for the frame list, the frame for an extension list.
  virtual void LoadFromStream(TStream& stream, TPersistent* parent) = 0;

  TGIFImage* Image() const { return m_image; }

 protected:
  std::vector<std::unique_ptr<TGIFItem>> m_items;
  TGIFImage* m_image;  // not owned
};

}  // namespace pinchpic
