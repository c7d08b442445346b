#include "gif/gif_item.h"

#include <algorithm>

#include "gif/gif_image.h"

namespace pinchpic {

void TGIFItem::ReportWarning(int severity, const std::string& message) {
  if (m_image) m_image->ReportWarning(this, severity, message);
}

void TGIFItem::SaveItemToFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileMode::fmCreate);
  SaveToStream(stream);
}

void TGIFItem::LoadItemFromFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileMode::fmOpenRead);
  LoadFromStream(stream);
}

int TGIFList::IndexOf(const TGIFItem* item) const {
  for (std::size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i].get() == item) return static_cast<int>(i);
  return -1;
}

int TGIFList::Add(std::unique_ptr<TGIFItem> item) {
  m_items.push_back(std::move(item));
  return Count() - 1;
}

void TGIFList::Insert(int index, std::unique_ptr<TGIFItem> item) {
  index = std::clamp(index, 0, Count());
  m_items.insert(m_items.begin() + index, std::move(item));
}

void TGIFList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  // Take the item out first: its destructor may look at its owner.
  std::unique_ptr<TGIFItem> item = std::move(m_items[static_cast<std::size_t>(index)]);
  m_items.erase(m_items.begin() + index);
}

void TGIFList::Remove(const TGIFItem* item) {
  Delete(IndexOf(item));
}

std::unique_ptr<TGIFItem> TGIFList::Extract(const TGIFItem* item) {
  const int index = IndexOf(item);
  if (index < 0) return nullptr;
  std::unique_ptr<TGIFItem> out = std::move(m_items[static_cast<std::size_t>(index)]);
  m_items.erase(m_items.begin() + index);
  return out;
}

void TGIFList::Clear() {
  // Taken out of the list first (an item's destructor may look at its owner),
  // then freed from the front; one at a time from the front of the vector
  // would cost time growing with the square of the count.
  std::vector<std::unique_ptr<TGIFItem>> items = std::move(m_items);
  m_items.clear();
  for (auto& item : items) item.reset();
}

void TGIFList::ReportWarning(int severity, const std::string& message) {
  if (m_image) m_image->ReportWarning(this, severity, message);
}

void TGIFList::SaveToStream(TStream& stream) {
  for (const auto& item : m_items) item->SaveToStream(stream);
}

}  // namespace pinchpic
