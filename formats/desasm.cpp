/*
 * Turns a design stream into editable text, one item a line, and turns such text back into stream
 * bytes. A single table of operand lists drives both directions: AssembleLine parses a line by it
 * into a DesignItem and encodes that, while FormatItem prints an item by it. Disassemble
 * reassembles each line it prints and compares the bytes; whatever does not come back identical is
 * written as "raw" quoted strings. A change to the syntax therefore has to be made in the parser
 * and the printer together.
 */
#include "formats/desasm.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

#include "formats/designstream.h"

namespace qv::formats {

namespace {

// Operands of an item in the text form, in order.
enum class Op : uint8_t { kPoint, kNumber, kColours, kString };

// The order of ops is both the order in the text and the order in which the item's value and
// string slots are filled.
struct Form {
  DesItem kind;
  std::vector<Op> ops;
};

// Built once, on first use, and not changed afterwards, so the pointers handed out by FormOf and
// FormByName stay valid. An item needs as many slots as its form asks for: kTF uses five values
// (two points, three numbers) and two strings.
const std::vector<Form>& Forms() {
  static const std::vector<Form> forms = [] {
    std::vector<Form> f;
    const std::vector<Op> rect = {Op::kPoint, Op::kPoint};
    for (DesItem k : {DesItem::kW, DesItem::kL, DesItem::kRE, DesItem::kRF, DesItem::kEE,
                      DesItem::kEF, DesItem::kFI, DesItem::kFE, DesItem::kFB}) {
      f.push_back({k, rect});
    }
    // One operand but two numbers in the text: foreground and background share a single value.
    f.push_back({DesItem::kC, {Op::kColours}});
    for (DesItem k : {DesItem::kIB, DesItem::kTR, DesItem::kBC, DesItem::kBR}) {
      f.push_back({k, {Op::kPoint, Op::kPoint, Op::kString}});
    }
    f.push_back({DesItem::kTB, {Op::kPoint, Op::kPoint, Op::kString, Op::kString}});
    f.push_back({DesItem::kGM, {Op::kPoint, Op::kString, Op::kString}});
    f.push_back({DesItem::kGI, {Op::kPoint, Op::kString}});
    f.push_back({DesItem::kTF, {Op::kPoint, Op::kPoint, Op::kNumber, Op::kNumber, Op::kNumber,
                                Op::kString, Op::kString}});
    return f;
  }();
  return forms;
}

// Null for a kind without a form; FormatItem then returns an empty line and Disassemble falls back
// to raw bytes.
const Form* FormOf(DesItem kind) {
  for (const Form& f : Forms()) {
    if (f.kind == kind) return &f;
  }
  return nullptr;
}

// The comparison is exact, so the name must already be upper-case, as Word delivers it.
const Form* FormByName(std::string_view upper) {
  for (const Form& f : Forms()) {
    if (DesItemName(f.kind) == upper) return &f;
  }
  return nullptr;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads one line of the text form.
class LineParser {
 public:
  // Keeps a view, not a copy: the line must outlive the parser.
  explicit LineParser(std::string_view line) : s_(line) {}

  // Skips blanks; true when only a comment or nothing is left.
  bool AtEnd() {
    SkipBlanks();
    // A '#' starts a comment only between operands; inside quotes String consumes it as an
    // ordinary character.
    return i_ >= s_.size() || s_[i_] == '#';
  }

  // Stops at the first character that is not a letter, so no blank is needed before a '(' or a
  // quote.
  bool Word(std::string& out) {
    SkipBlanks();
    const size_t start = i_;
    while (i_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[i_]))) ++i_;
    if (i_ == start) return Fail("expected an item name");
    out.assign(s_.substr(start, i_ - start));
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return true;
  }

  bool Number(int64_t& out, const char* what) {
    SkipBlanks();
    if (i_ < s_.size() && s_[i_] == '-') return Fail(std::string(what) + " must not be negative");
    const size_t start = i_;
    int64_t v = 0;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
      // Stops growing once v has nine digits, which prevents overflow while leaving the value far
      // above the accepted limits: 12345678901 stays at 123456789 and the caller still refuses it.
      // The remaining digits are consumed all the same.
      if (v < 100000000) v = v * 10 + (s_[i_] - '0');
      ++i_;
    }
    if (i_ == start) return Fail(std::string("expected ") + what);
    // Without this, "12ab" would be read as 12 and the rest blamed on the next operand.
    if (i_ < s_.size() && !IsBoundary(s_[i_])) return Fail(std::string("bad ") + what);
    out = v;
    return true;
  }

  // Blanks are allowed around both numbers, and nothing is required after the ')', so "(0,0)(5,5)"
  // is two points. Ranges are left to AssembleLine.
  bool Point(int64_t& x, int64_t& y) {
    SkipBlanks();
    if (i_ >= s_.size() || s_[i_] != '(') return Fail("expected a point (x,y)");
    ++i_;
    if (!Number(x, "x")) return false;
    SkipBlanks();
    if (i_ >= s_.size() || s_[i_] != ',') return Fail("expected ',' in a point");
    ++i_;
    if (!Number(y, "y")) return false;
    SkipBlanks();
    if (i_ >= s_.size() || s_[i_] != ')') return Fail("expected ')' to end a point");
    ++i_;
    return true;
  }

  // The reverse of QuoteBytes. The result may hold any byte, zero included.
  bool String(std::string& out) {
    SkipBlanks();
    if (i_ >= s_.size() || s_[i_] != '"') return Fail("expected a quoted string");
    ++i_;
    out.clear();
    for (;;) {
      if (i_ >= s_.size()) return Fail("string not closed");
      const char c = s_[i_++];
      if (c == '"') break;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) return Fail("string not closed");
      const char e = s_[i_++];
      if (e == '\\' || e == '"') {
        out.push_back(e);
      } else if (e == 'x' || e == 'X') {
        // Each position is checked against the end before it is read. Exactly two digits are
        // taken, so \x414 is the byte 41 hex followed by the character '4'.
        const int h = i_ < s_.size() ? HexDigit(s_[i_]) : -1;
        const int l = i_ + 1 < s_.size() ? HexDigit(s_[i_ + 1]) : -1;
        if (h < 0 || l < 0) return Fail("\\x needs two hex digits");
        out.push_back(static_cast<char>(h * 16 + l));
        i_ += 2;
      } else {
        return Fail("unknown escape (use \\xHH)");
      }
    }
    if (i_ < s_.size() && !IsBoundary(s_[i_])) return Fail("expected a blank after a string");
    return true;
  }

  bool StartsString() {
    SkipBlanks();
    return i_ < s_.size() && s_[i_] == '"';
  }

  // Keeps the first message, the one closest to the cause, and returns false so that a caller can
  // fail in one statement.
  bool Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  static bool IsBoundary(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '#' || c == '(' || c == '"' || c == ',' ||
           c == ')';
  }
  // CR counts as a blank because Assemble splits at LF alone; lines ended by CR LF would otherwise
  // fail at their last operand.
  void SkipBlanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }

  std::string_view s_;
  size_t i_ = 0;
  std::string error_;
};

// One line into stream bytes (appended to `out`). False with `error` set.
bool AssembleLine(std::string_view line, std::string& out, std::string& error) {
  LineParser p(line);
  // Blank and comment lines succeed and add no bytes.
  if (p.AtEnd()) return true;
  std::string name;
  if (!p.Word(name)) {
    error = p.error();
    return false;
  }
  // Handled before the table lookup, since raw takes one or more strings and has no length limit.
  // Its bytes reach out as they are read, so after a failure out may hold part of the line.
  if (name == "RAW") {
    std::string bytes;
    do {
      if (!p.String(bytes)) {
        error = p.error();
        return false;
      }
      out += bytes;
    } while (p.StartsString());
    if (!p.AtEnd()) {
      error = "raw takes quoted strings only";
      return false;
    }
    return true;
  }
  const Form* form = FormByName(name);
  if (!form) {
    error = "unknown item '" + name + "'";
    return false;
  }
  DesignItem item;
  item.kind = form->kind;
  auto fail = [&](std::string message) {
    error = name + ": " + message;
    return false;
  };
  for (Op op : form->ops) {
    int64_t a = 0, b = 0;
    switch (op) {
      case Op::kPoint:
        if (!p.Point(a, b)) return fail(p.error());
        // A larger x would spill into y: (1024,0) would pack to the same value as (0,1).
        if (a > 1023) return fail("x must be at most 1023");
        // The limit applies to the packed value, so the largest x depends on y: 785 * 1024 + 516 =
        // 804356, which makes (516,785) the last point accepted.
        if (b * 1024 + a > kMaxNumber) return fail("point beyond y * 1024 + x = 804356");
        // For example, (3,2) becomes 2 * 1024 + 3 = 2051, and FormatItem gets 3 and 2 back as
        // remainder and quotient.
        item.v[item.n_values++] = static_cast<int32_t>(b * 1024 + a);
        break;
      case Op::kNumber:
        if (!p.Number(a, "a number")) return fail(p.error());
        if (a > kMaxNumber) return fail("number beyond 804356");
        item.v[item.n_values++] = static_cast<int32_t>(a);
        break;
      case Op::kColours:
        if (!p.Number(a, "a foreground colour") || !p.Number(b, "a background colour")) {
          return fail(p.error());
        }
        if (a > 1023) return fail("foreground colour must be at most 1023");
        if (b * 1024 + a > kMaxNumber) return fail("colours beyond bg * 1024 + fg = 804356");
        item.v[item.n_values++] = static_cast<int32_t>(b * 1024 + a);
        break;
      case Op::kString:
        if (!p.String(item.s[item.n_strings])) return fail(p.error());
        if (item.s[item.n_strings].size() > kMaxStringBytes) {
          return fail("string longer than 223 bytes");
        }
        ++item.n_strings;
        break;
    }
  }
  // Missing operands have already failed in the loop; this catches extra ones.
  if (!p.AtEnd()) return fail("too many operands");
  // Encoding waits until the whole line has passed, so a bad item line leaves out untouched.
  EncodeItem(item, out);
  return true;
}

// The text line of an item, from its raw operands.
std::string FormatItem(const DesignItem& item) {
  const Form* form = FormOf(item.kind);
  if (!form) return std::string();
  std::string line(DesItemName(item.kind));
  // Values and strings sit in separate arrays, so each needs its own position while ops mixes the
  // two.
  int vi = 0, si = 0;
  for (Op op : form->ops) {
    line += ' ';
    switch (op) {
      case Op::kPoint: {
        const int32_t v = item.v[vi++];
        line += "(" + std::to_string(v % 1024) + "," + std::to_string(v / 1024) + ")";
        break;
      }
      case Op::kNumber:
        line += std::to_string(item.v[vi++]);
        break;
      case Op::kColours: {
        const int32_t v = item.v[vi++];
        line += std::to_string(v % 1024) + " " + std::to_string(v / 1024);
        break;
      }
      case Op::kString:
        line += QuoteBytes(item.s[si++]);
        break;
    }
  }
  return line;
}

// Writes the collected bytes as lines of at most 48 bytes, 100 bytes giving 48, 48 and 4. Nothing
// is written when none are pending.
void FlushRaw(std::string& text, std::string& pending) {
  constexpr size_t kChunk = 48;
  for (size_t i = 0; i < pending.size(); i += kChunk) {
    text += "raw " + QuoteBytes(std::string_view(pending).substr(i, kChunk)) + "\n";
  }
  pending.clear();
}

}  // namespace

std::string QuoteBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char ch : bytes) {
    // Unsigned, so that bytes from 128 up compare and shift as 128 to 255 and the table index
    // stays within 0 to 15. Control bytes are escaped, so a line feed in the data cannot split the
    // text line.
    const auto c = static_cast<uint8_t>(ch);
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      out.push_back(ch);
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out.push_back('"');
  return out;
}

// Stops at the first bad line, counted from 1. By then out holds the bytes of the lines before it,
// so it is usable only when the result is true.
bool Assemble(std::string_view text, std::string& out, AsmError& error) {
  out.clear();
  int line_no = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++line_no;
    std::string message;
    if (!AssembleLine(text.substr(start, end - start), out, message)) {
      error.line = line_no;
      error.message = message;
      return false;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return true;
}

// Bytes not covered by a printed item line are collected in pending, so the text accounts for the
// whole stream.
std::string Disassemble(std::span<const uint8_t> stream) {
  std::string text;
  std::string pending;  // bytes that go out as "raw"
  const auto bytes_of = [&](size_t from, size_t count) {
    return std::string(reinterpret_cast<const char*>(stream.data()) + from, count);
  };
  DesignStream in(stream);
  DesignItem item;
  size_t done = 0;
  while (in.NextItem(item)) {
    const auto offset = static_cast<size_t>(item.offset);
    const auto size = static_cast<size_t>(item.size);
    // Bytes between the previous item's end and this one: with done at 10 and offset 13, three
    // bytes. The subtraction is unsigned, so items must come in rising order without overlap.
    pending += bytes_of(done, offset - done);
    done = offset + size;
    const std::string original = bytes_of(offset, size);
    std::string line;
    if (item.complete && item.kind != DesItem::kBadSecond) {
      // Written as an item only when the line assembles to the very same bytes.
      line = FormatItem(item);
      std::string again, message;
      if (!AssembleLine(line, again, message) || again != original) line.clear();
    }
    if (line.empty()) {
      pending += original;
      continue;
    }
    // Raw bytes that precede the item must be written first, or reassembly would change the byte
    // order.
    FlushRaw(text, pending);
    text += line + "\n";
  }
  // What follows the last item, or the entire stream if no item was found.
  pending += bytes_of(done, stream.size() - done);
  FlushRaw(text, pending);
  return text;
}

}  // namespace qv::formats
