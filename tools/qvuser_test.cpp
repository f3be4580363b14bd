// Runs the built qvuser on databases in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef QVUSER_PATH
#define QVUSER_PATH QV_BUILD_DIR "/tools/qvuser"
#endif

namespace {

namespace stdfs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string s(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

struct Result {
  int code = -1;
  std::string out, err;
};

class QvUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "qvuser_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/db";
    stdfs::create_directory(dir_);
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // Runs the tool from `cwd` (the test's own directory when empty), its output to `out_path`.
  Result Run(const std::vector<std::string>& args, const std::string& cwd = "", std::string out_path = "") {
    if (out_path.empty()) out_path = root_ + "/stdout";
    const std::string err_path = root_ + "/stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> argv;
      std::string bin = QVUSER_PATH;
      argv.push_back(bin.data());
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadFile(out_path);
    r.err = ReadFile(err_path);
    return r;
  }
  // qvuser --dir DIR ARGS...
  Result Db(std::vector<std::string> args) {
    args.insert(args.begin(), {"--dir", dir_});
    return Run(args);
  }
  std::string Dat() const { return dir_ + "/QV_USER.DAT"; }
  std::string Crc() const { return dir_ + "/QV_USER.CRC"; }

  // Accounts 1 to 3 (record 1 with a password), through the tool itself.
  void Populate() {
    ASSERT_EQ(Db({"list"}).code, 0);
    ASSERT_EQ(Db({"create", "2"}).code, 0);
    ASSERT_EQ(Db({"create", "3"}).code, 0);
    ASSERT_EQ(Db({"set", "1", "U_NAME=john SMITH", "U_HANDLE=Smithy", "U_CITY=boston", "U_PASS=hunter2",
                  "U_ACCESS=10", "U_PROFILE=vip"})
                  .code,
              0);
    ASSERT_EQ(Db({"set", "2", "U_NAME=mary jones", "U_HANDLE=mj", "U_CITY=LONDON", "U_ACCESS=255"}).code, 0);
    ASSERT_EQ(Db({"set", "3", "U_NAME=zed", "U_HANDLE=last", "U_ACCESS=-1"}).code, 0);
  }

  std::string root_, dir_;
};

TEST_F(QvUserTest, HelpAndBadUsage) {
  const Result help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* word : {"list", "show", "find", "create", "remove", "set", "reindex", "check", "CFG="}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{}, "no command"},
      {{"list"}, "no database"},
      {{"--dir", "/nonexistent/qvuser/dir", "list"}, "no such directory"},
      {{"--dir", "DIR", "frobnicate"}, "unknown command"},
      {{"--dir", "DIR", "show"}, "wrong number"},
      {{"--dir", "DIR", "list", "--from", "2"}, "unknown option"},
      {{"--dir", "DIR", "show", "x1"}, "out of range"},
      {{"--dir", "DIR", "set", "1"}, "wrong number"},
  };
  for (Case c : cases) {
    for (std::string& a : c.args) {
      if (a == "DIR") a = dir_;
    }
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Bad usage touches nothing.
  EXPECT_FALSE(stdfs::exists(Dat()));
}

TEST_F(QvUserTest, FreshDirectoryListsOneBlankAccount) {
  const Result r = Db({"list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "1\t\t\t0\tDefault\n");
  EXPECT_EQ(stdfs::file_size(Dat()), 2u * 548);
  EXPECT_EQ(stdfs::file_size(Crc()), 2u * 8);
  EXPECT_EQ(stdfs::status(Dat()).permissions() & stdfs::perms::all, stdfs::perms::owner_read | stdfs::perms::owner_write);
  EXPECT_EQ(Db({"list", "--json"}).out, "[\n  {\"record\": 1, \"name\": \"\", \"city\": \"\", \"access\": 0, \"profile\": \"Default\"}\n]\n");
}

TEST_F(QvUserTest, ListShowAndFind) {
  Populate();
  Result r = Db({"list"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "1\tJohn Smith\tBoston\t10\tVip\n2\tMary Jones\tLondon\t255\tDefault\n3\tZed\t\t-1\tDefault\n");

  r = Db({"show", "1"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("U_NAME=John Smith\n"), std::string::npos);
  EXPECT_NE(r.out.find("U_HANDLE=Smithy\n"), std::string::npos);
  EXPECT_NE(r.out.find("U_PASS=********\n"), std::string::npos);
  EXPECT_NE(r.out.find("U_PROFILE=VIP\n"), std::string::npos);
  EXPECT_NE(r.out.find("U_BIRTH=n/a\n"), std::string::npos);
  EXPECT_EQ(r.out.find("U_LANG"), std::string::npos);
  EXPECT_EQ(r.out.find("U_K_URATIO"), std::string::npos);
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 29u);  // ids 1 to 34 less 16 and 24 to 27

  r = Db({"show", "1", "--show-password"});
  EXPECT_NE(r.out.find("U_PASS=hunter2\n"), std::string::npos);

  struct Find {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  const std::vector<Find> finds = {
      {{"find", "smith"}, 0, "1\n"},        {{"find", "SMITH", "--from", "2"}, 1, ""},
      {{"find", "ES|M"}, 0, "2\n"},         {{"find", "last"}, 0, "3\n"},
      {{"find", "nobody"}, 1, ""},          {{"find", ""}, 1, ""},
      {{"find", "zed", "--from", "4"}, 1, ""},  // one past the last record
      {{"find", "zed", "--from", "0"}, 2, ""},  // record 0 is not searched
      {{"find", "zed", "--from", "5"}, 2, ""},
      {{"find", "--", "--help"}, 1, ""},  // a text after "--" is searched for, not obeyed
  };
  for (const Find& f : finds) {
    r = Db(f.args);
    EXPECT_EQ(r.code, f.code) << f.args[1];
    EXPECT_EQ(r.out, f.out) << f.args[1];
  }
}

TEST_F(QvUserTest, PasswordAppearsOnlyWhenAsked) {
  Populate();
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"list", "--json"}, {"show", "1"}, {"show", "1", "--json"}, {"find", "hunter2"},
      {"check"}, {"set", "1", "U_PASS"}, {"set", "1", "U_PASSWORD=hunter2"}, {"reindex"},
  };
  for (const auto& c : commands) {
    const Result r = Db(c);
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << c[0];
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << c[0];
  }
  EXPECT_NE(Db({"show", "1", "--json", "--show-password"}).out.find("\"U_PASS\": \"hunter2\""), std::string::npos);
}

TEST_F(QvUserTest, JsonCarriesEveryByte) {
  Populate();
  ASSERT_EQ(Db({"set", "2", "U_NOTE=caf\xE9 \"q\" \\ \x01\t\x7F\xFF", "U_CITY=s\xE3o paulo"}).code, 0);
  const Result show = Db({"show", "2", "--json"});
  EXPECT_EQ(show.code, 0);
  EXPECT_NE(show.out.find("\"U_NOTE\": \"caf\xC3\xA9 \\\"q\\\" \\\\ \\u0001\\t\x7F\xC3\xBF\""), std::string::npos)
      << show.out;
  EXPECT_EQ(show.out.rfind("{\"record\": 2, \"U_NAME\": \"Mary Jones\"", 0), 0u) << show.out;
  const Result list = Db({"list", "--json"});
  EXPECT_NE(list.out.find("{\"record\": 2, \"name\": \"Mary Jones\", \"city\": \"S\xC3\xA3o Paulo\", \"access\": 255, "
                          "\"profile\": \"Default\"}"),
            std::string::npos)
      << list.out;
}

TEST_F(QvUserTest, SetConvertsAndValidates) {
  Populate();
  Result r = Db({"set", "3", "U_NOTE=a=b", "U_BIRTH=07/04/1950", "U_K_ULED=100000", "U_NAME=" + std::string(40, 'q'),
                 "U_ACCESS=40000"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Db({"show", "3"});
  EXPECT_NE(r.out.find("U_NOTE=a=b\n"), std::string::npos);
  EXPECT_NE(r.out.find("U_BIRTH=07/04/1950\n"), std::string::npos);
  EXPECT_NE(r.out.find("U_K_ULED=100000\n"), std::string::npos);
  EXPECT_NE(r.out.find("U_NAME=Q" + std::string(34, 'q') + "\n"), std::string::npos);
  EXPECT_NE(r.out.find("U_ACCESS=-25536\n"), std::string::npos);
  // The index follows the new name.
  EXPECT_EQ(Db({"check"}).code, 0);
  EXPECT_EQ(Db({"find", std::string(35, 'Q')}).out, "3\n");

  const std::string dat = ReadFile(Dat()), crc = ReadFile(Crc());
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"set", "3", "u_name=lower"}, {"set", "3", "U_LANG=EN"}, {"set", "3", "TF_NAME=x"},
           {"set", "3", "U_CITY=ok", "NOPE"}, {"set", "0", "U_CITY=x"}, {"set", "4", "U_CITY=x"}}) {
    r = Db(bad);
    EXPECT_EQ(r.code, 2) << bad[2];
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_EQ(ReadFile(Dat()), dat);
  EXPECT_EQ(ReadFile(Crc()), crc);
}

TEST_F(QvUserTest, CreateAndRemoveKeepRecordZeroAndTheIndex) {
  Populate();
  const std::string dat = ReadFile(Dat()), crc = ReadFile(Crc());
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"remove", "0"}, {"create", "0"}, {"remove", "4"}, {"create", "5"}, {"remove", "-1"}, {"create", "1x"}}) {
    const Result r = Db(bad);
    EXPECT_EQ(r.code, 2) << bad[0] << " " << bad[1];
    EXPECT_NE(r.err.find("out of range"), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadFile(Dat()), dat);
  EXPECT_EQ(ReadFile(Crc()), crc);

  ASSERT_EQ(Db({"create", "1"}).code, 0);
  EXPECT_EQ(Db({"check"}).code, 0);
  EXPECT_EQ(Db({"list"}).out,
            "1\t\t\t0\tDefault\n2\tJohn Smith\tBoston\t10\tVip\n3\tMary Jones\tLondon\t255\tDefault\n"
            "4\tZed\t\t-1\tDefault\n");
  ASSERT_EQ(Db({"create", "5"}).code, 0);  // appends
  ASSERT_EQ(Db({"remove", "5"}).code, 0);
  ASSERT_EQ(Db({"remove", "1"}).code, 0);
  EXPECT_EQ(ReadFile(Dat()), dat);
  EXPECT_EQ(ReadFile(Crc()), crc);
  EXPECT_FALSE(stdfs::exists(dir_ + "/QV_USER.TMP"));
}

TEST_F(QvUserTest, CheckAndReindex) {
  Populate();
  EXPECT_EQ(Db({"check"}).code, 0);
  std::string crc = ReadFile(Crc());
  crc[2 * 8] ^= 0x55;  // entry of record 2
  WriteFile(Crc(), crc);
  Result r = Db({"check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("record 2:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("record 1:"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(Crc()), crc) << "check changes nothing";
  EXPECT_EQ(Db({"reindex"}).code, 0);
  EXPECT_EQ(Db({"check"}).code, 0);

  WriteFile(Crc(), crc.substr(0, 16));
  r = Db({"check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("2 entries for 4 records"), std::string::npos) << r.out;
}

TEST_F(QvUserTest, PartialRecordIsReportedAndRefused) {
  Populate();
  const std::string dat = ReadFile(Dat()) + std::string(100, 'A');
  WriteFile(Dat(), dat);
  Result r = Db({"check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("not a whole number"), std::string::npos) << r.out;
  for (const char* op : {"remove", "create"}) {
    r = Db({op, "1"});
    EXPECT_EQ(r.code, 2) << op;
    EXPECT_NE(r.err.find("not a whole number"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(Dat()), dat);
  }
}

TEST_F(QvUserTest, FatalErrorNamesTheOperationTheFileAndTheCause) {
  Populate();
  const std::string dat = ReadFile(Dat());
  stdfs::create_directory(dir_ + "/QV_USER.TMP");
  const Result r = Db({"remove", "1"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("Remove: " + dir_ + "/QV_USER.TMP: Is a directory"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Dat()), dat);
}

TEST_F(QvUserTest, OutputThatCannotBeWrittenIsAFailure) {
  Populate();
  for (std::vector<std::string> c : std::vector<std::vector<std::string>>{
           {"list"}, {"list", "--json"}, {"show", "1"}, {"find", "smith"}}) {
    c.insert(c.begin(), {"--dir", dir_});
    const Result r = Run(c, "", "/dev/full");
    EXPECT_EQ(r.code, 3) << c[2];
    EXPECT_NE(r.err.find("writing the output failed"), std::string::npos) << r.err;
  }
}

TEST_F(QvUserTest, ConfigurationNamesTheDirectory) {
  Populate();
  const std::string home = root_ + "/home";
  stdfs::create_directory(home);
  WriteFile(home + "/QV_DIRS.INI", "[Dirs]\r\nQVLAUNCHDIR=" + root_ + "\r\nINDEXDIR=" + dir_ + "\r\n");
  Result r = Run({"CFG=" + home, "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("1\tJohn Smith", 0), 0u) << r.out;
  // A value that looks like a home parameter names no home.
  r = Run({"CFG=" + home, "set", "2", "U_NOTE=CFG=/elsewhere"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(Db({"show", "2"}).out.find("U_NOTE=CFG=/elsewhere\n"), std::string::npos);

  // A relative home is taken from where the tool is called.
  r = Run({"CFG=home", "show", "2"}, root_);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("U_NAME=Mary Jones\n"), std::string::npos) << r.out;

  WriteFile(home + "/QV_DIRS.INI", "QVLAUNCHDIR=" + root_ + "\r\n");
  r = Run({"CFG=" + home, "list"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("INDEXDIR"), std::string::npos) << r.err;
}

}  // namespace
