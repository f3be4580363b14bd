/*
 * Takes short texts apart into tokens and delimited fields, trims them, changes their case and
 * converts them to and from numbers. Tokens and fields are located with Pos and cut out with Copy
 * and Delete, so they follow those routines' 1-based rules. The Rip functions shorten the caller's
 * text, so repeated calls walk through a list. Numeric fields pass through String_Clean and then
 * ParseNumber, and text that is no number becomes 0.
 */
#include "foundation/sysstr.h"

#include "foundation/strg.h"

namespace qv::foundation {

namespace {

// One more than the longest text: Delete from index 0 takes one off the count, and the remaining
// 255 still cover everything.
constexpr int16_t kWhole = ShortString::kMax + 1;

uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

bool IsSeparator(char c) {
  for (char s : std::string_view("\"'(),[]<>+=:; .-")) {
    if (c == s) return true;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decimal or "$" hexadecimal, optional sign, nothing else; false when the text is no number.
bool ParseNumber(std::string_view s, int32_t& out) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i >= s.size()) return false;
  if (s[i] == '$') {
    ++i;
    const size_t digits = s.size() - i;
    // Eight digits fill the 32 bits exactly; a ninth would shift the first one out. Leading zeros
    // count as digits here.
    if (digits < 1 || digits > 8) return false;
    uint32_t v = 0;
    for (; i < s.size(); ++i) {
      const int d = HexDigit(s[i]);
      if (d < 0) return false;
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    // Hexadecimal is a 32-bit pattern: '$FFFFFFFF' is -1.
    if (negative) v = 0u - v;
    out = static_cast<int32_t>(v);
    return true;
  }
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // The check inside the loop keeps v far from int64_t overflow however many digits follow. It
    // lets 2147483648 pass because a minus sign may still turn that into the smallest int32_t.
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return false;
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

ShortString ExtractToken(ShortString source, const ShortString& key, uint8_t mode) {
  const char terminator = mode == 1 ? ')' : ' ';
  // The parenthesis goes in before the blank, so a 254-byte source spends its last free byte on
  // the terminator mode 1 looks for.
  if (mode == 1) source.Append(')');
  source.Append(' ');
  const uint8_t p = Pos(key, source);
  if (p == 0) return ShortString();
  ShortString t = Copy(source, static_cast<int16_t>(p + key.size()), kWhole);
  // No terminator means it was cut off by the length limit: index 0 then empties the value.
  Delete(t, Pos(ShortString(std::string_view(&terminator, 1)), t), kWhole);
  // Matters for blank-terminated values such as "main)"; in mode 1 the value already ends before
  // its first parenthesis.
  if (!t.empty() && t.back() == ')') t.Cut(t.size() - 1);
  return t;
}

uint16_t FindRight(char c, const ShortString& text) {
  for (size_t i = text.size(); i > 0; --i) {
    if (text[i - 1] == c) return static_cast<uint16_t>(i);
  }
  return 0;
}

ShortString RipStringX(ShortString& text, char delimiter) {
  const uint8_t p = Pos(ShortString(std::string_view(&delimiter, 1)), text);
  if (p == 0) {
    ShortString field = String_Clean(text);
    text.clear();
    return field;
  }
  // The field is copied out before Delete shifts the text. With the delimiter at position 1 the
  // count is 0 and the field is empty.
  ShortString field = String_Clean(Copy(text, 1, static_cast<int16_t>(p - 1)));
  // A count of p removes the delimiter along with the field.
  Delete(text, 1, p);
  return field;
}

ShortString RipString(ShortString& text) { return RipStringX(text, ','); }

int16_t RipNum(ShortString& text) { return AToI(RipString(text)); }

// The two ends differ: the front loses control codes as well as blanks, the back loses blanks
// only, so "abc" followed by a tab keeps the tab.
ShortString String_Clean(const ShortString& text) {
  size_t first = 0;
  size_t last = text.size();
  // Code 1 is a marker some texts start with; it stops the stripping.
  while (first < last && Byte(text[first]) <= 32 && Byte(text[first]) != 1) ++first;
  while (last > first && text[last - 1] == ' ') --last;
  return ShortString(std::string_view(text.data() + first, last - first));
}

ShortString String_UpCase(const ShortString& text) {
  ShortString r = text;
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i] >= 'a' && r[i] <= 'z') r[i] = static_cast<char>(r[i] - 32);
  }
  return r;
}

std::string UpperAscii(std::string_view text) {
  std::string r(text);
  for (char& c : r) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return r;
}

ShortString String_UpCaseFancy(const ShortString& text) {
  ShortString r = text;
  if (r.empty()) return r;
  if (r[0] >= 'a' && r[0] <= 'z') r[0] = static_cast<char>(r[0] - 32);
  for (size_t i = 1; i < r.size(); ++i) {
    char& c = r[i];
    // The previous byte may already have changed case, but no separator is a letter, so one pass
    // in place is enough.
    if (IsSeparator(r[i - 1])) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
    }
  }
  return r;
}

int32_t AToL(const ShortString& text) {
  int32_t v = 0;
  return ParseNumber(String_Clean(text).view(), v) ? v : 0;
}

int16_t AToI(const ShortString& text) {
  // Low 16 bits, no range check: callers rely on '40000' wrapping.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(AToL(text))));
}

ShortString LToA(int32_t value) {
  char buf[12];
  int n = 0;
  // Negating as unsigned gives 2147483648 for the smallest value, where signed negation would
  // overflow. Ten digits and a sign need 11 of the 12 bytes.
  uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) buf[n++] = '-';
  std::reverse(buf, buf + n);
  return ShortString(std::string_view(buf, static_cast<size_t>(n)));
}

ShortString IToA(int16_t value) { return LToA(value); }

ShortString PIToA(int16_t value) {
  if (value >= 0 && value <= 9) return ShortString("0") + LToA(value);
  return LToA(value);
}

}  // namespace qv::foundation
