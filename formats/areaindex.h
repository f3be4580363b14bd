// The master message and file area indexes, MSGLIST.DAT and FILELIST.DAT: one area a line,
// lines ended by CR LF, fields separated by commas, identifiers as eight upper-case hex digits.
//   MSGLIST.DAT:  ID,BASEPATH,Title          (the title is the rest of the line, commas and all)
//   FILELIST.DAT: ID,FILEPATH\,BASEPATH,Title
// The first line of each is fixed: the private mail box, and the new-files area.
//
// The writing side (the compiler) builds the lines; the loading side (the User Manager) reads the
// files into tables of fixed-size entries: 134 bytes for a message area (Handle, BasePath,
// BaseName) and 199 bytes for a file area (Handle, FilePath, BasePath, BaseName), each text a
// short string of at most 64 characters stored as its length byte and 64 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/ramfile.h"
#include "foundation/shortstring.h"

namespace qv::formats {

// ---- Writing (compiler) ----

// The RAM files the run collects the lines in, and their sizes.
inline constexpr const char* kMsgListName = "MSG.LIST";
inline constexpr const char* kFileListName = "FILE.LIST";
inline constexpr int32_t kAreaListInitial = 1;
inline constexpr int32_t kAreaListElement = 1;
inline constexpr int32_t kAreaListMax = 128000;

// Long2Hex(StringCRC("MAILBOX")) + "," + mailbox_dir + "MAILBOX" + ", Private Mail Box".
// `mailbox_dir` is QV_GetDir("MailBoxDir") (ending in a separator).
std::string MailBoxLine(const foundation::ShortString& mailbox_dir);
// Long2Hex(StringCRC("NEWFILES")) + "," + dir + "," + dir + "NEWFILES" + ", New Files",
// `newfiles_dir` being QV_GetDir("NewFilesDir").
std::string NewFilesLine(const foundation::ShortString& newfiles_dir);

// A message area from a folder item: `dat1` is the "DAT1=(" value (directory + short name),
// `disp` the "DISP=(" value.
struct MsgAreaItem {
  int32_t Handle = 0;                // StringCRC of the short name, letter case as written
  foundation::ShortString Directory; // the directory part of dat1 as written (to be created)
  foundation::ShortString ShortName; // the last component of dat1 as written
  foundation::ShortString BasePath;  // dat1 upper-cased and cleaned
  std::string line;                  // Long2Hex(Handle) + "," + BasePath + "," + disp
};
MsgAreaItem MsgAreaFromItem(const foundation::ShortString& dat1, const foundation::ShortString& disp);

// A file area from a folder item: `dat1` is "base path,file directory".
struct FileAreaItem {
  int32_t Handle = 0;                // StringCRC of the last component of BasePath
  foundation::ShortString BasePath;  // first comma field, upper-cased and cleaned
  foundation::ShortString Directory; // BasePath's directory part (to be created)
  foundation::ShortString ShortName; // BasePath's last component
  foundation::ShortString FilePath;  // the rest, upper-cased, cleaned, ending in exactly one '\'
  std::string line;                  // Long2Hex(Handle) + "," + FilePath + "," + BasePath + "," + disp
};
FileAreaItem FileAreaFromItem(const foundation::ShortString& dat1, const foundation::ShortString& disp);

// Appends `line` and CR LF to an area list, whole (lines are not cut at 255 characters).
// False when the RAM file could not hold it (its GrowthFailed() is then set).
bool AppendAreaLine(foundation::RamFileObj& list, std::string_view line);

// ---- Loading (User Manager) ----

inline constexpr int kAreaTextMax = 64;
inline constexpr int kMsgAreaEntryBytes = 134;
inline constexpr int kFileAreaEntryBytes = 199;

struct MsgAreaEntry {
  int32_t Handle = 0;
  foundation::ShortString BasePath;  // <= 64
  foundation::ShortString BaseName;  // <= 64: the title, uncleaned
};
struct FileAreaEntry {
  int32_t Handle = 0;
  foundation::ShortString FilePath;  // <= 64
  foundation::ShortString BasePath;  // <= 64
  foundation::ShortString BaseName;  // <= 64: the title, uncleaned
};

void EncodeMsgAreaEntry(const MsgAreaEntry& e, uint8_t out[kMsgAreaEntryBytes]);
MsgAreaEntry DecodeMsgAreaEntry(const uint8_t in[kMsgAreaEntryBytes]);
void EncodeFileAreaEntry(const FileAreaEntry& e, uint8_t out[kFileAreaEntryBytes]);
FileAreaEntry DecodeFileAreaEntry(const uint8_t in[kFileAreaEntryBytes]);

// One index line into an entry: first field Hex2Long, then the path field(s) (RipString rules),
// then the rest of the line as it stands; each text cut to 64 characters.
MsgAreaEntry ParseMsgAreaLine(const foundation::ShortString& line);
FileAreaEntry ParseFileAreaLine(const foundation::ShortString& line);

// The message-area index. Init loads QV_GetDir("INDEXDIR") + "MSGLIST.DAT"; a missing file gives
// an empty index. Lines that are empty once cleaned are skipped. A line is read whole up to its
// line end (CR LF, LF or CR), whatever its length.
class MessageObj {
 public:
  MessageObj();
  MessageObj(const MessageObj&) = delete;
  MessageObj& operator=(const MessageObj&) = delete;

  void Init();
  void LoadFile(std::string_view path);  // the same from a given file
  void LoadText(std::string_view text);  // the same from the file's content

  int32_t Count() const { return IndexList.RF_FileSize(); }
  MsgAreaEntry Entry(int32_t i);  // 0-based; an empty entry when out of range

  foundation::RamFileObj IndexList;  // records of kMsgAreaEntryBytes
  foundation::ShortString Base_Name, Base_Path, GDX_Name;
  int32_t ActiveBaseCRC = 0;
  int32_t LastCheck = -1;
  int32_t HiNew = -1;
  bool GdxFileOpen = false, GdxOpen = false, BaseOpen = false, HisOpen = false;

 private:
  void Reset();
};

// The file-area index, from QV_GetDir("INDEXDIR") + "FILELIST.DAT", by the same rules.
class GoFObj {
 public:
  GoFObj();
  GoFObj(const GoFObj&) = delete;
  GoFObj& operator=(const GoFObj&) = delete;

  void Init();
  void LoadFile(std::string_view path);
  void LoadText(std::string_view text);

  int32_t Count() const { return IndexList.RF_FileSize(); }
  FileAreaEntry Entry(int32_t i);

  foundation::RamFileObj IndexList;  // records of kFileAreaEntryBytes
  foundation::ShortString Base_Files, Base_Name, Base_Path;
  int32_t ActiveBaseCRC = 0;
  bool PrevOpen = false, BaseOpen = false, HisOpen = false;

 private:
  void Reset();
};

}  // namespace qv::formats
