// One set --where that reaches every account of a full database (65,535 records) against qvuser's
// own create on that file, in the same run: the goal is at most twice the time of the create.
//
//   bulkset_bench QVUSER [RUNS] [WORKDIR]
//
// The database is generated afresh (the same bytes every time). Exit 0 when the goal is met.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benchrun.h"
#include "bench/users/accounts.h"
#include "users/userdb.h"

namespace {

using qv::users::kUserRecSize;
using qv::users::UserType;

constexpr uint32_t kRecords = 65535;

std::string GenerateImage() { return qv::bench::AccountsImage(0x5345545748455245ULL, kRecords); }

double Once(const char* what, const std::vector<std::string>& args) {
  const qv::bench::Sample s = qv::bench::Exec(args);
  if (s.code != 0) {
    std::fprintf(stderr, "%s: exit %d\n", what, s.code);
    std::exit(2);
  }
  return s.seconds;
}

void Report(const char* what, const std::vector<double>& t) {
  std::printf("%-34s median %7.1f ms   min %7.1f   max %7.1f\n", what, qv::bench::Median(t) * 1e3,
              *std::min_element(t.begin(), t.end()) * 1e3, *std::max_element(t.begin(), t.end()) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bulkset_bench QVUSER [RUNS] [WORKDIR]\n");
    return 2;
  }
  const std::string qvuser = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  bool made_work = false;
  const std::string work = qv::bench::WorkDir(argc > 3 ? argv[3] : nullptr, "bulkset_bench", &made_work);
  if (work.empty()) return 2;
  const std::string db = work + "/db";
  std::filesystem::create_directories(db);
  std::ofstream(db + "/QV_USER.DAT", std::ios::binary | std::ios::trunc) << GenerateImage();
  std::filesystem::remove(db + "/QV_USER.CRC");
  Once("reindex", {qvuser, "--dir", db, "reindex"});
  std::printf("database: %u records; %d runs after a warm-up\n\n", kRecords, runs);

  std::vector<double> creates, sets, ratios;
  for (int i = 0; i <= runs; ++i) {
    // A full file takes no new record: remove one first, and put it back with the create.
    Once("remove", {qvuser, "--dir", db, "remove", "30000"});
    const double cr = Once("create", {qvuser, "--dir", db, "create", "30000"});
    // A note of its own every run, so that every run changes every account; --yes, as a script
    // gives it, since the benchmark's input may be a terminal.
    const double st = Once("set --where", {qvuser, "--dir", db, "set", "--where", "U_ACCESS>=-32768",
                                           "U_NOTE=run " + std::to_string(i), "--yes"});
    if (i == 0) continue;  // warm-up
    creates.push_back(cr);
    sets.push_back(st);
    ratios.push_back(st / cr);
  }
  Report("create", creates);
  Report("set --where, every account", sets);
  const double ratio = qv::bench::Median(sets) / qv::bench::Median(creates);
  const bool met = ratio <= 2.0;
  std::printf("%-34s %5.2f (runs: %.2f to %.2f; goal <= 2)  %s\n", "ratio of the medians", ratio,
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
              met ? "met" : "MISSED");

  if (made_work) std::filesystem::remove_all(work);
  return met ? 0 : 1;
}
