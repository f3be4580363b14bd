/*
 * Reads and writes icon libraries, each a pair of an index file and an image file. A lookup
 * searches the index for an icon's key, takes the image record number found there and reads that
 * record from the image file. The search either scans the index file each time or uses a map
 * filled on the first lookup. The T_ functions for opening, changing and reading work on one
 * shared library object, chosen by LibName and the two directories. The writer collects records in
 * memory and puts both files out in one call.
 */
#include "draw/iconlib.h"

#include <cerrno>
#include <cstring>
#include <set>

#include "foundation/checksum.h"
#include "foundation/console.h"
#include "foundation/files.h"
#include "foundation/sysstr.h"

namespace qv::draw {

using foundation::ShortString;
namespace fs = platform::fs;

ShortString LibName = "ICONSYS";
ShortString Sysdir;
ShortString LibDir;

// The shifts fix the byte order whatever the host, and the casts to unsigned keep the bit pattern
// of negative values. IconID 258 gives the bytes 2, 1, 0, 0, and IconPtr -1 gives 255, 255.
void EncodeIconIdx(const T_IconIdx& rec, uint8_t out[kIconIdxBytes]) {
  const auto id = static_cast<uint32_t>(rec.IconID);
  const auto ptr = static_cast<uint16_t>(rec.IconPtr);
  out[0] = static_cast<uint8_t>(id);
  out[1] = static_cast<uint8_t>(id >> 8);
  out[2] = static_cast<uint8_t>(id >> 16);
  out[3] = static_cast<uint8_t>(id >> 24);
  out[4] = static_cast<uint8_t>(rec.IconUse);
  out[5] = static_cast<uint8_t>(rec.IconUse >> 8);
  out[6] = static_cast<uint8_t>(ptr);
  out[7] = static_cast<uint8_t>(ptr >> 8);
}

T_IconIdx DecodeIconIdx(const uint8_t in[kIconIdxBytes]) {
  T_IconIdx rec;
  // Each byte is widened to unsigned before its shift, since a top byte of 128 or more shifted by
  // 24 would not fit a signed int.
  rec.IconID = static_cast<int32_t>(static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                                    static_cast<uint32_t>(in[2]) << 16 |
                                    static_cast<uint32_t>(in[3]) << 24);
  rec.IconUse = static_cast<uint16_t>(in[4] | in[5] << 8);
  rec.IconPtr = static_cast<int16_t>(static_cast<uint16_t>(in[6] | in[7] << 8));
  return rec;
}

uint16_t T_CRCIcon(const T_IconDat& record) {
  uint16_t crc = 0;
  for (int i = 0; i < kIconPixels; ++i) crc = foundation::Add_CRC_16(record[i], crc);
  return crc;
}

namespace {

bool g_create_missing = true;

// Opens a library file, creating it empty only when it does not exist: a file we merely failed to
// open must not be truncated. A reader that must leave the host as it is opens for reading only.
bool OpenOrCreate(fs::File& f, const std::string& path) {
  if (!g_create_missing) return f.Open(path, fs::File::Mode::kReadOnly);
  if (f.Open(path, fs::File::Mode::kOpenExisting)) return true;
  if (fs::Exists(path)) return false;
  return f.Open(path, fs::File::Mode::kCreate, 0644);
}

// Once per library: a reader that does not create libraries says which one it lacks.
void ReportMissing(const std::string& stem) {
  static std::set<std::string> told;
  if (told.insert(stem).second) foundation::ConsoleLine("icon library " + stem + " cannot be opened: its icons are not drawn");
}

}  // namespace

void SetIconLibrariesCreated(bool create_missing) { g_create_missing = create_missing; }

bool IconLibrary::Open(const ShortString& directory, const ShortString& base) {
  Close();
  name_ = foundation::String_UpCase(foundation::String_Clean(base));
  const std::string stem = directory.str() + base.str();
  // Both files are tried even if the first fails. IsOpen needs both, so with only one open a
  // lookup still finds nothing.
  const bool idx_ok = OpenOrCreate(idx_, stem + ".NDX");
  const bool dat_ok = OpenOrCreate(dat_, stem + ".DAT");
  idx_.ClearError();
  dat_.ClearError();
  if (!g_create_missing && !(idx_ok && dat_ok)) ReportMissing(stem);
  return idx_ok && dat_ok;
}

void IconLibrary::Close() {
  idx_.Close();
  dat_.Close();
  index_.clear();
  index_loaded_ = false;
}

int32_t IconLibrary::IndexCount() const {
  if (!idx_.IsOpen()) return 0;
  const int64_t size = idx_.Size();
  // The division leaves out an incomplete record at the end: 20 bytes count as 2 records.
  return size > 0 ? static_cast<int32_t>(size / kIconIdxBytes) : 0;
}

template <typename F>
void IconLibrary::ScanIndex(F each) {
  const int32_t count = IndexCount();
  if (count == 0) return;
  if (!idx_.Seek(0)) {
    read_failed_ = true;
    return;
  }
  // Room for one record more than the index holds, so that one read of a small index finds its
  // end: a library of a few icons is looked up for every icon drawn.
  const int32_t records = count > 0 && count < IconListSize ? count + 1 : IconListSize;
  // An index of 3 records gets a batch of 4, or 32 bytes; the first read returns 24, which is
  // short, so the scan ends without a second read. An index of exactly 2048 records fills its
  // batch and needs one more read, which returns 0.
  std::vector<uint8_t> batch(static_cast<size_t>(records) * kIconIdxBytes);
  for (;;) {
    const int64_t got = idx_.Read(batch.data(), batch.size());
    if (got < 0) {
      // The scan then stops as if the index ended here; records already handed to the callback
      // stay with the caller.
      read_failed_ = true;
      idx_.ClearError();
      return;
    }
    for (int64_t i = 0; i < got / kIconIdxBytes; ++i) {
      if (!each(DecodeIconIdx(batch.data() + i * kIconIdxBytes))) return;
    }
    if (got < static_cast<int64_t>(batch.size())) return;
  }
}

bool IconLibrary::FindLiteral(int32_t IconID, T_IconIdx& rec) {
  bool found = false;
  ScanIndex([&](const T_IconIdx& r) {
    if (r.IconID != IconID) return true;
    rec = r;
    found = true;
    return false;  // the first record of a key wins
  });
  return found;
}

void IconLibrary::LoadIndex() {
  index_.clear();
  // Set whatever the scan yields, so an empty or unreadable index is not read again at every
  // lookup. Close and SetLookup clear it.
  index_loaded_ = true;
  ScanIndex([&](const T_IconIdx& r) {
    index_.emplace(r.IconID, r);  // keeps the first record of a key
    return true;
  });
}

bool IconLibrary::Find(int32_t IconID, T_IconIdx& rec) {
  if (!IsOpen()) return false;
  if (mode_ == Lookup::kLiteral) return FindLiteral(IconID, rec);
  if (!index_loaded_) LoadIndex();
  const auto it = index_.find(IconID);
  if (it == index_.end()) return false;
  rec = it->second;
  return true;
}

std::optional<T_IconDat> IconLibrary::ReadImage(int16_t ptr) {
  if (!dat_.IsOpen() || ptr < 0) return std::nullopt;
  const int64_t offset = static_cast<int64_t>(ptr) * kIconDatBytes;
  // Record 3 starts at byte 6144 and needs a file of at least 8192 bytes. A pointer past the end
  // means no image, but does not count as a read failure.
  if (offset + kIconDatBytes > dat_.Size()) return std::nullopt;
  T_IconDat record{};
  if (!dat_.Seek(offset) || dat_.Read(record.data(), record.size()) != kIconDatBytes) {
    read_failed_ = true;
    dat_.ClearError();
    return std::nullopt;
  }
  return record;
}

std::optional<T_IconDat> IconLibrary::GetIconRaw(int32_t IconID) {
  T_IconIdx rec;
  if (!Find(IconID, rec)) return std::nullopt;
  return ReadImage(rec.IconPtr);
}

IconLibrary& CurrentIconLibrary() {
  static IconLibrary library;
  return library;
}

void T_OpenLib() { CurrentIconLibrary().Open(Sysdir, LibName); }

void T_CloseLib() { CurrentIconLibrary().Close(); }

void T_ChangeLib(const ShortString& name) {
  const ShortString n = foundation::String_UpCase(foundation::String_Clean(name));
  // A repeated request for the current library ends here, which keeps its files open and its
  // loaded index in place.
  if (n == LibName) return;
  LibName = foundation::CutTo(n, 64);
  CurrentIconLibrary().Open(LibName == "ICONSYS" ? Sysdir : LibDir, LibName);
}

std::optional<T_IconDat> T_GetIconRaw(int32_t IconID) {
  return CurrentIconLibrary().GetIconRaw(IconID);
}

int16_t IconLibraryWriter::AddImage(const T_IconDat& image) {
  images_.push_back(image);
  return static_cast<int16_t>(images_.size() - 1);
}

void IconLibraryWriter::AddIndex(const T_IconIdx& rec) { index_.push_back(rec); }

int16_t IconLibraryWriter::AddIcon(int32_t IconID, const T_IconDat& image, uint16_t IconUse) {
  // The image goes in first because the index record needs its record number.
  const int16_t ptr = AddImage(image);
  AddIndex(T_IconIdx{IconID, IconUse, ptr});
  return ptr;
}

bool IconLibraryWriter::WriteLibrary(const std::string& directory, const std::string& base,
                                     std::string& error) const {
  std::string stem = directory;
  // Unlike IconLibrary::Open, which joins directory and base as given, this adds a missing
  // separator.
  if (!stem.empty() && !foundation::IsPathSeparator(stem.back())) stem += '/';
  stem += base;
  std::string ndx(index_.size() * kIconIdxBytes, '\0');
  for (size_t i = 0; i < index_.size(); ++i) {
    EncodeIconIdx(index_[i], reinterpret_cast<uint8_t*>(ndx.data()) + i * kIconIdxBytes);
  }
  std::string dat;
  dat.reserve(images_.size() * kIconDatBytes);
  // Images keep the order in which they were added, so image n lands at byte n * 2048, where
  // ReadImage looks for it.
  for (const T_IconDat& img : images_) dat.append(reinterpret_cast<const char*>(img.data()), img.size());
  for (const auto& [path, data] : {std::pair{stem + ".NDX", &ndx}, std::pair{stem + ".DAT", &dat}}) {
    if (const int err = fs::WriteFileAtomic(path, *data, 0644); err != 0) {
      error = "cannot write " + path + ": " + std::strerror(err);
      return false;
    }
  }
  return true;
}

T_IconDat MakeIconRecord(const std::array<uint8_t, kIconPixels>& idata4,
                         const std::array<uint8_t, kIconPixels>& idata8) {
  T_IconDat r{};
  std::memcpy(r.data(), idata4.data(), kIconPixels);
  std::memcpy(r.data() + kIconPixels, idata8.data(), kIconPixels);
  return r;
}

}  // namespace qv::draw
