/*
 * Checks the design stream reader against small streams built with the writer functions or given
 * as explicit bytes. Most tests build a stream, collect its items through ReadAll and compare raw
 * values, strings and decoded fields; those that look at the reader's own state drive a
 * DesignStream directly. The main themes are the number encoding, the origin that a "W" leaves for
 * later items and passes, where an item starts and ends, and what stays unchanged when the stream
 * is cut. The last ones compare the RAM file source with the span source and call SetDefaultsXY on
 * its own.
 */
#include "formats/designstream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::formats {
namespace {

// Borrows the string's bytes, so the string must live as long as the reader made from the span.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Six bytes: two points as stored, before any origin is subtracted. The corners may be in any
// order.
std::string Rect(int x1, int y1, int x2, int y2) {
  std::string s;
  PutPoint(s, x1, y1);
  PutPoint(s, x2, y2);
  return s;
}

// Text over 223 bytes fails the test here instead of leaving the operand out of the stream
// unnoticed.
std::string Str(std::string_view text) {
  std::string s;
  EXPECT_TRUE(PutString(s, text));
  return s;
}

// Collects items until NextItem returns false, so an item cut by the end is in the result too,
// with complete == false. With no origin given, each call starts from (0, 0); with one, the shift
// left by one call is the start of the next.
std::vector<DesignItem> ReadAll(const std::string& stream, DesignPass pass = DesignPass::kScan,
                                DesignOrigin* origin = nullptr) {
  DesignStream in(Bytes(stream), origin);
  std::vector<DesignItem> items;
  DesignItem item;
  while (in.NextItem(item, pass)) items.push_back(item);
  return items;
}

// The rows cover a usual point, both ends of the range and two unchecked digits. The top row "|||"
// has all digits at 92: 92 * 8649 + 92 * 93 + 92 = 804356, which splits into x = 516 and y = 785.
TEST(DesignStreamNumbers, ThreeByteOperands) {
  struct Case {
    std::string bytes;
    int32_t number;
    int16_t x, y;
  };
  const Case cases[] = {
      {"\x25\x76\x59", 100 + 50 * 1024, 100, 50},
      {"   ", 0, 0, 0},
      {"|||", 804356, 516, 785},
      // Digits are not checked: a byte below 32 is a negative digit, one above 124 a large one.
      {"\x1F  ", -8649, -8649 % 1024, -8649 / 1024},
      {"  \xC8", 168, 168, 0},
  };
  for (const Case& c : cases) {
    // Each read consumes the bytes, so the number and the point each need their own reader.
    DesignStream a(Bytes(c.bytes));
    EXPECT_EQ(a.Get3Byte(), c.number) << c.bytes;
    DesignStream b(Bytes(c.bytes));
    // Starts at -1, which no row expects, so a coordinate left unwritten is noticed.
    int16_t x = -1, y = -1;
    b.DecodeXY(x, y);
    EXPECT_EQ(x, c.x) << c.bytes;
    EXPECT_EQ(y, c.y) << c.bytes;
    // Reading exactly up to the end is not reading past it.
    EXPECT_FALSE(b.PastEnd());
  }
}

TEST(DesignStreamNumbers, WriterInvertsReader) {
  // The values sit on both sides of each carry: 92 to 93 moves into the middle digit, 8648 to 8649
  // (93 * 93) into the first. The last two are the top of the range.
  for (int32_t n : {0, 1, 92, 93, 8648, 8649, 123456, 804355, 804356}) {
    std::string s;
    PutNumber(s, n);
    ASSERT_EQ(s.size(), 3u);
    for (char c : s) {
      // The cast matters where char is signed: a byte above 127 would otherwise look negative.
      // Digits 0 to 92 plus 32 give 32 to 124.
      EXPECT_GE(static_cast<uint8_t>(c), 32);
      EXPECT_LE(static_cast<uint8_t>(c), 124);
    }
    DesignStream in(Bytes(s));
    EXPECT_EQ(in.Get3Byte(), n);
  }
}

TEST(DesignStreamItems, ColourPairIgnoresOrigin) {
  // The bytes 32, 109, 54 are the digits 0, 77, 22, so 77 * 93 + 22 = 7183 = 7 * 1024 + 15. The
  // "W" in front sets a shift that is not zero; if it were applied to colours, the 7 would become
  // 7 - 31 = -24.
  const std::string stream = "W" + Rect(8, 31, 400, 300) + "C" + std::string{32, 109, 54};
  for (DesignPass pass : {DesignPass::kDraw, DesignPass::kControls}) {
    DesignStream in(Bytes(stream));
    DesignItem item;
    ASSERT_TRUE(in.NextItem(item, pass));
    // The second read replaces the "W" in the same item, which is the "C" checked below.
    ASSERT_TRUE(in.NextItem(item, pass));
    EXPECT_EQ(item.kind, DesItem::kC);
    EXPECT_EQ(item.FC, 15);
    EXPECT_EQ(item.BC, 7);
    EXPECT_EQ(in.Dec_FC, 15);
    EXPECT_EQ(in.Dec_BC, 7);
  }
}

// The line's stored point (108,81) is read after a "W" at (8,31). The drawing pass shifts by
// (9,31) and gives (99,50), the control pass by (8,31) and gives (100,50).
TEST(DesignStreamItems, WindowSetsOriginPerPassAndItCarriesOver) {
  const std::string w = "W" + Rect(8, 31, 400, 300);
  const std::string line = "L" + Rect(108, 81, 108, 81);
  {
    DesignOrigin origin;
    const auto items = ReadAll(w + line, DesignPass::kDraw, &origin);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].X1, 8);  // "W" itself is read with the origin at (0, 0)
    EXPECT_EQ(items[0].Y2, 300);
    EXPECT_EQ(items[1].X1, 99);
    EXPECT_EQ(items[1].Y1, 50);
    EXPECT_EQ(origin.ShiftX, 9);
    EXPECT_EQ(origin.ShiftY, 31);
  }
  // Shared by the three control passes below, so each one starts with the shift the one before
  // left.
  DesignOrigin origin;
  auto items = ReadAll(w + line, DesignPass::kControls, &origin);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].X1, 100);
  EXPECT_EQ(items[1].Y1, 50);
  // The next pass over a stream without "W" keeps the owner's origin.
  items = ReadAll(line, DesignPass::kControls, &origin);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].X1, 100);
  // A second "W" is read from (0, 0) again, not relative to the first.
  items = ReadAll(w, DesignPass::kControls, &origin);
  // Taken relative to the carried shift of 8, this would be 0.
  EXPECT_EQ(items[0].X1, 8);
}

TEST(DesignStreamItems, EveryKindWithItsOperands) {
  struct Case {
    std::string stream;
    DesItem kind;
    std::vector<int32_t> values;
    std::vector<std::string> strings;
  };
  // The stored Number of a point, worked out here without the writer: v(1, 2) = 2049.
  auto v = [](int x, int y) { return y * 1024 + x; };
  std::vector<Case> cases;
  for (auto [name, kind] : std::vector<std::pair<std::string, DesItem>>{
           {"L", DesItem::kL}, {"RE", DesItem::kRE}, {"RF", DesItem::kRF}, {"EE", DesItem::kEE},
           {"EF", DesItem::kEF}, {"FI", DesItem::kFI}, {"FE", DesItem::kFE}, {"FB", DesItem::kFB},
           {"W", DesItem::kW}}) {
    // These nine kinds differ only in their letters; each has two points and no string.
    cases.push_back({name + Rect(1, 2, 3, 4), kind, {v(1, 2), v(3, 4)}, {}});
  }
  cases.push_back({"IB" + Rect(10, 40, 200, 40) + Str("U_NAME"), DesItem::kIB,
                   {v(10, 40), v(200, 40)}, {"U_NAME"}});
  cases.push_back({"BC" + Rect(5, 6, 7, 8) + Str("U_FLAG"), DesItem::kBC, {v(5, 6), v(7, 8)},
                   {"U_FLAG"}});
  cases.push_back({"BR" + Rect(5, 6, 7, 8) + Str("U_SEX(M)"), DesItem::kBR, {v(5, 6), v(7, 8)},
                   {"U_SEX(M)"}});
  cases.push_back({"TR" + Rect(10, 90, 5, 90) + Str("Name:"), DesItem::kTR,
                   {v(10, 90), v(5, 90)}, {"Name:"}});
  cases.push_back({"TB" + Rect(20, 200, 100, 225) + Str("OK") + Str("Ok"), DesItem::kTB,
                   {v(20, 200), v(100, 225)}, {"OK", "Ok"}});
  // "GM" and "GI" hold one point only, so Rect cannot be used for them.
  std::string gm = "GM";
  PutPoint(gm, 10, 11);
  cases.push_back({gm + Str("TITLE") + Str("LOGO.BMP"), DesItem::kGM, {v(10, 11)},
                   {"TITLE", "LOGO.BMP"}});
  std::string gi = "GI";
  PutPoint(gi, 300, 10);
  cases.push_back({gi + Str("C6C8E04A"), DesItem::kGI, {v(300, 10)}, {"C6C8E04A"}});
  std::string tf = "TF" + Rect(10, 60, 200, 80);
  // Points, weight and italic come between the rectangle and the strings, in this order.
  PutNumber(tf, 16);
  PutNumber(tf, 700);
  PutNumber(tf, 1);
  cases.push_back({tf + Str("Arial") + Str("Hello"), DesItem::kTF,
                   {v(10, 60), v(200, 80), 16, 700, 1}, {"Arial", "Hello"}});

  for (const Case& c : cases) {
    const auto items = ReadAll(c.stream);
    // Exactly one item also shows that no operand byte was taken as the start of another.
    ASSERT_EQ(items.size(), 1u) << c.stream;
    const DesignItem& it = items[0];
    EXPECT_EQ(it.kind, c.kind) << c.stream;
    EXPECT_TRUE(it.complete);
    // The size covers letters, operands and length bytes, so a field read too short or too long
    // shows here.
    EXPECT_EQ(it.size, static_cast<int32_t>(c.stream.size())) << c.stream;
    ASSERT_EQ(it.n_values, static_cast<int>(c.values.size())) << c.stream;
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(it.v[i], c.values[i]) << c.stream;
    ASSERT_EQ(it.n_strings, static_cast<int>(c.strings.size())) << c.stream;
    for (size_t i = 0; i < c.strings.size(); ++i) EXPECT_EQ(it.s[i], c.strings[i]) << c.stream;
    // And the writer gives the same bytes back.
    std::string again;
    // Works from v and s alone, so the decoded fields and the origin have no part in the result.
    ASSERT_TRUE(EncodeItem(it, again));
    EXPECT_EQ(again, c.stream);
  }
}

TEST(DesignStreamItems, DecodedCornersAndTextFields) {
  std::string gi = "GI";
  PutPoint(gi, 300, 10);
  // Lower-case hex digits must give the same identifier as capitals.
  gi += Str("c6c8e04a");
  auto items = ReadAll(gi);
  ASSERT_EQ(items.size(), 1u);
  // The second corner is not stored for "GI"; it is the first plus 32 each way: 300 + 32 and 10 +
  // 32.
  EXPECT_EQ(items[0].X2, 332);
  EXPECT_EQ(items[0].Y2, 42);
  // The top bit is set, so the int32_t is negative; the cast compares the bit pattern.
  EXPECT_EQ(static_cast<uint32_t>(items[0].IconID()), 0xC6C8E04Au);

  std::string tf = "TF" + Rect(10, 60, 200, 80);
  PutNumber(tf, 40000);  // used as a 16-bit value
  PutNumber(tf, 400);
  PutNumber(tf, 0);
  items = ReadAll(tf + Str("Arial") + Str("x"));
  ASSERT_EQ(items.size(), 1u);
  // 40000 does not fit 16 bits and wraps to -25536.
  EXPECT_EQ(items[0].Points, static_cast<int16_t>(40000));
  EXPECT_EQ(items[0].Weight, 400);
  EXPECT_EQ(items[0].Italic, 0);
}

TEST(DesignStreamItems, BytesThatStartNoItem) {
  const std::string l1 = "L" + Rect(1, 2, 3, 4);
  const std::string l2 = "L" + Rect(5, 6, 7, 8);
  // Nothing here starts an item.
  EXPECT_TRUE(ReadAll("xyz\r\n0123 ab!").empty());
  // Line ends and stray bytes between items change nothing.
  const auto plain = ReadAll(l1 + l2);
  // Line ends, a tab and '?' are none of the first letters, so the reader passes over them one
  // byte at a time. Only the offsets of the items differ from the plain stream.
  const auto spaced = ReadAll("\r\n" + l1 + "\r\n\t?" + l2 + "\r\n");
  ASSERT_EQ(plain.size(), 2u);
  ASSERT_EQ(spaced.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(plain[i].v[0], spaced[i].v[0]);
    EXPECT_EQ(plain[i].v[1], spaced[i].v[1]);
  }
  // A first letter with an unknown second letter takes both bytes and nothing else: here the
  // "L" after "R" is eaten, and the next item starts right after it.
  const auto bad = ReadAll("RL" + l1);
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad[0].kind, DesItem::kBadSecond);
  EXPECT_EQ(bad[0].size, 2);
  EXPECT_EQ(bad[1].kind, DesItem::kL);
  // Shows that the reader is back in step after the bad pair: 2049 is the first point of `l1`,
  // read from its true start.
  EXPECT_EQ(bad[1].v[0], 2 * 1024 + 1);
}

TEST(DesignStreamItems, CapitalsInsideStringsAreNotItems) {
  std::string tf = "TF" + Rect(1, 1, 2, 2);
  PutNumber(tf, 16);
  PutNumber(tf, 400);
  PutNumber(tf, 0);
  // Both strings are full of first letters. Their length bytes, 36 for 4 bytes and 41 for 9, carry
  // the reader over them without looking at the content.
  tf += Str("GIFT") + Str("GI  WC GM");
  const auto items = ReadAll(tf);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, DesItem::kTF);
  EXPECT_EQ(items[0].Text(1), "GI  WC GM");
}

TEST(DesignStreamStrings, EmptyZeroAndShortLength) {
  // A blank length byte is the empty string; the next byte is already the next item.
  const std::string l1 = "L" + Rect(1, 2, 3, 4);
  // A blank is 32, so the length is zero. If the reader took even one byte more, the "L" would be
  // lost and no second item found.
  auto items = ReadAll("IB" + Rect(1, 1, 9, 1) + " " + l1);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].s[0], "");
  EXPECT_EQ(items[1].kind, DesItem::kL);

  // A zero byte ends the text; the raw operand keeps every byte.
  const std::string with_zero("AB\0CD", 5);
  items = ReadAll("IB" + Rect(1, 1, 9, 1) + Str(with_zero));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].s[0], with_zero);
  EXPECT_EQ(items[0].Text(0), "AB");
  const std::string s = Str(with_zero);
  DesignStream in(Bytes(s));
  char buf[257];
  in.DecodeStr(buf);
  EXPECT_STREQ(buf, "AB");
  // All six bytes of the operand are consumed although the text has two. Stopping at the zero byte
  // would leave "CD" to be read as items.
  EXPECT_TRUE(in.AtEnd());

  // A length byte below 32 stands for no bytes.
  items = ReadAll("IB" + Rect(1, 1, 9, 1) + "\x10" + l1);
  // 0x10 is 16 - 32 = -16, which must neither read bytes nor step back: the "L" follows directly.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].s[0], "");
  EXPECT_EQ(items[1].kind, DesItem::kL);

  // The longest String.
  std::string longest(223, 'x');
  std::string out;
  EXPECT_TRUE(PutString(out, longest));
  // 223 + 32 = 255, the largest value one byte can hold, which is why one more byte is refused.
  EXPECT_EQ(static_cast<uint8_t>(out[0]), 255);
  EXPECT_FALSE(PutString(out, longest + "x"));
}

TEST(DesignStreamItems, EndInsideAnItemChangesNothing) {
  const std::string stream = "C" + std::string{32, 109, 54} + "W" + Rect(8, 31, 400, 300);
  // "C" takes bytes 0 to 3 and "W" bytes 4 to 10, so cuts of 5 to 10 keep at least the "W" letter
  // and at most all but its last byte.
  for (size_t cut = 5; cut < stream.size(); ++cut) {
    // Not (0, 0), so a "W" that reset the origin before the reader knew it was complete would show
    // up below.
    DesignOrigin origin{3, 4};
    const std::string part = stream.substr(0, cut);
    DesignStream in(Bytes(part), &origin);
    DesignItem item;
    ASSERT_TRUE(in.NextItem(item, DesignPass::kDraw));
    ASSERT_EQ(item.kind, DesItem::kC);
    ASSERT_TRUE(in.NextItem(item, DesignPass::kDraw));
    EXPECT_FALSE(item.complete) << cut;
    EXPECT_EQ(item.offset, 4);
    // Reads beyond the end do not move the position, so the size counts only bytes that exist: 1
    // for a cut at 5.
    EXPECT_EQ(item.size, static_cast<int32_t>(cut - 4));
    EXPECT_TRUE(in.PastEnd());
    EXPECT_EQ(origin.ShiftX, 3);
    EXPECT_EQ(origin.ShiftY, 4);
    // "C" sets no corners, so this stays 0 unless the cut "W" wrote some.
    EXPECT_EQ(in.Dec_X1, 0);
    // The cut item is reported once, and then the pass is over.
    EXPECT_FALSE(in.NextItem(item, DesignPass::kDraw));
  }
  // A two-letter item's first letter as the last byte.
  const auto items = ReadAll("T");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].complete);
}

TEST(DesignStreamSources, RamFileReadsLikeBytes) {
  std::string stream = "W" + Rect(8, 31, 400, 300) + "\r\nC" + std::string{32, 109, 54};
  // "junk" is all lower case, so it starts no item and the count below stays at four.
  stream += "IB" + Rect(20, 40, 200, 40) + Str("U_NAME") + "junk" + "RF" + Rect(1, 2, 3, 4);
  foundation::RamFileObj file("DES.TEST", 1, 1, 64000);
  file.RF_BlockWrite(stream.data(), static_cast<int32_t>(stream.size()));
  // The reader starts at the file's current position, so without this it would not begin at the
  // first byte written.
  file.RF_Seek(0);

  // One origin for each reader, so neither can lean on a shift set by the other.
  DesignOrigin o1, o2;
  DesignStream from_file(file, &o1);
  DesignStream from_bytes(Bytes(stream), &o2);
  DesignItem a, b;
  int n = 0;
  while (from_bytes.NextItem(b, DesignPass::kDraw)) {
    // The span reader leads the loop; the file must have an item for each of its items, and the
    // call after the loop shows it has no more.
    ASSERT_TRUE(from_file.NextItem(a, DesignPass::kDraw));
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.X1, b.X1);
    EXPECT_EQ(a.Y2, b.Y2);
    EXPECT_EQ(a.s[0], b.s[0]);
    ++n;
  }
  EXPECT_EQ(n, 4);
  EXPECT_FALSE(from_file.NextItem(a));
  // Past the end the file delivers nothing and its position stays at the end.
  EXPECT_EQ(from_file.GetChar(), 0);
  EXPECT_TRUE(from_file.PastEnd());
  EXPECT_EQ(file.SeekPos, static_cast<int32_t>(stream.size()));

  // A file of records is no stream: nothing is read, and the pass ends.
  foundation::RamFileObj records("DES.RECORDS", 1, 8, 64000);
  records.RF_BlockWrite(stream.data(), 4);
  records.RF_Seek(0);
  DesignStream from_records(records);
  // The first GetChar refuses the element size and marks the pass as past its end. It returns 0,
  // which starts no item, so the loop comes back to AtEnd and stops instead of running on.
  EXPECT_FALSE(from_records.NextItem(a));
}

// Calls the primitive without a "W" or NextItem, so the shift comes only from the origin handed
// in: 108 - 8 = 100 and 81 - 31 = 50 for the first corner, 400 - 8 = 392 and 300 - 31 = 269 for
// the second.
TEST(DesignStreamPrimitives, SetDefaultsXYSubtractsOrigin) {
  const std::string s = Rect(108, 81, 400, 300);
  DesignOrigin origin{8, 31};
  DesignStream in(Bytes(s), &origin);
  in.SetDefaultsXY();
  EXPECT_EQ(in.Dec_X1, 100);
  EXPECT_EQ(in.Dec_Y1, 50);
  EXPECT_EQ(in.Dec_X2, 392);
  EXPECT_EQ(in.Dec_Y2, 269);
}

}  // namespace
}  // namespace qv::formats
