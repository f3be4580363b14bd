// qvuser on a full database (65,535 records, 36 MB) against plain tools on the same file, in one
// run: a search that finds nothing against `grep -c -i`, remove and create against `cat` of the
// file plus a flush of the copy (through the tool and through the database's own pass alone), list of
// every record, and the peak memory of every operation.
//
//   userdb_bench QVUSER [RUNS] [WORKDIR]
//
// The database is generated afresh (the same bytes every time). Exit 0 when every goal is met.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benchrun.h"
#include "users/userdb.h"

namespace {

using qv::bench::Exec;
using qv::bench::Median;
using qv::bench::Sample;

using qv::users::kUserRecSize;
using qv::users::UserType;

constexpr uint32_t kRecords = 65535;

void Generate(const std::string& dir) {
  const std::vector<const char*> first = {"john", "MARY", "Ana", "peter", "LI", "Olga", "ahmed", "Sven", "KATE", "luis"};
  const std::vector<const char*> last = {"Smith", "JONES", "garcia", "Novak", "O'Brien", "Tanaka", "Muller", "Dubois"};
  const std::vector<const char*> cities = {"Boston", "LONDON", "paris", "Oslo", "Lima", "Kyoto", "Cairo", "Perth"};
  const std::vector<const char*> profiles = {"", "", "VIP", "sysop", "guest", "basic"};
  qv::bench::Lcg rng(0x5155524F56414CULL);
  std::ofstream dat(dir + "/QV_USER.DAT", std::ios::binary | std::ios::trunc);
  std::ofstream crc(dir + "/QV_USER.CRC", std::ios::binary | std::ios::trunc);
  for (uint32_t i = 0; i < kRecords; ++i) {
    UserType u{};
    if (i > 0) {
      std::string name = std::string(rng.Pick(first)) + " " + rng.Pick(last) + " " + std::to_string(i);
      std::string handle = std::string(rng.Pick(first)).substr(0, 3) + std::to_string(rng.Next() % 100000);
      qv::users::SetFieldText(u.Name, name);
      qv::users::SetFieldText(u.Handle, handle);
      qv::users::SetFieldText(u.Pass, "pw" + std::to_string(rng.Next()));
      qv::users::SetFieldText(u.City, rng.Pick(cities));
      qv::users::SetFieldText(u.Street, std::to_string(rng.Next() % 999) + " Main Street");
      qv::users::SetFieldText(u.Profile, rng.Pick(profiles));
      u.UserAcc = static_cast<int16_t>(rng.Next() % 256);
      u.Calls = static_cast<int16_t>(rng.Next() % 30000);
      u.BirthDay = -static_cast<int32_t>(rng.Next() % 900000000);
      u.K_Uled = static_cast<int32_t>(rng.Next() % 5000000);
    }
    uint8_t rec[kUserRecSize];
    qv::users::UserToBytes(u, rec);
    dat.write(reinterpret_cast<const char*>(rec), kUserRecSize);
    for (int32_t v : {qv::users::GetNameCRC(qv::users::FieldText(u.Name)),
                      qv::users::GetNameCRC(qv::users::FieldText(u.Handle))}) {
      char b[4];
      for (int k = 0; k < 4; ++k) b[k] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * k));
      crc.write(b, 4);
    }
  }
}

// The first three fields of /proc/loadavg: how busy the machine was while the figures were taken.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  if (!(in >> a >> b >> c)) return "unknown";
  return a + " " + b + " " + c;
}

long peak_kb = 0;
std::string peak_what;

// One run, which must exit with `want`; qvuser's runs count towards the peak memory.
double Once(const char* what, const std::vector<std::string>& args, int want, bool is_qvuser) {
  const Sample s = Exec(args);
  if (s.code != want) {
    std::fprintf(stderr, "%s: exit %d, wanted %d\n", what, s.code, want);
    std::exit(2);
  }
  if (is_qvuser && s.max_rss_kb > peak_kb) {
    peak_kb = s.max_rss_kb;
    peak_what = what;
  }
  return s.seconds;
}

// Median time of `runs` runs after one warm-up.
double Time(const char* what, const std::vector<std::string>& args, int runs, int want, bool is_qvuser) {
  Once(what, args, want, is_qvuser);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(Once(what, args, want, is_qvuser));
  return Median(times);
}

}  // namespace

// `userdb_bench --pass remove|create DIR RECORD`: the database's own pass alone, in a process of
// its own like the tool, without the tool's parsing and its own follow-up work.
int Pass(const std::string& what, const std::string& dir, int record) {
  qv::users::UserObject db;
  if (!db.Init(dir)) return 3;
  const bool ok = what == "remove" ? db.Remove(static_cast<uint16_t>(record)) : db.Create(static_cast<uint16_t>(record));
  return ok ? 0 : 4;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--pass") return Pass(argv[2], argv[3], std::atoi(argv[4]));
  if (argc < 2) {
    std::fprintf(stderr, "usage: userdb_bench QVUSER [RUNS] [WORKDIR]\n");
    return 2;
  }
  const std::string qvuser = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  bool made_work = false;
  const std::string work = qv::bench::WorkDir(argc > 3 ? argv[3] : nullptr, "userdb_bench", &made_work);
  if (work.empty()) return 2;
  const std::string db = work + "/db";
  std::filesystem::create_directories(db);
  Generate(db);
  const std::string dat = db + "/QV_USER.DAT";
  const std::string copy = work + "/copy.dat";
  std::printf("database: %u records, %ju bytes; median of %d runs\n", kRecords,
              static_cast<uintmax_t>(std::filesystem::file_size(dat)), runs);
  std::printf("load average at the start: %s\n\n", LoadAverage().c_str());

  const std::string key = "QXZJW NOT THERE";
  const double grep = Time("grep -c -i", {"grep", "-c", "-i", key, dat}, runs, 1, false);
  const double find = Time("qvuser find", {qvuser, "--dir", db, "find", key}, runs, 1, true);
  const std::string cat_cmd = "cat '" + dat + "' > '" + copy + "' && sync '" + copy + "'";
  // Remove then create restores the file, so every run sees the same database. The baseline runs
  // between them, so that a busy machine weighs on both alike.
  const std::vector<std::string> cat_args = {"sh", "-c", cat_cmd};
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  Once("cat + sync", cat_args, 0, false);
  std::vector<double> cats, removes, creates, pass_removes, pass_creates;
  for (int i = 0; i < runs; ++i) {
    cats.push_back(Once("cat + sync", cat_args, 0, false));
    removes.push_back(Once("qvuser remove", {qvuser, "--dir", db, "remove", "30000"}, 0, true));
    creates.push_back(Once("qvuser create", {qvuser, "--dir", db, "create", "30000"}, 0, true));
    cats.push_back(Once("cat + sync", cat_args, 0, false));
    pass_removes.push_back(Once("Remove", {self, "--pass", "remove", db, "30000"}, 0, true));
    pass_creates.push_back(Once("Create", {self, "--pass", "create", db, "30000"}, 0, true));
  }
  const std::string load_after_changes = LoadAverage();
  const double cat = Median(cats);
  const double remove = Median(removes), create = Median(creates);
  const double pass_remove = Median(pass_removes), pass_create = Median(pass_creates);
  const double list = Time("qvuser list", {qvuser, "--dir", db, "list"}, runs, 0, true);
  const double list_json = Time("qvuser list --json", {qvuser, "--dir", db, "list", "--json"}, runs, 0, true);
  const double check = Time("qvuser check", {qvuser, "--dir", db, "check"}, runs, 0, true);
  Time("qvuser show", {qvuser, "--dir", db, "show", "65534"}, runs, 0, true);
  Time("qvuser reindex", {qvuser, "--dir", db, "reindex"}, 1, 0, true);

  bool ok = true;
  auto line = [&](const char* what, double t, const char* base, double b, double limit, const std::string& extra = "") {
    const double ratio = t / b;
    const bool pass = ratio <= limit;
    ok = ok && pass;
    std::printf("%-20s %8.1f ms   %-12s %8.1f ms   ratio %5.2f%s (goal <= %.1f)  %s\n", what, t * 1e3, base, b * 1e3,
                ratio, extra.c_str(), limit, pass ? "met" : "MISSED");
  };
  // Each run against the two baselines around it: the spread of the ratio.
  auto spread = [&](const std::vector<double>& t) {
    double lo = 1e9, hi = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      const double r = t[i] / ((cats[2 * i] + cats[2 * i + 1]) / 2);
      lo = std::min(lo, r);
      hi = std::max(hi, r);
    }
    char b[40];
    std::snprintf(b, sizeof b, " [%.2f-%.2f]", lo, hi);
    return std::string(b);
  };
  std::printf("load average after the remove and create rounds: %s\n", load_after_changes.c_str());
  line("find (no match)", find, "grep -c -i", grep, 2);
  line("remove", remove, "cat + sync", cat, 1.3, spread(removes));
  line("create", create, "cat + sync", cat, 1.3, spread(creates));
  line("Remove (the pass)", pass_remove, "cat + sync", cat, 1.3, spread(pass_removes));
  line("Create (the pass)", pass_create, "cat + sync", cat, 1.3, spread(pass_creates));
  const bool list_ok = list < 1.0;
  ok = ok && list_ok;
  std::printf("%-20s %8.1f ms   (goal < 1000 ms)  %s\n", "list", list * 1e3, list_ok ? "met" : "MISSED");
  std::printf("%-20s %8.1f ms\n", "list --json", list_json * 1e3);
  std::printf("%-20s %8.1f ms\n", "check", check * 1e3);
  const bool mem_ok = peak_kb < 10 * 1024;
  ok = ok && mem_ok;
  std::printf("peak memory          %8.1f MB   (%s; goal < 10 MB)  %s\n", peak_kb / 1024.0, peak_what.c_str(),
              mem_ok ? "met" : "MISSED");

  if (made_work) std::filesystem::remove_all(work);
  return ok ? 0 : 1;
}
