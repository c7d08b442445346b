/*
 * Draws one run of metafile text with cairo and FreeType. Windows face names are mapped to
 * families that are installed, and the record's bytes or UTF-16 text are turned into code points.
 * FaceFor keeps a per-thread cache of faces, each with its vertical metrics and a flag for faces
 * that lack Latin letters. DrawTextRun uses those metrics to turn the font's height into an em
 * size, builds the matrix from text space to output, and places one glyph per character, taking
 * any the face lacks from a fallback face. It then draws the alignment, opaque background,
 * underline and strike-out around the run, and returns the run's width.
 */
#include "metafile/text_drawing.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace pinchpic::metafile {

namespace {

// The LOGFONT charset value that marks symbol fonts.
constexpr int SYMBOL_CHARSET = 2;

std::string Lower(std::string s) {
  // Lowers ASCII letters only, so face names compare without regard to case and without any
  // locale.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The Adobe Symbol encoding from 0x20 on (0 where nothing sensible exists).
constexpr char16_t kSymbolLow[95] = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B,
    0x002C, 0x2212, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7,
    0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F,
    0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B,
    0x2234, 0x005D, 0x22A5, 0x005F, 0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3,
    0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3,
    0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C};
// Codes 0xA0..0xFF of the same encoding, indexed by code - 0xA0 in SymbolChar.
constexpr char16_t kSymbolHigh[96] = {
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194,
    0x2190, 0x2191, 0x2192, 0x2193, 0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022,
    0x00F7, 0x2260, 0x2261, 0x2248, 0x2026, 0x23D0, 0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118,
    0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209,
    0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5, 0x00AC, 0x2227, 0x2228, 0x21D4,
    0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211, 0x239B, 0x239C,
    0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7, 0x23A8, 0x23A9, 0x23AA, 0x0000, 0x232A, 0x222B, 0x2320,
    0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0x0000};
// Windows-1252 in 0x80..0x9F (0 where the code page has a hole).
constexpr char16_t kCp1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool IsSymbolFace(const FontObject& font) {
  return Lower(font.face) == "symbol";
}

// Codes outside both tables, 0x7F..0x9F among them, come back unchanged; a table entry of 0 comes
// back as 0.
char32_t SymbolChar(unsigned code) {
  if (code >= 0x20 && code < 0x7F) return kSymbolLow[code - 0x20];
  if (code >= 0xA0 && code <= 0xFF) return kSymbolHigh[code - 0xA0];
  return code;
}

// One byte below 0x80, two below 0x800, three below 0x10000, else four; for example, 0xE9 gives
// 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Vertical metrics and average width of a face, in font units, as the
// system's text metrics take them (the OS/2 table's Windows values).
struct FaceMetrics {
  // Used when nothing can be read from the face.
  double unitsPerEm = 2048, ascent = 1854, descent = 434, averageWidth = 904;
};

FaceMetrics MetricsOf(cairo_font_face_t* face) {
  FaceMetrics metrics;
  cairo_matrix_t identity, size;
  cairo_matrix_init_identity(&identity);
  // Size 64 is only needed to get a scaled font: the FreeType branch reads its numbers in font
  // units, which do not depend on this size.
  cairo_matrix_init_scale(&size, 64, 64);
  FontOptionsPtr options(cairo_font_options_create());
  ScaledFontPtr scaled(cairo_scaled_font_create(face, &size, &identity, options.get()));
  if (cairo_scaled_font_status(scaled.get()) != CAIRO_STATUS_SUCCESS) return metrics;
  if (cairo_scaled_font_get_type(scaled.get()) == CAIRO_FONT_TYPE_FT) {
    FT_Face ft = cairo_ft_scaled_font_lock_face(scaled.get());
    if (ft) {
      if (ft->units_per_EM > 0) metrics.unitsPerEm = ft->units_per_EM;
      const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
      // The OS/2 table's Windows ascent and descent are used when their sum is positive; otherwise
      // FreeType's ascender and descender are used, and the descender is negated because FreeType
      // gives it as a negative number.
      if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
        metrics.ascent = os2->usWinAscent;
        metrics.descent = os2->usWinDescent;
        if (os2->xAvgCharWidth > 0) metrics.averageWidth = os2->xAvgCharWidth;
      } else {
        metrics.ascent = ft->ascender;
        metrics.descent = -ft->descender;
        // With no average width to read, half the em stands in for it.
        metrics.averageWidth = metrics.unitsPerEm / 2;
      }
      // The unlock pairs with the lock above and must come before the return.
      cairo_ft_scaled_font_unlock_face(scaled.get());
      return metrics;
    }
  }
  cairo_font_extents_t extents;
  cairo_scaled_font_extents(scaled.get(), &extents);
  // The extents are measured at the 64-unit size set above, so counting 64 units per em keeps
  // every ratio the same as font units would give.
  metrics.unitsPerEm = 64;
  metrics.ascent = extents.ascent;
  metrics.descent = extents.descent;
  metrics.averageWidth = extents.max_x_advance / 2;
  return metrics;
}

struct CachedFace {
  FontFacePtr face;
  FaceMetrics metrics;
  bool hasLatin = true;  // some fontconfig substitutes are dingbat fonts
};

// Faces are looked up once per family, slant and weight.
const CachedFace& FaceFor(const std::string& family, bool italic, bool bold) {
  // thread_local gives each thread its own cache, so no locking is needed.
  thread_local std::map<std::tuple<std::string, bool, bool>, CachedFace> cache;
  const auto key = std::make_tuple(family, italic, bold);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  // Once the cache holds more than 256 faces it is emptied whole, and later misses build their
  // faces again.
  if (cache.size() > 256) cache.clear();  // a file naming thousands of faces
  CachedFace entry;
  entry.face.reset(cairo_toy_font_face_create(
      family.c_str(), italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
      bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL));
  entry.metrics = MetricsOf(entry.face.get());
  {
    cairo_matrix_t size, identity;
    // A small probe size is enough to ask whether "a" maps to a real glyph.
    cairo_matrix_init_scale(&size, 16, 16);
    cairo_matrix_init_identity(&identity);
    FontOptionsPtr options(cairo_font_options_create());
    ScaledFontPtr scaled(
        cairo_scaled_font_create(entry.face.get(), &size, &identity, options.get()));
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    if (cairo_scaled_font_text_to_glyphs(scaled.get(), 0, 0, "a", 1, &glyphs, &count, nullptr,
                                         nullptr, nullptr) == CAIRO_STATUS_SUCCESS) {
      // Glyph index 0 is the missing glyph, so a face that has no 'a' is marked as lacking Latin
      // letters.
      entry.hasLatin = count == 1 && glyphs[0].index != 0;
      cairo_glyph_free(glyphs);
    }
  }
  // The reference points into a map node, and map nodes do not move when other entries are
  // inserted.
  return cache.emplace(key, std::move(entry)).first->second;
}

}  // namespace

// Names are compared lowered, so "ARIAL" matches; an empty name takes the sans replacement, and
// unknown names are returned as given, in their original case.
std::string MapFaceName(const std::string& face) {
  const std::string name = Lower(face);
  if (name.empty() || name == "arial" || name == "helvetica" || name == "ms sans serif" ||
      name == "system" || name == "ms shell dlg" || name == "ms shell dlg 2")
    return "Liberation Sans";
  if (name == "times new roman" || name == "times" || name == "tms rmn" || name == "ms serif")
    return "Liberation Serif";
  if (name == "courier new" || name == "courier" || name == "fixedsys" || name == "terminal")
    return "Liberation Mono";
  return face;
}

std::u32string DecodeAnsiText(const std::string& bytes, const FontObject& font) {
  // Symbol fonts keep their own codes: the symbol fonts fontconfig offers are
  // laid out in that encoding. Drawing falls back to the Unicode equivalents.
  const bool symbol = font.charset == SYMBOL_CHARSET || IsSymbolFace(font);
  std::u32string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if (symbol)
      out += char32_t{b};
    else if (b >= 0x80 && b < 0xA0)
      out += kCp1252[b - 0x80] ? kCp1252[b - 0x80] : char32_t{b};
    else
      out += char32_t{b};
  }
  return out;
}

std::u32string DecodeWideText(const std::u16string& text, const FontObject& font) {
  const bool symbol = IsSymbolFace(font);
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate followed by a low one is combined: 0xD83D 0xDE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    // Symbol text given in the range 0xF020..0xF0FF is brought down to its one-byte code, so
    // 0xF041 becomes 0x41, the same code DecodeAnsiText keeps.
    if (symbol && c >= 0xF020 && c <= 0xF0FF) c -= 0xF000;
    out += c;
  }
  return out;
}

double DrawTextRun(cairo_t* cr, const FontObject& font, const TextRun& run,
                   const TextPlacement& placement) {
  const Affine& l2d = placement.logicalToDevice;
  // The square root of the absolute determinant gives the mapping's area scale as a length:
  // scaling x by 2 and y by -8 gives 4.
  const double deviceScale = std::sqrt(std::fabs(l2d.Determinant()));
  if (!(deviceScale > 0) || !std::isfinite(deviceScale)) return 0;
  // A weight of 600 or more is drawn bold.
  const CachedFace* chosen = &FaceFor(MapFaceName(font.face), font.italic, font.weight >= 600);
  // A text face that fontconfig replaced by a dingbat font reads better in sans.
  if (!chosen->hasLatin && font.charset != SYMBOL_CHARSET && !IsSymbolFace(font))
    chosen = &FaceFor("sans-serif", font.italic, font.weight >= 600);
  const CachedFace& face = *chosen;
  const FaceMetrics& m = face.metrics;

  // The em size in logical units: a negative height is the character height,
  // a positive one the cell height (ascent plus descent), zero the default.
  double em;
  if (font.height < 0)
    em = -font.height;
  else if (font.height > 0)
    em = font.height * m.unitsPerEm / (m.ascent + m.descent);
  else
    em = 16 / deviceScale;
  if (!std::isfinite(em) || em <= 0) return 0;
  double xScale = 1;
  if (font.width > 0 && m.averageWidth > 0)
    xScale = std::clamp(font.width / (m.averageWidth / m.unitsPerEm * em), 0.05, 20.0);
  const double ascent = m.ascent / m.unitsPerEm * em, descent = m.descent / m.unitsPerEm * em;

  // Text space: x along the baseline, y down, logical units. Mirrored mappings
  // (y up) still show upright text.
  Affine linear{l2d.a, l2d.b, l2d.c, l2d.d, 0, 0};
  // When the mapping mirrors, y is flipped in text space so that the glyphs stay upright.
  if (linear.Determinant() < 0) linear = linear.After(Affine::Scale(1, -1));
  const Point origin = l2d.Apply(run.reference);
  // Escapement is in tenths of a degree; the rotation is negated because text space has y pointing
  // down.
  const double escapement = font.escapement / 10.0 * M_PI / 180;
  const Affine textToOutput = placement.deviceToOutput.After(Affine::Translate(origin.x, origin.y))
                                  .After(linear)
                                  .After(Affine::Rotate(-escapement));
  // A matrix that is singular or not finite cannot be given to cairo, so nothing is drawn.
  if (!textToOutput.Finite() || textToOutput.Determinant() == 0) return 0;
  // Glyphs beyond any sensible size are not worth rasterising.
  if (em * std::sqrt(std::fabs(textToOutput.Determinant())) > 20000) return 0;

  cairo_matrix_t matrix;
  cairo_matrix_init(&matrix, textToOutput.a, textToOutput.b, textToOutput.c, textToOutput.d,
                    textToOutput.e, textToOutput.f);
  cairo_set_matrix(cr, &matrix);
  cairo_set_font_face(cr, face.face.get());
  cairo_matrix_t fontMatrix;
  cairo_matrix_init_scale(&fontMatrix, em * xScale, em);
  cairo_set_font_matrix(cr, &fontMatrix);
  FontOptionsPtr options(cairo_font_options_create());
  cairo_font_options_set_antialias(
      options.get(), placement.antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  // Hinting is off for both outlines and metrics, so advances come out unrounded at any scale.
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options.get());
  cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr);
  if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) return 0;

  // One glyph per character, placed by the advances the record gives or else
  // by the font's own advances plus the character spacing. Characters the
  // face lacks come from a fallback face (for symbol fonts, by their Unicode
  // equivalents).
  const bool symbolFace = IsSymbolFace(font);
  const CachedFace& fallbackFace =
      FaceFor(symbolFace ? "serif" : "sans-serif", font.italic, font.weight >= 600);
  cairo_matrix_t ctm;
  cairo_get_matrix(cr, &ctm);
  // Built with the same font matrix, transform and options as the main font, so fallback glyphs
  // line up with the others.
  ScaledFontPtr fallback(
      cairo_scaled_font_create(fallbackFace.face.get(), &fontMatrix, &ctm, options.get()));
  std::vector<cairo_glyph_t> glyphs, fallbackGlyphs;
  glyphs.reserve(run.text.size());
  double x = 0, y = 0;
  // With dxHasY, dx holds an x,y pair for each character.
  const std::size_t step = run.dxHasY ? 2 : 1;
  auto lookup = [](cairo_scaled_font_t* sf, char32_t c, unsigned long& index, double& advance) {
    std::string utf8;
    AppendUtf8(utf8, c);
    cairo_glyph_t* one = nullptr;
    int count = 0;
    index = 0;
    advance = 0;
    if (cairo_scaled_font_status(sf) != CAIRO_STATUS_SUCCESS ||
        cairo_scaled_font_text_to_glyphs(sf, 0, 0, utf8.c_str(), static_cast<int>(utf8.size()),
                                         &one, &count, nullptr, nullptr,
                                         nullptr) != CAIRO_STATUS_SUCCESS)
      return;
    if (count > 0) {
      cairo_text_extents_t extents;
      cairo_scaled_font_glyph_extents(sf, one, 1, &extents);
      advance = extents.x_advance;
      index = one[0].index;
    }
    cairo_glyph_free(one);
  };
  for (std::size_t i = 0; i < run.text.size(); ++i) {
    const char32_t c = run.text[i];
    unsigned long index;
    double advance;
    lookup(scaled, c, index, advance);
    // A space is never sent to the fallback face, even when its glyph index is 0.
    if (index != 0 || c == ' ') {
      glyphs.push_back({index, x, y});
    } else if (c >= 0x20) {
      lookup(fallback.get(), symbolFace && c < 0x100 ? SymbolChar(c) : c, index, advance);
      if (index != 0) fallbackGlyphs.push_back({index, x, y});
    }
    // The record's advance is used only when there is one for this character; past the end of dx,
    // the font's advance plus charExtra is used instead.
    if (run.dx.size() >= (i + 1) * step) {
      x += run.dx[i * step];
      // The record's y advance is subtracted because text space runs y down.
      if (run.dxHasY) y -= run.dx[i * step + 1];
    } else {
      x += advance + placement.charExtra;
    }
  }
  const double width = x;

  double shiftX = 0, shiftY = 0;
  // TA_CENTER includes the TA_RIGHT bit, so it is tested as a whole first; in the same way
  // TA_BASELINE includes TA_BOTTOM.
  if ((placement.textAlign & TA_CENTER) == TA_CENTER)
    shiftX = -width / 2;
  else if (placement.textAlign & TA_RIGHT)
    shiftX = -width;
  if ((placement.textAlign & TA_BASELINE) == TA_BASELINE)
    shiftY = 0;
  else if (placement.textAlign & TA_BOTTOM)
    shiftY = -descent;
  else
    shiftY = ascent;
  for (auto& g : glyphs) g.x += shiftX, g.y += shiftY;
  for (auto& g : fallbackGlyphs) g.x += shiftX, g.y += shiftY;

  if (placement.opaqueBackground) {
    // The background box runs from the top of the ascent to the bottom of the descent, across the
    // whole run.
    cairo_rectangle(cr, shiftX, shiftY - ascent, width, ascent + descent);
    cairo_set_source_rgb(cr, GetRValue(placement.bkColor) / 255.0,
                         GetGValue(placement.bkColor) / 255.0,
                         GetBValue(placement.bkColor) / 255.0);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, GetRValue(placement.textColor) / 255.0,
                       GetGValue(placement.textColor) / 255.0,
                       GetBValue(placement.textColor) / 255.0);
  if (!glyphs.empty()) cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
  if (!fallbackGlyphs.empty()) {
    cairo_set_scaled_font(cr, fallback.get());
    cairo_show_glyphs(cr, fallbackGlyphs.data(), static_cast<int>(fallbackGlyphs.size()));
  }
  // The line is at least em/20 thick, and never thinner than one output pixel, which is 1 over the
  // text-to-output scale in text units.
  const double thickness = std::max(em / 20, 1 / std::sqrt(std::fabs(textToOutput.Determinant())));
  if (font.underline) {
    // The underline sits 0.1 em below the baseline; the strike-out sits 0.27 em above it.
    cairo_rectangle(cr, shiftX, shiftY + em * 0.1, width, thickness);
    cairo_fill(cr);
  }
  if (font.strikeOut) {
    cairo_rectangle(cr, shiftX, shiftY - em * 0.27, width, thickness);
    cairo_fill(cr);
  }
  // The width is in text units along the baseline, before any alignment shift.
  return width;
}

}  // namespace pinchpic::metafile
