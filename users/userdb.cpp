#include "users/userdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/checksum.h"
#include "foundation/files.h"
#include "foundation/sysstr.h"

namespace qv::users {

namespace fs = platform::fs;
using foundation::Add_CRC_32;

// There is one of these for the whole process, not one for each UserObject, so ToActiveUser on one
// object and FromActiveUser on another hand a record over.
UserType User_ActiveData{};
int32_t UserRec = -1;

namespace {

// Lays values one after another, low byte first and without padding, so the file depends neither
// on the machine's byte order nor on the struct's layout. Texts go out whole, with the bytes after
// their terminator. There is no end check: the buffer must hold everything written.
class Writer {
 public:
  explicit Writer(uint8_t* p) : p_(p) {}
  template <size_t N>
  void Text(const char (&f)[N]) {
    std::memcpy(p_, f, N);
    p_ += N;
  }
  void I16(int16_t v) {
    // The unsigned copy makes the shifts well defined for negative values: -100 becomes 0xFF9C and
    // is stored as 9C FF.
    const auto u = static_cast<uint16_t>(v);
    *p_++ = static_cast<uint8_t>(u);
    *p_++ = static_cast<uint8_t>(u >> 8);
  }
  void I32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) *p_++ = static_cast<uint8_t>(u >> (8 * i));
  }
  template <size_t N>
  void Bytes(const uint8_t (&f)[N]) {
    std::memcpy(p_, f, N);
    p_ += N;
  }

 private:
  uint8_t* p_;
};

class Reader {
 public:
  explicit Reader(const uint8_t* p) : p_(p) {}
  template <size_t N>
  void Text(char (&f)[N]) {
    std::memcpy(f, p_, N);
    p_ += N;
  }
  void I16(int16_t& v) {
    v = static_cast<int16_t>(static_cast<uint16_t>(p_[0] | (p_[1] << 8)));
    p_ += 2;
  }
  void I32(int32_t& v) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p_[i]) << (8 * i);
    v = static_cast<int32_t>(u);
    p_ += 4;
  }
  template <size_t N>
  void Bytes(uint8_t (&f)[N]) {
    std::memcpy(f, p_, N);
    p_ += N;
  }

 private:
  const uint8_t* p_;
};

// One field list for both directions, in stored order.
template <typename IO, typename U>
void Fields(IO& io, U& u) {
  // This order and these array sizes are the file format: moving, adding or dropping a line shifts
  // the later fields in files that already exist. The name and handle offsets below rely on Name
  // and Handle coming first, and the total must stay kUserRecSize.
  io.Text(u.Name);
  io.Text(u.Handle);
  io.Text(u.Pass);
  io.Text(u.Street);
  io.Text(u.City);
  io.Text(u.Country);
  io.Text(u.Postal);
  io.Text(u.HomePhone);
  io.Text(u.DataPhone);
  io.I32(u.BirthDay);
  io.I16(u.UserAcc);
  io.Text(u.UserTags);
  io.I32(u.Expiry);
  io.I16(u.ExpAcc);
  io.Text(u.ExpTags);
  io.I16(u.Reserved);
  io.I16(u.Calls);
  io.I32(u.LastCall);
  io.I32(u.FirstCall);
  io.I16(u.TimeLeft);
  io.I32(u.Credits);
  io.Text(u.Profile);
  io.Text(u.ExpProf);
  io.Text(u.Note);
  io.I16(u.Reserved2);
  io.I16(u.FToday);
  io.I16(u.KToday);
  io.I32(u.K_Uled);
  io.I32(u.K_Dled);
  io.I16(u.F_Uled);
  io.I16(u.F_Dled);
  io.Bytes(u.Filler);
}

constexpr size_t kNameOffset = 0;
constexpr size_t kNameWidth = 37;
constexpr size_t kHandleOffset = 37;
constexpr size_t kHandleWidth = 37;
constexpr int64_t kWritebackStep = int64_t{4} << 20;

void PutI32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// GetNameCRC of a stored text, straight from the record bytes: the passes compute two for every
// record. Upper-casing leaves the bytes that cleaning strips as they are, so the order of the two
// does not matter here.
int32_t RawNameCRC(const uint8_t* p, size_t width) {
  size_t last = 0;
  while (last < width && p[last] != 0) ++last;
  // The front loses bytes up to 32 except 1, the back loses spaces only. "  mary " gives first 2
  // and last 6, so the length 4 is hashed and then MARY. In a text of nothing but spaces `first`
  // reaches `last`, and only a zero length is hashed.
  size_t first = 0;
  while (first < last && p[first] <= 32 && p[first] != 1) ++first;
  while (last > first && p[last - 1] == ' ') --last;
  uint32_t crc = Add_CRC_32(static_cast<uint8_t>(last - first), 0);
  for (size_t i = first; i < last; ++i) {
    const uint8_t c = p[i];
    crc = Add_CRC_32(c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c, crc);
  }
  return static_cast<int32_t>(crc);
}


// Reads `count` bytes at the file's position, fewer only at the end (`got`); false on an error.
// The file layer reads on until the count or the end, so its short read is the end: asking again
// would only cost another read of nothing.
bool ReadFull(fs::File& f, uint8_t* buf, size_t count, int64_t& got) {
  got = f.Read(buf, count);
  if (got >= 0) return true;
  got = 0;
  return false;
}

// The block buffer of a pass over at most `records` records (and no more than a block): a few
// records, the common case, stay on the stack; nothing is cleared that the reads fill.
class BlockBuffer {
 public:
  explicit BlockBuffer(int64_t records) {
    if (records > static_cast<int64_t>(kSmall)) {
      const size_t n = records > static_cast<int64_t>(kBlockRecs) ? kBlockRecs : static_cast<size_t>(records);
      heap_ = std::make_unique_for_overwrite<uint8_t[]>(n * kUserRecSize);
    }
  }
  uint8_t* get() { return heap_ ? heap_.get() : small_; }

 private:
  static constexpr size_t kSmall = 8;
  uint8_t small_[kSmall * kUserRecSize];
  std::unique_ptr<uint8_t[]> heap_;
};

bool WriteFull(fs::File& f, const uint8_t* buf, size_t count) {
  size_t done = 0;
  while (done < count) {
    const int64_t n = f.Write(buf + done, count - done);
    // A write that takes nothing counts as a failure, or this loop would never end. The file may
    // have no error code in that case, so several callers fall back on EIO.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void UserToBytes(const UserType& user, uint8_t out[kUserRecSize]) {
  Writer w(out);
  Fields(w, user);
}

void UserFromBytes(const uint8_t in[kUserRecSize], UserType& user) {
  Reader r(in);
  Fields(r, user);
}

void CrcToBytes(const UserCrcType& entry, uint8_t out[kCrcRecSize]) {
  PutI32(out, entry.NameCRC);
  PutI32(out + 4, entry.HandleCRC);
}

void IndexEntryOf(const uint8_t* rec, uint8_t* entry) {
  CrcToBytes(UserCrcType{RawNameCRC(rec + kNameOffset, kNameWidth), RawNameCRC(rec + kHandleOffset, kHandleWidth)},
             entry);
}

// Must give the same value as RawNameCRC for the same text, since the index is filled by that one:
// first the length byte, then the cleaned upper-case characters. If only one of them changes,
// names hashed here no longer match their entries.
int32_t GetNameCRC(const ShortString& InName) {
  const ShortString s = foundation::String_Clean(foundation::String_UpCase(InName));
  uint32_t crc = Add_CRC_32(static_cast<uint8_t>(s.size()), 0);
  for (char c : s) crc = Add_CRC_32(static_cast<uint8_t>(c), crc);
  return static_cast<int32_t>(crc);
}

std::string IoFailure::Message() const {
  std::string m = operation + ": " + file + ": ";
  m += code != 0 ? std::string(std::strerror(code)) : detail;
  return m;
}

std::string BasePathOf(std::string_view dir) {
  std::string p(dir);
  if (!p.empty() && !foundation::IsPathSeparator(p.back())) {
    // "/srv/qv" gets a slash; "data", which has no separator, and a path that mixes both kinds get
    // a backslash. An empty path stays empty, so the file names then stand alone.
    p += p.find('/') != std::string::npos && p.find('\\') == std::string::npos ? '/' : '\\';
  }
  return p;
}

namespace {

// OpenDatabaseFile, also telling the file's size at the open (its check of the file has it), which
// spares the opens here asking for it again.
int OpenSized(const std::string& path, OpenHow how, fs::File* file, unsigned create_mode, int64_t* size) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  constexpr int kBase = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  const auto mode = static_cast<mode_t>(create_mode);
  // `may_create`: false for a first try that must find the file as it is.
  auto open_as = [&](const std::string& native, bool may_create) {
    int fd = -1;
    switch (how) {
      case OpenHow::kRead:
        fd = ::open(native.c_str(), O_RDONLY | kBase);
        break;
      case OpenHow::kReadWrite:
      case OpenHow::kCreate:
        fd = ::open(native.c_str(), O_RDWR | kBase | (may_create && how == OpenHow::kCreate ? O_CREAT : 0), mode);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == EISDIR)) {
          const int first = errno;
          fd = ::open(native.c_str(), O_RDONLY | kBase);
          if (fd < 0 && errno == ENOENT) errno = first;  // it could not be made: say why
        }
        break;
      case OpenHow::kCreateNew:
        fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | kBase, mode);
        break;
    }
    return fd;
  };
  // The name as written first: a file that opens so is the one the letter-case lookup would find,
  // and the lookup costs more than the open. Anything else takes the lookup's name.
  std::optional<std::string> native;
  int fd = -1;
  if (how != OpenHow::kCreateNew) {
    native = fs::ExactPath(path);
    if (native && !native->empty()) fd = open_as(*native, false);
  }
  if (fd < 0) {
    native = fs::MapPath(path);
    if (!native || native->empty()) return ENOENT;
    fd = open_as(*native, true);
  }
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    // Whatever holds the name of a new work file, say what it is.
    if (err == EEXIST && ::lstat(native->c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return EISDIR;
      if (S_ISLNK(st.st_mode)) return ELOOP;
      if (!S_ISREG(st.st_mode)) return kNotRegularFile;
    }
    return err;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
  }
  // Of the flags F_SETFL changes, the open set only O_NONBLOCK: no need to ask for them first.
  ::fcntl(fd, F_SETFL, 0);
  file->Adopt(fd, std::move(*native));
  if (size) *size = static_cast<int64_t>(st.st_size);
  return 0;
}

}  // namespace

int OpenDatabaseFile(const std::string& path, OpenHow how, fs::File* file, unsigned create_mode) {
  return OpenSized(path, how, file, create_mode, nullptr);
}

IoFailure OpenFailure(std::string_view operation, const std::string& path, int code) {
  if (code == ELOOP) return IoFailure{std::string(operation), path, 0, "is a symbolic link, which is not followed"};
  if (code == kNotRegularFile) return IoFailure{std::string(operation), path, 0, "is not a regular file"};
  return IoFailure{std::string(operation), path, code, {}};
}

bool UserObject::Fail(std::string_view operation, const std::string& file, int code, std::string detail) {
  failed_ = true;
  failure_.operation = std::string(operation);
  failure_.file = file;
  failure_.code = code;
  failure_.detail = std::move(detail);
  return false;
}

void UserObject::Forget(std::string_view BasePath) {
  BPath = BasePathOf(BasePath);
  failed_ = missing_ = index_damaged_ = false;
  failure_ = IoFailure{};
  UserDatFile.Close();
  UserCRCFile.Close();
}

bool UserObject::Init(std::string_view BasePath) {
  Forget(BasePath);

  // A missing or empty file is made anew (two blank records, or two zero entries); an existing
  // one is never truncated here.
  // The opens tell the sizes, and what is written here is known: nothing needs asking again.
  const std::string dat = DataPath();
  int64_t dat_size = 0;
  if (const int err = OpenSized(dat, OpenHow::kCreate, &UserDatFile, 0600, &dat_size); err != 0) {
    return Failed(OpenFailure("open", dat, err));
  }
  if (dat_size == 0) {
    CleanRec();
    uint8_t rec[kUserRecSize];
    UserToBytes(UserInfo, rec);
    if (!WriteFull(UserDatFile, rec, kUserRecSize) || !WriteFull(UserDatFile, rec, kUserRecSize)) {
      return Fail("create", dat, UserDatFile.error() ? UserDatFile.error() : EIO);
    }
    dat_size = 2 * kUserRecSize;
  }

  const std::string crc = IndexPath();
  int64_t crc_size = 0;
  if (const int err = OpenSized(crc, OpenHow::kCreate, &UserCRCFile, 0600, &crc_size); err != 0) {
    return Failed(OpenFailure("open", crc, err));
  }
  if (crc_size == 0) {
    const uint8_t zeros[2 * kCrcRecSize] = {};
    if (!WriteFull(UserCRCFile, zeros, sizeof zeros)) {
      return Fail("create", crc, UserCRCFile.error() ? UserCRCFile.error() : EIO);
    }
    crc_size = sizeof zeros;
  }

  CleanRec();
  // As FileSafe, on those sizes.
  if (dat_size / static_cast<int64_t>(kUserRecSize) != crc_size / static_cast<int64_t>(kCrcRecSize)) return ReIndex();
  return true;
}

bool UserObject::InitForReading(std::string_view BasePath) {
  Forget(BasePath);
  const std::string dat = DataPath();
  if (const int err = OpenDatabaseFile(dat, OpenHow::kRead, &UserDatFile); err != 0) {
    missing_ = err == ENOENT;
    return Failed(OpenFailure("open", dat, err));
  }
  const std::string crc = IndexPath();
  const int err = OpenDatabaseFile(crc, OpenHow::kRead, &UserCRCFile);
  if (err != 0 && err != ENOENT) return Failed(OpenFailure("open", crc, err));
  CleanRec();
  if (err == ENOENT) {
    index_damaged_ = true;
    return true;
  }
  const bool safe = FileSafe();
  if (failed_) return false;
  index_damaged_ = !safe;
  return true;
}

bool UserObject::FileSafe() {
  const int64_t dat = UserDatFile.Size();
  if (dat < 0) return Fail("FileSafe", DataPath(), UserDatFile.error());
  const int64_t crc = UserCRCFile.Size();
  if (crc < 0) return Fail("FileSafe", IndexPath(), UserCRCFile.error());
  // Only whole records and entries are counted; a partial one at the end drops out in the
  // division. Equal counts do not prove the entries right: a changed name beside its old checksum
  // passes here and is found only by CheckDatabase.
  return dat / static_cast<int64_t>(kUserRecSize) == crc / static_cast<int64_t>(kCrcRecSize);
}

bool UserObject::ReIndex() {
  const std::string crc = IndexPath();
  // Rewritten in place through the open file (or one opened without following a link): the name
  // may have been replaced by a link since.
  auto writable = [&] { return UserCRCFile.IsOpen() && (::fcntl(UserCRCFile.fd(), F_GETFL) & O_ACCMODE) == O_RDWR; };
  if (!writable()) {
    UserCRCFile.Close();
    if (const int err = OpenDatabaseFile(crc, OpenHow::kCreate, &UserCRCFile); err != 0) {
      return Failed(OpenFailure("ReIndex", crc, err));
    }
    if (!writable()) return Fail("ReIndex", crc, EACCES);
  }
  if (!UserCRCFile.Truncate(0) || !UserCRCFile.Seek(0)) return Fail("ReIndex", crc, UserCRCFile.error());
  if (!UserDatFile.Seek(0)) return Fail("ReIndex", DataPath(), UserDatFile.error());

  // Read to the end whatever the size said; one record more than it, so that a file that stays
  // as it was ends in the first short read.
  const int64_t size = UserDatFile.Size();
  const int64_t fit = size < 0 ? kBlockRecs : size / static_cast<int64_t>(kUserRecSize) + 1;
  const size_t block_recs = static_cast<size_t>(fit < kBlockRecs ? fit : kBlockRecs);
  BlockBuffer block(fit);
  uint8_t entries[kBlockRecs * kCrcRecSize];
  for (;;) {
    int64_t got = 0;
    if (!ReadFull(UserDatFile, block.get(), block_recs * kUserRecSize, got)) {
      return Fail("ReIndex", DataPath(), UserDatFile.error());
    }
    const size_t recs = static_cast<size_t>(got) / kUserRecSize;
    for (size_t i = 0; i < recs; ++i) IndexEntryOf(block.get() + i * kUserRecSize, entries + i * kCrcRecSize);
    if (recs > 0 && !WriteFull(UserCRCFile, entries, recs * kCrcRecSize)) {
      return Fail("ReIndex", crc, UserCRCFile.error());
    }
    if (static_cast<size_t>(got) < block_recs * kUserRecSize) break;
  }
  return true;
}

void UserObject::ToActiveUser() { User_ActiveData = UserInfo; }

void UserObject::FromActiveUser() { UserInfo = User_ActiveData; }

bool UserObject::ReadRec(uint16_t RecNum) {
  uint8_t rec[kUserRecSize];
  int64_t got = 0;
  // A number past the end makes the read come up short. The result is then false and UserInfo
  // keeps what it held.
  const bool ok = UserDatFile.Seek(static_cast<int64_t>(RecNum) * kUserRecSize) &&
                  ReadFull(UserDatFile, rec, kUserRecSize, got) && got == static_cast<int64_t>(kUserRecSize);
  UserDatFile.ClearError();
  if (ok) UserFromBytes(rec, UserInfo);
  return ok;
}

bool UserObject::WriteRec(uint16_t RecNum) {
  uint8_t rec[kUserRecSize];
  // The entry is derived from the very bytes that go to the data file, so the two fit together.
  // Writing at the present count adds a record and its entry, which keeps both files at equal
  // counts.
  UserToBytes(UserInfo, rec);
  uint8_t entry[kCrcRecSize];
  IndexEntryOf(rec, entry);
  const bool dat_ok =
      UserDatFile.Seek(static_cast<int64_t>(RecNum) * kUserRecSize) && WriteFull(UserDatFile, rec, kUserRecSize);
  // Fills in failure_ but leaves failed_ alone, unlike Fail. When both writes go wrong, the data
  // file is the one named.
  if (!dat_ok) failure_ = IoFailure{"WriteRec", DataPath(), UserDatFile.error() ? UserDatFile.error() : EIO, {}};
  const bool crc_ok =
      UserCRCFile.Seek(static_cast<int64_t>(RecNum) * kCrcRecSize) && WriteFull(UserCRCFile, entry, kCrcRecSize);
  if (dat_ok && !crc_ok) failure_ = IoFailure{"WriteRec", IndexPath(), UserCRCFile.error() ? UserCRCFile.error() : EIO, {}};
  UserDatFile.ClearError();
  UserCRCFile.ClearError();
  return dat_ok && crc_ok;
}

uint16_t UserObject::GetMaxRecs() {
  const int64_t size = UserDatFile.Size();
  UserDatFile.ClearError();
  // An empty file and a size that could not be read both give 0. The cap keeps the count from
  // wrapping in the 16-bit result, where 65536 would turn into 0. Record 0 is included in the
  // count.
  if (size <= 0) return 0;
  const int64_t n = size / static_cast<int64_t>(kUserRecSize);
  return static_cast<uint16_t>(n > kMaxRecords ? kMaxRecords : n);
}

uint16_t UserObject::StrSearchRecord(uint16_t StartRec, const ShortString& SearchStr) {
  const ShortString key = foundation::String_Clean(foundation::String_UpCase(SearchStr));
  if (key.empty()) return Notfound;  // an empty key occurs nowhere
  const int64_t size = UserDatFile.Size();
  if (size < 0) {
    Fail("StrSearchRecord", DataPath(), UserDatFile.error());
    return Notfound;
  }
  // Only record numbers below Notfound can be named.
  int64_t end = size / static_cast<int64_t>(kUserRecSize);
  if (end > kMaxRecords) end = kMaxRecords;
  if (StartRec >= end) return Notfound;
  if (!UserDatFile.Seek(static_cast<int64_t>(StartRec) * kUserRecSize)) {
    UserDatFile.ClearError();
    return Notfound;
  }

  const std::string_view k = key.view();
  // Only the records that can be named are read.
  BlockBuffer block(end - StartRec);
  int64_t rec = StartRec;
  while (rec < end) {
    const int64_t want = end - rec < static_cast<int64_t>(kBlockRecs) ? end - rec : kBlockRecs;
    int64_t got = 0;
    if (!ReadFull(UserDatFile, block.get(), static_cast<size_t>(want) * kUserRecSize, got)) {
      Fail("StrSearchRecord", DataPath(), UserDatFile.error());
      return Notfound;
    }
    const int64_t recs = got / static_cast<int64_t>(kUserRecSize);
    for (int64_t i = 0; i < recs; ++i) {
      const uint8_t* r = block.get() + i * kUserRecSize;
      // NAME "|" HANDLE, upper-cased and not cleaned; at most 75 bytes, so never cut.
      char cand[kNameWidth + 1 + kHandleWidth];
      size_t n = 0;
      for (size_t j = 0; j < kNameWidth && r[kNameOffset + j] != 0; ++j) {
        const char c = static_cast<char>(r[kNameOffset + j]);
        cand[n++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      }
      cand[n++] = '|';
      for (size_t j = 0; j < kHandleWidth && r[kHandleOffset + j] != 0; ++j) {
        const char c = static_cast<char>(r[kHandleOffset + j]);
        cand[n++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      }
      if (std::string_view(cand, n).find(k) != std::string_view::npos) return static_cast<uint16_t>(rec + i);
    }
    rec += recs;
    if (recs < want) break;
  }
  return Notfound;
}

// Later records move down by one: of 5 records, removing 2 turns 3 and 4 into 2 and 3, so a number
// noted earlier may now name another account.
bool UserObject::Remove(uint16_t StartRec) { return Rewrite("Remove", StartRec, false); }

bool UserObject::Create(uint16_t StartRec) { return Rewrite("Create", StartRec, true); }

bool UserObject::Insert(uint16_t StartRec, const UserType& rec) {
  uint8_t bytes[kUserRecSize];
  UserToBytes(rec, bytes);
  return Rewrite("Insert", StartRec, true, bytes);
}

void UserObject::CleanRec() { std::memset(&UserInfo, 0, sizeof UserInfo); }

namespace {

// Page-aligned pieces of a megabyte cost the page cache far less per byte than record-sized ones.
constexpr int64_t kCopyPiece = int64_t{1} << 20;

bool ReadAt(int fd, uint8_t* buf, size_t count, int64_t offset, int* err) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, buf + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n < 0 ? errno : 0;  // 0: the file ended early
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAt(int fd, const uint8_t* buf, size_t count, int64_t offset, int* err) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd, buf + done, count - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The records of a pass's new file: the old file's, with record `at` left out or `inserted` put
// there.
struct PassShape {
  int64_t count;  // records in the old file
  uint32_t at;
  bool insert;
  const uint8_t* inserted;  // the record put in; never null when `insert`
  int64_t new_count() const { return insert ? count + 1 : count - 1; }
  // Where the new bytes from `offset` on come from, as far as they come from one place (at most
  // `max` of them): the old file from byte `from`, or the inserted record from its byte `from`.
  struct Run {
    int64_t length;
    int64_t from;
    bool inserted;
  };
  Run RunAt(int64_t offset, int64_t max) const {
    const int64_t rec = static_cast<int64_t>(kUserRecSize);
    const int64_t split = static_cast<int64_t>(at) * rec;
    if (offset < split) return {std::min(max, split - offset), offset, false};
    if (!insert) return {max, offset + rec, false};
    if (offset < split + rec) return {std::min(max, split + rec - offset), offset - split, true};
    return {max, offset - rec, false};
  }
};

// What the index of a pass ran into: nothing when `file` is empty.
struct IndexOutcome {
  std::string file;
  int code = 0;
};

// The index of the records a pass writes, worked out from exactly the bytes written (so that it
// fits them even if the old file changes under the copy), on a thread of its own: the copy hands
// over each piece once written and takes its buffer back once indexed. Then the index is written
// to its work file, given `mode` and flushed there, beside the flush of the records. Without a
// thread, each piece is indexed as it is handed over.
class PieceIndexer {
 public:
  static constexpr int kBuffers = 2;

  PieceIndexer(int64_t records, int out, const struct stat* mode, std::string out_name)
      : out_(out), mode_(mode), out_name_(std::move(out_name)) {
    entries_.resize(static_cast<size_t>(records) * kCrcRecSize);
    for (auto& b : buffers_) b = std::make_unique<uint8_t[]>(static_cast<size_t>(kCopyPiece));
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
    }
  }
  PieceIndexer(const PieceIndexer&) = delete;
  PieceIndexer& operator=(const PieceIndexer&) = delete;
  ~PieceIndexer() { Stop(); }

  // Buffer `slot` to fill, once the indexer is done with what it last held.
  uint8_t* Take(int slot) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return length_[slot] == 0; });
    return buffers_[slot].get();
  }
  // Buffer `slot` holds the next `n` bytes of the new file.
  void Give(int slot, size_t n) {
    if (!thread_.joinable()) {
      Index(buffers_[slot].get(), n);
      return;
    }
    {
      std::lock_guard lock(mu_);
      length_[slot] = n;
    }
    changed_.notify_all();
  }
  // Every piece has been given: the index goes to its work file.
  void EndOfPieces() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    changed_.notify_all();
  }
  // The index written and flushed; what went wrong, if anything.
  IndexOutcome Finish() {
    if (thread_.joinable()) {
      thread_.join();
    } else {
      outcome_ = Flush();
    }
    return outcome_;
  }
  // The pass is abandoned: nothing more is written.
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  void Run() {
    for (int slot = 0;; slot = (slot + 1) % kBuffers) {
      size_t n = 0;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return stop_ || length_[slot] != 0 || done_; });
        if (stop_) return;
        if (length_[slot] == 0) break;  // done, and nothing more to index
        n = length_[slot];
      }
      Index(buffers_[slot].get(), n);
      {
        std::lock_guard lock(mu_);
        length_[slot] = 0;
      }
      changed_.notify_all();
    }
    outcome_ = Flush();
  }

  // Records may straddle two pieces: their first part waits in `carry_`.
  void Index(const uint8_t* p, size_t n) {
    if (carry_length_ > 0) {
      const size_t take = std::min(n, kUserRecSize - carry_length_);
      std::memcpy(carry_ + carry_length_, p, take);
      carry_length_ += take;
      p += take;
      n -= take;
      if (carry_length_ < kUserRecSize) return;
      Entry(carry_);
      carry_length_ = 0;
    }
    for (; n >= kUserRecSize; p += kUserRecSize, n -= kUserRecSize) Entry(p);
    std::memcpy(carry_, p, n);
    carry_length_ = n;
  }
  void Entry(const uint8_t* rec) {
    if (put_ + kCrcRecSize > entries_.size()) return;  // more bytes than records: the copy fails anyway
    IndexEntryOf(rec, entries_.data() + put_);
    put_ += kCrcRecSize;
  }

  IndexOutcome Flush() {
    int err = 0;
    if (!WriteAt(out_, entries_.data(), put_, 0, &err)) return IndexOutcome{out_name_, err};
    if (mode_) {
      [[maybe_unused]] const int owned = ::fchown(out_, mode_->st_uid, mode_->st_gid);
      if (::fchmod(out_, mode_->st_mode & 07777) != 0) return IndexOutcome{out_name_, errno};
    }
    if (::fsync(out_) != 0) return IndexOutcome{out_name_, errno};
    return {};
  }

  const int out_;
  const struct stat* const mode_;
  const std::string out_name_;
  std::vector<uint8_t> entries_;
  size_t put_ = 0;
  uint8_t carry_[kUserRecSize] = {};
  size_t carry_length_ = 0;
  std::unique_ptr<uint8_t[]> buffers_[kBuffers];
  std::mutex mu_;
  std::condition_variable changed_;
  size_t length_[kBuffers] = {};
  bool done_ = false;
  bool stop_ = false;
  IndexOutcome outcome_;
  std::thread thread_;
};

}  // namespace

// Writes the data file with record `at` left out (or a record inserted there, zeros unless given)
// into the work file, and the index of the result into its own work file on a thread beside it;
// flushes both and renames them over the data file and then the index. Until the first rename the
// two files are only read.
bool UserObject::Rewrite(const char* operation, uint32_t at, bool insert, const uint8_t* inserted) {
  const std::string dat = DataPath();
  const std::string crc = IndexPath();
  const std::string tmp = WorkPath();
  const std::string itmp = IndexWorkPath();
  const int64_t size = UserDatFile.Size();
  if (size < 0) return Fail(operation, dat, UserDatFile.error());
  if (size % static_cast<int64_t>(kUserRecSize) != 0) {
    return Fail(operation, dat, 0,
                "length " + std::to_string(size) + " is not a whole number of " + std::to_string(kUserRecSize) +
                    "-byte records; nothing was changed");
  }
  const int64_t count = size / static_cast<int64_t>(kUserRecSize);
  if (insert ? at > count : at >= count) {
    return Fail(operation, dat, 0, "record " + std::to_string(at) + " is out of range; nothing was changed");
  }
  if (insert && count >= kMaxRecords) {
    return Fail(operation, dat, 0, "the file already holds the most records that can be numbered (" +
                                       std::to_string(kMaxRecords) + "); nothing was changed");
  }

  struct stat old_st {};
  const bool have_mode = ::fstat(UserDatFile.fd(), &old_st) == 0;
  struct stat old_index_st {};
  const bool have_index_mode = UserCRCFile.IsOpen() && ::fstat(UserCRCFile.fd(), &old_index_st) == 0;

  // Work files left by a crash go first: opened as they are, a symlink would send the records
  // into its target, and a read-only leftover would block every later pass.
  // (unlink never removes a directory: that one is reported by the open below.)
  for (const std::string* path : {&tmp, &itmp}) {
    if (const std::optional<std::string> stale = fs::MapPath(*path)) ::unlink(stale->c_str());
  }
  fs::File work;
  if (const int err = OpenDatabaseFile(tmp, OpenHow::kCreateNew, &work); err != 0) {
    return Failed(OpenFailure(operation, tmp, err));
  }
  // Removed directly: the file layer's erase refuses a read-only file, and the work file may
  // already carry the old file's permissions.
  const std::string work_native = work.native_path();
  fs::File index_work;
  std::string index_native;
  std::optional<PieceIndexer> indexer;
  auto drop_work = [&] {
    if (indexer) indexer->Stop();
    work.Close();
    ::unlink(work_native.c_str());
    if (!index_native.empty()) {
      index_work.Close();
      ::unlink(index_native.c_str());
    }
  };
  auto abandon = [&](const std::string& file, int code) {
    drop_work();
    return Fail(operation, file, code);
  };
  auto shorter = [&] {
    drop_work();
    return Fail(operation, dat, 0, "the file became shorter while it was copied; nothing was changed");
  };
  if (const int err = OpenDatabaseFile(itmp, OpenHow::kCreateNew, &index_work); err != 0) {
    drop_work();
    return Failed(OpenFailure(operation, itmp, err));
  }
  index_native = index_work.native_path();
  Notify(PassStage::kStarted, 0);

  uint8_t blank[kUserRecSize] = {};
  const PassShape shape{count, at, insert, inserted ? inserted : blank};
  const int old_fd = UserDatFile.fd();
  indexer.emplace(shape.new_count(), index_work.fd(), have_index_mode ? &old_index_st : nullptr, itmp);

  const int64_t new_size = shape.new_count() * static_cast<int64_t>(kUserRecSize);
  int64_t done = 0;
  int slot = 0;
  // Writeback starts while the copy goes on, so that the flush at the end has little left to wait
  // for. Only a hint: the flush below is what makes the file durable.
  int64_t kicked = 0;
  while (done < new_size) {
    const int64_t n = std::min(kCopyPiece - done % kCopyPiece, new_size - done);
    uint8_t* const piece = indexer->Take(slot);
    for (int64_t filled = 0; filled < n;) {
      const PassShape::Run run = shape.RunAt(done + filled, n - filled);
      if (run.inserted) {
        std::memcpy(piece + filled, shape.inserted + run.from, static_cast<size_t>(run.length));
      } else if (int err = 0; !ReadAt(old_fd, piece + filled, static_cast<size_t>(run.length), run.from, &err)) {
        return err == 0 ? shorter() : abandon(dat, err);
      }
      filled += run.length;
    }
    int err = 0;
    if (!WriteAt(work.fd(), piece, static_cast<size_t>(n), done, &err)) return abandon(tmp, err);
    indexer->Give(slot, static_cast<size_t>(n));
    slot = (slot + 1) % PieceIndexer::kBuffers;
    done += n;
    if (done - kicked >= kWritebackStep || done == new_size) {
      ::sync_file_range(work.fd(), kicked, done - kicked, SYNC_FILE_RANGE_WRITE);
      kicked = done;
    }
    Notify(PassStage::kBlock, static_cast<uint32_t>(done / static_cast<int64_t>(kUserRecSize)));
  }
  indexer->EndOfPieces();
  const uint32_t written = static_cast<uint32_t>(shape.new_count());
  // The replacements keep the old files' owner and permissions; set only now, as a work file
  // made read-only early could not be erased after a failure. The owner change is refused to
  // an ordinary user, whose file then stays the caller's.
  if (have_mode) {
    [[maybe_unused]] const int owned = ::fchown(work.fd(), old_st.st_uid, old_st.st_gid);
    if (::fchmod(work.fd(), old_st.st_mode & 07777) != 0) return abandon(tmp, errno);
  }
  // The index is written and flushed on its thread meanwhile.
  if (!work.Sync()) return abandon(tmp, work.error());
  if (const IndexOutcome o = indexer->Finish(); !o.file.empty()) return abandon(o.file, o.code);
  work.Close();
  index_work.Close();
  Notify(PassStage::kFlushed, written);

  const std::string dir = fs::NativeDirOf(UserDatFile.native_path());
  if (const int rc = fs::Rename(tmp, dat); rc != 0) {
    drop_work();
    return Fail(operation, dat, rc);
  }
  Notify(PassStage::kRenamed, written);
  // From here the records are the new ones whatever follows: an index that is not replaced is
  // one entry off and rebuilt at the next open.
  const int index_rc = fs::Rename(itmp, crc);
  if (index_rc != 0) ::unlink(index_native.c_str());
  Notify(PassStage::kIndexRenamed, written);
  const int dir_rc = fs::SyncDirectory(dir);
  UserDatFile.Close();
  UserCRCFile.Close();
  if (const int err = OpenDatabaseFile(dat, OpenHow::kReadWrite, &UserDatFile); err != 0) {
    return Failed(OpenFailure(operation, dat, err));
  }
  if (const int err = OpenDatabaseFile(crc, OpenHow::kReadWrite, &UserCRCFile); err != 0) {
    return Failed(OpenFailure(operation, crc, err));
  }
  if (index_rc != 0) return Fail(operation, crc, index_rc);
  if (dir_rc != 0) return Fail(operation, dir, dir_rc);
  Notify(PassStage::kDone, written);
  return true;
}

CheckReport CheckDatabase(std::string_view dir, const std::function<void(uint32_t record)>& on_mismatch) {
  CheckReport r;
  const std::string base = BasePathOf(dir);
  const std::string dat_path = base + "QV_USER.DAT";
  const std::string crc_path = base + "QV_USER.CRC";
  fs::File dat, crc;
  auto fail = [&](const std::string& file, int code) {
    r.io_error = true;
    r.failure = IoFailure{"check", file, code, {}};
    return r;
  };
  auto refuse = [&](const std::string& file, int code) {
    r.io_error = true;
    r.failure = OpenFailure("check", file, code);
    return r;
  };
  // The sizes as the opens found them.
  const int dat_err = OpenSized(dat_path, OpenHow::kRead, &dat, 0600, &r.data_bytes);
  r.data_present = dat_err == 0;
  if (!r.data_present && dat_err != ENOENT) return refuse(dat_path, dat_err);
  const int crc_err = OpenSized(crc_path, OpenHow::kRead, &crc, 0600, &r.index_bytes);
  r.index_present = crc_err == 0;
  if (!r.index_present && crc_err != ENOENT) return refuse(crc_path, crc_err);
  if (r.data_present) r.records = static_cast<uint32_t>(r.data_bytes / static_cast<int64_t>(kUserRecSize));
  if (r.index_present) r.entries = static_cast<uint32_t>(r.index_bytes / static_cast<int64_t>(kCrcRecSize));
  if (!r.data_present || !r.index_present) return r;

  const uint32_t common = r.records < r.entries ? r.records : r.entries;
  if (common == 0) return r;
  BlockBuffer block(common);
  uint8_t stored[kBlockRecs * kCrcRecSize];
  for (uint32_t first = 0; first < common; first += kBlockRecs) {
    const uint32_t n = common - first < kBlockRecs ? common - first : kBlockRecs;
    int64_t got = 0;
    if (!ReadFull(dat, block.get(), n * kUserRecSize, got)) return fail(dat_path, dat.error());
    if (got != static_cast<int64_t>(n * kUserRecSize)) return fail(dat_path, EIO);
    if (!ReadFull(crc, stored, n * kCrcRecSize, got)) return fail(crc_path, crc.error());
    if (got != static_cast<int64_t>(n * kCrcRecSize)) return fail(crc_path, EIO);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t entry[kCrcRecSize];
      IndexEntryOf(block.get() + i * kUserRecSize, entry);
      if (std::memcmp(entry, stored + i * kCrcRecSize, kCrcRecSize) != 0) {
        ++r.mismatched;
        if (on_mismatch) on_mismatch(first + i);
      }
    }
  }
  return r;
}

}  // namespace qv::users
