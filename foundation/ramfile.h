// Named in-memory files: a growable block with a byte position, read and written by lines
// (element size 1) or fixed-size records, and a program-wide registry of at most 250 open files.
// Nothing reaches the disk unless the owner writes it out; closing never writes.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/shortstring.h"

namespace qv::foundation {

class RamFileObj {
 public:
  static constexpr int32_t kPageSize = 12000;
  static constexpr int32_t kLoadChunk = 10000;
  static constexpr int32_t kGrowSlack = 2048;
  static constexpr int kMaxLine = 200;

  RamFileObj(const ShortString& name, int32_t initial_size, int32_t element_size, int32_t max_size) {
    Init(name, initial_size, element_size, max_size);
  }
  RamFileObj(const RamFileObj&) = delete;
  RamFileObj& operator=(const RamFileObj&) = delete;
  ~RamFileObj() { Done(); }

  void Init(const ShortString& name, int32_t initial_size, int32_t element_size, int32_t max_size);
  void Done();

  void RF_Seek(int32_t element);
  bool RF_EOF() const { return SeekPos >= ActiveSize; }
  int32_t RF_FileSize() const { return ElementSize > 0 ? ActiveSize / ElementSize : 0; }
  int32_t RF_ReadLn(ShortString& text);
  void RF_Write(const ShortString& text);
  void RF_WriteLn(const ShortString& text);
  void RF_BlockWrite(const void* buffer, int32_t count);
  int32_t RF_BlockRead(void* buffer, int32_t count);
  void RF_Validate(int32_t need);
  void RF_Grow(int32_t new_capacity);
  bool RF_NewBlock(int32_t position);
  void RF_FreeBlock();
  void RF_LoadFile(const ShortString& file);
  void RF_WriteFile(const ShortString& file);  // false result through WriteFailed()
  uint16_t RF_LineCount() const;
  void RF_SeekLine(int16_t line);
  uint16_t RF_GetCurLine() const;
  bool RF_SeekText(const ShortString& text);

  // Set once a growth was refused (content beyond the maximum was dropped); stays set. Callers
  // that write a RAM file out refuse to when it is set: the content is cut.
  bool GrowthFailed() const { return growth_failed_; }
  // Set when the last RF_WriteFile could not create or write the disk file completely.
  bool WriteFailed() const { return write_failed_; }

  // Whole content, for callers that hand it to code working on byte spans.
  const uint8_t* content() const { return block_.data(); }

  // Fields, as the host names them.
  uint8_t* Data = nullptr;  // current page; null between operations
  int32_t PageSize = kPageSize;
  int32_t GlobSize = 0;
  int32_t DataSize = 0;
  int32_t ElementSize = 1;
  int32_t ActiveSize = 0;
  int32_t TopSize = 0;
  int32_t SeekPos = 0;
  ShortString Name;  // at most 64 characters, upper-cased
  uint16_t Selector = 0;

 private:
  // To the start of the line that holds the position, as RF_SeekLine(RF_GetCurLine()).
  void SeekLineStart();
  bool GrowTo(int64_t size);
  bool ValidateRoom(int64_t need);  // RF_Validate; false when a needed growth was refused
  // Moves n bytes between the block (from byte position pos) and a buffer, one page at a time;
  // the bytes moved.
  int64_t MovePages(int64_t pos, uint8_t* to, const uint8_t* from, int64_t n);
  // Writes at SeekPos after the caller's room check; grows the block when the position lies past
  // the content, so that nothing lands outside it. The bytes written.
  int64_t PutBytes(const uint8_t* from, int64_t n, bool room_ok);

  std::vector<uint8_t> block_;  // DataSize bytes
  bool growth_failed_ = false;
  bool write_failed_ = false;
};

using FileObj = RamFileObj*;

constexpr int FileMax = 256;
constexpr int kFileOpenLimit = 250;
extern FileObj FileList[FileMax + 1];  // slots 1..256; slot 0 unused

int FindFile(const ShortString& name);  // slot or -1
FileObj RamOpenFile(const ShortString& name, int32_t initial_size, int32_t element_size, int32_t max_size);
FileObj GetFileHandle(const ShortString& name);
void RamCloseFile(const ShortString& name);

}  // namespace qv::foundation
