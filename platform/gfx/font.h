// Fonts: FreeType renders, fontconfig finds faces. A face added from a file (a Windows .FON bitmap
// font among others) answers to its own face name before anything fontconfig knows. Glyphs are
// rendered without anti-aliasing, so text pixels are exactly the text colour.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/gfx.h"

namespace qv::platform::gfx {

enum FontWeight { kFwDontCare = 0, kFwLight = 300, kFwNormal = 400, kFwBold = 700 };
// Family (high nibble) and pitch (low bits) combine into LogFont::pitch_and_family.
constexpr uint8_t kFfDontCare = 0x00, kFfRoman = 0x10, kFfSwiss = 0x20, kFfModern = 0x30, kFfScript = 0x40,
                  kFfDecorative = 0x50;
constexpr uint8_t kDefaultPitch = 0, kFixedPitch = 1, kVariablePitch = 2;
constexpr uint8_t kDefaultQuality = 0, kDraftQuality = 1, kProofQuality = 2;

// What a program asks for. A positive height is the cell height (ascent + descent), a negative
// one the character height (cell less internal leading), 0 a default size.
struct LogFont {
  int height = 0;
  int width = 0;  // 0: the face's own proportions (bitmap faces: ignored)
  int weight = kFwNormal;
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
  uint8_t char_set = 0;
  uint8_t quality = kDefaultQuality;
  uint8_t pitch_and_family = kDefaultPitch | kFfDontCare;
  std::string face_name;
};

struct TextMetrics {
  int height = 0;  // cell height
  int ascent = 0;
  int descent = 0;
  int internal_leading = 0;
  int external_leading = 0;
  int ave_char_width = 0;
  int max_char_width = 0;
  int weight = 0;
  bool italic = false;
};

// A font made for one request. Holds its resolved face at one pixel size and its glyph cache.
class Font {
 public:
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  const LogFont& request() const { return request_; }
  // The face actually used (family name and file), for diagnostics and tests.
  const std::string& face_name() const;
  const std::string& file() const;
  const TextMetrics& metrics() const;
  // Text is 8-bit Windows ANSI: 0xA0..0xFF are Latin-1, 0x80..0x9F as that code page has them.
  Size TextExtent(std::string_view text) const;

  struct Impl;
  explicit Font(std::unique_ptr<Impl> impl, LogFont request);
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
  LogFont request_;
};

// Never nullptr: an unknown face falls back to fontconfig's best match.
std::shared_ptr<Font> CreateFontIndirect(const LogFont& lf);
// The stock system font: one fixed face of the layer (Liberation Sans Bold, cell height 16).
std::shared_ptr<Font> StockSystemFont();

// The font table. Adding a file makes its faces answer to their names; the result is the number of
// faces added (0 when the file cannot be read). The file is read once, when added: removing it
// from the table forgets its faces, and fonts already made keep working whatever becomes of the
// file.
int AddFontResource(const std::string& path);
bool RemoveFontResource(const std::string& path);
// The face names an added file answers to (empty when it is not in the table).
std::vector<std::string> FontResourceFaces(const std::string& path);

// The glyph pixels of a text, row-major (1 = set): the part from (left, top) of the text's cell,
// whose top-left is (0, 0), width x height pixels.
struct TextMask {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bits;
};
// The whole text: width x height = the text extent.
TextMask RenderText(const Font& font, std::string_view text);
// Only the part of the text's cell within `area`: the cost is that of the part, not of the text.
TextMask RenderTextArea(const Font& font, std::string_view text, const Rect& area);
// The same into `out`, whose storage is reused: for a caller drawing text after text.
void RenderTextArea(const Font& font, std::string_view text, const Rect& area, TextMask& out);

// Glyphs of more than this many pixels are not kept as bitmaps but drawn from their outlines
// where they show (also once the kept bitmaps reach their budget). For tests: 0 draws every
// scalable glyph that way.
void SetGlyphCacheLimit(size_t max_glyph_pixels);

}  // namespace qv::platform::gfx
