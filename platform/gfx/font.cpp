#include "platform/gfx/font.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

namespace qv::platform::gfx {

namespace {

std::string Lower(std::string s) {
  // The cast matters for bytes above 127: tolower is undefined for negative values other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Glyph bitmaps are kept up to this size each and this much in all; larger or further glyphs are
// drawn from their outlines each time, and only where they can show, so that a huge font size
// costs what is visible rather than what the glyphs would cover.
size_t g_cached_glyph_pixels_max = 256 * 256;
constexpr size_t kCachedGlyphBytesMax = 48u << 20;
size_t g_cached_glyph_bytes = 0;
// Taller than any screen the layer opens; a font this size is said once on stderr.
constexpr int kLargestScreen = 16384;
// Fonts kept made after their last user let go of them.
constexpr size_t kFontCacheMax = 64;

struct Glyph {
  bool loaded = false;
  bool from_outline = false;  // no bits kept: rendered from the outline where it shows
  FT_UInt index = 0;
  int advance = 0;
  // Columns from the pen position to the bitmap's first column; negative when the glyph reaches
  // back over its neighbour.
  int left = 0;
  int top = 0;  // rows above the baseline
  int width = 0;
  int rows = 0;
  std::vector<uint8_t> bits;  // width x rows, 1 = set
};

// One face of a file, opened once and shared by the fonts of every size made from it: opening
// costs far more than a size.
struct OpenFace {
  FT_Face face = nullptr;
  // What a face added from a file reads from: the file's bytes as they were when it was added, so
  // that its fonts outlive the file's removal from the table and any later change to the file.
  std::shared_ptr<const std::string> bytes;
  bool byte_charmap = false;  // the face has no Unicode map: bytes are glyph codes
  OpenFace() = default;
  OpenFace(const OpenFace&) = delete;
  OpenFace& operator=(const OpenFace&) = delete;
  ~OpenFace() {
    if (face) FT_Done_Face(face);
  }
};

// `face` from FreeType as an OpenFace, its character map chosen.
std::shared_ptr<OpenFace> Adopt(FT_Face face, std::shared_ptr<const std::string> bytes) {
  auto f = std::make_shared<OpenFace>();
  f->face = face;
  f->bytes = std::move(bytes);
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) {
    f->byte_charmap = true;
    if (face->num_charmaps > 0) FT_Set_Charmap(face, face->charmaps[0]);
  }
  return f;
}

// A font: a face at one size of its own. The face's current size is whichever font used it
// last, so every use of the face begins by making this font's size current.
struct Core {
  std::shared_ptr<OpenFace> open;
  FT_Face face = nullptr;  // open's, or none: the font draws nothing
  FT_Size size = nullptr;
  std::string family;
  std::string file;
  TextMetrics tm;
  bool emulate_bold = false;
  bool underline = false;
  bool strike_out = false;
  bool byte_charmap = false;
  std::array<Glyph, 256> glyphs;
  ~Core() {
    for (const Glyph& g : glyphs) g_cached_glyph_bytes -= g.bits.size();
    if (size) FT_Done_Size(size);
  }
  bool Activate() const { return face && FT_Activate_Size(size) == 0; }
};

// Larger files are refused rather than read into memory: no face file comes near it, and a sparse
// file of any size costs nothing to make.
constexpr off_t kFontFileBytesMax = off_t{256} << 20;

// A regular file's whole content; nullptr when it cannot be read, is empty or is too large. Never
// waits on a pipe or device put in the place of a font file.
std::shared_ptr<const std::string> ReadFontFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  std::shared_ptr<std::string> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kFontFileBytesMax) {
    bytes = std::make_shared<std::string>(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes->size()) {
      const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes->resize(got);  // cut short while read: what there was
    if (got == 0) bytes.reset();
  }
  ::close(fd);
  return bytes;
}

// The faces of an added file kept open from its adding on; a file may hold thousands, each open
// one costing tens of kilobytes, so the rest are opened when a font asks for them and closed with
// the last such font.
constexpr long kAddedFacesKeptOpen = 16;

struct AddedFace {
  std::string path;
  long index = 0;
  std::shared_ptr<const std::string> bytes;
  std::shared_ptr<OpenFace> kept;
  std::weak_ptr<OpenFace> open;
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
    const std::shared_ptr<const std::string> bytes = ReadFontFile(path);
    if (!bytes) return 0;
    const auto* data = reinterpret_cast<const FT_Byte*>(bytes->data());
    const auto size = static_cast<FT_Long>(bytes->size());
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib_, data, size, -1, &face) != 0) return 0;
    const long count = face->num_faces;
    FT_Done_Face(face);
    int n = 0;
    for (long i = 0; i < count; ++i) {
      if (FT_New_Memory_Face(lib_, data, size, i, &face) != 0) continue;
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
      if (a.family.empty() || i >= kAddedFacesKeptOpen) {
        FT_Done_Face(face);
        if (a.family.empty()) continue;
      } else {
        a.open = a.kept = Adopt(face, bytes);
      }
      a.bytes = bytes;
      added_.push_back(std::move(a));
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

  // Gives one name for each face, so a file with several sizes of one family repeats the name.
  std::vector<std::string> Faces(const std::string& path) const {
    std::vector<std::string> r;
    for (const auto& a : added_)
      if (a.path == path) r.push_back(a.family);
    return r;
  }

  std::shared_ptr<Core> Make(const LogFont& lf) {
    const std::string key = Key(lf);
    auto it = cache_.find(key);
    if (it != cache_.end()) {
      it->second.last_use = ++clock_;
      return it->second.core;
    }
    auto core = Build(lf);
    // A design may ask for any number of sizes: the least recently made go (their users keep them).
    while (cache_.size() >= kFontCacheMax) {
      auto oldest = cache_.begin();
      for (auto i = cache_.begin(); i != cache_.end(); ++i)
        if (i->second.last_use < oldest->second.last_use) oldest = i;
      cache_.erase(oldest);
    }
    cache_[key] = {core, ++clock_};
    return core;
  }

 private:
  FontSystem() {
    FT_Init_FreeType(&lib_);
    FcInit();
    // Fontconfig keeps caches no pointer of ours reaches; hand them back at exit.
    std::atexit([] { FcFini(); });
  }

  // The name goes last and in lower case, because Resolve ignores case as well. Height -13, weight
  // 700, italic and the name Fixed give -13/0/700/100/fixed.
  static std::string Key(const LogFont& lf) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d/%d/%d/%d%d%d/", lf.height, lf.width, lf.weight, lf.italic, lf.underline,
                  lf.strike_out);
    return buf + Lower(lf.face_name);
  }

  // The face for a request: a face from the font table first, then fontconfig's.
  std::shared_ptr<OpenFace> Resolve(const LogFont& lf, std::string* path, bool* want_bold_emulation) {
    const std::string want = Lower(lf.face_name);
    const bool bold = lf.weight >= 600;
    // A file of bitmap fonts holds one face per size: style first, then the nearest size.
    AddedFace* best = nullptr;
    int best_score = -1;
    int best_distance = 0;
    const int want_size = lf.height == 0 ? 16 : std::abs(lf.height);
    for (auto& a : added_) {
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
      *want_bold_emulation = bold && !best->bold;
      return AddedFaceOpen(*best);
    }
    const std::string family = lf.face_name.empty() ? std::string("sans-serif") : lf.face_name;
    const SystemMatch& m = MatchSystem(family, bold, lf.italic);
    if (!m.found) return nullptr;
    *path = m.path;
    *want_bold_emulation = bold && m.weight < FC_WEIGHT_DEMIBOLD;
    return SystemFace(*path, m.index);
  }

  // Fontconfig's choice for a family and style, asked once: every size of it would ask again.
  struct SystemMatch {
    bool found = false;
    std::string path;
    int index = 0;
    int weight = FC_WEIGHT_REGULAR;
  };
  static constexpr size_t kSystemMatchesMax = 256;  // a design may name any number of families

  const SystemMatch& MatchSystem(const std::string& family, bool bold, bool italic) {
    auto key = std::make_tuple(family, bold, italic);
    if (auto it = system_matches_.find(key); it != system_matches_.end()) return it->second;
    if (system_matches_.size() >= kSystemMatchesMax) system_matches_.clear();
    SystemMatch& m = system_matches_[std::move(key)];
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &res);
    FcPatternDestroy(pat);
    if (!match) return m;
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      m.found = true;
      m.path = reinterpret_cast<const char*>(file);
      FcPatternGetInteger(match, FC_INDEX, 0, &m.index);
      FcPatternGetInteger(match, FC_WEIGHT, 0, &m.weight);
    }
    FcPatternDestroy(match);
    return m;
  }

  std::shared_ptr<OpenFace> AddedFaceOpen(AddedFace& a) {
    if (auto f = a.open.lock()) return f;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib_, reinterpret_cast<const FT_Byte*>(a.bytes->data()),
                           static_cast<FT_Long>(a.bytes->size()), a.index, &face) != 0)
      return nullptr;
    auto f = Adopt(face, a.bytes);
    a.open = f;
    return f;
  }

  // The system's faces are read where they lie, each opened once while fonts of it are alive.
  std::shared_ptr<OpenFace> SystemFace(const std::string& path, long index) {
    std::weak_ptr<OpenFace>& slot = system_faces_[{path, index}];
    if (auto f = slot.lock()) return f;
    FT_Face face = nullptr;
    if (FT_New_Face(lib_, path.c_str(), index, &face) != 0) return nullptr;
    auto f = Adopt(face, nullptr);
    slot = f;
    return f;
  }

  std::shared_ptr<Core> Build(const LogFont& lf) {
    auto core = std::make_shared<Core>();
    std::string path;
    bool emulate = false;
    core->open = Resolve(lf, &path, &emulate);
    if (!core->open || FT_New_Size(core->open->face, &core->size) != 0 || FT_Activate_Size(core->size) != 0) {
      if (core->size) FT_Done_Size(core->size);
      core->size = nullptr;
      core->open.reset();
      core->tm = TextMetrics{};
      core->tm.height = lf.height > 0 ? lf.height : (lf.height < 0 ? -lf.height : 16);
      core->tm.ascent = core->tm.height;
      return core;  // draws nothing, measures only its advance of 0
    }
    FT_Face f = core->face = core->open->face;
    core->byte_charmap = core->open->byte_charmap;
    core->file = path;
    core->family = f->family_name ? f->family_name : "";
    core->emulate_bold = emulate;
    core->underline = lf.underline;
    core->strike_out = lf.strike_out;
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
    if (tm.height > kLargestScreen) {
      std::string face = lf.face_name;  // a design's bytes: nothing that could steer a terminal
      for (char& ch : face)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
      std::fprintf(stderr, "font \"%s\" of %d pixels is taller than any screen: drawn only where it shows\n",
                   face.c_str(), tm.height);
    }
    return core;
  }

  struct Cached {
    std::shared_ptr<Core> core;
    uint64_t last_use = 0;
  };
  FT_Library lib_ = nullptr;
  std::vector<AddedFace> added_;
  std::map<std::pair<std::string, long>, std::weak_ptr<OpenFace>> system_faces_;
  std::map<std::tuple<std::string, bool, bool>, SystemMatch> system_matches_;
  std::map<std::string, Cached> cache_;
  uint64_t clock_ = 0;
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

constexpr FT_Int32 kLoadFlags = FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME;

const Glyph& GetGlyph(Core& c, uint8_t ch) {
  Glyph& g = c.glyphs[ch];
  if (g.loaded || !c.face) return g;
  g.loaded = true;
  const FT_UInt gi = FT_Get_Char_Index(c.face, c.byte_charmap ? ch : CodePoint(ch));
  if (gi == 0 && ch != 0x20 && !c.byte_charmap) return g;
  if (!c.Activate() || FT_Load_Glyph(c.face, gi, kLoadFlags) != 0) return g;
  FT_GlyphSlot s = c.face->glyph;
  g.index = gi;
  g.advance = static_cast<int>((s->advance.x + 32) >> 6);
  if (c.emulate_bold) ++g.advance;
  if (s->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_BBox box;
    FT_Outline_Get_CBox(&s->outline, &box);
    // In whole pixels, one more on each side for what dropout control may add.
    const int64_t x0 = (box.xMin >> 6) - 1, x1 = ((box.xMax + 63) >> 6) + 1;
    const int64_t y0 = (box.yMin >> 6) - 1, y1 = ((box.yMax + 63) >> 6) + 1;
    const uint64_t pixels = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
    if (pixels > g_cached_glyph_pixels_max || g_cached_glyph_bytes + pixels > kCachedGlyphBytesMax) {
      g.from_outline = true;
      g.left = static_cast<int>(std::clamp<int64_t>(x0, INT32_MIN / 2, INT32_MAX / 2));
      g.top = static_cast<int>(std::clamp<int64_t>(y1, INT32_MIN / 2, INT32_MAX / 2));
      g.width = static_cast<int>(std::min<int64_t>(x1 - x0, INT32_MAX / 2));
      g.rows = static_cast<int>(std::min<int64_t>(y1 - y0, INT32_MAX / 2));
      return g;
    }
    if (FT_Render_Glyph(s, FT_RENDER_MODE_MONO) != 0) return g;
  }
  g.left = s->bitmap_left;
  g.top = s->bitmap_top;
  const FT_Bitmap& b = s->bitmap;
  g.width = static_cast<int>(b.width);
  g.rows = static_cast<int>(b.rows);
  g.bits.assign(static_cast<size_t>(g.width) * g.rows, 0);
  g_cached_glyph_bytes += g.bits.size();
  for (int y = 0; y < g.rows; ++y) {
    const unsigned char* row = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
    for (int x = 0; x < g.width; ++x) {
      const bool on = b.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x] >= 128;
      g.bits[static_cast<size_t>(y) * g.width + x] = on ? 1 : 0;
    }
  }
  return g;
}

// out[i] |= in[i] for n bytes, eight at a time.
void OrBytes(uint8_t* out, const uint8_t* in, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, out + i, 8);
    std::memcpy(&b, in + i, 8);
    a |= b;
    std::memcpy(out + i, &a, 8);
  }
  for (; i < n; ++i) out[i] |= in[i];
}

// The part `want` (in the glyph's own pixels: x right of the origin, y rows below the cell's
// top, the baseline at `ascent`) of a glyph kept as an outline, a row at a time through
// `row(y, bytes)`: want.Width() bytes, 1 where set, the first at column want.left.
template <typename Row>
void RenderOutlinePart(Core& c, const Glyph& g, int ascent, const Rect& want, Row&& row) {
  if (want.Empty() || !c.Activate() || FT_Load_Glyph(c.face, g.index, kLoadFlags) != 0) return;
  FT_GlyphSlot s = c.face->glyph;
  if (s->format != FT_GLYPH_FORMAT_OUTLINE) return;
  const int w = want.Width(), h = want.Height();
  FT_Bitmap target{};
  target.width = static_cast<unsigned>(w);
  target.rows = static_cast<unsigned>(h);
  target.pitch = (w + 7) / 8;
  target.pixel_mode = FT_PIXEL_MODE_MONO;
  target.num_grays = 2;
  std::vector<unsigned char> buffer(static_cast<size_t>(target.pitch) * h, 0);
  target.buffer = buffer.data();
  // Whole-pixel moves only: the scan conversion is then the same as for the whole glyph.
  FT_Outline_Translate(&s->outline, -static_cast<FT_Pos>(want.left) * 64,
                       static_cast<FT_Pos>(h - ascent + want.top) * 64);
  if (FT_Outline_Get_Bitmap(c.face->glyph->library, &s->outline, &target) != 0) return;
  // Each byte of bits as its eight pixels, eight bytes at a time.
  static const std::array<uint64_t, 256> kSpread = [] {
    std::array<uint64_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
      uint8_t px[8];
      for (int b = 0; b < 8; ++b) px[b] = (v >> (7 - b)) & 1;
      std::memcpy(&t[v], px, 8);
    }
    return t;
  }();
  std::vector<uint8_t> bytes(static_cast<size_t>(target.pitch) * 8);
  for (int y = 0; y < h; ++y) {
    const unsigned char* bits = buffer.data() + static_cast<size_t>(y) * target.pitch;
    for (int i = 0; i < target.pitch; ++i) std::memcpy(bytes.data() + 8 * i, &kSpread[bits[i]], 8);
    row(want.top + y, bytes.data());
  }
}

}  // namespace

struct Font::Impl {
  std::shared_ptr<Core> core;
};

Font::Font(std::unique_ptr<Impl> impl, LogFont request) : impl_(std::move(impl)), request_(std::move(request)) {}
Font::~Font() = default;

// This is the family of the face actually opened, which may differ from the name requested.
const std::string& Font::face_name() const { return impl_->core->family; }
const std::string& Font::file() const { return impl_->core->file; }
const TextMetrics& Font::metrics() const { return impl_->core->tm; }

// Sums the advances byte by byte without kerning, loading glyphs as needed. Empty text has width 0
// but still the full cell height.
Size Font::TextExtent(std::string_view text) const {
  int w = 0;
  for (char ch : text) w += GetGlyph(*impl_->core, static_cast<uint8_t>(ch)).advance;
  return {w, impl_->core->tm.height};
}

TextMask RenderTextArea(const Font& font, std::string_view text, const Rect& area) {
  TextMask m;
  RenderTextArea(font, text, area, m);
  return m;
}

void RenderTextArea(const Font& font, std::string_view text, const Rect& area, TextMask& m) {
  Core& c = *font.impl().core;
  const Size ext = font.TextExtent(text);
  const Rect a = area.Intersect({0, 0, ext.cx, c.tm.height});
  m.left = a.left;
  m.top = a.top;
  m.width = std::max(0, a.Width());
  m.height = std::max(0, a.Height());
  if (a.Empty()) {
    m.bits.clear();
    return;
  }
  m.bits.assign(static_cast<size_t>(m.width) * m.height, 0);
  // n pixels (1 = set) of row y, the first at column x, added where they fall in the area; a row
  // at a time, as the pixels of a large text are many.
  auto add = [&](int x, int y, const uint8_t* px, int n) {
    const int from = std::max(0, a.left - x), to = std::min(n, a.right - x);
    if (from >= to) return;
    uint8_t* out = m.bits.data() + static_cast<size_t>(y - a.top) * m.width + (x + from - a.left);
    OrBytes(out, px + from, to - from);
  };
  const int bold = c.emulate_bold ? 1 : 0;
  int pen = 0;
  for (char ch : text) {
    const Glyph& g = GetGlyph(c, static_cast<uint8_t>(ch));
    const int gx = pen + g.left, gy = c.tm.ascent - g.top;
    // What of the glyph can land in the area (emulated bold also sets the pixel to the right).
    const Rect reach = Rect{gx, gy, gx + g.width + bold, gy + g.rows}.Intersect(a);
    if (!reach.Empty()) {
      if (g.from_outline) {
        const Rect src{reach.left - bold - pen, reach.top, reach.right - pen, reach.bottom};
        const int n = src.Width();
        RenderOutlinePart(c, g, c.tm.ascent, src, [&](int y, const uint8_t* px) {
          add(pen + src.left, y, px, n);
          if (bold) add(pen + src.left + 1, y, px, n);
        });
      } else {
        const int x_from = std::max(0, reach.left - gx - bold), x_to = std::min(g.width, reach.right - gx);
        const int y_from = std::max(0, reach.top - gy), y_to = std::min(g.rows, reach.bottom - gy);
        for (int y = y_from; y < y_to; ++y) {
          const uint8_t* px = g.bits.data() + static_cast<size_t>(y) * g.width + x_from;
          add(gx + x_from, gy + y, px, x_to - x_from);
          if (bold) add(gx + x_from + 1, gy + y, px, x_to - x_from);
        }
      }
    }
    pen += g.advance;
  }
  auto line = [&](int y) {
    if (y >= a.top && y < a.bottom) std::memset(m.bits.data() + static_cast<size_t>(y - a.top) * m.width, 1, m.width);
  };
  if (c.underline) line(std::min(c.tm.height - 1, c.tm.ascent + 1));
  if (c.strike_out) line(c.tm.ascent - (c.tm.ascent - c.tm.internal_leading) / 3);
}

TextMask RenderText(const Font& font, std::string_view text) {
  const Size ext = font.TextExtent(text);
  return RenderTextArea(font, text, {0, 0, ext.cx, ext.cy});
}

void SetGlyphCacheLimit(size_t max_glyph_pixels) { g_cached_glyph_pixels_max = max_glyph_pixels; }

std::shared_ptr<Font> CreateFontIndirect(const LogFont& lf) {
  auto impl = std::make_unique<Font::Impl>();
  impl->core = FontSystem::Get().Make(lf);
  return std::make_shared<Font>(std::move(impl), lf);
}

std::shared_ptr<Font> StockSystemFont() {
  // Chosen once at the first call; later changes to the font table do not affect it.
  static const std::shared_ptr<Font> f = [] {
    LogFont lf;
    lf.height = 16;
    lf.weight = kFwBold;
    lf.face_name = "Liberation Sans";
    return CreateFontIndirect(lf);
  }();
  return f;
}

// Registering or removing a file affects only fonts created afterwards.
int AddFontResource(const std::string& path) { return FontSystem::Get().Add(path); }
bool RemoveFontResource(const std::string& path) { return FontSystem::Get().Remove(path); }
std::vector<std::string> FontResourceFaces(const std::string& path) { return FontSystem::Get().Faces(path); }

}  // namespace qv::platform::gfx
