#include "compiler/iconsource.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "compiler/hostfiles.h"
#include "foundation/checksum.h"
#include "platform/fs/fs.h"

namespace qv::compiler {

namespace {

constexpr const char* kLibrary = "ICONBASE";

}  // namespace

void IconSource::Tell(const std::string& file, const std::string& why) {
  if (problems_) problems_->Unreadable(draw::LibDir + file, why);
}

bool IconSource::Usable() {
  struct Part {
    const char* ext;
    int record;
    bool present = false;
  } parts[] = {{".NDX", draw::kIconIdxBytes}, {".DAT", draw::kIconDatBytes}};
  bool fine = true;
  for (Part& p : parts) {
    const std::string file = std::string(kLibrary) + p.ext;
    const auto native = platform::fs::MapPath((draw::LibDir + file).view());
    struct stat st {};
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
