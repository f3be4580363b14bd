/*
 * Turns design stream bytes into items and items back into bytes. Every read goes through GetChar,
 * which hides whether the source is a RAM file or a span and sets past_end_ when a byte is
 * missing. NextItem finds a first letter, reads the raw operands that LayoutOf lists for the kind,
 * and only for a complete item works out the decoded fields and updates the Dec_* state and the
 * origin. That state carries over from item to item, so items must be read in stream order.
 * EncodeItem uses the same layout table to write, which keeps both directions in step.
 */
#include "formats/designstream.h"

#include <cstring>

#include "foundation/checksum.h"

namespace qv::formats {

using foundation::ShortString;

namespace {

// Operand layout of each item: Rect counts as two 3-byte values.
struct Layout {
  int values;   // 3-byte operands
  int strings;  // String operands after them
};

// The one table of operand counts for reader and writer. "TF" is the largest with 5 values (two
// points, Points, Weight, Italic) and 2 strings, which fills DesignItem's v and s completely; a
// larger layout needs larger arrays. kBadSecond has no operands, so nothing after its two bytes is
// consumed.
Layout LayoutOf(DesItem kind) {
  switch (kind) {
    case DesItem::kW: case DesItem::kL: case DesItem::kRE: case DesItem::kRF:
    case DesItem::kEE: case DesItem::kEF: case DesItem::kFI: case DesItem::kFE:
    case DesItem::kFB:
      return {2, 0};
    case DesItem::kC: return {1, 0};
    case DesItem::kIB: case DesItem::kBC: case DesItem::kBR: case DesItem::kTR:
      return {2, 1};
    case DesItem::kTB: return {2, 2};
    case DesItem::kGM: return {1, 2};
    case DesItem::kGI: return {1, 1};
    case DesItem::kTF: return {5, 2};
    case DesItem::kBadSecond: break;
  }
  return {0, 0};
}

// The item a first letter and its second letter make; `has_second` false for one-letter items.
bool FirstLetter(uint8_t c, bool& has_second) {
  // Only capitals start an item. For any other byte has_second is left untouched, so it means
  // something only when the result is true.
  switch (c) {
    case 'W': case 'C': case 'L':
      has_second = false;
      return true;
    case 'R': case 'E': case 'F': case 'I': case 'G': case 'T': case 'B':
      has_second = true;
      return true;
    default:
      return false;
  }
}

// Expects a byte FirstLetter accepted as a one-letter item; anything but 'W' and 'C' counts as
// "L".
DesItem OneLetter(uint8_t c) {
  return c == 'W' ? DesItem::kW : c == 'C' ? DesItem::kC : DesItem::kL;
}

DesItem TwoLetters(uint8_t a, uint8_t b) {
  switch (a) {
    case 'R': return b == 'E' ? DesItem::kRE : b == 'F' ? DesItem::kRF : DesItem::kBadSecond;
    case 'E': return b == 'E' ? DesItem::kEE : b == 'F' ? DesItem::kEF : DesItem::kBadSecond;
    case 'F':
      return b == 'I' ? DesItem::kFI : b == 'E' ? DesItem::kFE : b == 'B' ? DesItem::kFB
                                                                          : DesItem::kBadSecond;
    case 'I': return b == 'B' ? DesItem::kIB : DesItem::kBadSecond;
    case 'G': return b == 'M' ? DesItem::kGM : b == 'I' ? DesItem::kGI : DesItem::kBadSecond;
    case 'T':
      return b == 'F' ? DesItem::kTF : b == 'R' ? DesItem::kTR : b == 'B' ? DesItem::kTB
                                                                          : DesItem::kBadSecond;
    case 'B': return b == 'C' ? DesItem::kBC : b == 'R' ? DesItem::kBR : DesItem::kBadSecond;
    default: return DesItem::kBadSecond;
  }
}

// Point split of a Number, 16-bit as the stream defines it.
void SplitPoint(int32_t v, int16_t& x, int16_t& y) {
  // Division and remainder both truncate toward zero, so a negative Number gives two parts that
  // are negative or zero: -8649 becomes x = -457, y = -8. Three bytes give at most 1949689, so y
  // is at most 1903 and the casts lose nothing.
  x = static_cast<int16_t>(v % 1024);
  y = static_cast<int16_t>(v / 1024);
}

// The subtraction is done in int and then cut to 16 bits, so it wraps: 32767 - (-1) gives -32768.
int16_t Sub16(int16_t a, int16_t b) { return static_cast<int16_t>(a - b); }

}  // namespace

std::string_view DesItemName(DesItem kind) {
  // Indexed by the enum value, so the order must be that of DesItem, with the empty name last for
  // kBadSecond.
  static constexpr std::string_view kNames[] = {"W",  "C",  "L",  "RE", "RF", "EE", "EF",
                                                "FI", "FE", "FB", "IB", "GM", "GI", "TF",
                                                "TR", "TB", "BC", "BR", ""};
  return kNames[static_cast<int>(kind)];
}

ShortString DesignItem::Text(int i) const {
  // An index the kind does not have gives empty text, so IconID can be called on any item.
  if (i < 0 || i >= n_strings) return ShortString();
  const std::string& raw = s[i];
  const size_t zero = raw.find('\0');
  // Without a zero byte `zero` is npos, and substr then takes the whole string.
  return ShortString(std::string_view(raw).substr(0, zero));
}

int32_t DesignItem::IconID() const { return foundation::Hex2Long(Text(0)); }

// Without an owner's origin the pass uses its own, which starts at (0, 0) and is lost with the
// object. A given origin must outlive the pass.
DesignStream::DesignStream(foundation::RamFileObj& file, DesignOrigin* origin)
    : file_(&file), origin_(origin ? origin : &own_origin_) {}

DesignStream::DesignStream(std::span<const uint8_t> bytes, DesignOrigin* origin)
    : bytes_(bytes), origin_(origin ? origin : &own_origin_) {}

bool DesignStream::AtEnd() const {
  // Needed for a file whose element size is not 1: GetChar fails there without moving, so the
  // file's own end test may never turn true and NextItem would loop forever.
  if (past_end_) return true;
  if (file_) return file_->RF_EOF();
  return pos_ >= bytes_.size();
}

int32_t DesignStream::Position() const {
  if (file_) return file_->SeekPos;
  return static_cast<int32_t>(pos_);
}

uint8_t DesignStream::GetChar() {
  uint8_t b = 0;
  if (file_) {
    // The block read moves nothing at the end; the position must not run on either. A stream
    // is a file of bytes: any other element size would overrun `b`.
    if (file_->ElementSize != 1 || file_->RF_EOF() || file_->RF_BlockRead(&b, 1) != 1) {
      past_end_ = true;
      return 0;
    }
    return b;
  }
  if (pos_ >= bytes_.size()) {
    past_end_ = true;
    return 0;
  }
  return bytes_[pos_++];
}

// Separate statements fix the order of the three reads; inside one expression the order of the
// calls would be open. Example: 0x25 0x76 0x59 are the digits 5, 86, 57, so 43245 + 7998 + 57 =
// 51300. A missing byte counts as digit -32, so the value is meaningless once PastEnd() is true.
int32_t DesignStream::Get3Byte() {
  const int32_t b1 = GetChar();
  const int32_t b2 = GetChar();
  const int32_t b3 = GetChar();
  return (b1 - 32) * 8649 + (b2 - 32) * 93 + (b3 - 32);
}

void DesignStream::DecodeXY(int16_t& X, int16_t& Y) {
  SplitPoint(Get3Byte(), X, Y);
  X = Sub16(X, origin_->ShiftX);
  Y = Sub16(Y, origin_->ShiftY);
}

std::string DesignStream::DecodeRawStr() {
  std::string out;
  // At most 255 - 32 = 223. Zero or less means the length byte was the whole operand, and the next
  // byte belongs to what follows.
  const int n = static_cast<int>(GetChar()) - 32;
  if (past_end_ || n <= 0) return out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const uint8_t c = GetChar();
    // Keeps the bytes that were there; NextItem marks such an item incomplete through past_end_.
    if (past_end_) break;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

void DesignStream::DecodeStr(char* Tstr) {
  const std::string raw = DecodeRawStr();
  const size_t zero = raw.find('\0');
  const size_t n = zero == std::string::npos ? raw.size() : zero;
  if (n) std::memcpy(Tstr, raw.data(), n);
  // The whole operand has been consumed by now, even when the text stops early at a zero byte.
  Tstr[n] = '\0';
}

void DesignStream::SetDefaultsXY() {
  DecodeXY(Dec_X1, Dec_Y1);
  DecodeXY(Dec_X2, Dec_Y2);
}

bool DesignStream::NextItem(DesignItem& item, DesignPass pass) {
  for (;;) {
    if (AtEnd()) return false;
    // Taken anew for each byte tried, so bytes passed over do not count in the item's offset or
    // size.
    const int32_t start = Position();
    const uint8_t c = GetChar();
    bool has_second = false;
    if (!FirstLetter(c, has_second)) continue;

    // Callers reuse one item; without the reset, strings and corners of the item before would show
    // through.
    item = DesignItem();
    item.offset = start;
    item.first = c;
    if (has_second) {
      item.second = GetChar();
      if (past_end_) {
        // A first letter as the last byte: there is no item to speak of.
        item.kind = DesItem::kBadSecond;
        item.complete = false;
        item.size = Position() - start;
        return true;
      }
      item.kind = TwoLetters(c, item.second);
    } else {
      item.kind = OneLetter(c);
    }

    const Layout layout = LayoutOf(item.kind);
    item.n_values = layout.values;
    item.n_strings = layout.strings;
    for (int i = 0; i < layout.values; ++i) item.v[i] = Get3Byte();
    for (int i = 0; i < layout.strings; ++i) item.s[i] = DecodeRawStr();
    // past_end_ turns true only on a read beyond the end, so an item that finishes on the last
    // byte is complete.
    item.complete = !past_end_;
    item.size = Position() - start;
    // Must come before the code below, which changes the origin and Dec_*.
    if (!item.complete) return true;

    // "W" is read with the origin at (0, 0).
    DesignOrigin& o = *origin_;
    // Done before the corners are worked out, so a second "W" is not taken relative to the first.
    if (item.kind == DesItem::kW) o = DesignOrigin{};

    auto point = [&](int32_t v, int16_t& x, int16_t& y) {
      SplitPoint(v, x, y);
      x = Sub16(x, o.ShiftX);
      y = Sub16(y, o.ShiftY);
    };

    switch (item.kind) {
      case DesItem::kC:
        // Colours ignore the origin.
        SplitPoint(item.v[0], item.FC, item.BC);
        Dec_FC = item.FC;
        Dec_BC = item.BC;
        break;
      case DesItem::kGM:
        point(item.v[0], item.X1, item.Y1);
        Dec_X1 = item.X1;
        Dec_Y1 = item.Y1;
        // "GM" stores one point only. Its second corner is the one left by the last item that set
        // it, and Dec_X2 and Dec_Y2 stay as they were.
        item.X2 = Dec_X2;
        item.Y2 = Dec_Y2;
        break;
      case DesItem::kGI:
        point(item.v[0], item.X1, item.Y1);
        // The size is fixed at 32 by 32: an icon at (300,10) ends at (332,42).
        item.X2 = static_cast<int16_t>(item.X1 + 32);
        item.Y2 = static_cast<int16_t>(item.Y1 + 32);
        Dec_X1 = item.X1;
        Dec_Y1 = item.Y1;
        Dec_X2 = item.X2;
        Dec_Y2 = item.Y2;
        break;
      case DesItem::kBadSecond:
        break;
      default:
        point(item.v[0], item.X1, item.Y1);
        point(item.v[1], item.X2, item.Y2);
        Dec_X1 = item.X1;
        Dec_Y1 = item.Y1;
        Dec_X2 = item.X2;
        Dec_Y2 = item.Y2;
        break;
    }
    if (item.kind == DesItem::kTF) {
      // Cut to 16 bits: 40000 becomes -25536. The full value stays in v[2].
      item.Points = static_cast<int16_t>(item.v[2]);
      item.Weight = static_cast<int16_t>(item.v[3]);
      item.Italic = static_cast<int16_t>(item.v[4]);
    }
    if (item.kind == DesItem::kW) {
      // Set after the switch, so it applies from the next item on. After a "W" at (8,31), the
      // stored point (108,81) reads as (99,50) when drawing and (100,50) otherwise.
      o.ShiftX = pass == DesignPass::kDraw ? static_cast<int16_t>(item.X1 + 1) : item.X1;
      o.ShiftY = item.Y1;
    }
    // All other items carry the colours in force, so a caller need not track "C" itself.
    if (item.kind != DesItem::kC) {
      item.FC = Dec_FC;
      item.BC = Dec_BC;
    }
    return true;
  }
}

// 7183 gives the digits 0, 77, 22 and so the bytes 32, 109, 54.
void PutNumber(std::string& out, int32_t n) {
  out.push_back(static_cast<char>(static_cast<uint8_t>(n / 8649 + 32)));
  out.push_back(static_cast<char>(static_cast<uint8_t>((n / 93) % 93 + 32)));
  out.push_back(static_cast<char>(static_cast<uint8_t>(n % 93 + 32)));
}

void PutPoint(std::string& out, int32_t x, int32_t y) { PutNumber(out, y * 1024 + x); }

bool PutString(std::string& out, std::string_view bytes) {
  // 223 + 32 = 255 is the largest length byte that fits.
  if (bytes.size() > kMaxStringBytes) return false;
  out.push_back(static_cast<char>(bytes.size() + 32));
  out.append(bytes);
  return true;
}

bool EncodeItem(const DesignItem& item, std::string& out) {
  if (item.kind == DesItem::kBadSecond) return false;
  const Layout layout = LayoutOf(item.kind);
  if (item.n_values != layout.values || item.n_strings != layout.strings) return false;
  // All checks come before the first append, so a false result leaves `out` unchanged, and
  // PutString below cannot fail.
  for (int i = 0; i < layout.strings; ++i) {
    if (item.s[i].size() > kMaxStringBytes) return false;
  }
  out.append(DesItemName(item.kind));
  for (int i = 0; i < layout.values; ++i) PutNumber(out, item.v[i]);
  for (int i = 0; i < layout.strings; ++i) PutString(out, item.s[i]);
  return true;
}

}  // namespace qv::formats
