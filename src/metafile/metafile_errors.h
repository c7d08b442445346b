// Message texts of the metafile player, kept in one place.
#pragma once

namespace pinchpic::metafile {

// A file that cannot be played at all; %s names the fault.
inline constexpr const char* kMetafileDamaged = "Metafile is not valid: %s";
// Warnings: the picture is shown, with what could be drawn.
inline constexpr const char* kMetafileNothingDrawn =
    "The metafile holds nothing this program can draw; it shows as an empty picture";
inline constexpr const char* kMetafileSkippedRecords =
    "Metafile records of type %s are not drawn by this program";
inline constexpr const char* kMetafileDamagedRecords =
    "%u damaged metafile records were skipped (first: %s)";
inline constexpr const char* kMetafileGlyphNumbers =
    "Metafile text stored as glyph numbers of the recording system's fonts is not drawn";
inline constexpr const char* kMetafileEndsEarly = "Metafile records end early: %s";

}  // namespace pinchpic::metafile
