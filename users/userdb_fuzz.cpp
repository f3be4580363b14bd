// Arbitrary data and index files through open, list, show, search and check.
//
// Input: u16 index length, a flags byte (bit 0: no data file, bit 1: no index file), a key length
// byte, the search key, the index bytes, then the data bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/sysstr.h"
#include "users/userdb.h"
#include "users/varproc.h"
#include "users/varstack.h"

namespace {

using qv::foundation::ShortString;

// Files live in memory where the system has such a directory: a disk's file creation and removal
// would cost more than the code under test.
std::filesystem::path ScratchDir() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

// One directory for the whole run, removed at exit (kept on the heap so that it outlives that).
const std::string& Dir() {
  static const std::string* dir = [] {
    std::string tmpl = (ScratchDir() / "userdb_fuzz_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    auto* d = new std::string(tmpl + "/");
    std::atexit([] { std::filesystem::remove_all(Dir()); });
    return d;
  }();
  return *dir;
}

// One of the run's two files, kept open from run to run and its bytes replaced in place: that
// costs less than opening it, or removing and making it, every run. Opened anew when its name no
// longer leads to it (nothing under test removes or replaces these files, but that may change).
class ScratchFile {
 public:
  explicit ScratchFile(std::string path) : path_(std::move(path)) {}

  // Afterwards the file holds exactly these bytes, or is gone.
  void Put(const uint8_t* data, size_t size, bool present) {
    if (!present) {
      Close();
      ::unlink(path_.c_str());
      return;
    }
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || st.st_nlink == 0)) Close();
    if (fd_ < 0) {
      fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd_ < 0 || ::fstat(fd_, &st) != 0) std::abort();
    }
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    // Cut only what the old content had beyond the new.
    if (st.st_size > static_cast<off_t>(size) && ::ftruncate(fd_, static_cast<off_t>(size)) != 0) std::abort();
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string path_;
  int fd_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  size_t index_len = data[0] | (data[1] << 8);
  const uint8_t flags = data[2];
  size_t key_len = data[3] % 40;
  data += 4;
  size -= 4;
  if (key_len > size) key_len = size;
  const ShortString key(std::string_view(reinterpret_cast<const char*>(data), key_len));
  data += key_len;
  size -= key_len;
  if (index_len > size) index_len = size;

  const std::string& dir = Dir();
  static ScratchFile index_file(dir + "QV_USER.CRC");
  static ScratchFile data_file(dir + "QV_USER.DAT");
  index_file.Put(data, index_len, !(flags & 2));
  data_file.Put(data + index_len, size - index_len, !(flags & 1));
  ::unlink((dir + "QV_USER.TMP").c_str());

  qv::users::CheckDatabase(dir, [](uint32_t) {});

  static bool list_ready = false;
  if (!list_ready) {
    qv::users::InitVarList();
    list_ready = true;
  }
  qv::users::UserObject db;
  if (!db.Init(dir)) return 0;
  const uint16_t count = db.GetMaxRecs();
  for (uint32_t r = 1; r < count; ++r) {
    if (!db.ReadRec(static_cast<uint16_t>(r))) std::abort();  // whole records must read
    db.ToActiveUser();
    for (uint16_t id = 1; id <= qv::users::kBuiltinVars; ++id) qv::users::GetVar(qv::users::BuiltinVarName(id));
    qv::foundation::String_UpCaseFancy(qv::users::FieldText(db.UserInfo.City));
    qv::users::DecodeString(qv::users::FieldText(db.UserInfo.Name));
    qv::users::DecodeString(qv::users::EncodeString(qv::users::FieldText(db.UserInfo.Note)));
  }
  for (uint16_t start : {uint16_t{0}, uint16_t{1}, count, uint16_t{65535}}) {
    const uint16_t found = db.StrSearchRecord(start, key);
    if (found != qv::users::Notfound && (found < start || found >= count)) std::abort();
  }
  // After a rebuild every entry must match its record.
  if (!db.ReIndex()) return 0;
  const qv::users::CheckReport r = qv::users::CheckDatabase(dir, [](uint32_t) {});
  if (!r.io_error && (r.mismatched != 0 || r.entries != r.records)) std::abort();
  return 0;
}
