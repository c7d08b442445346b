// GIF colour tables: up to 256 (red, green, blue) entries with a sorted flag.
// The global map belongs to the header, a local map to its frame; both know
// which frames' pixels use them, so that sorting by usage can renumber pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/graphic.h"
#include "platform/palette.h"
#include "platform/types.h"

namespace pinchpic {

class TGIFHeader;
class TGIFSubImage;

// One row of a usage count: how many pixels use the entry at index.
struct TUsageItem {
  int count = 0;
  int index = 0;
};

class TGIFColorMap : public TPersistent {
 public:
  static constexpr int kMaxColors = 256;

  std::string ClassName() const override { return "TGIFColorMap"; }
  // From another colour map: count, capacity, sorted flag and entries.
  void Assign(TPersistent* source) override;

  // Frees the storage: count and capacity 0, not sorted.
  void Clear();
  // Grows only: 16 for n up to 16, else n rounded up to a multiple of 32, at most 256.
  void Reserve(int n);
  // Appends; "Color table overflow" when 256 entries are held. Returns the new index.
  int Add(TColor colour);
  // The index of an equal entry, else Add.
  int AddUnique(TColor colour);
  // Sorted map: the first equal entry; unsorted: the last. -1 when none.
  int IndexOf(TColor colour) const;
  // Removes the entry; "Invalid color index" outside 0..Count-1.
  void Delete(int index);
  // The colour at index; outside 0..Count-1 warns "Invalid color index" and uses
  // index 0, or raises "Color table is empty" for an empty map.
  TColor Colors(int index);
  // Replaces the colour at index; "Invalid color index" outside 0..Count-1.
  void SetColor(int index, TColor colour);

  int Count() const { return m_count; }
  int Capacity() const { return m_capacity; }
  bool Sorted() const { return m_sorted; }
  void SetSorted(bool value) { m_sorted = value; }
  // 0 for an empty map, else the smallest b >= 1 with 2^b >= Count.
  int BitsPerPixel() const;
  // Entries as stored: 3 bytes (red, green, blue) each.
  const std::uint8_t* Data() const { return m_data.data(); }

  // Replaces the entries with up to 256 of the palette's (red, green, blue).
  void ImportPalette(const TPalette& palette);
  // Replaces the entries with count (blue, green, red, reserved) quads.
  void ImportQuadTable(const std::uint8_t* quads, int count);
  // Replaces the entries with up to 256 of the bitmap's colour table.
  void ImportBitmapColors(const TBitmap& bitmap);
  // Replaces the entries with count (red, green, blue) triples as a file holds them.
  void ImportRGB(const std::uint8_t* triples, int count);
  // A palette with every entry flagged PC_NOCOLLAPSE; empty for an empty map.
  TPalette ExportPalette() const;

  virtual void ReportWarning(int severity, const std::string& message);
  // Adds the number of pixels that use each entry to table[index].count.
  virtual void CountUsage(std::vector<TUsageItem>& table);
  // Renumbers the pixels of the frames that use this map (map[old] = new).
  virtual void RemapPixels(const std::vector<int>& map);
  // Drops the palettes built from this map.
  virtual void ColorsChanged() {}
  // Orders the entries by usage, most used first, drops the unused ones and
  // renumbers the pixels; marks the map sorted. False when nothing changed.
  bool SortByUsage();

 protected:
  std::vector<std::uint8_t> m_data;
  int m_count = 0;
  int m_capacity = 0;
  bool m_sorted = false;
};

// The global colour table of an image; the frames without a local table use it.
class TGIFGlobalColorMap : public TGIFColorMap {
 public:
  // header: the owner, not owned.
  explicit TGIFGlobalColorMap(TGIFHeader* header) : m_header(header) {}
  std::string ClassName() const override { return "TGIFGlobalColorMap"; }
  void ReportWarning(int severity, const std::string& message) override;
  void CountUsage(std::vector<TUsageItem>& table) override;
  void RemapPixels(const std::vector<int>& map) override;
  void ColorsChanged() override;

 private:
  TGIFHeader* m_header;  // not owned
};

// A frame's local colour table.
class TGIFLocalColorMap : public TGIFColorMap {
 public:
  // frame: the owner, not owned.
  explicit TGIFLocalColorMap(TGIFSubImage* frame) : m_frame(frame) {}
  std::string ClassName() const override { return "TGIFLocalColorMap"; }
  void ReportWarning(int severity, const std::string& message) override;
  void CountUsage(std::vector<TUsageItem>& table) override;
  void RemapPixels(const std::vector<int>& map) override;
  void ColorsChanged() override;

 private:
  TGIFSubImage* m_frame;  // not owned
};

}  // namespace pinchpic
