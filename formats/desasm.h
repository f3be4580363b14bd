// The readable text form of design streams, for writing designs by hand and for fixtures.
//
// One item a line: its letters, then its operands separated by blanks:
//   W  (8,31) (400,300)             rectangle items: W L RE RF EE EF FI FE FB
//   C  15 7                         colours: foreground, background
//   IB (10,40) (200,40) "U_NAME"    BC and BR the same ("U_SEX(M)" for BR)
//   GM (10,10) "TITLE" "LOGO.BMP"   short name, source file name
//   GI (300,10) "C6C8E04A"
//   TF (10,60) (200,80) 16 700 0 "Arial" "Hello"   points, weight, italic, face, text
//   TR (10,90) (200,90) "Name:"
//   TB (20,200) (100,225) "OK" "Ok"
//   raw "\x0D\x0A"                  bytes copied into the stream as they stand
// Points are design coordinates as stored (the origin is not applied): 0 <= x <= 1023 and
// y * 1024 + x <= 804356. Numbers are decimal, 0 to 804356. Colours: 0 <= fg <= 1023 and
// bg * 1024 + fg <= 804356. Strings are in double quotes, at most 223 bytes; inside them every
// byte that is not printable ASCII, and the quote and the backslash, is written \xHH (two hex
// digits, either case). Item letters and "raw" may be written in either case. '#' outside a
// string starts a comment to the end of the line; blank lines are allowed. Items are placed in
// the stream directly one after the other, with nothing between them.
//
// Exactness: Disassemble(s) followed by Assemble gives s back byte for byte, for every stream.
// Whatever does not read back as a clean item (bytes between items, an unknown second letter,
// an item cut by the end of the stream, operand digits outside 32..124, a String length byte
// below 32) is written as a "raw" line holding exactly those bytes, so no stream is refused.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qv::formats {

struct AsmError {
  int line = 0;         // 1-based line of the text
  std::string message;  // what is wrong there
};

// Text form to stream. False with `error` set on the first bad line; `out` is then unspecified.
bool Assemble(std::string_view text, std::string& out, AsmError& error);

// Stream to text form (one item a line, each line ended by '\n').
std::string Disassemble(std::span<const uint8_t> stream);

// A byte string in the quoted form used above.
std::string QuoteBytes(std::string_view bytes);

}  // namespace qv::formats
