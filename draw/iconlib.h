// Icon libraries: a base name with an index (".NDX", 8-byte records) and an image file (".DAT",
// 2048-byte records), both without header, little-endian, read field by field.
//
//   index record:  IconID (int32) | IconUse (uint16, unused here) | IconPtr (int16, image record)
//   image record:  Idata4 (1024 bytes, 32 rows of 32 pixels, top row first) | Idata8 (1024 bytes,
//                  the same for 16-colour screens). A pixel is a colour number; 255 is transparent.
//
// The lookup reads the whole index from its start on every call and the first matching record
// wins. For many lookups in one library, the indexed mode loads the index once into a hash map
// that keeps the first record of each key: the same answers in constant time per lookup.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/shortstring.h"
#include "platform/fs/fs.h"

namespace qv::draw {

constexpr int kIconIdxBytes = 8;
constexpr int kIconDatBytes = 2048;
constexpr int kIconPixels = 1024;  // 32 x 32
constexpr int IconListSize = 2048;  // index records per read
constexpr uint8_t kIconTransparent = 255;

struct T_IconIdx {
  int32_t IconID = 0;
  uint16_t IconUse = 0;
  int16_t IconPtr = 0;
};

// One image record: Idata4 is bytes 0..1023, Idata8 bytes 1024..2047.
using T_IconDat = std::array<uint8_t, kIconDatBytes>;

void EncodeIconIdx(const T_IconIdx& rec, uint8_t out[kIconIdxBytes]);
T_IconIdx DecodeIconIdx(const uint8_t in[kIconIdxBytes]);

// 16-bit checksum of Idata4: Add_CRC_16 from 0 over bytes 0..1023 in order.
uint16_t T_CRCIcon(const T_IconDat& record);

// One open library (index and image file).
class IconLibrary {
 public:
  enum class Lookup { kLiteral, kIndexed };

  IconLibrary() = default;
  ~IconLibrary() { Close(); }
  IconLibrary(const IconLibrary&) = delete;
  IconLibrary& operator=(const IconLibrary&) = delete;

  // Opens directory + base + ".NDX" and ".DAT" read-write, creating each (empty) when it cannot
  // be opened. `directory` ends in a separator (or is empty). Errors are cleared; false only when
  // a file could neither be opened nor created (lookups then find nothing).
  bool Open(const foundation::ShortString& directory, const foundation::ShortString& base);
  void Close();
  bool IsOpen() const { return idx_.IsOpen() && dat_.IsOpen(); }

  // Selects how lookups search the index; kIndexed loads it on the first lookup after each Open.
  void SetLookup(Lookup mode) { mode_ = mode; index_loaded_ = false; }

  // The first index record with that key. False when there is none or the index is empty.
  bool Find(int32_t IconID, T_IconIdx& rec);
  // The image record of an icon, or none when it is missing or its record cannot be read.
  std::optional<T_IconDat> GetIconRaw(int32_t IconID);
  // Image record number `ptr`, or none when it is beyond the file.
  std::optional<T_IconDat> ReadImage(int16_t ptr);

  // Number of whole index records.
  int32_t IndexCount() const;
  // Set once a read on an open library file failed (the icon then counted as not found).
  bool ReadFailed() const { return read_failed_; }
  // The base name (upper-cased, cleaned) and directory it was opened with.
  const foundation::ShortString& Name() const { return name_; }

 private:
  bool FindLiteral(int32_t IconID, T_IconIdx& rec);
  void LoadIndex();
  // Every index record in file order, read in batches; `each` returns false to stop.
  template <typename F>
  void ScanIndex(F each);

  platform::fs::File idx_;
  platform::fs::File dat_;
  foundation::ShortString name_;
  Lookup mode_ = Lookup::kLiteral;
  bool index_loaded_ = false;
  std::unordered_map<int32_t, T_IconIdx> index_;
  bool read_failed_ = false;
};

// The engine's current library, as the programs use it.
extern foundation::ShortString LibName;  // base name of the current library; "ICONSYS" at start
extern foundation::ShortString Sysdir;   // directory of "ICONSYS" (set by start-up, <= 64 chars)
extern foundation::ShortString LibDir;   // directory of every other library (<= 64 chars)

// Whether opening a library creates its missing files empty (the programs' way, and the default).
// Off, a library is opened for reading only and a missing one is said once on stderr.
void SetIconLibrariesCreated(bool create_missing);

// Opens the library named by LibName in Sysdir (engine start-up).
void T_OpenLib();
// Closes the current library's files (engine shutdown).
void T_CloseLib();
// Makes a library current: the name cleaned and upper-cased; nothing happens when it equals
// LibName; otherwise LibName := name (cut to 64), and the pair is opened in Sysdir for
// "ICONSYS" and in LibDir for any other name.
void T_ChangeLib(const foundation::ShortString& name);
// A copy of the icon's image record from the current library, or none.
std::optional<T_IconDat> T_GetIconRaw(int32_t IconID);
// The current library object (to choose its lookup mode, or to read its records directly).
IconLibrary& CurrentIconLibrary();

// Builds library files: for tests and for the demo host's fixture generator.
class IconLibraryWriter {
 public:
  // Appends an image record and an index record pointing at it; returns the record number.
  int16_t AddIcon(int32_t IconID, const T_IconDat& image, uint16_t IconUse = 0);
  // Appends an image record only; returns its number.
  int16_t AddImage(const T_IconDat& image);
  // Appends an index record only (duplicates and stray pointers are the caller's wish).
  void AddIndex(const T_IconIdx& rec);

  // Writes directory + base + ".NDX" and ".DAT", replacing them. False with `error` set.
  bool WriteLibrary(const std::string& directory, const std::string& base, std::string& error) const;

  const std::vector<T_IconIdx>& Index() const { return index_; }
  const std::vector<T_IconDat>& Images() const { return images_; }

 private:
  std::vector<T_IconIdx> index_;
  std::vector<T_IconDat> images_;
};

// An image record with both halves set to `idata4` and `idata8` (1024 pixels each).
T_IconDat MakeIconRecord(const std::array<uint8_t, kIconPixels>& idata4,
                         const std::array<uint8_t, kIconPixels>& idata8);

}  // namespace qv::draw
