// The design stream: items of one or two capital letters whose operands are packed into printable
// bytes. This is the one reader of the stream; the drawing pass, the control pass and the
// compiler's scanner all take their items from here. No windowing and no user variables.
//
// Operand encodings:
//   Number     3 bytes, base-93 digits + 32, most significant first; digits are not checked.
//   Point      a Number v: X = v mod 1024, Y = v div 1024 (truncating), less the origin.
//   Rectangle  two Points.
//   Colours    a Number v: FC = v mod 1024, BC = v div 1024; the origin does not apply.
//   String     a length byte n + 32, then n raw bytes; as text it ends at the first zero byte.
//
// Our choices where the stream leaves it open:
//   - a read past the end delivers no byte (GetChar gives 0 and PastEnd() turns true); an item
//     cut short by the end is returned with complete == false, and readers act on no such item;
//   - a String length byte below 32 stands for no bytes at all (only the length byte is read);
//   - FC and BC are 0 before the first "C" item of a pass.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/ramfile.h"
#include "foundation/shortstring.h"

namespace qv::formats {

// The stream's origin. It belongs to whoever owns the stream (the plate's display object), so it
// carries over from one pass to the next; only a "W" item changes it.
struct DesignOrigin {
  int16_t ShiftX = 0;
  int16_t ShiftY = 0;
};

// Every item of the stream. kBadSecond: a first letter followed by a byte that is none of its
// second letters; both bytes are consumed and nothing else is read.
enum class DesItem : uint8_t {
  kW, kC, kL, kRE, kRF, kEE, kEF, kFI, kFE, kFB, kIB, kGM, kGI, kTF, kTR, kTB, kBC, kBR,
  kBadSecond,
};

// The item's letters ("W", "RE", ...); for kBadSecond the empty text.
std::string_view DesItemName(DesItem kind);

// What a "W" item sets the origin to: (X1 + 1, Y1) in the drawing pass, (X1, Y1) otherwise.
enum class DesignPass : uint8_t { kDraw, kControls, kScan };

// Number, Point, Rectangle, colours and String as raw operand values, in stream order, plus the
// decoded view the passes use.
struct DesignItem {
  DesItem kind = DesItem::kBadSecond;
  bool complete = true;     // false: the stream ended inside the item
  int32_t offset = 0;       // first byte of the item in the stream
  int32_t size = 0;         // bytes the item took (as far as the stream went)
  uint8_t first = 0;        // the first letter, also for kBadSecond
  uint8_t second = 0;       // the byte read after it (0 for one-letter items)

  // Raw Number values of the 3-byte operands in stream order (points before origin subtraction):
  // Rect items: v[0], v[1]; "GM"/"GI": v[0]; "C": v[0]; "TF": v[0], v[1], then Points, Weight,
  // Italic in v[2], v[3], v[4].
  int32_t v[5] = {0, 0, 0, 0, 0};
  int n_values = 0;

  // Raw String operands (all their bytes, zero bytes included) in stream order; n_strings of them.
  // "IB", "BC", "BR": the variable name; "GM": HandName, RealName; "GI": the icon identifier;
  // "TF": FaceName, Text; "TR": Text; "TB": ButtonID, caption.
  std::string s[2];
  int n_strings = 0;

  // Decoded, as the passes see them (points with the origin subtracted).
  int16_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  int16_t FC = 0, BC = 0;                    // "C" only
  int16_t Points = 0, Weight = 0, Italic = 0;  // "TF" only, as 16-bit values

  // String operand i as text: up to its first zero byte, at most 255 bytes.
  foundation::ShortString Text(int i) const;
  // "GI": the identifier text converted with Hex2Long.
  int32_t IconID() const;
};

// One pass over a stream. Reads either from a RAM file of element size 1 (through its block read,
// from its current position: set it to 0 first) or from a byte span, which must outlive the pass.
class DesignStream {
 public:
  explicit DesignStream(foundation::RamFileObj& file, DesignOrigin* origin = nullptr);
  explicit DesignStream(std::span<const uint8_t> bytes, DesignOrigin* origin = nullptr);
  DesignStream(const DesignStream&) = delete;
  DesignStream& operator=(const DesignStream&) = delete;

  // The five primitive operations.
  uint8_t GetChar();
  int32_t Get3Byte();
  void DecodeXY(int16_t& X, int16_t& Y);
  // Tstr: 257 bytes, zero-terminated afterwards (text up to the first zero byte of the String).
  void DecodeStr(char* Tstr);
  void SetDefaultsXY();  // a Rectangle into Dec_X1, Dec_Y1, Dec_X2, Dec_Y2

  // The whole String operand, zero bytes included.
  std::string DecodeRawStr();

  // True at the end of the stream (tested between items only).
  bool AtEnd() const;
  // True once a read asked for a byte beyond the end.
  bool PastEnd() const { return past_end_; }
  // Byte offset of the next read from the start of the stream (span) or of the RAM file.
  int32_t Position() const;

  // Reads the next item, passing over bytes that start none. False at the end of the stream.
  // Updates Dec_* and, for "W", the origin as `pass` asks. An item with complete == false
  // changes no state of the pass (neither Dec_* nor the origin).
  bool NextItem(DesignItem& item, DesignPass pass = DesignPass::kScan);

  // Decoder state of this pass.
  int16_t Dec_X1 = 0, Dec_Y1 = 0, Dec_X2 = 0, Dec_Y2 = 0;
  int16_t Dec_FC = 0, Dec_BC = 0;

  DesignOrigin& Origin() { return *origin_; }

 private:
  foundation::RamFileObj* file_ = nullptr;
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool past_end_ = false;
  DesignOrigin own_origin_;
  DesignOrigin* origin_;
};

// Writing the stream (used by the text form and by fixture writers).
// A Number 0..804356 as its three digits; outside that range the bytes are what the Number
// formula gives (they no longer read back as the same value).
void PutNumber(std::string& out, int32_t n);
// A point in design coordinates: v = Y * 1024 + X.
void PutPoint(std::string& out, int32_t x, int32_t y);
// A String; false (nothing written) when it holds more than 223 bytes.
bool PutString(std::string& out, std::string_view bytes);
// An item from its letters, raw values v[0..n_values) and raw strings s[0..n_strings) (the
// decoded fields are not looked at). False for kBadSecond, for counts that do not fit the kind,
// and for strings longer than 223 bytes.
bool EncodeItem(const DesignItem& item, std::string& out);

constexpr int32_t kMaxNumber = 804356;  // 93^3 - 1
constexpr size_t kMaxStringBytes = 223;

}  // namespace qv::formats
