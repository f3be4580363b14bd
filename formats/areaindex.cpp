/*
 * Builds the text lines that describe message and file areas, and loads such lines into in-memory
 * lists of fixed-size records. A line starts with a hex handle, followed by one path for a message
 * area or two for a file area, and ends with the display name. LoadText parses each line that is
 * not blank, encodes it and appends it to IndexList; Entry seeks to a record and decodes it. Line
 * builders and parsers must agree on field order, and so must each encoder and its decoder.
 */
#include "formats/areaindex.h"

#include <cstdint>
#include <cstring>

#include "foundation/checksum.h"
#include "foundation/config.h"
#include "foundation/files.h"
#include "foundation/sysstr.h"
#include "foundation/textlines.h"
#include "platform/fs/fs.h"

namespace qv::formats {

using foundation::ShortString;

namespace {

std::string Hex(int32_t v) { return foundation::Long2Hex(v).str(); }

ShortString UpClean(const ShortString& s) {
  return foundation::String_Clean(foundation::String_UpCase(s));
}

// Short string field of a record: length byte, then 64 bytes.
void PutText(uint8_t*& p, const ShortString& s) {
  const ShortString t = foundation::CutTo(s, kAreaTextMax);
  // Clears the whole field first, because LoadText passes an uninitialised buffer: "ABC" becomes
  // the length 3, three letters and 61 zero bytes.
  std::memset(p, 0, 1 + kAreaTextMax);
  p[0] = static_cast<uint8_t>(t.size());
  if (!t.empty()) std::memcpy(p + 1, t.data(), t.size());
  p += 1 + kAreaTextMax;
}

ShortString GetText(const uint8_t*& p) {
  // A length byte above the maximum is capped, so the read stays inside the field. The pointer
  // still moves on by the full field, which keeps later fields aligned.
  const size_t n = std::min<size_t>(p[0], kAreaTextMax);
  ShortString s(std::string_view(reinterpret_cast<const char*>(p + 1), n));
  p += 1 + kAreaTextMax;
  return s;
}

// Stores the low byte first whatever the machine's own order: 0x12345678 becomes 78 56 34 12.
// GetLong reverses it.
void PutLong(uint8_t*& p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
  p += 4;
}

int32_t GetLong(const uint8_t*& p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
  p += 4;
  return static_cast<int32_t>(u);
}

size_t CountLines(std::string_view text) {
  size_t n = 0;
  foundation::ForEachLine(text, [&](std::string_view) { ++n; });
  return n;
}

// The index file's content; empty when it is missing or unreadable.
std::string ReadWhole(std::string_view path) {
  std::string text;
  platform::fs::File f;
  if (!f.Open(path, platform::fs::File::Mode::kReadOnly)) return text;
  char buf[8192];
  for (;;) {
    const int64_t got = f.Read(buf, sizeof buf);
    // A result of zero or below ends the loop, and what was read until then is returned.
    if (got <= 0) break;
    text.append(buf, static_cast<size_t>(got));
  }
  return text;
}

// The size limit for a list, worked out in 64 bits so that the product cannot overflow, then
// capped at INT32_MAX. 10 lines with an element of 134 and a slack of 670 give 2010.
int32_t MaxSize(size_t lines, int element, int slack) {
  const uint64_t n = static_cast<uint64_t>(lines) * static_cast<uint64_t>(element) + slack;
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

bool BlankLine(std::string_view line) {
  return foundation::String_Clean(ShortString(line)).empty();
}

}  // namespace

// The directory must already end in a separator, since the file name is joined straight to it:
// "C:\MAIL\" gives the path "C:\MAIL\MAILBOX".
std::string MailBoxLine(const ShortString& mailbox_dir) {
  return Hex(foundation::StringCRC("MAILBOX")) + "," + mailbox_dir.str() + "MAILBOX" +
         ", Private Mail Box";
}

// Has one path more than the mailbox line, in the order ParseFileAreaLine expects: the file
// directory, then the base.
std::string NewFilesLine(const ShortString& newfiles_dir) {
  return Hex(foundation::StringCRC("NEWFILES")) + "," + newfiles_dir.str() + "," +
         newfiles_dir.str() + "NEWFILES" + ", New Files";
}

// The handle is the checksum of the ShortName split off by SplitFileName, not of the whole path,
// so areas that share a short name share a handle.
MsgAreaItem MsgAreaFromItem(const ShortString& dat1, const ShortString& disp) {
  MsgAreaItem a;
  foundation::SplitFileName(dat1, a.ShortName, a.Directory);
  a.Handle = foundation::StringCRC(a.ShortName);
  a.BasePath = UpClean(dat1);
  a.line = Hex(a.Handle) + "," + a.BasePath.str() + "," + disp.str();
  return a;
}

// The item names the base path first and the file directory second, but the line is written the
// other way round, directory before base.
FileAreaItem FileAreaFromItem(const ShortString& dat1, const ShortString& disp) {
  FileAreaItem a;
  ShortString rest = dat1;
  a.BasePath = UpClean(foundation::RipString(rest));
  // Trailing separators are stripped and one is added back, so "C:\FILES" and "C:\FILES\\" both
  // end up as "C:\FILES\".
  ShortString p = UpClean(rest);
  while (!p.empty() && foundation::IsPathSeparator(p.back())) p.Cut(p.size() - 1);
  p += foundation::SeparatorFor(p);
  a.FilePath = p;
  foundation::SplitFileName(a.BasePath, a.ShortName, a.Directory);
  a.Handle = foundation::StringCRC(a.ShortName);
  a.line = Hex(a.Handle) + "," + a.FilePath.str() + "," + a.BasePath.str() + "," + disp.str();
  return a;
}

// A line longer than one ShortString is written in pieces of kMax characters, with CR LF only
// after the last, so it stays one line in the list. An empty line writes CR LF alone.
bool AppendAreaLine(foundation::RamFileObj& list, std::string_view line) {
  for (size_t i = 0; i < line.size(); i += ShortString::kMax) {
    list.RF_Write(ShortString(line.substr(i, ShortString::kMax)));
  }
  list.RF_Write(ShortString("\r\n"));
  return !list.GrowthFailed();
}

// Writes 4 bytes of handle and two text fields of 65 bytes, 134 in all. The order is the record
// layout, so a change here needs the same change in DecodeMsgAreaEntry.
void EncodeMsgAreaEntry(const MsgAreaEntry& e, uint8_t out[kMsgAreaEntryBytes]) {
  uint8_t* p = out;
  PutLong(p, e.Handle);
  PutText(p, e.BasePath);
  PutText(p, e.BaseName);
}

MsgAreaEntry DecodeMsgAreaEntry(const uint8_t in[kMsgAreaEntryBytes]) {
  const uint8_t* p = in;
  MsgAreaEntry e;
  e.Handle = GetLong(p);
  e.BasePath = GetText(p);
  e.BaseName = GetText(p);
  return e;
}

// One more text field than a message area: 4 + 3 x 65 = 199 bytes.
void EncodeFileAreaEntry(const FileAreaEntry& e, uint8_t out[kFileAreaEntryBytes]) {
  uint8_t* p = out;
  PutLong(p, e.Handle);
  PutText(p, e.FilePath);
  PutText(p, e.BasePath);
  PutText(p, e.BaseName);
}

FileAreaEntry DecodeFileAreaEntry(const uint8_t in[kFileAreaEntryBytes]) {
  const uint8_t* p = in;
  FileAreaEntry e;
  e.Handle = GetLong(p);
  e.FilePath = GetText(p);
  e.BasePath = GetText(p);
  e.BaseName = GetText(p);
  return e;
}

// Each RipString takes the first field off t, so the order of the calls matters. What is left,
// further commas included, becomes the name: "1A2B,C:\MSG\GEN,General,old" gives handle 0x1A2B,
// path "C:\MSG\GEN" and name "General,old".
MsgAreaEntry ParseMsgAreaLine(const ShortString& line) {
  ShortString t = line;
  MsgAreaEntry e;
  e.Handle = foundation::Hex2Long(foundation::RipString(t));
  e.BasePath = foundation::CutTo(foundation::RipString(t), kAreaTextMax);
  e.BaseName = foundation::CutTo(t, kAreaTextMax);
  return e;
}

FileAreaEntry ParseFileAreaLine(const ShortString& line) {
  ShortString t = line;
  FileAreaEntry e;
  e.Handle = foundation::Hex2Long(foundation::RipString(t));
  e.FilePath = foundation::CutTo(foundation::RipString(t), kAreaTextMax);
  e.BasePath = foundation::CutTo(foundation::RipString(t), kAreaTextMax);
  e.BaseName = foundation::CutTo(t, kAreaTextMax);
  return e;
}

// ---- MessageObj ----

MessageObj::MessageObj() : IndexList("MSG.AREA.INDEX", 1, kMsgAreaEntryBytes, 670) { Reset(); }

void MessageObj::Init() {
  LoadFile((foundation::QV_GetDir("INDEXDIR") + "MSGLIST.DAT").str());
}

void MessageObj::LoadFile(std::string_view path) { LoadText(ReadWhole(path)); }

void MessageObj::LoadText(std::string_view text) {
  HiNew = -1;
  LastCheck = -1;
  // Counted beforehand because Init needs the size limit before the first record is written. Blank
  // lines are counted but not stored, so the limit is never too small for the records.
  const size_t lines = CountLines(text);
  // Drops the previous list, so loading replaces the entries instead of adding to them.
  IndexList.Done();
  IndexList.Init("MSG.AREA.INDEX", 1, kMsgAreaEntryBytes,
                 MaxSize(lines, kMsgAreaEntryBytes, 670));
  foundation::ForEachLine(text, [&](std::string_view line) {
    if (BlankLine(line)) return;
    uint8_t rec[kMsgAreaEntryBytes];
    EncodeMsgAreaEntry(ParseMsgAreaLine(ShortString(line)), rec);
    IndexList.RF_BlockWrite(rec, 1);
  });
  Reset();
}

// An index out of range or a failed read returns a default entry, not an error. Reading moves the
// position of IndexList.
MsgAreaEntry MessageObj::Entry(int32_t i) {
  uint8_t rec[kMsgAreaEntryBytes] = {};
  if (i < 0 || i >= Count()) return MsgAreaEntry();
  IndexList.RF_Seek(i);
  if (IndexList.RF_BlockRead(rec, 1) != 1) return MsgAreaEntry();
  return DecodeMsgAreaEntry(rec);
}

// Only resets the fields: it closes no file and leaves IndexList alone.
void MessageObj::Reset() {
  GdxFileOpen = GdxOpen = BaseOpen = HisOpen = false;
  Base_Name.clear();
  GDX_Name.clear();
  ActiveBaseCRC = 0;
}

// ---- GoFObj ----

GoFObj::GoFObj() : IndexList("FILE.AREA.INDEX", 1, kFileAreaEntryBytes, 995) { Reset(); }

void GoFObj::Init() {
  LoadFile((foundation::QV_GetDir("INDEXDIR") + "FILELIST.DAT").str());
}

void GoFObj::LoadFile(std::string_view path) { LoadText(ReadWhole(path)); }

// Works as MessageObj::LoadText does, with the larger file area record.
void GoFObj::LoadText(std::string_view text) {
  const size_t lines = CountLines(text);
  IndexList.Done();
  IndexList.Init("FILE.AREA.INDEX", 1, kFileAreaEntryBytes,
                 MaxSize(lines, kFileAreaEntryBytes, 995));
  foundation::ForEachLine(text, [&](std::string_view line) {
    if (BlankLine(line)) return;
    uint8_t rec[kFileAreaEntryBytes];
    EncodeFileAreaEntry(ParseFileAreaLine(ShortString(line)), rec);
    IndexList.RF_BlockWrite(rec, 1);
  });
  Reset();
}

// Follows the same rules as MessageObj::Entry: a bad index or a short read yields a default entry.
FileAreaEntry GoFObj::Entry(int32_t i) {
  uint8_t rec[kFileAreaEntryBytes] = {};
  if (i < 0 || i >= Count()) return FileAreaEntry();
  IndexList.RF_Seek(i);
  if (IndexList.RF_BlockRead(rec, 1) != 1) return FileAreaEntry();
  return DecodeFileAreaEntry(rec);
}

void GoFObj::Reset() {
  PrevOpen = BaseOpen = HisOpen = false;
  Base_Name.clear();
  ActiveBaseCRC = 0;
}

}  // namespace qv::formats
