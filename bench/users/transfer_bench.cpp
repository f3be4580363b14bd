// Export and import of a full database (65,535 records) through qvuser, in one run: export against
// its goal of one second, the import of an unchanged export (which must write nothing) against the
// same, and an import that changes every record against qvuser's own create on that file.
//
//   transfer_bench QVUSER [RUNS] [WORKDIR]
//
// The database is generated afresh (the same bytes every time). Exit 0 when every goal is met.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "users/transfer.h"
#include "bench/benchrun.h"
#include "bench/users/accounts.h"
#include "users/userdb.h"

namespace {

using qv::bench::Exec;
using qv::bench::Median;
using qv::bench::Sample;

using qv::users::kUserRecSize;
using qv::users::UserType;

// Writes a generated database and then drives qvuser as a child process, with Once timing each
// command and tracking the highest memory use. A round exports the database, imports that same
// export, imports a file that changes the records and restores them from the export, so the order
// of the commands matters: each one relies on the state the previous one left. The first round is
// a warm-up whose times are dropped. Medians of the others are held against fixed limits, or
// against the time of a create.
constexpr uint32_t kRecords = 65535;

std::string GenerateImage() { return qv::bench::AccountsImage(0x51564558504F5254ULL, kRecords); }

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

long peak_kb = 0;

// Ends the whole benchmark with code 2 when a command fails, so a failed command's time does not
// get into a median. Exec gives 127 when the program could not be started, and 128 plus the signal
// number when it was killed.
double Once(const char* what, const std::vector<std::string>& args) {
  const Sample s = Exec(args);
  if (s.code != 0) {
    std::fprintf(stderr, "%s: exit %d\n", what, s.code);
    std::exit(2);
  }
  peak_kb = std::max(peak_kb, s.max_rss_kb);
  return s.seconds;
}

// Tells whether a file was touched without reading it: a replaced file shows in the inode, one
// rewritten in place in the modification time, even when the size is the same. The size of -1
// stands for a file that could not be examined, so two such states are equal and differ from that
// of an existing file.
struct FileState {
  ino_t ino = 0;
  timespec mtime{};
  off_t size = -1;
  bool operator==(const FileState& o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && size == o.size;
  }
};

FileState StateOf(const std::string& path) {
  struct stat st {};
  FileState f;
  if (stat(path.c_str(), &st) == 0) {
    f.ino = st.st_ino;
    f.mtime = st.st_mtim;
    f.size = st.st_size;
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: transfer_bench QVUSER [RUNS] [WORKDIR]\n");
    return 2;
  }
  const std::string qvuser = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  bool made_work = false;
  const std::string work = qv::bench::WorkDir(argc > 3 ? argv[3] : nullptr, "transfer_bench", &made_work);
  if (work.empty()) return 2;
  const std::string db = work + "/db";
  std::filesystem::create_directories(db);
  const std::string image = GenerateImage();
  WriteAll(db + "/QV_USER.DAT", image);
  std::filesystem::remove(db + "/QV_USER.CRC");  // the first open writes it
  const std::string dat = db + "/QV_USER.DAT", crc = db + "/QV_USER.CRC", log = db + "/QV_USER.LOG";
  const std::string same = work + "/same.csv", changed = work + "/changed.csv";
  Once("reindex", {qvuser, "--dir", db, "reindex"});

  // Every record's note changed, for an import that rewrites them all.
  std::string edited = image;
  for (uint32_t i = 1; i < kRecords; ++i) edited[static_cast<size_t>(i) * kUserRecSize + 359] ^= 0x20;
  WriteAll(changed, qv::users::ExportRecords(edited, qv::users::TransferFormat::kCsv, true));
  std::printf("database: %u records, %zu bytes; median of %d runs\n\n", kRecords, image.size(), runs);

  std::vector<double> exports, exports_json, noops, imports, imports_one, creates;
  bool wrote_nothing = true;
  for (int i = 0; i <= runs; ++i) {
    const double e = Once("export", {qvuser, "--dir", db, "export", "--show-password", same});
    const double j = Once("export --json", {qvuser, "--dir", db, "export", "--json", work + "/same.json"});
    const FileState before_dat = StateOf(dat), before_crc = StateOf(crc), before_log = StateOf(log);
    const double n = Once("import (unchanged)", {qvuser, "--dir", db, "import", same});
    wrote_nothing = wrote_nothing && StateOf(dat) == before_dat && StateOf(crc) == before_crc &&
                    StateOf(log) == before_log;
    // Changed, then back: every run changes every record.
    const double c = Once("import (every record)", {qvuser, "--dir", db, "import", changed});
    Once("import (back)", {qvuser, "--dir", db, "import", same});
    // The same on one thread, for machines with one core.
    const double c1 = Once("import (one thread)", {"env", "QV_THREADS=1", qvuser, "--dir", db, "import", changed});
    Once("import (back)", {qvuser, "--dir", db, "import", same});
    // A full file takes no new record: remove one first, and put it back with the create.
    Once("remove", {qvuser, "--dir", db, "remove", "30000"});
    const double cr = Once("create", {qvuser, "--dir", db, "create", "30000"});
    if (i == 0) continue;  // warm-up
    exports.push_back(e);
    exports_json.push_back(j);
    noops.push_back(n);
    imports.push_back(c);
    imports_one.push_back(c1);
    creates.push_back(cr);
  }
  const double exp = Median(exports), exp_json = Median(exports_json), noop = Median(noops),
               imp = Median(imports), imp_one = Median(imports_one), create = Median(creates);

  bool ok = true;
  auto under = [&](const char* what, double t, double limit) {
    const bool pass = t < limit;
    ok = ok && pass;
    std::printf("%-28s %8.1f ms   (goal < %.0f ms)  %s\n", what, t * 1e3, limit * 1e3, pass ? "met" : "MISSED");
  };
  under("export (csv)", exp, 1.0);
  under("export --json", exp_json, 1.0);
  under("import, unchanged export", noop, 1.0);
  ok = ok && wrote_nothing;
  std::printf("%-28s %s\n", "  ... wrote nothing", wrote_nothing ? "met" : "MISSED (a file changed)");
  const double ratio = imp / create;
  const bool ratio_ok = ratio <= 2.0;
  ok = ok && ratio_ok;
  // Each run's import against the create of the same run: the spread of the ratio.
  auto spread = [&](const std::vector<double>& t) {
    double lo = 1e9, hi = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      lo = std::min(lo, t[i] / creates[i]);
      hi = std::max(hi, t[i] / creates[i]);
    }
    return std::make_pair(lo, hi);
  };
  const auto [lo, hi] = spread(imports);
  const auto [lo1, hi1] = spread(imports_one);
  std::printf("%-28s %8.1f ms   create %8.1f ms   ratio %5.2f [%.2f-%.2f] (goal <= 2)  %s\n",
              "import, every record changed", imp * 1e3, create * 1e3, ratio, lo, hi, ratio_ok ? "met" : "MISSED");
  std::printf("%-28s %8.1f ms   ratio %5.2f [%.2f-%.2f]\n", "  ... on one thread", imp_one * 1e3, imp_one / create,
              lo1, hi1);
  std::printf("peak memory                  %8.1f MB\n", peak_kb / 1024.0);

  if (made_work) std::filesystem::remove_all(work);
  return ok ? 0 : 1;
}
