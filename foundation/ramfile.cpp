#include "foundation/ramfile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

#include "foundation/checksum.h"
#include "foundation/console.h"
#include "foundation/strg.h"
#include "foundation/sysstr.h"
#include "platform/fs/fs.h"

namespace qv::foundation {

FileObj FileList[FileMax + 1] = {};

namespace {

constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;
constexpr size_t kMaxName = 64;

// By value, as the LZ encoder does: std::min's reference arguments (and its list form's array on
// the stack) cost a sanitizer build more than the comparison, for every line and page moved.
template <typename T>
constexpr T Least(T a, T b) {
  return b < a ? b : a;
}

int32_t ClampToInt32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

void ReportGrowthError(int code) {
  ConsoleLine("--------------- ERROR ---");
  ConsoleLine(LToA(code).view());
  ConsoleLine("-------------------------");
  ConsoleWaitKey();
}

}  // namespace

void RamFileObj::Init(const ShortString& name, int32_t initial_size, int32_t element_size, int32_t max_size) {
  Name = CutTo(String_UpCase(name), kMaxName);
  Data = nullptr;
  PageSize = kPageSize;
  GlobSize = 0;
  ElementSize = element_size;
  ActiveSize = 0;
  SeekPos = 0;
  // The sum is made in 64 bits and clamped, since a maximum near the int32 limit plus the slack
  // would overflow. An initial size of 128 with maximum 0 may reach 2176 bytes.
  TopSize = ClampToInt32(static_cast<int64_t>(std::max(max_size, initial_size)) + kGrowSlack);
  growth_failed_ = false;
  write_failed_ = false;
  block_.clear();
  DataSize = 0;
  Selector = 0;
  const int32_t initial = std::max(initial_size, 0);
  try {
    block_.assign(static_cast<size_t>(initial), 0);
    DataSize = initial;
    Selector = 1;
  } catch (const std::bad_alloc&) {
    // The object lives on without a block: reads yield nothing, the first write reports.
  }
}

void RamFileObj::Done() {
  Data = nullptr;
  GlobSize = 0;
  std::vector<uint8_t>().swap(block_);
  DataSize = 0;
  ActiveSize = 0;
  SeekPos = 0;
  Selector = 0;
}

void RamFileObj::RF_Seek(int32_t element) {
  // No check against the content: callers seek to where they will write.
  SeekPos = static_cast<int32_t>(static_cast<int64_t>(element) * ElementSize);
}

bool RamFileObj::RF_NewBlock(int32_t position) {
  Data = nullptr;
  GlobSize = 0;
  if (position < 0) return false;
  GlobSize = Least(DataSize - position, PageSize);
  if (GlobSize <= 0) return false;
  Data = block_.data() + position;
  return true;
}

void RamFileObj::RF_FreeBlock() {
  if (Data == nullptr) ConsoleLine("Dealloc Error");
  Data = nullptr;
}

// Sets the capacity to exactly size, smaller as well as larger, with added bytes zeroed. On
// refusal the block and DataSize stay as they were, so the old room remains usable.
bool RamFileObj::GrowTo(int64_t size) {
  int code = 0;
  if (size < 0 || size > TopSize) {
    code = EFBIG;
  } else {
    try {
      block_.resize(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
      code = ENOMEM;
    } catch (const std::length_error&) {
      code = ENOMEM;
    }
  }
  if (code != 0) {
    growth_failed_ = true;
    ReportGrowthError(code);
    return false;
  }
  DataSize = static_cast<int32_t>(size);
  Selector = 1;
  ActiveSize = std::min(ActiveSize, DataSize);
  return true;
}

void RamFileObj::RF_Grow(int32_t new_capacity) { GrowTo(new_capacity); }

bool RamFileObj::ValidateRoom(int64_t need) {
  const int64_t free = static_cast<int64_t>(DataSize) - ActiveSize;
  // Strictly more than need must be free; an exact fit goes to GrowTo, which then asks for the
  // size the block already has. Growth has no factor: 1200 bytes of content and a need of 8 give
  // 1208.
  if (free > need) return true;
  return GrowTo(static_cast<int64_t>(ActiveSize) + need);
}

void RamFileObj::RF_Validate(int32_t need) { ValidateRoom(need); }

int64_t RamFileObj::MovePages(int64_t pos, uint8_t* to, const uint8_t* from, int64_t n) {
  int64_t done = 0;
  while (done < n && pos + done <= std::numeric_limits<int32_t>::max()) {
    if (!RF_NewBlock(static_cast<int32_t>(pos + done))) break;
    const int64_t m = Least<int64_t>(GlobSize, n - done);
    if (to != nullptr) {
      std::memcpy(to + done, Data, static_cast<size_t>(m));
    } else {
      std::memcpy(Data, from + done, static_cast<size_t>(m));
    }
    RF_FreeBlock();
    done += m;
  }
  return done;
}

int64_t RamFileObj::PutBytes(const uint8_t* from, int64_t n, bool room_ok) {
  if (n <= 0 || SeekPos < 0) return 0;
  const int64_t end = static_cast<int64_t>(SeekPos) + n;
  // Room was checked behind the content only; a position past it needs its own (reported once).
  if (end > DataSize && room_ok) GrowTo(end);
  if (SeekPos >= DataSize) return 0;
  if (SeekPos > ActiveSize) {
    std::memset(block_.data() + ActiveSize, 0, static_cast<size_t>(SeekPos - ActiveSize));
  }
  const int64_t done = MovePages(SeekPos, nullptr, from, n);
  SeekPos = static_cast<int32_t>(SeekPos + done);
  ActiveSize = ActiveSize < SeekPos ? SeekPos : ActiveSize;
  return done;
}

void RamFileObj::RF_Write(const ShortString& text) {
  const bool room_ok = ValidateRoom(static_cast<int64_t>(text.size()) + 5);
  PutBytes(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()), room_ok);
}

void RamFileObj::RF_WriteLn(const ShortString& text) { RF_Write(text + "\r\n"); }

void RamFileObj::RF_BlockWrite(const void* buffer, int32_t count) {
  if (count <= 0 || ElementSize <= 0) return;
  const int64_t n = static_cast<int64_t>(count) * ElementSize;
  if (n > std::numeric_limits<int32_t>::max()) return;
  const bool room_ok = ValidateRoom(n);
  PutBytes(static_cast<const uint8_t*>(buffer), n, room_ok);
}

int32_t RamFileObj::RF_BlockRead(void* buffer, int32_t count) {
  if (count <= 0 || ElementSize <= 0 || SeekPos < 0 || SeekPos >= ActiveSize) return 0;
  count = Least(count, (ActiveSize - SeekPos) / ElementSize);
  if (count == 0) return 0;
  const int64_t n = static_cast<int64_t>(count) * ElementSize;
  const int32_t page = std::min(DataSize - SeekPos, PageSize);
  if (n <= page) {
    // Within one page, as nearly every read is (designs are read a byte at a time): the page
    // loop's one turn, without the loop.
    GlobSize = page;
    std::memcpy(buffer, block_.data() + SeekPos, static_cast<size_t>(n));
    Data = nullptr;
    SeekPos = static_cast<int32_t>(SeekPos + n);
    return count;
  }
  const int64_t done = MovePages(SeekPos, static_cast<uint8_t*>(buffer), nullptr, n);
  SeekPos = static_cast<int32_t>(SeekPos + done);
  return static_cast<int32_t>(done / ElementSize);
}

int32_t RamFileObj::RF_ReadLn(ShortString& text) {
  const int32_t start = SeekPos;
  if (!RF_NewBlock(SeekPos)) return start;
  // The line ends before the first CR after its first byte, or where the page, the content or
  // the longest line ends.
  const int64_t limit = Least<int64_t>(Least<int64_t>(GlobSize, kMaxLine), static_cast<int64_t>(ActiveSize) - SeekPos);
  int32_t k = 1;
  if (limit > 1) {
    const void* cr = std::memchr(Data + 1, kCR, static_cast<size_t>(limit - 1));
    k = cr != nullptr ? static_cast<int32_t>(static_cast<const uint8_t*>(cr) - Data) : static_cast<int32_t>(limit);
  }
  char line[kMaxLine];
  size_t n = 0;
  // Only the carriage return ends a line; line feeds (the second half of CR LF) are dropped.
  // Only the first byte can be a CR.
  const uint8_t* p = Data;
  const uint8_t* const end = Data + k;
  if (*p == kCR) ++p;
  while (p < end) {
    const auto* lf = static_cast<const uint8_t*>(std::memchr(p, kLF, static_cast<size_t>(end - p)));
    const uint8_t* stop = lf != nullptr ? lf : end;
    std::memcpy(line + n, p, static_cast<size_t>(stop - p));
    n += static_cast<size_t>(stop - p);
    p = stop + (lf != nullptr ? 1 : 0);
  }
  text.Assign(std::string_view(line, n));
  SeekPos = static_cast<int32_t>(static_cast<int64_t>(SeekPos) + k + 1);
  RF_FreeBlock();
  return start;
}

uint16_t RamFileObj::RF_LineCount() const {
  uint16_t lines = 1;
  for (int32_t i = 0; i < ActiveSize; ++i) {
    if (block_[static_cast<size_t>(i)] == kCR) ++lines;
  }
  return lines;
}

// Stops right behind the carriage return that ends the line before, so in CR LF text it lands on a
// line feed, which RF_ReadLn drops. A number past the last line leaves the position at 0.
void RamFileObj::RF_SeekLine(int16_t line) {
  SeekPos = 0;
  if (line <= 1) return;
  int32_t count = 1;
  for (int32_t i = 0; i < ActiveSize; ++i) {
    if (block_[static_cast<size_t>(i)] != kCR) continue;
    if (++count == line) {
      SeekPos = i + 1;
      return;
    }
  }
}

uint16_t RamFileObj::RF_GetCurLine() const {
  if (SeekPos < 0 || SeekPos >= ActiveSize) return 1;
  uint16_t count = 1;
  // The byte at SeekPos is counted too, so a position on a carriage return already belongs to the
  // next line.
  for (int32_t i = 0; i <= SeekPos; ++i) {
    if (block_[static_cast<size_t>(i)] == kCR) ++count;
  }
  return count;
}

void RamFileObj::SeekLineStart() {
  // RF_SeekLine(RF_GetCurLine()). Its line numbers wrap beyond 16 bits; a position that
  // cannot lie past that many lines takes the start of its line straight.
  if (SeekPos < 0 || SeekPos >= ActiveSize) {
    SeekPos = 0;
    return;
  }
  if (SeekPos >= INT16_MAX - 1) {
    RF_SeekLine(static_cast<int16_t>(RF_GetCurLine()));
    return;
  }
  const uint8_t* const base = block_.data();
  const void* cr = ::memrchr(base, kCR, static_cast<size_t>(SeekPos) + 1);
  SeekPos = cr != nullptr ? static_cast<int32_t>(static_cast<const uint8_t*>(cr) - base) + 1 : 0;
}

bool RamFileObj::RF_SeekText(const ShortString& text) {
  const ShortString wanted = String_Clean(String_UpCase(text));
  SeekLineStart();
  if (wanted.empty()) return false;
  ShortString line;
  while (!RF_EOF()) {
    const int32_t before = SeekPos;
    RF_ReadLn(line);
    char upper[kMaxLine];
    const size_t n = line.size();
    for (size_t i = 0; i < n; ++i) {
      const char c = line[i];
      upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    if (std::string_view(upper, n).find(wanted.view()) != std::string_view::npos) {
      // A line over 200 characters takes several reads, so the reads counted are not its number:
      // go back to the start of the line that holds the piece read.
      SeekPos = before;
      SeekLineStart();
      return true;
    }
    if (SeekPos == before) break;  // a page that does not open would never end the loop
  }
  return false;
}

void RamFileObj::RF_LoadFile(const ShortString& file) {
  const int32_t element_size = ElementSize;
  // Loading counts in bytes; with the record size left in place, RF_BlockWrite would multiply each
  // chunk length by it.
  ElementSize = 1;
  const int32_t size = fcheck(file);
  ActiveSize = 0;
  SeekPos = 0;
  if (size > 0) {
    platform::fs::File disk;
    if (disk.Open(file.view(), platform::fs::File::Mode::kReadOnly)) {
      std::vector<uint8_t> chunk(kLoadChunk);
      for (;;) {
        const int64_t got = disk.Read(chunk.data(), chunk.size());
        if (got <= 0) break;
        const int32_t before = ActiveSize;
        RF_BlockWrite(chunk.data(), static_cast<int32_t>(got));
        if (ActiveSize - before < got) break;  // refused growth: the rest cannot fit
      }
      disk.Close();
    }
    PageSize = kPageSize;
  }
  // The content is what was read, which is the size found unless the file changed meanwhile.
  SeekPos = 0;
  ElementSize = element_size;
}

void RamFileObj::RF_WriteFile(const ShortString& file) {
  write_failed_ = false;
  platform::fs::File disk;
  if (!disk.Open(file.view(), platform::fs::File::Mode::kCreate)) write_failed_ = true;
  // The file is opened before this test, so empty content still produces an empty file on disk.
  if (ActiveSize == 0) return;

  const int32_t element_size = ElementSize;
  ElementSize = 1;
  SeekPos = 0;
  std::vector<uint8_t> page(kPageSize);
  while (!RF_EOF()) {
    const int32_t n = std::min(ActiveSize - SeekPos, kPageSize);
    PageSize = n;
    const int32_t got = RF_BlockRead(page.data(), n);
    if (got <= 0) break;
    if (!write_failed_ && disk.Write(page.data(), static_cast<size_t>(got)) != got) write_failed_ = true;
  }
  PageSize = kPageSize;
  if (disk.IsOpen()) disk.Close();
  ElementSize = element_size;
  SeekPos = ActiveSize;
}

namespace {

// No slot above this one is taken: a program keeps a few files open, and every lookup of a name
// would otherwise look at all the slots.
int top_slot = 0;

int FindUpper(const ShortString& wanted) {
  for (int slot = 1; slot <= top_slot; ++slot) {
    if (FileList[slot] != nullptr && FileList[slot]->Name == wanted) return slot;
  }
  return -1;
}

}  // namespace

int FindFile(const ShortString& name) { return FindUpper(String_UpCase(name)); }

namespace {

// The table is full: leave a record of what was open for whoever looks into the leak.
[[noreturn]] void DumpFileListAndEnd() {
  platform::fs::File dump;
  if (dump.Open("FASTDUMP.TXT", platform::fs::File::Mode::kCreate)) {
    for (int slot = 1; slot <= FileMax; ++slot) {
      if (FileList[slot] == nullptr) continue;
      ShortString number = IToA(static_cast<int16_t>(slot));
      while (number.size() < 3) number = ShortString(" ") + number;
      // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "literal" + string.
      std::string line;
      // The 6 covers the fixed characters: the at sign, a space, two quotes, CR and LF.
      line.reserve(number.size() + FileList[slot]->Name.size() + 6);
      line.append("@").append(number.view()).append(" \"").append(FileList[slot]->Name.view()).append("\"\r\n");
      dump.Write(line.data(), line.size());
    }
    dump.Close();
  }
  ConsoleLine("Dumping");
  std::exit(EXIT_FAILURE);
}

}  // namespace

FileObj RamOpenFile(const ShortString& name, int32_t initial_size, int32_t element_size, int32_t max_size) {
  const ShortString upper = String_UpCase(name);
  // A second file of the same name is opened anyway; lookups keep finding the first.
  if (FindUpper(upper) != -1) ConsoleLine((ShortString("FILE ALREADY LOADED ") + upper).view());
  initial_size = std::max(initial_size, 128);
  int slot = 1;
  while (slot <= FileMax && FileList[slot] != nullptr) ++slot;
  if (slot > kFileOpenLimit) DumpFileListAndEnd();
  FileList[slot] = new RamFileObj(upper, initial_size, element_size, max_size);
  top_slot = std::max(top_slot, slot);
  return FileList[slot];
}

FileObj GetFileHandle(const ShortString& name) {
  const int slot = FindFile(name);
  return slot < 0 ? nullptr : FileList[slot];
}

void RamCloseFile(const ShortString& name) {
  const int slot = FindFile(name);
  if (slot < 0) return;
  delete FileList[slot];
  FileList[slot] = nullptr;
  while (top_slot > 0 && FileList[top_slot] == nullptr) --top_slot;
}

}  // namespace qv::foundation
