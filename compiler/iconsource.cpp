/*
 * Hands out icon images by id from a library made of an index file and a data file. The first
 * request finds both files on the host, checks that they may be read and opens the library; that
 * verdict is kept, and later requests go straight to the look-up. A look-up goes through the index
 * to a record number and from there to the image. What stops an icon from being read is told to
 * the problem sink, and the caller just gets no image.
 */
#include "compiler/iconsource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "compiler/hostfiles.h"
#include "foundation/checksum.h"
#include "foundation/files.h"
#include "platform/fs/fs.h"

namespace qv::compiler {

namespace {

constexpr const char* kLibrary = "ICONBASE";

}  // namespace

void IconSource::Tell(const std::string& file, const std::string& why) {
  if (problems_) problems_->Unreadable(draw::LibDir + file, why);
}

namespace {

// Folds only A to Z, whatever the locale; bytes outside that range must match exactly.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// An entry of natives is set only for a file that was found, so both must come in empty.
void IconSource::Locate(const std::string (&files)[2], std::optional<std::string> (&natives)[2]) {
  // As MapPath finds each (the name as written, else the first in byte order that differs only in
  // letter case), from one listing of the library's directory for both: a host without icons
  // asks at every run.
  const std::string_view lib = draw::LibDir.view();
  // Without a separator at its end, LibDir would run into the file name (x/ab gives
  // x/abICONBASE.NDX), so listing it as a directory would look in the wrong place; MapPath then
  // takes the whole path.
  const std::optional<std::string> dir_exact =
      !lib.empty() && foundation::IsPathSeparator(lib.back()) ? platform::fs::ExactPath(lib) : std::nullopt;
  if (dir_exact) {
    std::string dir = *dir_exact;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      bool exact[2] = {false, false};
      std::optional<std::string> best[2];
      platform::fs::ForEachEntry(fd, [&](std::string_view entry, unsigned char) {
        for (int i = 0; i < 2; ++i) {
          // The order of the listing doesn't matter: iconbase.ndx gives way to Iconbase.ndx, which
          // is lower in byte order, and ICONBASE.NDX, once seen, is final.
          if (exact[i] || !SameLetters(entry, files[i])) continue;
          exact[i] = entry == files[i];
          if (exact[i] || !best[i] || entry < *best[i]) best[i] = std::string(entry);
        }
      });
      ::close(fd);
      const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
      // Not listed: not there.
      for (int i = 0; i < 2; ++i) {
        if (best[i]) natives[i] = base + *best[i];
      }
      return;
    }
  }
  for (int i = 0; i < 2; ++i) natives[i] = platform::fs::MapPath((draw::LibDir + files[i]).view());
}

// A fault in one file doesn't end the loop, so one call tells the problems of both.
bool IconSource::Usable() {
  struct Part {
    const char* ext;
    int record;
    bool present = false;
  } parts[] = {{".NDX", draw::kIconIdxBytes}, {".DAT", draw::kIconDatBytes}};
  const std::string files[2] = {std::string(kLibrary) + parts[0].ext, std::string(kLibrary) + parts[1].ext};
  std::optional<std::string> natives[2];
  Locate(files, natives);
  bool fine = true;
  for (int i = 0; i < 2; ++i) {
    Part& p = parts[i];
    const std::string& file = files[i];
    const std::optional<std::string>& native = natives[i];
    struct stat st {};
    // lstat, so that a link is seen as a link, and one that leads nowhere counts as present but
    // unreadable, not as missing.
    if (!native || ::lstat(native->c_str(), &st) != 0) continue;
    p.present = true;
    if (S_ISLNK(st.st_mode)) {
      const std::string real = HostBounds::RealPath(*native);
      if (real.empty()) {
        Tell(file, "a link that leads nowhere");
        fine = false;
        continue;
      }
      if (files_ && !files_->bounds().Inside(real)) {
        Tell(file, "a link that leads outside the host, to " + real);
        fine = false;
        continue;
      }
      ::stat(native->c_str(), &st);
    } else if (files_ && !files_->bounds().NativeInside(platform::fs::NativeDirOf(*native))) {
      Tell(file, "it lies outside the host");
      fine = false;
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      Tell(file, "not a regular file");
      fine = false;
      continue;
    }
    if (st.st_size % p.record != 0) {
      // Read as it stands (the whole records), but said.
      Tell(file, "cut short: " + std::to_string(st.st_size) + " bytes, not whole records of " +
                     std::to_string(p.record));
    }
  }
  // Neither file there is an ordinary host without icons: unusable, but nothing is told.
  if (!parts[0].present && !parts[1].present) return false;
  for (const Part& p : parts) {
    if (!p.present) {
      Tell(std::string(kLibrary) + p.ext, "missing beside the rest of the library");
      fine = false;
    }
  }
  return fine;
}

std::optional<draw::T_IconDat> IconSource::Raw(int32_t id) {
  // Set before the check, so a failed check isn't repeated or told again for each icon. Later
  // calls rely on this library staying the current one.
  if (!selected_) {
    selected_ = true;
    usable_ = Usable();
    if (usable_) {
      // Opened afresh once per run, as the engine's start of a run does.
      if (draw::LibName != kLibrary) {
        draw::T_ChangeLib(kLibrary);
      } else {
        draw::CurrentIconLibrary().Open(draw::LibDir, kLibrary);
      }
      draw::CurrentIconLibrary().SetLookup(draw::IconLibrary::Lookup::kIndexed);
    }
  }
  if (!usable_) return std::nullopt;
  draw::IconLibrary& lib = draw::CurrentIconLibrary();
  draw::T_IconIdx rec;
  if (!lib.Find(id, rec)) {
    // An id the index doesn't hold is an ordinary answer and stays silent; only a failed read is
    // told.
    if (lib.ReadFailed()) Tell(std::string(kLibrary) + ".NDX", "a read error");
    return std::nullopt;
  }
  auto image = lib.ReadImage(rec.IconPtr);
  if (!image) {
    Tell(std::string(kLibrary) + ".DAT",
         lib.ReadFailed() ? std::string("a read error")
                          : "icon " + foundation::Long2Hex(id).str() + " names record " +
                                std::to_string(rec.IconPtr) + ", which it does not hold");
  }
  return image;
}

}  // namespace qv::compiler
