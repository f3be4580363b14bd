#include "platform/gfx/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

namespace qv::platform::gfx {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Glyph {
  bool loaded = false;
  int advance = 0;
  int left = 0;
  int top = 0;  // rows above the baseline
  int width = 0;
  int rows = 0;
  std::vector<uint8_t> bits;  // width x rows, 1 = set
};

// One face file opened at one size. Faces are never shared between sizes.
struct Core {
  FT_Face face = nullptr;
  std::string family;
  std::string file;
  TextMetrics tm;
  bool emulate_bold = false;
  bool underline = false;
  bool strike_out = false;
  bool byte_charmap = false;  // the face has no Unicode map: bytes are glyph codes
  std::array<Glyph, 256> glyphs;
  ~Core() {
    if (face) FT_Done_Face(face);
  }
};

struct AddedFace {
  std::string path;
  long index = 0;
  std::string family;  // as the face reports it
  bool bold = false;
  bool italic = false;
  bool scalable = false;
  int strike_height = 0;  // bitmap faces: cell and character height of the first strike
  int strike_ppem = 0;
};

// Process-wide font services: the FreeType library, fontconfig and the font table.
class FontSystem {
 public:
  static FontSystem& Get() {
    static FontSystem* s = new FontSystem();  // lives as long as the process; fonts may outlive statics
    return *s;
  }

  FT_Library lib() const { return lib_; }

  int Add(const std::string& path) {
    for (const auto& a : added_)
      if (a.path == path) return 0;
    FT_Face face = nullptr;
    if (FT_New_Face(lib_, path.c_str(), -1, &face) != 0) return 0;
    const long count = face->num_faces;
    FT_Done_Face(face);
    int n = 0;
    for (long i = 0; i < count; ++i) {
      if (FT_New_Face(lib_, path.c_str(), i, &face) != 0) continue;
      AddedFace a;
      a.path = path;
      a.index = i;
      a.family = face->family_name ? face->family_name : "";
      a.bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
      a.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
      a.scalable = FT_IS_SCALABLE(face);
      if (!a.scalable && face->num_fixed_sizes > 0) {
        a.strike_height = face->available_sizes[0].height;
        a.strike_ppem = static_cast<int>(face->available_sizes[0].y_ppem >> 6);
      }
      FT_Done_Face(face);
      if (a.family.empty()) continue;
      added_.push_back(a);
      ++n;
    }
    cache_.clear();
    return n;
  }

  bool Remove(const std::string& path) {
    const size_t before = added_.size();
    std::erase_if(added_, [&](const AddedFace& a) { return a.path == path; });
    cache_.clear();
    return added_.size() != before;
  }

  std::vector<std::string> Faces(const std::string& path) const {
    std::vector<std::string> r;
    for (const auto& a : added_)
      if (a.path == path) r.push_back(a.family);
    return r;
  }

  std::shared_ptr<Core> Make(const LogFont& lf) {
    const std::string key = Key(lf);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    auto core = Build(lf);
    cache_[key] = core;
    return core;
  }

 private:
  FontSystem() {
    FT_Init_FreeType(&lib_);
    FcInit();
    // Fontconfig keeps caches no pointer of ours reaches; hand them back at exit.
    std::atexit([] { FcFini(); });
  }

  static std::string Key(const LogFont& lf) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d/%d/%d/%d%d%d/", lf.height, lf.width, lf.weight, lf.italic, lf.underline,
                  lf.strike_out);
    return buf + Lower(lf.face_name);
  }

  // The face file for a request: a face from the font table first, then fontconfig.
  bool Resolve(const LogFont& lf, std::string* path, long* index, bool* want_bold_emulation) {
    const std::string want = Lower(lf.face_name);
    const bool bold = lf.weight >= 600;
    // A file of bitmap fonts holds one face per size: style first, then the nearest size.
    const AddedFace* best = nullptr;
    int best_score = -1;
    int best_distance = 0;
    const int want_size = lf.height == 0 ? 16 : std::abs(lf.height);
    for (const auto& a : added_) {
      if (Lower(a.family) != want) continue;
      const int score = (a.bold == bold ? 2 : 0) + (a.italic == lf.italic ? 1 : 0);
      const int distance = a.scalable ? 0 : std::abs((lf.height < 0 ? a.strike_ppem : a.strike_height) - want_size);
      if (score > best_score || (score == best_score && distance < best_distance)) {
        best = &a;
        best_score = score;
        best_distance = distance;
      }
    }
    if (best) {
      *path = best->path;
      *index = best->index;
      *want_bold_emulation = bold && !best->bold;
      return true;
    }
    FcPattern* pat = FcPatternCreate();
    const std::string family = lf.face_name.empty() ? std::string("sans-serif") : lf.face_name;
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    const int weight = lf.weight <= 0 ? 400 : lf.weight;
    FcPatternAddInteger(pat, FC_WEIGHT, weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, lf.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &res);
    FcPatternDestroy(pat);
    if (!match) return false;
    FcChar8* file = nullptr;
    int idx = 0;
    int got_weight = FC_WEIGHT_REGULAR;
    bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
    if (ok) {
      *path = reinterpret_cast<const char*>(file);
      FcPatternGetInteger(match, FC_INDEX, 0, &idx);
      FcPatternGetInteger(match, FC_WEIGHT, 0, &got_weight);
      *index = idx;
      *want_bold_emulation = bold && got_weight < FC_WEIGHT_DEMIBOLD;
    }
    FcPatternDestroy(match);
    return ok;
  }

  std::shared_ptr<Core> Build(const LogFont& lf) {
    auto core = std::make_shared<Core>();
    std::string path;
    long index = 0;
    bool emulate = false;
    if (!Resolve(lf, &path, &index, &emulate) || FT_New_Face(lib_, path.c_str(), index, &core->face) != 0) {
      core->face = nullptr;
      core->tm = TextMetrics{};
      core->tm.height = lf.height > 0 ? lf.height : (lf.height < 0 ? -lf.height : 16);
      core->tm.ascent = core->tm.height;
      return core;  // draws nothing, measures only its advance of 0
    }
    core->file = path;
    core->family = core->face->family_name ? core->face->family_name : "";
    core->emulate_bold = emulate;
    core->underline = lf.underline;
    core->strike_out = lf.strike_out;
    FT_Face f = core->face;
    if (FT_Select_Charmap(f, FT_ENCODING_UNICODE) != 0) {
      core->byte_charmap = true;
      if (f->num_charmaps > 0) FT_Set_Charmap(f, f->charmaps[0]);
    }
    TextMetrics& tm = core->tm;
    if (FT_IS_SCALABLE(f)) {
      double asc = f->ascender, desc = -f->descender, avg = 0;
      if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2))) {
        if (os2->usWinAscent + os2->usWinDescent > 0) {
          asc = os2->usWinAscent;
          desc = os2->usWinDescent;
        }
        avg = os2->xAvgCharWidth;
      }
      const double upem = f->units_per_EM ? f->units_per_EM : 1000;
      double ppem;
      if (lf.height > 0) ppem = lf.height * upem / (asc + desc);
      else if (lf.height < 0) ppem = -lf.height;
      else ppem = 12;
      double xppem = ppem;
      if (lf.width > 0 && avg > 0) xppem = ppem * lf.width / (avg * ppem / upem);
      FT_Set_Char_Size(f, static_cast<FT_F26Dot6>(std::lround(xppem * 64)),
                       static_cast<FT_F26Dot6>(std::lround(ppem * 64)), 72, 72);
      tm.ascent = static_cast<int>(std::lround(asc * ppem / upem));
      tm.descent = static_cast<int>(std::lround(desc * ppem / upem));
      if (lf.height > 0) tm.descent = lf.height - tm.ascent;
      tm.height = tm.ascent + tm.descent;
      tm.internal_leading = std::max(0, tm.height - static_cast<int>(std::lround(ppem)));
      tm.ave_char_width = avg > 0 ? static_cast<int>(std::lround(avg * xppem / upem)) : static_cast<int>(xppem / 2);
      tm.max_char_width = static_cast<int>(std::lround((f->bbox.xMax - f->bbox.xMin) * xppem / upem));
    } else if (f->num_fixed_sizes > 0) {
      // A bitmap face: the strike nearest the requested cell (or character) height.
      int best = 0, best_d = 1 << 30;
      const int want = lf.height == 0 ? 16 : std::abs(lf.height);
      for (int i = 0; i < f->num_fixed_sizes; ++i) {
        const FT_Bitmap_Size& s = f->available_sizes[i];
        const int ch = lf.height < 0 ? static_cast<int>(s.y_ppem >> 6) : s.height;
        const int d = std::abs(ch - want);
        if (d < best_d) {
          best = i;
          best_d = d;
        }
      }
      FT_Select_Size(f, best);
      tm.ascent = static_cast<int>(f->size->metrics.ascender >> 6);
      tm.descent = static_cast<int>(-(f->size->metrics.descender >> 6));
      tm.height = f->available_sizes[best].height;
      if (tm.ascent + tm.descent != tm.height) tm.descent = tm.height - tm.ascent;
      tm.internal_leading = std::max(0, tm.height - static_cast<int>(f->available_sizes[best].y_ppem >> 6));
      tm.ave_char_width = f->available_sizes[best].width;
      tm.max_char_width = static_cast<int>(f->size->metrics.max_advance >> 6);
    }
    tm.weight = lf.weight;
    tm.italic = lf.italic;
    return core;
  }

  FT_Library lib_ = nullptr;
  std::vector<AddedFace> added_;
  std::map<std::string, std::shared_ptr<Core>> cache_;
};

// The host's texts are Windows ANSI: bytes 0x80-0x9F are its punctuation, the euro and a few
// letters (the five bytes it leaves undefined stay as they are); the rest is Latin-1.
uint32_t CodePoint(uint8_t ch) {
  static constexpr uint16_t k80[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  return ch >= 0x80 && ch <= 0x9F ? k80[ch - 0x80] : ch;
}

const Glyph& GetGlyph(Core& c, uint8_t ch) {
  Glyph& g = c.glyphs[ch];
  if (g.loaded || !c.face) return g;
  g.loaded = true;
  const FT_UInt gi = FT_Get_Char_Index(c.face, c.byte_charmap ? ch : CodePoint(ch));
  if (gi == 0 && ch != 0x20 && !c.byte_charmap) return g;
  if (FT_Load_Glyph(c.face, gi, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) return g;
  FT_GlyphSlot s = c.face->glyph;
  g.advance = static_cast<int>((s->advance.x + 32) >> 6);
  g.left = s->bitmap_left;
  g.top = s->bitmap_top;
  const FT_Bitmap& b = s->bitmap;
  g.width = static_cast<int>(b.width);
  g.rows = static_cast<int>(b.rows);
  g.bits.assign(static_cast<size_t>(g.width) * g.rows, 0);
  for (int y = 0; y < g.rows; ++y) {
    const unsigned char* row = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
    for (int x = 0; x < g.width; ++x) {
      const bool on = b.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x] >= 128;
      g.bits[static_cast<size_t>(y) * g.width + x] = on ? 1 : 0;
    }
  }
  if (c.emulate_bold) ++g.advance;
  return g;
}

}  // namespace

struct Font::Impl {
  std::shared_ptr<Core> core;
};

Font::Font(std::unique_ptr<Impl> impl, LogFont request) : impl_(std::move(impl)), request_(std::move(request)) {}
Font::~Font() = default;

const std::string& Font::face_name() const { return impl_->core->family; }
const std::string& Font::file() const { return impl_->core->file; }
const TextMetrics& Font::metrics() const { return impl_->core->tm; }

Size Font::TextExtent(std::string_view text) const {
  int w = 0;
  for (char ch : text) w += GetGlyph(*impl_->core, static_cast<uint8_t>(ch)).advance;
  return {w, impl_->core->tm.height};
}

TextMask RenderText(const Font& font, std::string_view text) {
  Core& c = *font.impl().core;
  TextMask m;
  m.width = font.TextExtent(text).cx;
  m.height = c.tm.height;
  m.bits.assign(static_cast<size_t>(std::max(0, m.width)) * std::max(0, m.height), 0);
  auto set = [&](int x, int y) {
    if (x >= 0 && y >= 0 && x < m.width && y < m.height) m.bits[static_cast<size_t>(y) * m.width + x] = 1;
  };
  int pen = 0;
  for (char ch : text) {
    const Glyph& g = GetGlyph(c, static_cast<uint8_t>(ch));
    for (int y = 0; y < g.rows; ++y)
      for (int x = 0; x < g.width; ++x)
        if (g.bits[static_cast<size_t>(y) * g.width + x]) {
          const int px = pen + g.left + x, py = c.tm.ascent - g.top + y;
          set(px, py);
          if (c.emulate_bold) set(px + 1, py);
        }
    pen += g.advance;
  }
  if (c.underline)
    for (int x = 0; x < m.width; ++x) set(x, std::min(m.height - 1, c.tm.ascent + 1));
  if (c.strike_out)
    for (int x = 0; x < m.width; ++x) set(x, c.tm.ascent - (c.tm.ascent - c.tm.internal_leading) / 3);
  return m;
}

std::shared_ptr<Font> CreateFontIndirect(const LogFont& lf) {
  auto impl = std::make_unique<Font::Impl>();
  impl->core = FontSystem::Get().Make(lf);
  return std::make_shared<Font>(std::move(impl), lf);
}

std::shared_ptr<Font> StockSystemFont() {
  static const std::shared_ptr<Font> f = [] {
    LogFont lf;
    lf.height = 16;
    lf.weight = kFwBold;
    lf.face_name = "Liberation Sans";
    return CreateFontIndirect(lf);
  }();
  return f;
}

int AddFontResource(const std::string& path) { return FontSystem::Get().Add(path); }
bool RemoveFontResource(const std::string& path) { return FontSystem::Get().Remove(path); }
std::vector<std::string> FontResourceFaces(const std::string& path) { return FontSystem::Get().Faces(path); }

}  // namespace qv::platform::gfx
