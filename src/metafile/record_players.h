// The two record players: they read an enhanced metafile's or a Windows
// metafile's records, check each against the file and its own fields, and
// drive a DeviceContext.
#pragma once

#include <cstdint>
#include <span>

#include "metafile/device_context.h"
#include "metafile/playback_support.h"

namespace pinchpic::metafile {

// What the enhanced metafile header says about the picture.
struct EmfHeader {
  std::int32_t bounds[4] = {};  // inclusive device pixels of the reference device
  std::int32_t frame[4] = {};   // inclusive, 0.01 mm
  double devicePixels[2] = {};  // reference device size in pixels
  double deviceMm[2] = {};      // ... and in millimetres
  std::uint32_t headerSize = 0;
  std::uint32_t handles = 0;
  std::uint32_t records = 0;
};
// Reads the header; raises EInvalidGraphic with a message naming the fault.
EmfHeader ReadEmfHeader(std::span<const std::uint8_t> data);

// What the Windows metafile headers say.
struct WmfHeader {
  bool placeable = false;
  std::int16_t bbox[4] = {};  // left, top, right, bottom (logical units)
  std::uint16_t unitsPerInch = 0;
  std::size_t recordsStart = 0;
  std::uint16_t objects = 0;
};
WmfHeader ReadWmfHeader(std::span<const std::uint8_t> data);

// The window (origin and extent) a Windows metafile sets before it draws, if any.
bool FindWmfWindow(std::span<const std::uint8_t> data, const WmfHeader& header, double& left,
                   double& top, double& width, double& height);

// Play every record onto dc. Damage goes into report; nothing is raised for
// damaged records.
void PlayEmf(std::span<const std::uint8_t> data, const EmfHeader& header, DeviceContext& dc,
             PlaybackReport& report);
void PlayWmf(std::span<const std::uint8_t> data, const WmfHeader& header, DeviceContext& dc,
             PlaybackReport& report);

}  // namespace pinchpic::metafile
