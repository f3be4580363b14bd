// Runs the built qvuser on databases in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef QVUSER_PATH
// Two string literals side by side join into one path, so QV_BUILD_DIR has to be a quoted string
// as well. A build that defines QVUSER_PATH itself picks another binary for the whole run.
#define QVUSER_PATH QV_BUILD_DIR "/tools/qvuser"
#endif

namespace {

namespace stdfs = std::filesystem;

// Opening at the end makes tellg() the file's size, so one read fills a string of exactly that
// length. A file that cannot be opened gives an empty string, the same as an empty file; tests for
// which the difference matters also ask stdfs::exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string s(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

// Rewrites the file in place: an existing file keeps its permissions, and a symbolic link at the
// path is followed. Tests that plant links therefore have to remove them before they restore a
// file with this. The stream closes on return, so a child started afterwards sees the whole
// content.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// In a child: becomes the program `bin` with `args` after its name; 127 when it cannot.
[[noreturn]] void Exec(const std::string& bin, const std::vector<std::string>& args) {
  // The program's own path becomes argv[0], so `args` holds just what a user would type after the
  // name.
  std::vector<std::string> all = {bin};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, so they are taken after the last insert; growing
  // the vector later could move the strings. execv needs the closing null pointer.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(bin.c_str(), argv.data());
  // _exit ends the child without running exit handlers or flushing the stdio buffers it copied
  // from the test process, which would otherwise print the pending test output a second time.
  _exit(127);
}

// What one run of the tool left behind. `code` is the exit status, or 128 plus the signal number
// when a signal ended it, such as 137 for SIGKILL. The initial -1 is no possible exit status;
// RunAtTerminal returns it when it gets no pseudo-terminal.
struct Result {
  int code = -1;
  std::string out, err;
};

// Gives a test its own temporary tree and starts the real tool in a child process, so what is
// tested is the command line, the exit code, the messages and the bytes in the files. The tests
// rely on these codes: 0 done, 1 a negative answer (nothing found, check failed, not confirmed), 2
// refused, 3 a write that failed, 4 the database is busy.
class QvUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "qvuser_XXXXXX";
    // mkdtemp replaces the six X in the string itself, so `tmpl` holds the real name only after
    // this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // The database gets a subdirectory of its own. The captured output, import files and link
    // targets lie beside it in root_, so a test can require the database directory to be empty or
    // free of leftovers.
    dir_ = root_ + "/db";
    stdfs::create_directory(dir_);
  }
  // remove_all deletes symbolic links themselves and not what they point to, so links to targets
  // such as /dev/null do no harm here.
  void TearDown() override { stdfs::remove_all(root_); }

  // Runs the tool from `cwd` (the test's own directory when empty), its output to `out_path`, its
  // input from `in_path` when one is given.
  Result Run(const std::vector<std::string>& args, const std::string& cwd = "", std::string out_path = "",
             const std::string& in_path = "") {
    // Without a path of its own the output goes to a file in root_ that the next run overwrites; a
    // test that needs it later has to keep the Result.
    if (out_path.empty()) out_path = root_ + "/stdout";
    const std::string err_path = root_ + "/stderr";
    // Output goes to files and not to pipes, so the parent can wait for the child first and read
    // afterwards; a pipe with no one reading could fill up and block the tool.
    const pid_t pid = fork();
    if (pid == 0) {
      // 126 marks a child that could not be set up, apart from 127 for a failed execv and from the
      // codes the tests expect of the tool. The directory changes before the files are opened, so
      // a relative `in_path` or `out_path` would be looked up from `cwd`.
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      if (!in_path.empty()) {
        const int i = open(in_path.c_str(), O_RDONLY);
        if (i < 0 || dup2(i, 0) < 0) _exit(126);
      }
      // O_TRUNC clears what the previous run left, so the Result holds this command's text alone.
      // A device such as /dev/full can be given here too and is opened as it stands.
      const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      // The timer set by alarm() stays pending across execv, so it limits the tool itself. A run
      // that reaches it dies of SIGALRM (14) and is seen as code 142.
      alarm(120);  // a command that hangs fails its test rather than holding the whole run
      Exec(bin_, args);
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
    // --dir goes in front of the command. `args` is a copy, so the caller's list stays as it was
    // and can still name the case in a message.
    args.insert(args.begin(), {"--dir", dir_});
    return Run(args);
  }
  // A FIFO, or a link to `victim`, where `path` was.
  static bool PlantInstead(const std::string& path, bool fifo, const std::string& victim) {
    std::error_code ec;
    // Neither mkfifo nor create_symlink replaces an existing name, so the old file goes first. A
    // file that is not there is no error, and a failed removal shows up in the next step.
    stdfs::remove(path, ec);
    if (fifo) return mkfifo(path.c_str(), 0600) == 0;
    stdfs::create_symlink(victim, path, ec);
    // A successful create_symlink clears `ec`, so the result speaks of the link and not of the
    // removal before it. The link's target need not exist.
    return !ec;
  }
  // The accounts, as records of 548 bytes. Record 0 is in the file but is not listed as an
  // account: three accounts make 4 records, or 2192 bytes.
  std::string Dat() const { return dir_ + "/QV_USER.DAT"; }
  // The index, with 8 bytes for each record, record 0 included, so the entry of record 2 starts at
  // byte 16.
  std::string Crc() const { return dir_ + "/QV_USER.CRC"; }

  // Accounts 1 to 3 (record 1 with a password), through the tool itself.
  void Populate() {
    // The new database already holds record 1, so the two creates append records 2 and 3. A failed
    // ASSERT here leaves Populate but not the test that called it.
    ASSERT_EQ(Db({"reindex"}).code, 0);  // a change makes the database
    ASSERT_EQ(Db({"create", "2"}).code, 0);
    ASSERT_EQ(Db({"create", "3"}).code, 0);
    // The values are typed in mixed case on purpose: U_NAME comes back as "John Smith", while the
    // journal keeps the city as "boston" and `list` prints "Boston". Many expected outputs repeat
    // these values, so a change here reaches far.
    ASSERT_EQ(Db({"set", "1", "U_NAME=john SMITH", "U_HANDLE=Smithy", "U_CITY=boston", "U_PASS=hunter2",
                  "U_ACCESS=10", "U_PROFILE=vip"})
                  .code,
              0);
    ASSERT_EQ(Db({"set", "2", "U_NAME=mary jones", "U_HANDLE=mj", "U_CITY=LONDON", "U_ACCESS=255"}).code, 0);
    // The access values 10, 255 and -1 carry the condition tests: U_ACCESS>=0 meets two accounts
    // of three, U_ACCESS<0 one.
    ASSERT_EQ(Db({"set", "3", "U_NAME=zed", "U_HANDLE=last", "U_ACCESS=-1"}).code, 0);
  }

  // TearDown deletes root_ with everything below it, so whatever a test creates belongs in there.
  std::string root_, dir_;
  // A test may point this at a copy of the tool. RunAtTerminal and the tests that fork for
  // themselves start QVUSER_PATH directly and do not follow such a change.
  std::string bin_ = QVUSER_PATH;  // the tool that Run starts
};

// Help ends with 0 on standard output, wrong use with 2 and a message on standard error. The word
// list ties the help text to the commands and options, so a renamed command has to be changed here
// too.
TEST_F(QvUserTest, HelpAndBadUsage) {
  const Result help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* word : {"list", "show", "find", "create", "remove", "set", "reindex", "check", "CFG=", "log",
                           "deleted", "undelete", "export", "import", "--where", "--dry-run", "--strict", "--yes"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // "DIR" stands for the test's own directory, whose name is not known until SetUp has run. The
  // second case gives no directory at all; it counts on there being no QV_DIRS.INI beside the
  // built tool, since one there would name a database.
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
  // The loop takes a copy of the case so that the placeholder can be replaced in it.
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

// Commands that only read, and those that pick among existing accounts, must not turn a mistyped
// directory into a database. `set --where` belongs to them even without --dry-run; it has no
// accounts to choose from where there is no database.
TEST_F(QvUserTest, AChangeMakesANewDatabaseAndReadersMakeNothing) {
  // A mistyped directory is no database, and reading it leaves it as it was.
  for (const std::vector<std::string>& c : std::vector<std::vector<std::string>>{
           {"list"}, {"show", "1"}, {"find", "x"}, {"export"}, {"check"}, {"log"}, {"deleted"},
           {"import", "-", "--dry-run"}, {"set", "--where", "U_NAME=", "U_CITY=x"},
           {"set", "--where", "U_NAME=", "U_CITY=x", "--dry-run"}}) {
    const Result r = Db(c);
    EXPECT_EQ(r.code, 2) << c[0];
    EXPECT_NE(r.err.find("no user database in " + dir_), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c[0];
  }
  // Checked after the whole list of commands, so a lock or work file left by one of them would
  // show here as well.
  EXPECT_TRUE(stdfs::is_empty(dir_));

  // reindex counts as a change, so here it makes the database: record 0 and one blank account,
  // which gives two records in each file and a single line in `list`.
  Result r = Db({"reindex"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = Db({"list"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The columns are record, name, city, access and profile, parted by tabs; the empty name and
  // city keep their places.
  EXPECT_EQ(r.out, "1\t\t\t0\tDefault\n");
  EXPECT_EQ(stdfs::file_size(Dat()), 2u * 548);
  EXPECT_EQ(stdfs::file_size(Crc()), 2u * 8);
  // Masking with perms::all leaves the nine permission bits, which must be 0600: the records hold
  // passwords.
  EXPECT_EQ(stdfs::status(Dat()).permissions() & stdfs::perms::all, stdfs::perms::owner_read | stdfs::perms::owner_write);
  EXPECT_EQ(Db({"list", "--json"}).out, "[\n  {\"record\": 1, \"name\": \"\", \"city\": \"\", \"access\": 0, \"profile\": \"Default\"}\n]\n");
}

// Commands that read work from the records, so a damaged index must not stop them or change their
// answer. They tell the user to run reindex and leave the repair to that command.
TEST_F(QvUserTest, ReadersLeaveADamagedIndexAsItIsAndSaySo) {
  Populate();
  const std::string crc = ReadFile(Crc());
  struct Case {
    const char* what;
    std::string index;  // "" with `remove`: no index at all
    bool remove;
  };
  // Three accounts give an index of 32 bytes. The short one keeps 16, the entries of records 0 and
  // 1, so record 3, which the commands below ask for, has no entry at all; the long one has one
  // entry too many.
  const Case cases[] = {
      {"short", crc.substr(0, 16), false},
      {"long", crc + std::string(8, 'x'), false},
      {"missing", "", true},
  };
  for (const Case& c : cases) {
    if (c.remove) {
      stdfs::remove(Crc());
    } else {
      WriteFile(Crc(), c.index);
    }
    for (const std::vector<std::string>& cmd : std::vector<std::vector<std::string>>{
             {"list"}, {"show", "3"}, {"find", "zed"}, {"export"}}) {
      const Result r = Db(cmd);
      EXPECT_EQ(r.code, 0) << c.what << " " << cmd[0] << ": " << r.err;
      // `find` prints record numbers, so its answer is 3; the other commands print the name.
      EXPECT_NE(r.out.find(cmd[0] == "find" ? "3" : "Zed"), std::string::npos) << c.what << " " << cmd[0];
      // Counts how often the advice appears: once for a command, neither left out nor repeated for
      // each record.
      size_t says = 0;
      for (size_t at = r.err.find("qvuser reindex"); at != std::string::npos; at = r.err.find("qvuser reindex", at + 1)) {
        ++says;
      }
      EXPECT_EQ(says, 1u) << c.what << " " << cmd[0] << ": " << r.err;
    }
    // A reader must not create the index that was removed, nor delete or repair the one that was
    // damaged.
    EXPECT_EQ(stdfs::exists(Crc()), !c.remove) << c.what;
    if (!c.remove) {
      EXPECT_TRUE(ReadFile(Crc()) == c.index) << c.what;
    }
    EXPECT_EQ(Db({"check"}).code, 1) << c.what;
    // reindex puts back the same bytes as before the damage, which also gives the next case a
    // sound start.
    ASSERT_EQ(Db({"reindex"}).code, 0);
    EXPECT_TRUE(ReadFile(Crc()) == crc) << c.what;
  }
}

TEST_F(QvUserTest, ListShowAndFind) {
  Populate();
  Result r = Db({"list"});
  EXPECT_EQ(r.code, 0);
  // `list` capitalises for display: the stored city "boston" and the profile "VIP" appear as
  // "Boston" and "Vip", while `show` below prints the profile as stored.
  EXPECT_EQ(r.out, "1\tJohn Smith\tBoston\t10\tVip\n2\tMary Jones\tLondon\t255\tDefault\n3\tZed\t\t-1\tDefault\n");

  r = Db({"show", "1"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("U_NAME=John Smith\n"), std::string::npos);
  EXPECT_NE(r.out.find("U_HANDLE=Smithy\n"), std::string::npos);
  // The mask has eight characters whatever the password's length, so the seven of "hunter2" are
  // not given away.
  EXPECT_NE(r.out.find("U_PASS=********\n"), std::string::npos);
  EXPECT_NE(r.out.find("U_PROFILE=VIP\n"), std::string::npos);
  EXPECT_NE(r.out.find("U_BIRTH=n/a\n"), std::string::npos);
  EXPECT_EQ(r.out.find("U_LANG"), std::string::npos);
  EXPECT_EQ(r.out.find("U_K_URATIO"), std::string::npos);
  size_t lines = 0;
  // A comparison is 0 or 1, so the sum is the number of lines, one for each shown variable: 34 ids
  // less 5 makes 29.
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 29u);  // ids 1 to 34 less 16 and 24 to 27

  r = Db({"show", "1", "--show-password"});
  EXPECT_NE(r.out.find("U_PASS=hunter2\n"), std::string::npos);

  struct Find {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  // Search ignores case and covers the handle as well as the name. "ES|M" finds record 2 across
  // the two, from the end of "JONES" over a "|" to the start of "MJ". With 3 records --from may be
  // 4, which finds nothing (code 1), but 5 is refused (code 2), and an empty text matches no one.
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

// The list includes commands that should fail. For U_PASSWORD=hunter2 the danger is the error
// message, which must not repeat the value that was typed.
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
  // The one run that asks for the password finds it, which proves that it was stored and that the
  // silence above means something.
  EXPECT_NE(Db({"show", "1", "--json", "--show-password"}).out.find("\"U_PASS\": \"hunter2\""), std::string::npos);
}

// Bytes above 0x7F are taken as Latin-1 and written as UTF-8, so that the JSON stays valid
// whatever a field holds.
TEST_F(QvUserTest, JsonCarriesEveryByte) {
  Populate();
  ASSERT_EQ(Db({"set", "2", "U_NOTE=caf\xE9 \"q\" \\ \x01\t\x7F\xFF", "U_CITY=s\xE3o paulo"}).code, 0);
  const Result show = Db({"show", "2", "--json"});
  EXPECT_EQ(show.code, 0);
  EXPECT_NE(show.out.find("\"U_NOTE\": \"caf\xC3\xA9 \\\"q\\\" \\\\ \\u0001\\t\x7F\xC3\xBF\""), std::string::npos)
      << show.out;
  // rfind with position 0 can match only at the start, so the result 0 means "begins with this
  // text".
  EXPECT_EQ(show.out.rfind("{\"record\": 2, \"U_NAME\": \"Mary Jones\"", 0), 0u) << show.out;
  const Result list = Db({"list", "--json"});
  EXPECT_NE(list.out.find("{\"record\": 2, \"name\": \"Mary Jones\", \"city\": \"S\xC3\xA3o Paulo\", \"access\": 255, "
                          "\"profile\": \"Default\"}"),
            std::string::npos)
      << list.out;
}

TEST_F(QvUserTest, SetConvertsAndValidates) {
  Populate();
  // Values at the edge of what is accepted: 35 characters for a name, the lowest 16-bit number for
  // the access, the highest 32-bit number for the credits. "U_NOTE=a=b" has to be split at the
  // first "=" only.
  Result r = Db({"set", "3", "U_NOTE=a=b", "U_BIRTH=07/04/1950", "U_K_ULED=100000", "U_NAME=" + std::string(35, 'q'),
                 "U_ACCESS=-32768", "U_CREDITS=2147483647"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Db({"show", "3"});
  EXPECT_NE(r.out.find("U_NOTE=a=b\n"), std::string::npos);
  EXPECT_NE(r.out.find("U_BIRTH=07/04/1950\n"), std::string::npos);
  EXPECT_NE(r.out.find("U_K_ULED=100000\n"), std::string::npos);
  EXPECT_NE(r.out.find("U_NAME=Q" + std::string(34, 'q') + "\n"), std::string::npos);
  EXPECT_NE(r.out.find("U_ACCESS=-32768\n"), std::string::npos);
  EXPECT_NE(r.out.find("U_CREDITS=2147483647\n"), std::string::npos);
  // The index follows the new name.
  EXPECT_EQ(Db({"check"}).code, 0);
  // The index stores names without regard to case, so the search for capitals finds the name that
  // `show` prints as Q followed by small letters.
  EXPECT_EQ(Db({"find", std::string(35, 'Q')}).out, "3\n");

  // Taken after the accepted change and compared after the refused ones, so one wrong write to the
  // data, index or journal shows at the end.
  const std::string dat = ReadFile(Dat()), crc = ReadFile(Crc()), log = ReadFile(dir_ + "/QV_USER.LOG");
  struct Bad {
    std::vector<std::string> args;
    const char* says;  // "" when any message will do
  };
  // A refusal must come before the first write: "U_CITY=ok" in front of a bad argument must not be
  // stored on its own. Out-of-range numbers are refused and not wrapped; 70000 would become 4464
  // in 16 bits. The mask is refused as a password, because text copied from `show` would otherwise
  // replace the real one.
  const std::vector<Bad> bad = {
      {{"set", "3", "u_name=lower"}, ""},
      {{"set", "3", "U_LANG=EN"}, ""},
      {{"set", "3", "TF_NAME=x"}, ""},
      {{"set", "3", "U_CITY=ok", "NOPE"}, ""},
      {{"set", "0", "U_CITY=x"}, ""},
      {{"set", "4", "U_CITY=x"}, ""},
      // What the field would store otherwise than typed, as an import refuses it.
      {{"set", "3", "U_ACCESS=99999"}, "U_ACCESS: not a number from -32768 to 32767"},
      {{"set", "3", "U_ACCESS=70000"}, "U_ACCESS: not a number from -32768 to 32767"},
      {{"set", "3", "U_ACCESS=abc"}, "U_ACCESS: not a number"},
      {{"set", "3", "U_CREDITS=2147483648"}, "U_CREDITS: not a number from -2147483648 to 2147483647"},
      {{"set", "3", "U_BIRTH=13/45/2000"}, "U_BIRTH:"},
      {{"set", "3", "U_NAME=" + std::string(36, 'q')}, "U_NAME: longer than 35 characters"},
      {{"set", "3", "U_NAME=" + std::string(300, 'q')}, "U_NAME: longer than 35 characters"},
      {{"set", "3", "U_CITY=ok", "U_PASS=********"}, "U_PASS: ******** is the mask"},
  };
  for (const Bad& b : bad) {
    r = Db(b.args);
    EXPECT_EQ(r.code, 2) << b.args[2];
    EXPECT_FALSE(r.err.empty());
    // Looking for an empty text succeeds at position 0, so a case with "" accepts whatever the
    // message says; the line above still requires one.
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
  }
  // The files are compared inside EXPECT_TRUE, so a failure reports the line without printing
  // kilobytes of binary data.
  EXPECT_TRUE(ReadFile(Dat()) == dat);
  EXPECT_TRUE(ReadFile(Crc()) == crc);
  EXPECT_TRUE(ReadFile(dir_ + "/QV_USER.LOG") == log);
}

// Records are addressed by position: create and remove shift the later accounts, and the index has
// to shift with them. Record 0 takes no part in this.
TEST_F(QvUserTest, CreateAndRemoveKeepRecordZeroAndTheIndex) {
  Populate();
  const std::string dat = ReadFile(Dat()), crc = ReadFile(Crc());
  // With three accounts, remove accepts 1 to 3 and create 1 to 4, where 4 appends; hence "remove
  // 4" and "create 5" are the first numbers refused. "-1" must be read as a number and not as an
  // option, and "1x" not as 1.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"remove", "0"}, {"create", "0"}, {"remove", "4"}, {"create", "5"}, {"remove", "-1"}, {"create", "1x"}}) {
    const Result r = Db(bad);
    EXPECT_EQ(r.code, 2) << bad[0] << " " << bad[1];
    EXPECT_NE(r.err.find("out of range"), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadFile(Dat()), dat);
  EXPECT_EQ(ReadFile(Crc()), crc);

  // Creating in front of record 1 moves the three accounts to 2, 3 and 4. The check that follows
  // shows that the index moved along.
  ASSERT_EQ(Db({"create", "1"}).code, 0);
  EXPECT_EQ(Db({"check"}).code, 0);
  EXPECT_EQ(Db({"list"}).out,
            "1\t\t\t0\tDefault\n2\tJohn Smith\tBoston\t10\tVip\n3\tMary Jones\tLondon\t255\tDefault\n"
            "4\tZed\t\t-1\tDefault\n");
  ASSERT_EQ(Db({"create", "5"}).code, 0);  // appends
  // The blank records go from the back, 5 and then 1, so the numbers still fit at each step. Both
  // files must then be byte for byte what they were before the creates.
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
  // Byte 16 is the first of entry 2. XOR with a value other than zero is sure to change it,
  // whatever was there, so record 2 no longer matches while record 1 still does.
  crc[2 * 8] ^= 0x55;  // entry of record 2
  WriteFile(Crc(), crc);
  Result r = Db({"check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("record 2:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("record 1:"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(Crc()), crc) << "check changes nothing";
  EXPECT_EQ(Db({"reindex"}).code, 0);
  EXPECT_EQ(Db({"check"}).code, 0);

  // 16 bytes are 2 entries, while the data file has 4 records: record 0 and three accounts.
  WriteFile(Crc(), crc.substr(0, 16));
  r = Db({"check"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("2 entries for 4 records"), std::string::npos) << r.out;
}

TEST_F(QvUserTest, PartialRecordIsReportedAndRefused) {
  Populate();
  // 2192 bytes and 100 more are no multiple of 548. Moving records in such a file would shift the
  // broken tail as well, so remove and create refuse it and `check` reports it.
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
  // A directory in place of the work file makes opening it for writing fail with "Is a directory",
  // even for root, for whom changed permissions would be no obstacle.
  stdfs::create_directory(dir_ + "/QV_USER.TMP");
  const Result r = Db({"remove", "1"});
  EXPECT_EQ(r.code, 3);
  // The message has to name the operation, the file and the system's reason in that order.
  EXPECT_NE(r.err.find("Remove: " + dir_ + "/QV_USER.TMP: Is a directory"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Dat()), dat);
}

// Writes to /dev/full fail with "no space left". Short output may sit in a buffer until the end,
// so the tool passes only if it also notices a failure when that buffer is emptied; otherwise a
// script would take cut output for a whole one.
TEST_F(QvUserTest, OutputThatCannotBeWrittenIsAFailure) {
  Populate();
  for (std::vector<std::string> c : std::vector<std::vector<std::string>>{
           {"list"}, {"list", "--json"}, {"show", "1"}, {"find", "smith"}}) {
    c.insert(c.begin(), {"--dir", dir_});
    const Result r = Run(c, "", "/dev/full");
    // c[2] is the command here, as "--dir" and the directory were put in front of it.
    EXPECT_EQ(r.code, 3) << c[2];
    EXPECT_NE(r.err.find("writing the output failed"), std::string::npos) << r.err;
  }
}

TEST_F(QvUserTest, ConfigurationNamesTheDirectory) {
  Populate();
  const std::string home = root_ + "/home";
  stdfs::create_directory(home);
  // INDEXDIR names the database directory. The CR LF line ends must not become part of the path,
  // or the database would not be found.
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

  // Without INDEXDIR the configuration names no database. The tool says which key it needs and
  // does not try QVLAUNCHDIR instead.
  WriteFile(home + "/QV_DIRS.INI", "QVLAUNCHDIR=" + root_ + "\r\n");
  r = Run({"CFG=" + home, "list"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("INDEXDIR"), std::string::npos) << r.err;
}

// Without --dir or CFG= the tool looks for QV_DIRS.INI in the directory of its own binary.
TEST_F(QvUserTest, WithoutDirOrConfigurationTheHostOfItsOwnDirectory) {
  Populate();
  const std::string home = root_ + "/home";
  stdfs::create_directory(home);
  // The tool is copied into a home of the test's own, as a configuration file beside the built
  // binary would affect other runs. From here on Run starts the copy.
  stdfs::copy_file(QVUSER_PATH, home + "/qvuser");
  bin_ = home + "/qvuser";
  Result r = Run({"list"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("no database: give --dir DIR or CFG=HOME"), std::string::npos) << r.err;
  stdfs::create_directory(home + "/QV_DIRS.INI");
  EXPECT_EQ(Run({"list"}).code, 2) << "a directory of that name is no configuration";
  stdfs::remove(home + "/QV_DIRS.INI");

  WriteFile(home + "/QV_DIRS.INI", "[Dirs]\r\nINDEXDIR=" + dir_ + "\r\n");
  // Started from root_, where there is no QV_DIRS.INI, so the file can only be found through the
  // place of the binary.
  r = Run({"show", "2"}, root_);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("U_NAME=Mary Jones\n"), std::string::npos) << r.out;
  // What the command line names still comes first: here a directory without a database.
  const std::string other = root_ + "/other";
  stdfs::create_directory(other);
  // The directory given by hand has no database. The tool must say so and not fall back on the
  // configured one, which would show the wrong accounts.
  r = Run({"--dir", other, "list"});
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.err.find(other), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("John Smith"), std::string::npos) << r.out;
}


// The journal's lines without their times.
std::vector<std::string> JournalOps(const std::string& log) {
  // Cuts each line after its first tab, as the time in front differs from run to run. The text has
  // to end in a newline. Some tests use the size of the result just to count lines.
  std::vector<std::string> ops;
  size_t start = 0;
  while (start < log.size()) {
    const size_t nl = log.find('\n', start);
    const std::string line = log.substr(start, nl - start);
    ops.push_back(line.substr(line.find('\t') + 1));
    start = nl + 1;
  }
  return ops;
}

// Runs one change of each journaled kind and compares the whole journal, so an extra, absent or
// misplaced entry fails.
TEST_F(QvUserTest, EveryChangeIsJournaledAndLogShowsIt) {
  Populate();
  ASSERT_EQ(Db({"remove", "2"}).code, 0);
  ASSERT_EQ(Db({"undelete", "1", "--at", "2"}).code, 0);
  // The file has one column besides the record number, so the import must leave the other fields
  // alone and journal a single line.
  WriteFile(root_ + "/in.csv", "record,U_CITY\n3,Oslo\n");
  ASSERT_EQ(Db({"import", root_ + "/in.csv"}).code, 0);

  const std::string log = ReadFile(dir_ + "/QV_USER.LOG");
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  EXPECT_EQ(stdfs::status(dir_ + "/QV_USER.LOG").permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
  // After the time come the program, operation, record, name, field, old and new value. The fields
  // follow the database's order and not the command's: U_PASS was typed after U_CITY but stands
  // before it. The name is the one after the change. Populate's reindex leaves no line, and an
  // empty old password stays empty while the new one is masked.
  const std::vector<std::string> expected = {
      "qvuser\tcreate\t2\t",
      "qvuser\tcreate\t3\t",
      "qvuser\tset\t1\tjohn SMITH\tU_NAME\t\tJohn Smith",
      "qvuser\tset\t1\tjohn SMITH\tU_HANDLE\t\tSmithy",
      "qvuser\tset\t1\tjohn SMITH\tU_PASS\t\t********",
      "qvuser\tset\t1\tjohn SMITH\tU_CITY\t\tboston",
      "qvuser\tset\t1\tjohn SMITH\tU_ACCESS\t0\t10",
      "qvuser\tset\t1\tjohn SMITH\tU_PROFILE\tDEFAULT\tVIP",
      "qvuser\tset\t2\tmary jones\tU_NAME\t\tMary Jones",
      "qvuser\tset\t2\tmary jones\tU_HANDLE\t\tmj",
      "qvuser\tset\t2\tmary jones\tU_CITY\t\tLONDON",
      "qvuser\tset\t2\tmary jones\tU_ACCESS\t0\t255",
      "qvuser\tset\t3\tzed\tU_NAME\t\tZed",
      "qvuser\tset\t3\tzed\tU_HANDLE\t\tlast",
      "qvuser\tset\t3\tzed\tU_ACCESS\t0\t-1",
      "qvuser\tremove\t2\tmary jones",
      "qvuser\tundelete\t2\tmary jones",
      "qvuser\timport\t3\tzed\tU_CITY\t\tOslo",
  };
  EXPECT_EQ(JournalOps(log), expected);

  // log prints the journal as it stands, filtered.
  Result r = Db({"log"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, log);
  r = Db({"log", "--record", "2"});
  // Record 2 has one create, four set lines, one remove and one undelete, which makes 7.
  EXPECT_EQ(JournalOps(r.out).size(), 7u);
  EXPECT_EQ(JournalOps(r.out).front(), "qvuser\tcreate\t2\t");
  // No entry is as late as 2999, so nothing is printed; a start in 2000, given with a time of day,
  // lets the whole journal through.
  EXPECT_EQ(Db({"log", "--since", "2999-01-01"}).out, "");
  EXPECT_EQ(Db({"log", "--since", "2000-01-01T00:00"}).out, log);
  r = Db({"log", "--json", "--record", "3"});
  EXPECT_NE(r.out.find("\"program\": \"qvuser\", \"operation\": \"import\", \"record\": 3, \"name\": \"zed\", "
                       "\"field\": \"U_CITY\", \"old\": \"\", \"new\": \"Oslo\"}\n]\n"),
            std::string::npos)
      << r.out;
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"log", "--since", "yesterday"}, {"log", "--record", "x"}, {"log", "--since"}, {"log", "extra"}}) {
    EXPECT_EQ(Db(bad).code, 2) << bad[1];
  }
}

// The journal is written after the change, so its failure cannot undo anything. The tool has to
// report it with code 3 although the data has already changed; a caller must not take 3 to mean
// that nothing happened.
TEST_F(QvUserTest, AJournalThatCannotBeWrittenIsSaidAndTheChangeStays) {
  Populate();
  stdfs::remove(dir_ + "/QV_USER.LOG");
  // A directory under the journal's name makes every attempt to append fail, for root too.
  stdfs::create_directory(dir_ + "/QV_USER.LOG");
  WriteFile(root_ + "/in.csv", "record,U_CITY\n3,Oslo\n");
  struct Case {
    std::vector<std::string> args;
    const char* then_list;  // the first line of `list` afterwards
  };
  // The cases build on each other, so their order matters: Rome is set, a blank record moves it to
  // 2, remove brings it back to 1, undelete returns the blank, and the import then changes record
  // 3. The first line of `list` shows where each step left the accounts.
  const Case cases[] = {
      {{"set", "1", "U_CITY=Rome"}, "1\tJohn Smith\tRome\t10\tVip\n"},
      {{"create", "1"}, "1\t\t\t0\tDefault\n"},
      {{"remove", "1"}, "1\tJohn Smith\tRome\t10\tVip\n"},
      {{"undelete", "1", "--at", "1"}, "1\t\t\t0\tDefault\n"},
      {{"import", root_ + "/in.csv"}, "1\t\t\t0\tDefault\n"},
  };
  for (const Case& c : cases) {
    const Result r = Db(c.args);
    EXPECT_EQ(r.code, 3) << c.args[0];
    EXPECT_NE(r.err.find("the journal could not be written"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("QV_USER.LOG"), std::string::npos) << r.err;
    const std::string list = Db({"list"}).out;
    EXPECT_EQ(list.substr(0, list.find('\n') + 1), c.then_list) << c.args[0];
  }
  // After the cases Mary Jones is record 3, and the tabs around the word show that Oslo stands in
  // the city column.
  EXPECT_NE(Db({"list"}).out.find("\tOslo\t"), std::string::npos);
  EXPECT_EQ(Db({"check"}).code, 0);
}

TEST_F(QvUserTest, DeletedAccountsComeBack) {
  Populate();
  const std::string dat = ReadFile(Dat()), crc = ReadFile(Crc());
  EXPECT_EQ(Db({"deleted"}).out, "");
  EXPECT_EQ(Db({"deleted", "--json"}).out, "[]\n");
  ASSERT_EQ(Db({"remove", "1"}).code, 0);
  // Removing record 1 moved the others down, so "2" now means the account that was 3. The archive
  // keeps the number that was valid at the moment of removal.
  ASSERT_EQ(Db({"remove", "2"}).code, 0);  // zed, once record 3
  Result r = Db({"deleted"});
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(JournalOps(r.out).size(), 2u);
  // The columns are the entry's number, the time, the old record and the name; the time varies, so
  // only the end of the line is compared.
  EXPECT_NE(r.out.find("\t1\tjohn SMITH\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\t2\tzed\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.rfind("1\t", 0), 0u);
  r = Db({"deleted", "--json"});
  EXPECT_NE(r.out.find("{\"number\": 2, \"time\": \""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"old_record\": 2, \"name\": \"zed\"}"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("hunter2"), std::string::npos);

  // Two entries and one remaining account: the entry may be 1 or 2, and --at may be 1 or 2, where
  // 2 appends. 0 and 3 are the first values outside on either side.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"undelete", "3"}, {"undelete", "0"}, {"undelete", "1", "--at", "0"}, {"undelete", "1", "--at", "3"},
           {"undelete", "x"}, {"undelete"}}) {
    r = Db(bad);
    EXPECT_EQ(r.code, 2) << bad.size();
    EXPECT_FALSE(r.err.empty());
  }
  // Back in the reverse order, each at its old number: the files are as they were.
  r = Db({"undelete", "2", "--at", "2"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "2\n");
  ASSERT_EQ(Db({"undelete", "1", "--at", "1"}).code, 0);
  EXPECT_TRUE(ReadFile(Dat()) == dat);
  EXPECT_TRUE(ReadFile(Crc()) == crc);
  // An account that is back leaves the archive, so it cannot be restored twice.
  EXPECT_EQ(Db({"deleted"}).out, "");
  // Without --at, at the end.
  ASSERT_EQ(Db({"remove", "1"}).code, 0);
  r = Db({"undelete", "1"});
  EXPECT_EQ(r.out, "3\n");
  // The archive keeps the whole record, so the password returns with the account.
  EXPECT_EQ(Db({"show", "3", "--show-password"}).out.find("U_PASS=hunter2\n") != std::string::npos, true);
}

// An export read back into the same database must be recognised as no change. This covers the
// quoting, the encoding and the conversion of every exported field in both formats.
TEST_F(QvUserTest, ExportThenImportChangesNothing) {
  Populate();
  // A comma, quotes, a newline and a Latin-1 byte in one value are what a wrongly written CSV or
  // JSON would lose or split.
  ASSERT_EQ(Db({"set", "2", "U_NOTE=a,\"b\"\nc \xE9", "U_EXPDATE=12/31/2025", "U_POSTAL=ab 1"}).code, 0);
  const std::string dat = ReadFile(Dat()), crc = ReadFile(Crc()), log = ReadFile(dir_ + "/QV_USER.LOG");
  for (const char* form : {"--csv", "--json"}) {
    const std::string file = root_ + "/out" + form;
    Result r = Db({"export", form, "--show-password", file});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(stdfs::status(file).permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write);
    EXPECT_NE(ReadFile(file).find("hunter2"), std::string::npos);
    r = Db({"import", file});
    EXPECT_EQ(r.code, 0) << r.err;
    // "Nothing to change" also means no new journal line, which the comparison of the log below
    // confirms.
    EXPECT_EQ(r.out, "import: nothing to change\n");
    EXPECT_TRUE(ReadFile(Dat()) == dat);
    EXPECT_TRUE(ReadFile(Crc()) == crc);
    EXPECT_TRUE(ReadFile(dir_ + "/QV_USER.LOG") == log);
  }
  // The standard output carries the same text; the password only when asked for.
  const Result out = Db({"export"});
  EXPECT_EQ(out.out.rfind("record,U_NAME,U_NAME.raw,U_HANDLE,U_PASS,", 0), 0u);
  EXPECT_EQ(out.out.find("hunter2"), std::string::npos);
  EXPECT_EQ(Db({"export", "--json"}).out.find("hunter2"), std::string::npos);
  // The two texts differ in the password alone: "hunter2" has 7 characters and the mask 8, so the
  // file with the password is one byte shorter.
  EXPECT_EQ(ReadFile(root_ + "/out--csv").size(), out.out.size() + std::string("hunter2").size() - 8);
  EXPECT_EQ(Db({"export", "--csv", "--json"}).code, 2);
}

// Control bytes in values are shown as '?', wherever the output's buffer happens to be emptied:
// a diff line keeps its four fields.
TEST_F(QvUserTest, ImportDiffLinesShowControlBytesAsQuestionMarks) {
  ASSERT_EQ(Db({"reindex"}).code, 0);
  std::string csv = "record,U_NAME\n";
  // 3000 values with a tab and a 0x01 byte in them give output long enough to cross buffer ends at
  // many places. The numbers run on without a gap from 1, the one existing account, so the rest
  // count as appended.
  for (int i = 1; i <= 3000; ++i) csv += std::to_string(i) + ",\"a\tb\x01" + std::to_string(i) + "\"\n";
  WriteFile(root_ + "/ctl.csv", csv);
  const Result r = Db({"import", root_ + "/ctl.csv", "--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  size_t lines = 0;
  for (size_t at = 0; at < r.out.size(); ++lines) {
    const size_t nl = r.out.find('\n', at);
    const std::string line = r.out.substr(at, nl - at);
    at = nl + 1;
    if (line.rfind("import:", 0) == 0) continue;
    if (line.find("(new record)") != std::string::npos) continue;
    // Record, field, old and new value need 3 tabs; a raw tab from the value would make it 4.
    ASSERT_EQ(std::count(line.begin(), line.end(), '\t'), 3) << line;
    ASSERT_EQ(line.find('\x01'), std::string::npos) << line;
  }
  // The loop would pass on empty output, so the count makes sure that there were lines to look at.
  EXPECT_GT(lines, 3000u);
}

// Changes an exported file by hand and imports it three times: as a dry run from the file, as a
// dry run from standard input, and for real. The three must describe the same plan, and only the
// last may write.
TEST_F(QvUserTest, ImportShowsTheDifferencesAndDryRunWritesNothing) {
  Populate();
  ASSERT_EQ(Db({"export", root_ + "/x.csv"}).code, 0);
  std::string csv = ReadFile(root_ + "/x.csv");
  // 16 is the length of the searched text, its newline included, which ties the match to the start
  // of record 3's line.
  csv.replace(csv.find("\n3,Zed,zed,last,"), 16, "\n3,Zed,zed,LAST,");
  // The export was made without the password, and record 1 alone has one, so the first mask in the
  // text is its own. The 10 characters are the eight stars and two commas.
  csv.replace(csv.find(",********,"), 10, ",s3cret,");  // a new password for record 1
  // 4 is one past the last record and therefore appends. The other columns hold the defaults of a
  // blank record, so the plan below lists no more than the name and the access.
  csv += "4,New One,,,,,,,,,,,n/a,0,5,,n/a,0,0,,0,n/a,0,n/a,0,0,0,DEFAULT,,DEFAULT,,,0,0,0,0,0,0\n";
  WriteFile(root_ + "/x.csv", csv);
  const std::string dat = ReadFile(Dat()), crc = ReadFile(Crc()), log = ReadFile(dir_ + "/QV_USER.LOG");
  // The password line shows that it changes without telling either value. Records 1 and 3 count as
  // changed and 4 as appended, which gives the "2 records changed, 1 appended" of the summary.
  const std::string diff =
      "1\tU_PASS\t********\t********\n"
      "3\tU_HANDLE\tlast\tLAST\n"
      "4\t(new record)\n"
      "4\tU_NAME\t\tNew One\n"
      "4\tU_ACCESS\t0\t5\n";
  Result r = Db({"import", root_ + "/x.csv", "--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, diff + "import: 2 records changed, 1 appended (dry run: nothing written)\n");
  // A file is mapped, standard input is read: both give the same plan.
  r = Run({"--dir", dir_, "import", "-", "--dry-run"}, "", "", root_ + "/x.csv");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, diff + "import: 2 records changed, 1 appended (dry run: nothing written)\n");
  EXPECT_TRUE(ReadFile(Dat()) == dat);
  EXPECT_TRUE(ReadFile(Crc()) == crc);
  EXPECT_TRUE(ReadFile(dir_ + "/QV_USER.LOG") == log);
  // A dry run must not even leave a work file behind.
  EXPECT_FALSE(stdfs::exists(dir_ + "/QV_USER.TMP"));

  r = Db({"import", root_ + "/x.csv"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, diff + "import: 2 records changed, 1 appended\n");
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
  EXPECT_EQ(Db({"check"}).code, 0);
  EXPECT_EQ(Db({"find", "LAST"}).out, "3\n");
  EXPECT_NE(Db({"show", "1", "--show-password"}).out.find("U_PASS=s3cret\n"), std::string::npos);
  EXPECT_EQ(Db({"list"}).out.substr(Db({"list"}).out.rfind("4\t")), "4\tNew One\t\t5\tDefault\n");
  // The new password must stay out of the journal as well as out of the printed plan.
  EXPECT_EQ(ReadFile(dir_ + "/QV_USER.LOG").find("s3cret"), std::string::npos);
}

TEST_F(QvUserTest, BadImportInputIsReportedWithItsLineAndWritesNothing) {
  Populate();
  const std::string dat = ReadFile(Dat()), crc = ReadFile(Crc()), log = ReadFile(dir_ + "/QV_USER.LOG");
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"record,U_CITY\n1,Rome\n2,Oslo,extra\n", "in.txt:3: 3 values for 2 columns"},
      {"record,U_SHOE\n1,x\n", "in.txt:1: unknown column \"U_SHOE\""},
      {"record,U_ACCESS\n1,5\n2,high\n", "in.txt:3: U_ACCESS: not a number"},
      {"record,U_CITY\n1,Rome\n9,Oslo\n", "in.txt:3: record 9 is out of range"},
      {"[{\"record\": 1,\n\"U_CITY\": \"Rome\"\n", "in.txt:3: ',' or '}' expected"},
  };
  for (const Case& c : cases) {
    WriteFile(root_ + "/in.txt", c.text);
    const Result r = Db({"import", root_ + "/in.txt"});
    EXPECT_EQ(r.code, 2) << c.text;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Db({"import", root_ + "/missing.csv"}).code, 2);
  EXPECT_EQ(Db({"import"}).code, 2);
  // Compared once at the end, as none of the refused imports may have touched the files.
  EXPECT_TRUE(ReadFile(Dat()) == dat);
  EXPECT_TRUE(ReadFile(Crc()) == crc);
  EXPECT_TRUE(ReadFile(dir_ + "/QV_USER.LOG") == log);
}

TEST_F(QvUserTest, AFullDiskIsReportedAndTheOldDataStays) {
  Populate();
  Result r = Db({"export", "/dev/full"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;

  // A database on a file system too small for its replacement.
  const std::string small = root_ + "/small";
  stdfs::create_directory(small);
  // Mounting needs privileges that a normal test run may not have. The first half of the test has
  // already run by then, and the rest is skipped and not failed.
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  // Unmounts on every way out of the test body, a failed ASSERT included, which comes before
  // TearDown deletes the tree. MNT_DETACH lets this succeed while something still uses the mount.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  stdfs::copy_file(Dat(), small + "/QV_USER.DAT");
  stdfs::copy_file(Crc(), small + "/QV_USER.CRC");
  std::string csv = "record,U_NAME\n";
  // 600 records of 548 bytes are 328800 bytes; the replacement file cannot fit into 256 KB
  // (262144), while the old data of 2192 bytes does.
  for (int i = 4; i < 604; ++i) csv += std::to_string(i) + ",user " + std::to_string(i) + "\n";  // 329 KB more
  WriteFile(root_ + "/big.csv", csv);
  const std::string dat = ReadFile(small + "/QV_USER.DAT"), crc = ReadFile(small + "/QV_USER.CRC");
  r = Run({"--dir", small, "import", root_ + "/big.csv"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  // The old files stay because the new content is written elsewhere first. The half-written work
  // file has to go too, and a change that was not made gets no journal line.
  EXPECT_TRUE(ReadFile(small + "/QV_USER.DAT") == dat);
  EXPECT_TRUE(ReadFile(small + "/QV_USER.CRC") == crc);
  EXPECT_FALSE(stdfs::exists(small + "/QV_USER.TMP"));
  EXPECT_FALSE(stdfs::exists(small + "/QV_USER.LOG"));
}

TEST_F(QvUserTest, CheckWarnsOfAccountsTheIndexCannotTellApart) {
  Populate();
  ASSERT_EQ(Db({"create", "4"}).code, 0);
  ASSERT_EQ(Db({"create", "5"}).code, 0);
  // To the index this name equals "john SMITH": case and the spaces at both ends do not count. The
  // handle MJ equals "mj" in the same way, so record 4 clashes with two different accounts.
  ASSERT_EQ(Db({"set", "4", "U_NAME=  JOHN smith ", "U_HANDLE=MJ"}).code, 0);
  Result r = Db({"check"});
  EXPECT_EQ(r.code, 0);
  // The 6 records are record 0 and five accounts. Warnings alone leave the code at 0; --strict
  // turns them into 1.
  EXPECT_EQ(r.out,
            "warning: records 1, 4 have the same name \"JOHN SMITH\" to the index\n"
            "warning: records 2, 4 have the same handle \"MJ\" to the index\n"
            "warning: record 5 has no name\n"
            "ok: 6 records, index matches (with warnings)\n");
  r = Db({"check", "--strict"});
  EXPECT_EQ(r.code, 1);
  // 5 goes before 4, since removing 4 first would turn 5 into 4.
  ASSERT_EQ(Db({"remove", "5"}).code, 0);
  ASSERT_EQ(Db({"remove", "4"}).code, 0);
  EXPECT_EQ(Db({"check", "--strict"}).out, "ok: 4 records, index matches\n");
  EXPECT_EQ(Db({"check", "--strict"}).code, 0);
}

TEST_F(QvUserTest, ListWhere) {
  Populate();
  ASSERT_EQ(Db({"set", "2", "U_EXPDATE=6/30/2025"}).code, 0);
  struct Case {
    std::vector<std::string> where;
    std::string out;
  };
  // Several conditions must hold together, "~" looks for part of a text in any case, and dates
  // compare as dates: as plain text 6/30/2025 would come after 1/1/2026 and drop out.
  const std::vector<Case> cases = {
      {{"U_ACCESS>=10"}, "1\tJohn Smith\tBoston\t10\tVip\n2\tMary Jones\tLondon\t255\tDefault\n"},
      {{"U_ACCESS>=10", "U_CITY~lon"}, "2\tMary Jones\tLondon\t255\tDefault\n"},
      {{"U_ACCESS>=50", "U_EXPDATE>=1/1/2025", "U_EXPDATE<1/1/2026"}, "2\tMary Jones\tLondon\t255\tDefault\n"},
      {{"U_HANDLE=nobody"}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"list"};
    for (const std::string& w : c.where) args.insert(args.end(), {"--where", w});
    const Result r = Db(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.where[0];
  }
  EXPECT_EQ(Db({"list", "--json", "--where", "U_HANDLE=nobody"}).out, "[]\n");
  // Besides a bad operator and an unknown variable, an order comparison on a text field and one
  // with a value that is no date are refused, so a typing error does not pass for an empty result.
  for (const char* bad : {"U_ACCESS>>5", "U_SHOE=9", "U_NAME<5", "U_EXPDATE<soon"}) {
    const Result r = Db({"list", "--where", bad});
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_NE(r.err.find("--where"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Db({"list", "--where"}).code, 2);

  // The password is not to be guessed a condition at a time.
  for (const char* guess : {"U_PASS~hun", "U_PASS=hunter2", "U_PASS~"}) {
    const Result r = Db({"list", "--where", guess});
    EXPECT_EQ(r.code, 2) << guess;
    EXPECT_EQ(r.out, "") << guess;
    EXPECT_NE(r.err.find("U_PASS needs --show-password"), std::string::npos) << r.err;
  }
  const Result asked = Db({"list", "--where", "U_PASS~hun", "--show-password"});
  EXPECT_EQ(asked.code, 0) << asked.err;
  EXPECT_EQ(asked.out, "1\tJohn Smith\tBoston\t10\tVip\n");
}

// The lines of a journal after the first `skip`, without their times.
std::vector<std::string> JournalOpsAfter(const std::string& log, size_t skip) {
  std::vector<std::string> ops = JournalOps(log);
  // min keeps the start within the list when the journal has fewer lines than expected; the
  // comparison then fails with an empty list instead of running past the end.
  return std::vector<std::string>(ops.begin() + static_cast<long>(std::min(skip, ops.size())), ops.end());
}

// Each case starts from the same three files and states the code, output, message and new journal
// lines. An empty journal list also means that the data and the index must be unchanged.
TEST_F(QvUserTest, SetWhereShowsAndMakesOneChangeForEveryMatchingAccount) {
  Populate();
  const std::string dat = ReadFile(Dat()), crc = ReadFile(Crc()), log = ReadFile(dir_ + "/QV_USER.LOG");
  const size_t logged = JournalOps(log).size();
  struct Case {
    std::vector<std::string> args;  // after "set"
    int code;
    std::string out;
    const char* says;                  // in stderr ("" for nothing in particular)
    std::vector<std::string> journal;  // what the change adds; none when nothing is written
  };
  // Code 0 covers a change, a dry run and values that are already there; no match gives 1 and
  // wrong use 2. "U_NAME~o" meets John and Jones but not Zed, and the equal names it makes are
  // allowed. For a single record --yes is no option but a bad argument, as the last case shows.
  const std::vector<Case> cases = {
      {{"--where", "U_CITY~lon", "U_CITY=Paris", "--dry-run"},
       0,
       "2\tU_CITY\tLONDON\tParis\nset: 1 record changed, 1 of 3 accounts matched (dry run: nothing written)\n",
       "",
       {}},
      {{"--where", "U_ACCESS>=10", "--where", "U_CITY~lon", "U_ACCESS=0", "U_NOTE=moved"},
       0,
       "2\tU_ACCESS\t255\t0\n2\tU_NOTE\t\tmoved\nset: 1 record changed, 1 of 3 accounts matched\n",
       "",
       {"qvuser\tset\t2\tmary jones\tU_ACCESS\t255\t0", "qvuser\tset\t2\tmary jones\tU_NOTE\t\tmoved"}},
      // Two of three accounts, but standard input is no terminal: nobody to ask.
      {{"--where", "U_ACCESS>=0", "U_CITY=Rome", "U_PASS=n3w"},
       0,
       "1\tU_PASS\t********\t********\n1\tU_CITY\tboston\tRome\n2\tU_PASS\t\t********\n2\tU_CITY\tLONDON\tRome\n"
       "set: 2 records changed, 2 of 3 accounts matched\n",
       "",
       {"qvuser\tset\t1\tjohn SMITH\tU_PASS\t********\t********", "qvuser\tset\t1\tjohn SMITH\tU_CITY\tboston\tRome",
        "qvuser\tset\t2\tmary jones\tU_PASS\t\t********", "qvuser\tset\t2\tmary jones\tU_CITY\tLONDON\tRome"}},
      {{"--where", "U_NAME~o", "U_NAME=same name", "--yes"},
       0,
       "1\tU_NAME\tJohn Smith\tSame Name\n2\tU_NAME\tMary Jones\tSame Name\nset: 2 records changed, 2 of 3 accounts "
       "matched\n",
       "",
       {"qvuser\tset\t1\tsame name\tU_NAME\tJohn Smith\tSame Name",
        "qvuser\tset\t2\tsame name\tU_NAME\tMary Jones\tSame Name"}},
      // After "--" a value is a value, even one that looks like an option.
      {{"--where", "U_ACCESS=-1", "--", "U_NOTE=--yes"},
       0,
       "3\tU_NOTE\t\t--yes\nset: 1 record changed, 1 of 3 accounts matched\n",
       "",
       {"qvuser\tset\t3\tzed\tU_NOTE\t\t--yes"}},
      {{"--where", "U_PASS=hunter2", "--show-password", "U_NOTE=open"},
       0,
       "1\tU_NOTE\t\topen\nset: 1 record changed, 1 of 3 accounts matched\n",
       "",
       {"qvuser\tset\t1\tjohn SMITH\tU_NOTE\t\topen"}},
      {{"--where", "U_CITY=boston", "U_CITY=boston"}, 0, "set: nothing to change, 1 of 3 accounts matched\n", "", {}},
      {{"--where", "U_HANDLE=nobody", "U_CITY=x"},
       1,
       "",
       "set --where: no account meets the conditions; nothing was written",
       {}},
      {{"--where", "U_HANDLE=nobody", "U_CITY=x", "--dry-run"}, 1, "", "no account meets the conditions", {}},
      // Values are checked before anything is read or written, the later ones too.
      {{"--where", "U_ACCESS>=0", "U_ACCESS=99999"},
       2,
       "",
       "set: U_ACCESS: not a number from -32768 to 32767; nothing was written",
       {}},
      {{"--where", "U_ACCESS>=0", "U_CITY=ok", "U_BIRTH=13/45/2000"}, 2, "", "set: U_BIRTH:", {}},
      {{"--where", "U_ACCESS>=0", "U_CITY=ok", "U_PASS=********"}, 2, "", "U_PASS: ******** is the mask", {}},
      {{"--where", "U_ACCESS>=0", "u_city=x"}, 2, "", "u_city is not a user variable", {}},
      {{"--where", "U_ACCESS>=0", "NOPE"}, 2, "", "set: VAR=VALUE 1 of 1 is not VAR=VALUE", {}},
      {{"--where", "U_ACCESS>>5", "U_CITY=x"}, 2, "", "set --where: ", {}},
      {{"--where", "U_PASS~hun", "U_CITY=x"}, 2, "", "set --where: U_PASS needs --show-password", {}},
      {{"3", "--where", "U_ACCESS>=0", "U_CITY=x"}, 2, "", "the conditions or a record number, not both", {}},
      {{"--where", "U_ACCESS>=0"}, 2, "", "set --where: no VAR=VALUE given", {}},
      {{"U_CITY=x", "--where"}, 2, "", "--where needs an expression", {}},
      {{"--where", "U_ACCESS>=0", "U_CITY=x", "--force"}, 2, "", "unknown option --force for set", {}},
      {{"3", "U_CITY=x", "--yes"}, 2, "", "set: argument 3 is not VAR=VALUE", {}},
  };
  // The journal is restored too, so the lines after the first `logged` ones are this case's own.
  for (const Case& c : cases) {
    WriteFile(Dat(), dat);
    WriteFile(Crc(), crc);
    WriteFile(dir_ + "/QV_USER.LOG", log);
    std::vector<std::string> args = {"--dir", dir_, "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string what = c.args[0] + " " + c.args[1];
    // /dev/null as standard input is no terminal, so the tool does not ask, wherever the test
    // itself was started from.
    const Result r = Run(args, "", "", "/dev/null");
    EXPECT_EQ(r.code, c.code) << what << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    // A case that expects no particular message has "" here, which is found in whatever was
    // printed.
    EXPECT_NE(r.err.find(c.says), std::string::npos) << what << ": " << r.err;
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << what;
    EXPECT_EQ(r.out.find("n3w"), std::string::npos) << what;
    const std::string new_log = ReadFile(dir_ + "/QV_USER.LOG");
    EXPECT_EQ(JournalOpsAfter(new_log, logged), c.journal) << what;
    if (c.journal.empty()) {
      EXPECT_TRUE(ReadFile(Dat()) == dat) << what;
      EXPECT_TRUE(ReadFile(Crc()) == crc) << what;
      EXPECT_TRUE(new_log == log) << what;
    } else {
      EXPECT_FALSE(ReadFile(Dat()) == dat) << what;
      EXPECT_EQ(Db({"check"}).code, 0) << what;  // the index follows the new names
    }
    EXPECT_FALSE(stdfs::exists(dir_ + "/QV_USER.TMP")) << what;
  }
  // What the list shows after a change is the change: the same conditions now meet other accounts.
  WriteFile(Dat(), dat);
  WriteFile(Crc(), crc);
  ASSERT_EQ(Run({"--dir", dir_, "set", "--where", "U_ACCESS>=0", "U_CITY=Rome"}, "", "", "/dev/null").code, 0);
  EXPECT_EQ(Db({"list", "--where", "U_CITY=Rome"}).out,
            "1\tJohn Smith\tRome\t10\tVip\n2\tMary Jones\tRome\t255\tDefault\n");
  // The account with access -1 did not meet the condition of the change, so it must not have Rome
  // now.
  EXPECT_EQ(Db({"list", "--where", "U_CITY=Rome", "--where", "U_ACCESS<0"}).out, "");
}

// Runs qvuser with a pseudo-terminal as its standard input and error, `answer` typed once it has
// asked (or at once, when `asks` is false). Its output goes to a file.
Result RunAtTerminal(const std::string& root, const std::vector<std::string>& args, const std::string& answer,
                     bool asks) {
  // Each early return hands back this untouched Result, whose code -1 matches none of the expected
  // codes.
  Result r;
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process
  // itself.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
  const std::string slave = ptsname(master);
  const std::string out_path = root + "/stdout";
  const pid_t pid = fork();
  if (pid == 0) {
    // A new session has no controlling terminal, so on Linux the terminal opened next becomes the
    // tool's own and behaves like a real one for the keys typed.
    setsid();
    const int t = open(slave.c_str(), O_RDWR);
    const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Both files are checked before they replace the standard descriptors, and 126 means the same
    // as in Run: the child could not be set up.
    if (t < 0 || o < 0) _exit(126);
    dup2(t, 0);
    dup2(t, 2);
    dup2(o, 1);
    Exec(QVUSER_PATH, args);
  }
  // The terminal's side: everything the tool says until it ends, the answer typed after the question.
  bool typed = false;
  // A tool that waits for an answer nobody gives would keep the loop going for ever; after 20
  // seconds it is killed and reported as code 137.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Marks the answer as given in either outcome, so it is sent at most once even if the question's
  // text is found again in a later read.
  auto type = [&] {
    if (write(master, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) r.err += "(typing failed)";
    typed = true;
  };
  if (!asks) type();
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      r.err += "(no end in sight)";
      break;
    }
    pollfd p{master, POLLIN, 0};
    // The wait of a tenth of a second lets the loop come back to the deadline while the tool is
    // silent.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    // On Linux reading the master side fails once no one has the other side open, which happens
    // when the tool ends. That is the normal way out of the loop.
    if (n <= 0) break;  // the tool has ended: the terminal is gone
    r.err.append(buf, static_cast<size_t>(n));
    // Searches the whole text so far, as the question may arrive split over several reads. The
    // terminal's echo of the answer lands in r.err too, behind the question.
    if (!typed && r.err.find("[y/N] ") != std::string::npos) type();
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(out_path);
  return r;
}

// When the conditions reach most accounts and a person sits at the terminal, the tool shows the
// plan, asks, and writes only after a clear yes. --yes and --dry-run skip the question.
TEST_F(QvUserTest, SetWhereReachingMostAccountsAsksAtATerminal) {
  Populate();
  const std::string dat = ReadFile(Dat()), log = ReadFile(dir_ + "/QV_USER.LOG");
  const std::string question = "qvuser: set: 2 of the 3 accounts meet the conditions; change them? [y/N] ";
  struct Case {
    std::vector<std::string> args;  // after "set"
    std::string answer;
    bool asks, writes;
    int code;
  };
  // "y" and "YES" count as yes; an empty line, "yes please" and the end of input (0x04, Ctrl-D at
  // a terminal) count as no. Two of three accounts are most of them and lead to the question, one
  // of three does not.
  const std::vector<Case> cases = {
      {{"--where", "U_ACCESS>=0", "U_CITY=Rome"}, "n\n", true, false, 1},
      {{"--where", "U_ACCESS>=0", "U_CITY=Rome"}, "\n", true, false, 1},
      {{"--where", "U_ACCESS>=0", "U_CITY=Rome"}, "yes please\n", true, false, 1},
      {{"--where", "U_ACCESS>=0", "U_CITY=Rome"}, "\x04", true, false, 1},  // end of input
      {{"--where", "U_ACCESS>=0", "U_CITY=Rome"}, "y\n", true, true, 0},
      {{"--where", "U_ACCESS>=0", "U_CITY=Rome"}, "YES\n", true, true, 0},
      {{"--where", "U_ACCESS>=0", "U_CITY=Rome", "--yes"}, "", false, true, 0},
      {{"--where", "U_ACCESS>=0", "U_CITY=Rome", "--dry-run"}, "", false, false, 0},
      // One of three is not most of them.
      {{"--where", "U_ACCESS<0", "U_CITY=Rome"}, "", false, true, 0},
  };
  for (const Case& c : cases) {
    WriteFile(Dat(), dat);
    WriteFile(dir_ + "/QV_USER.LOG", log);
    // Rebuilds the index for the restored records. reindex adds nothing to the journal, so the log
    // just written back stays comparable.
    ASSERT_EQ(Db({"reindex"}).code, 0);
    std::vector<std::string> args = {"--dir", dir_, "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string what = c.args.back() + " answering " + c.answer;
    const Result r = RunAtTerminal(root_, args, c.answer, c.asks);
    EXPECT_EQ(r.code, c.code) << what << ": " << r.err;
    // Compares two truth values, so it also fails when the question appears where none was
    // expected.
    EXPECT_EQ(r.err.find(question) != std::string::npos, c.asks) << what << ": " << r.err;
    // The change is shown before the question.
    EXPECT_NE(r.out.find("\tU_CITY\t"), std::string::npos) << what;
    EXPECT_EQ(ReadFile(Dat()) != dat, c.writes) << what;
    EXPECT_EQ(ReadFile(dir_ + "/QV_USER.LOG") != log, c.writes) << what;
    if (c.asks && !c.writes) {
      EXPECT_NE(r.err.find("not confirmed; nothing was written"), std::string::npos) << what << ": " << r.err;
    }
  }
}

// The change has to reach the data file in one step. Runs are killed after different delays, and
// the file must then equal one of the two complete states; a mixture or a shorter file is a
// failure.
TEST_F(QvUserTest, AChangeOfEveryAccountKilledAtAnyMomentLeavesTheOldDatabaseOrTheNewOne) {
  // 3000 accounts, every one of which each change reaches: an import renames them, a set --where
  // gives them a note.
  std::string old_dat(548, '\0');
  // The ".raw" column gives the stored bytes of the name, so the text goes in as written here and
  // not through the conversion that a plain U_NAME gets.
  std::string csv = "record,U_NAME.raw\n";
  for (int i = 1; i < 3000; ++i) {
    std::string rec(548, '\0');
    const std::string name = "user " + std::to_string(i);
    // The name is the first field of a record. replace keeps the length at 548, and the zero bytes
    // that follow end the text.
    rec.replace(0, name.size(), name);
    old_dat += rec;
    csv += std::to_string(i) + ",renamed " + std::to_string(i) + "\n";
  }
  WriteFile(root_ + "/all.csv", csv);
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"import", {"import", root_ + "/all.csv"}},
      {"set --where", {"set", "--where", "U_NAME~user", "U_NOTE=moved", "--yes"}},
  };
  for (const Case& c : cases) {
    // Starts each run from the old records with a fitting index. An ASSERT in here leaves the
    // lambda only, not the test.
    auto reset = [&] {
      WriteFile(Dat(), old_dat);
      ASSERT_EQ(Db({"reindex"}).code, 0);
    };
    reset();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Db(c.args).code, 0) << c.what;
    // The time of one undisturbed run is the measure for the delays below, so the test adapts to
    // slow and fast machines.
    const auto whole = std::chrono::steady_clock::now() - t0;
    const std::string new_dat = ReadFile(Dat());
    ASSERT_NE(new_dat, old_dat) << c.what;

    int saw_old = 0, saw_new = 0;
    for (int k = 0; k < 30; ++k) {
      reset();
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<std::string> args = {"--dir", dir_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Exec(QVUSER_PATH, args);
      }
      // The delays go from 0 to 29/25 of a whole run, that is from before the tool has started to
      // after it should have ended. For a run of 50 ms, k = 10 kills after 20 ms.
      std::this_thread::sleep_for(whole * k / 25);
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      const std::string dat = ReadFile(Dat());
      ASSERT_TRUE(dat == old_dat || dat == new_dat)
          << c.what << " killed after " << k << "/25 of a run: " << dat.size() << " bytes";
      // The condition picks one of the two counters, and the increment goes to that one.
      ++(dat == old_dat ? saw_old : saw_new);
      // Reading works from the records whatever the index; the next change finds an index that fits.
      ASSERT_EQ(Db({"list"}).code, 0);
      // The killed run may have left work files and an index of the other state. A normal change
      // right after it must cope with both, which the check then confirms.
      ASSERT_EQ(Db({"set", "1", "U_NOTE=after"}).code, 0);
      EXPECT_EQ(Db({"check"}).code, 0) << c.what << " " << k;
    }
    // If one of the states had never been seen, the kills would all have come too early or too
    // late, and the test would have shown nothing about the moment of change.
    EXPECT_GT(saw_old, 0) << c.what;
    EXPECT_GT(saw_new, 0) << c.what;
  }
}

// A database of `n` accounts named "aN" living in "cN", written straight to the files.
std::string Accounts(int n) {
  // Starts with record 0, all zero bytes, so account i lies at i * 548. Accounts(100) is 101
  // records, or 55348 bytes. The index is not written; callers run reindex afterwards.
  std::string dat(548, '\0');
  for (int i = 1; i <= n; ++i) {
    std::string rec(548, '\0');
    const std::string name = "a" + std::to_string(i), city = "c" + std::to_string(i);
    rec.replace(0, name.size(), name);
    // The city starts at byte 132 of the record. Together with the name at 0 this is all the tests
    // need to tell the accounts apart.
    rec.replace(132, city.size(), city);
    dat += rec;
  }
  return dat;
}

// Returns the text of a fixed-width field up to its first zero byte, or the whole width when there
// is none.
std::string TextAt(const std::string& rec, size_t at, size_t width) {
  const std::string field = rec.substr(at, width);
  return field.substr(0, field.find('\0'));
}

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  // getline keeps empty parts in the middle but gives none after a trailing separator, so a
  // journal line that ends in a tab because the name is empty has one part fewer. The replay below
  // allows for that.
  for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
  return parts;
}

// Eight processes change one database at the same time. Their order is left to chance, so the test
// reads it from the journal, replays it on a simple model and compares the model with the files. A
// lost, doubled or half-done change makes the two differ.
TEST_F(QvUserTest, ParallelChangesAreEachMadeOnceInSomeOrder) {
  WriteFile(Dat(), Accounts(100));
  ASSERT_EQ(Db({"reindex"}).code, 0);
  constexpr int kWorkers = 8, kEach = 25;
  // Every change here must be made: a slow machine may keep the others waiting longer than usual.
  setenv("QV_DB_LOCK_WAIT_MS", "120000", 1);
  struct Unset {
    ~Unset() { unsetenv("QV_DB_LOCK_WAIT_MS"); }
  } unset;
  // Record numbers below 21 stay in range whatever the order: creates and removes balance.
  auto op_of = [&](int w, int k) -> std::vector<std::string> {
    // Spreads the changes over records 1 to 20 so that the workers meet on the same accounts. For
    // w = 2 and k = 5 it gives (14 + 15) % 20 + 1 = 10 with the tag "w2k5", and (2 + 5) % 4 = 3
    // makes it an import.
    const std::string rec = std::to_string(1 + (w * 7 + k * 3) % 20), tag = "w" + std::to_string(w) + "k" + std::to_string(k);
    switch ((w + k) % 4) {
      case 0: return {"create", rec};
      case 1: return {"remove", rec};
      case 2: return {"set", rec, "U_NAME=" + tag};
      default: {
        const std::string file = root_ + "/" + tag + ".csv";
        WriteFile(file, "record,U_CITY\n" + rec + "," + tag + "\n");
        return {"import", file};
      }
    }
  };
  std::vector<pid_t> workers;
  for (int w = 0; w < kWorkers; ++w) {
    std::vector<std::vector<std::string>> ops;
    // Built before the fork, so the import files are complete on disk before a worker starts.
    for (int k = 0; k < kEach; ++k) ops.push_back(op_of(w, k));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (std::vector<std::string>& op : ops) {
        // A worker runs its changes one after the other, each in its own process; the competition
        // is between the eight workers.
        const pid_t child = fork();
        if (child == 0) {
          const std::string log = root_ + "/worker" + std::to_string(w) + ".err";
          // O_APPEND collects the messages of a worker's 25 commands in one file, which is shown
          // if that worker reports a failure.
          const int e = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
          const int null = open("/dev/null", O_WRONLY);
          dup2(null, 1);
          dup2(e, 2);
          std::vector<std::string> args = {"--dir", dir_};
          args.insert(args.end(), op.begin(), op.end());
          Exec(QVUSER_PATH, args);
        }
        int status = 0;
        waitpid(child, &status, 0);
        failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
      // An exit status keeps 8 bits, so a count of 256 would look like 0; the limit rules that
      // out.
      _exit(failures > 100 ? 100 : failures);
    }
    workers.push_back(pid);
  }
  for (int w = 0; w < kWorkers; ++w) {
    int status = 0;
    waitpid(workers[w], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "worker " << w << ": " << ReadFile(root_ + "/worker" + std::to_string(w) + ".err");
  }

  // The journal gives the order the changes were made in; replayed on the old accounts it must
  // give the database as it is, every change once.
  struct Account {
    std::string name, city;
  };
  // Element 0 stands for record 0, so positions in `sim` and record numbers are the same.
  std::vector<Account> sim(1);
  for (int i = 1; i <= 100; ++i) sim.push_back({"a" + std::to_string(i), "c" + std::to_string(i)});
  std::map<std::string, int> done;
  std::vector<std::string> removed;
  std::istringstream log(ReadFile(dir_ + "/QV_USER.LOG"));
  for (std::string line; std::getline(log, line);) {
    const std::vector<std::string> f = Split(line, '\t');
    ASSERT_GE(f.size(), 4u) << line;
    const size_t rec = std::stoul(f[3]);
    ++done[f[2]];
    if (f[2] == "create") {
      // A create may name the position one past the end, so the size itself is allowed here; the
      // other operations need a record that exists, as the check further down requires.
      ASSERT_LE(rec, sim.size());
      sim.insert(sim.begin() + static_cast<long>(rec), Account{});
      continue;
    }
    ASSERT_LT(rec, sim.size()) << line;
    if (f[2] == "remove") {
      // The name in the journal must be the one the model holds at that position, which fails if
      // the lines are not in the order of the changes. An empty name gives no fifth part after
      // splitting.
      EXPECT_EQ(sim[rec].name, f.size() > 4 ? f[4] : "") << line;
      removed.push_back(sim[rec].name);
      sim.erase(sim.begin() + static_cast<long>(rec));
    } else if (f[2] == "set") {
      ASSERT_EQ(f.size(), 8u) << line;
      // Takes the name column and not the new value: that column has the stored form, which is
      // compared with the file below, while the new value is written with a capital.
      sim[rec].name = f[4];
    } else {
      ASSERT_EQ(f[2], "import");
      ASSERT_EQ(f.size(), 8u) << line;
      // The old value must be what the previous change in the journal left; a change based on
      // stale data would show here.
      EXPECT_EQ(sim[rec].city, f[6]) << line;
      sim[rec].city = f[7];
    }
  }
  // 8 * 25 = 200 changes in four kinds make 50 of each, counted from the journal.
  const int kinds = kWorkers * kEach / 4;
  EXPECT_EQ(done["create"], kinds);
  EXPECT_EQ(done["remove"], kinds);
  EXPECT_EQ(done["set"], kinds);
  EXPECT_EQ(done["import"], kinds);

  const std::string dat = ReadFile(Dat());
  ASSERT_EQ(dat.size(), sim.size() * 548);
  for (size_t r = 1; r < sim.size(); ++r) {
    const std::string rec = dat.substr(r * 548, 548);
    // 37 bytes are the width of the text field, a name of up to 36 characters and its closing
    // zero.
    EXPECT_EQ(TextAt(rec, 0, 37), sim[r].name) << r;
    EXPECT_EQ(TextAt(rec, 132, 37), sim[r].city) << r;
  }
  const Result check = Db({"check"});
  EXPECT_EQ(check.code, 0) << check.out << check.err;
  // One archive entry per removal, in the order they were made.
  const std::string archive = ReadFile(dir_ + "/QV_USER.DEL");
  // An archive entry is 564 bytes: 16 of its own in front and then the record of 548, so the name
  // of entry i starts at i * 564 + 16.
  ASSERT_EQ(archive.size(), removed.size() * 564);
  for (size_t i = 0; i < removed.size(); ++i) EXPECT_EQ(TextAt(archive.substr(i * 564 + 16, 548), 0, 37), removed[i]);
  EXPECT_FALSE(stdfs::exists(dir_ + "/QV_USER.TMP"));
  EXPECT_FALSE(stdfs::exists(dir_ + "/QV_USER.CTM"));
}

// The test holds the database's lock itself and runs each command against it. Changes need it
// alone, commands that read the database as a whole share it with other readers, and `list` goes
// without.
TEST_F(QvUserTest, ABusyDatabaseIsRefusedAndLeftAsItIs) {
  Populate();
  WriteFile(root_ + "/in.csv", "record,U_CITY\n3,Oslo\n");
  const std::string lock_path = dir_ + "/QV_USER.LCK";
  // A tenth of a second keeps the refused commands from waiting long for a lock that the test will
  // not release meanwhile.
  setenv("QV_DB_LOCK_WAIT_MS", "100", 1);
  struct Unset {
    ~Unset() { unsetenv("QV_DB_LOCK_WAIT_MS"); }
  } unset;
  struct Case {
    int held;  // LOCK_EX: another program changes the database; LOCK_SH: another reads it whole
    std::vector<std::string> args;
    int code;
  };
  // The held lock decides together with the command: export passes beside a shared lock and fails
  // beside an exclusive one, while `set` fails beside both. None of the cases that succeed writes,
  // so the files can be compared after each one.
  const std::vector<Case> cases = {
      {LOCK_EX, {"create", "1"}, 4},
      {LOCK_EX, {"remove", "1"}, 4},
      {LOCK_EX, {"set", "1", "U_CITY=Rome"}, 4},
      {LOCK_EX, {"import", root_ + "/in.csv"}, 4},
      {LOCK_EX, {"undelete", "1"}, 4},
      {LOCK_EX, {"reindex"}, 4},
      {LOCK_EX, {"export"}, 4},
      {LOCK_EX, {"check"}, 4},
      {LOCK_EX, {"list"}, 0},  // a single pass over the records needs no lock
      {LOCK_SH, {"set", "1", "U_CITY=Rome"}, 4},
      {LOCK_SH, {"export"}, 0},
      {LOCK_SH, {"check"}, 0},
      // A change to many accounts is one change; its dry run reads the whole file.
      {LOCK_EX, {"set", "--where", "U_ACCESS<0", "U_CITY=Rome"}, 4},
      {LOCK_SH, {"set", "--where", "U_ACCESS<0", "U_CITY=Rome"}, 4},
      {LOCK_EX, {"set", "--where", "U_ACCESS<0", "U_CITY=Rome", "--dry-run"}, 4},
      {LOCK_SH, {"set", "--where", "U_ACCESS<0", "U_CITY=Rome", "--dry-run"}, 0},
  };
  ASSERT_EQ(Db({"remove", "2"}).code, 0);  // something to undelete
  const std::string dat = ReadFile(Dat()), crc = ReadFile(Crc()), del = ReadFile(dir_ + "/QV_USER.DEL"),
                    log = ReadFile(dir_ + "/QV_USER.LOG");
  for (const Case& c : cases) {
    const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // A lock by flock belongs to this opening of the file. The tool opens the file anew, so its
    // request conflicts although the test process started it.
    ASSERT_EQ(flock(fd, c.held), 0);
    const Result r = Db(c.args);
    // Closing gives the lock back, as the child with its inherited descriptor has ended by now.
    close(fd);
    EXPECT_EQ(r.code, c.code) << c.args[0] << ": " << r.err;
    if (c.code == 4) {
      EXPECT_NE(r.err.find("the user database is busy"), std::string::npos) << r.err;
      // A refused command must not have printed part of its result before it met the lock.
      EXPECT_EQ(r.out, "") << c.args[0];
    }
    EXPECT_TRUE(ReadFile(Dat()) == dat) << c.args[0];
    EXPECT_TRUE(ReadFile(Crc()) == crc) << c.args[0];
    EXPECT_TRUE(ReadFile(dir_ + "/QV_USER.DEL") == del) << c.args[0];
    EXPECT_TRUE(ReadFile(dir_ + "/QV_USER.LOG") == log) << c.args[0];
  }
  EXPECT_NE(Run({"--help"}).out.find("4 the user database is busy"), std::string::npos);
}

// A link or pipe under one of the database's names must not lead the tool to another file. Data
// and index are refused with the path and the reason; work files are replaced, as their content is
// of no value to a change that starts.
TEST_F(QvUserTest, NoDatabaseFileIsFollowedThroughALinkOrOpenedWhenSpecial) {
  Populate();
  const std::string dat = ReadFile(Dat()), crc = ReadFile(Crc());
  const std::string victim = root_ + "/victim";
  // The victim is three records long to the byte, so its size alone would not keep the tool from
  // taking it for a data file.
  const std::string victim_text = std::string(548 * 3, 'v');
  WriteFile(root_ + "/in.csv", "record,U_CITY\n1,Oslo\n");
  struct Case {
    const char* name;  // the file replaced by a link to the victim, or by a FIFO
    bool fifo;
    bool refused;      // false: a leftover work file, which the change removes and replaces
  };
  // Six planted files times nine commands give 54 runs. Readers have nothing to do with the work
  // files, so they succeed beside them.
  const Case cases[] = {
      {"QV_USER.DAT", false, true}, {"QV_USER.CRC", false, true}, {"QV_USER.DAT", true, true},
      {"QV_USER.CRC", true, true},  {"QV_USER.TMP", false, false}, {"QV_USER.CTM", false, false},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"list"}, {"show", "1"}, {"export"}, {"check"}, {"set", "1", "U_CITY=Rome"}, {"import", root_ + "/in.csv"},
      {"create", "1"}, {"remove", "1"}, {"reindex"}};
  for (const Case& c : cases) {
    for (const std::vector<std::string>& cmd : commands) {
      // All three are written before planting; the link or pipe of the previous round is already
      // gone at this point.
      WriteFile(Dat(), dat);
      WriteFile(Crc(), crc);
      WriteFile(victim, victim_text);
      const std::string path = dir_ + "/" + c.name;
      ASSERT_TRUE(PlantInstead(path, c.fifo, victim)) << path;
      const Result r = Db(cmd);
      const std::string what = std::string(c.name) + (c.fifo ? " fifo " : " link ") + cmd[0];
      EXPECT_TRUE(ReadFile(victim) == victim_text) << what;
      if (c.refused) {
        EXPECT_EQ(r.code, 2) << what << ": " << r.err;
        EXPECT_NE(r.err.find(path), std::string::npos) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.fifo ? "not a regular file" : "symbolic link"), std::string::npos) << what << ": " << r.err;
        const std::string name = c.name;
        // The order of the two conditions matters: the name is compared first, so the file that
        // was replaced is not opened. Reading a pipe without a writer would block the test.
        EXPECT_TRUE(name == "QV_USER.DAT" || ReadFile(Dat()) == dat) << what;
        EXPECT_TRUE(name == "QV_USER.CRC" || ReadFile(Crc()) == crc) << what;
        // is_symlink and is_fifo show that the refused file is still what was planted, so the tool
        // has not quietly put a plain file in its place.
        EXPECT_EQ(stdfs::is_symlink(path) || stdfs::is_fifo(path), true) << what;
      } else {
        EXPECT_EQ(r.code, 0) << what << ": " << r.err;
      }
      // Takes the link or pipe away before the next round; WriteFile would otherwise write through
      // the link into the victim or wait on the pipe.
      stdfs::remove(path);
    }
  }
}

// The journal and the archive are appended to only as plain files: a pipe without a reader put in
// their place must not hold the command (and the lock) for ever, nor a link lead the append away.
TEST_F(QvUserTest, TheJournalAndTheArchiveAreNeverSpecialFilesOrLinks) {
  Populate();
  const std::string dat = ReadFile(Dat()), crc = ReadFile(Crc());
  const std::string victim = root_ + "/victim";
  struct Case {
    const char* name;
    bool fifo;
    std::vector<std::string> command;
    bool changed;  // the journal is written after the change; the archive before it, or no change
  };
  // The journal cases keep the changed data and still end with 3. The archive cases must leave the
  // data alone: an account that cannot be archived is not removed.
  const Case cases[] = {
      {"QV_USER.LOG", true, {"set", "1", "U_CITY=Rome"}, true},
      {"QV_USER.LOG", false, {"set", "1", "U_CITY=Rome"}, true},
      {"QV_USER.DEL", true, {"remove", "1"}, false},
      {"QV_USER.DEL", false, {"remove", "1"}, false},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.name) + (c.fifo ? " fifo" : " link");
    WriteFile(Dat(), dat);
    WriteFile(Crc(), crc);
    WriteFile(victim, "untouched");
    const std::string path = dir_ + "/" + c.name;
    ASSERT_TRUE(PlantInstead(path, c.fifo, victim)) << path;
    const Result r = Db(c.command);
    // A tool that waited on the pipe would be ended by the alarm in Run and come back as 142, not
    // 3.
    EXPECT_EQ(r.code, 3) << what << ": " << r.err;
    EXPECT_NE(r.err.find(path), std::string::npos) << what << ": " << r.err;
    EXPECT_EQ(ReadFile(victim), "untouched") << what;
    EXPECT_TRUE(stdfs::is_fifo(path) || stdfs::is_symlink(path)) << what;
    EXPECT_EQ(ReadFile(Dat()) != dat, c.changed) << what;
    stdfs::remove(path);
  }
}

// The data file's read-only mode is a request to leave the whole database alone, index, archive
// and journal included. A change that builds a new file and renames it would not be stopped by the
// mode itself, so the tool has to look at it.
TEST_F(QvUserTest, AReadOnlyDatabaseRefusesEveryChange) {
  Populate();
  ASSERT_EQ(Db({"remove", "3"}).code, 0);  // something to undelete
  WriteFile(root_ + "/in.csv", "record,U_CITY\n1,Oslo\n");
  // Mode 0444. Root may write to such a file all the same, so the refusal cannot rest on a failing
  // open.
  stdfs::permissions(Dat(), stdfs::perms::owner_read | stdfs::perms::group_read | stdfs::perms::others_read);
  const std::string dat = ReadFile(Dat()), crc = ReadFile(Crc()), del = ReadFile(dir_ + "/QV_USER.DEL"),
                    log = ReadFile(dir_ + "/QV_USER.LOG");
  for (const std::vector<std::string>& c : std::vector<std::vector<std::string>>{
           {"set", "1", "U_CITY=Rome"}, {"create", "1"}, {"remove", "1"}, {"import", root_ + "/in.csv"},
           {"undelete", "1"}, {"reindex"}}) {
    const Result r = Db(c);
    EXPECT_EQ(r.code, 2) << c[0] << ": " << r.err;
    EXPECT_NE(r.err.find(dir_ + "/QV_USER.DAT is read-only"), std::string::npos) << c[0] << ": " << r.err;
    EXPECT_TRUE(ReadFile(Dat()) == dat) << c[0];
    EXPECT_TRUE(ReadFile(Crc()) == crc) << c[0];
    EXPECT_TRUE(ReadFile(dir_ + "/QV_USER.DEL") == del) << c[0];
    EXPECT_TRUE(ReadFile(dir_ + "/QV_USER.LOG") == log) << c[0];
    // The mode must still be 0444; a replaced file would show by its own permissions.
    EXPECT_EQ(stdfs::status(Dat()).permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::group_read | stdfs::perms::others_read);
  }
  // Reading goes on as before.
  EXPECT_EQ(Db({"list"}).code, 0);
  EXPECT_EQ(Db({"import", root_ + "/in.csv", "--dry-run"}).code, 0);
}

// An undelete moves an account between two files, which cannot happen in one step. A kill may
// leave it in both places but in neither must not occur.
TEST_F(QvUserTest, AnUndeleteKilledAtAnyMomentLeavesTheAccountInTheDatabaseOrInTheArchive) {
  const std::string whole_dat = Accounts(3000);
  WriteFile(Dat(), whole_dat);
  ASSERT_EQ(Db({"reindex"}).code, 0);
  ASSERT_EQ(Db({"remove", "1500"}).code, 0);
  const std::string removed_dat = ReadFile(Dat()), archive = ReadFile(dir_ + "/QV_USER.DEL");
  ASSERT_EQ(archive.size(), 564u);
  // An undelete empties the archive, so both files have to be put back before each run.
  auto reset = [&] {
    WriteFile(Dat(), removed_dat);
    WriteFile(dir_ + "/QV_USER.DEL", archive);
    ASSERT_EQ(Db({"reindex"}).code, 0);
  };
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(Db({"undelete", "1", "--at", "1500"}).code, 0);
  const auto whole = std::chrono::steady_clock::now() - t0;
  // Back at its old number, the account must complete the file to exactly the bytes it had before
  // the removal. The loop uses this as its second valid state.
  ASSERT_TRUE(ReadFile(Dat()) == whole_dat);

  int saw_old = 0, saw_new = 0;
  for (int k = 0; k < 30; ++k) {
    reset();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(QVUSER_PATH, QVUSER_PATH, "--dir", dir_.c_str(), "undelete", "1", "--at", "1500", nullptr);
      _exit(127);
    }
    // As in the kill test for import and set, the delays reach from 0 to 29/25 of a measured run,
    // so both outcomes get their chance.
    std::this_thread::sleep_for(whole * k / 25);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string dat = ReadFile(Dat()), del = ReadFile(dir_ + "/QV_USER.DEL");
    if (dat == removed_dat) {
      // Not back yet: the archive still holds it.
      ASSERT_TRUE(del == archive) << "killed after " << k << "/25 of a run: the account is lost";
      ++saw_old;
    } else {
      ASSERT_TRUE(dat == whole_dat) << "killed after " << k << "/25 of a run: " << dat.size() << " bytes";
      // The data is replaced first and the archive shortened afterwards, so a kill in between
      // leaves the entry in the archive too. An empty string stands for an archive that is empty
      // or gone.
      ASSERT_TRUE(del == archive || del.empty()) << k;
      ++saw_new;
    }
    // The next change removes what the killed one left behind and finds an index that fits.
    ASSERT_EQ(Db({"set", "1", "U_NOTE=after"}).code, 0);
    EXPECT_EQ(Db({"check"}).code, 0) << k;
    EXPECT_FALSE(stdfs::exists(dir_ + "/QV_USER.TMP")) << k;
    EXPECT_FALSE(stdfs::exists(dir_ + "/QV_USER.CTM")) << k;
  }
  EXPECT_GT(saw_old, 0);
  EXPECT_GT(saw_new, 0);
}

TEST_F(QvUserTest, WorkFilesOfAChangeThatDidNotFinishAreNamedByCheckAndGoWithTheNextChange) {
  Populate();
  // Leftovers have the fixed names ending in TMP and CTM, or a file's name followed by ".~", a
  // number, a dot and another number.
  const std::vector<std::string> left = {"QV_USER.CRC.~4242.0", "QV_USER.CTM", "QV_USER.DEL.~77.3", "QV_USER.TMP"};
  // Names that come close but do not fit the pattern: a longer ending, a letter where the number
  // belongs, and an ordinary file. The tool must not delete these.
  const std::vector<std::string> others = {"QV_USER.TMP.keep", "QV_USER.CRC.~x.1", "notes.txt"};
  for (const std::string& n : left) WriteFile(dir_ + "/" + n, std::string(548 * 50, 'w'));
  for (const std::string& n : others) WriteFile(dir_ + "/" + n, "mine");
  Result r = Db({"check"});
  EXPECT_EQ(r.code, 0) << r.out;
  for (const std::string& n : left) {
    EXPECT_NE(r.out.find("warning: " + dir_ + "/" + n + " was left by a change that did not finish"), std::string::npos)
        << r.out;
  }
  EXPECT_EQ(Db({"check", "--strict"}).code, 1);
  for (const std::string& n : left) EXPECT_TRUE(stdfs::exists(dir_ + "/" + n)) << "check removes nothing: " << n;
  EXPECT_EQ(Db({"list"}).code, 0);
  for (const std::string& n : left) EXPECT_TRUE(stdfs::exists(dir_ + "/" + n)) << "list removes nothing: " << n;

  // Without the data file the work file may be the records' only copy: no change touches it.
  stdfs::rename(Dat(), root_ + "/aside");
  for (const std::vector<std::string>& c : std::vector<std::vector<std::string>>{{"reindex"}, {"create", "1"}}) {
    r = Db(c);
    EXPECT_EQ(r.code, 2) << c[0] << ": " << r.err;
    // 50 records of 548 bytes are the 27400 in the message. The size lets the user judge whether
    // the work file holds the accounts.
    EXPECT_NE(r.err.find(dir_ + "/QV_USER.DAT is missing while " + dir_ + "/QV_USER.TMP holds 27400 bytes"),
              std::string::npos)
        << r.err;
    // A reindex or create normally makes a new database where there is none; here that would hide
    // the loss, so no data file may appear.
    EXPECT_FALSE(stdfs::exists(Dat())) << c[0];
    EXPECT_EQ(stdfs::file_size(dir_ + "/QV_USER.TMP"), 548u * 50) << c[0];
  }
  r = Db({"check"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("QV_USER.TMP holds 27400 bytes"), std::string::npos) << r.err;
  stdfs::rename(root_ + "/aside", Dat());

  // With the data file in place again, an ordinary change clears the leftovers and nothing else.
  ASSERT_EQ(Db({"set", "1", "U_CITY=Rome"}).code, 0);
  for (const std::string& n : left) EXPECT_FALSE(stdfs::exists(dir_ + "/" + n)) << n;
  for (const std::string& n : others) EXPECT_EQ(ReadFile(dir_ + "/" + n), "mine") << n;
  EXPECT_EQ(Db({"check", "--strict"}).code, 0);
}

// An export may hold passwords, so an ordinary target is replaced by a new 0600 file and an old
// file's wider permissions do not carry over. Devices and pipes cannot be replaced in that way and
// are written into.
TEST_F(QvUserTest, AnExportFileIsMadeAnewForItsOwnerAloneAndADeviceIsWrittenInto) {
  Populate();
  const std::string expected = Db({"export", "--show-password"}).out;
  ASSERT_NE(expected.find("hunter2"), std::string::npos);
  const std::string out = root_ + "/out.csv", target = root_ + "/target";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // Each `make` prepares what stands at the output path; it runs after the path has been cleared
  // and the target rewritten.
  const std::vector<Case> cases = {
      {"missing", [] {}},
      {"a file others may read", [&] {
         WriteFile(out, "old");
         stdfs::permissions(out, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::others_read);
       }},
      {"a link to a 0755 file", [&] {
         stdfs::create_symlink(target, out);
       }},
      {"a dangling link", [&] { stdfs::create_symlink(root_ + "/nowhere", out); }},
  };
  for (const Case& c : cases) {
    // Removes a link itself and not its target, and does nothing if the path is free.
    stdfs::remove(out);
    WriteFile(target, "target");
    stdfs::permissions(target, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                                   stdfs::perms::others_read | stdfs::perms::others_exec);
    c.make();
    const Result r = Db({"export", "--show-password", out});
    EXPECT_EQ(r.code, 0) << c.what << ": " << r.err;
    EXPECT_FALSE(stdfs::is_symlink(out)) << c.what;
    EXPECT_TRUE(stdfs::is_regular_file(out)) << c.what;
    EXPECT_EQ(stdfs::status(out).permissions() & stdfs::perms::all, stdfs::perms::owner_read | stdfs::perms::owner_write)
        << c.what;
    EXPECT_TRUE(ReadFile(out) == expected) << c.what;
    // The link was replaced and not followed, so the target keeps its text, and the dangling link
    // has not created the file it points to.
    EXPECT_EQ(ReadFile(target), "target") << c.what;
    EXPECT_FALSE(stdfs::exists(root_ + "/nowhere")) << c.what;
  }
  // What is not a file is written into as it stands.
  const std::string fifo = root_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  // Opening a pipe for writing waits for a reader, so the reader needs a thread of its own while
  // Db waits for the tool. `got` is looked at only after join(), when the thread no longer writes
  // to it.
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  Result r = Db({"export", "--show-password", fifo});
  reader.join();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(stdfs::is_fifo(fifo));
  EXPECT_TRUE(got == expected);
  for (const std::string& device : {std::string("/dev/null"), root_ + "/null-link"}) {
    if (device != "/dev/null") stdfs::create_symlink("/dev/null", device);
    r = Db({"export", device});
    EXPECT_EQ(r.code, 0) << device << ": " << r.err;
    EXPECT_TRUE(stdfs::is_character_file("/dev/null"));
  }
  // Unlike a link to a file, a link to a device stays a link, as its target is written into.
  EXPECT_TRUE(stdfs::is_symlink(root_ + "/null-link"));
}

TEST_F(QvUserTest, EveryExportImportsIntoANewDatabaseAsTheSameRecords) {
  Populate();
  // Stored values that SetVar would not keep: a name of the field's full 36 characters, a city in
  // any case, a negative access.
  std::string dat = ReadFile(Dat());
  const std::string long_name(36, 'n');
  // Record 2 starts at 2 * 548 = 1096 with the name. 36 characters are one more than `set`
  // accepts, so this value can only be put there directly, and reindex below makes the index fit.
  dat.replace(2 * 548, 36, long_name);
  WriteFile(Dat(), dat);
  ASSERT_EQ(Db({"reindex"}).code, 0);
  const std::string fresh = root_ + "/fresh";
  struct Case {
    std::vector<std::string> export_args;
    std::vector<std::string> import_args;
    int code;
    bool same;          // the new database holds exactly the old records
    const char* says;   // on stderr
  };
  // Without the real passwords the export holds the mask. In a new database there is no old
  // password for it to stand for, so the import is refused unless --blank-passwords says that the
  // field may stay empty.
  const std::vector<Case> cases = {
      {{"--csv", "--show-password"}, {}, 0, true, ""},
      {{"--json", "--show-password"}, {}, 0, true, ""},
      {{"--csv"}, {}, 2, false, "record 1: U_PASS is the mask"},
      {{"--json"}, {}, 2, false, "record 1: U_PASS is the mask"},
      {{"--csv"}, {"--blank-passwords"}, 0, false, ""},
  };
  for (const Case& c : cases) {
    // Each case starts without a database, so the import has to make it and append the accounts.
    stdfs::remove_all(fresh);
    stdfs::create_directory(fresh);
    const std::string file = root_ + "/all.txt";
    std::vector<std::string> ex = {"export"};
    ex.insert(ex.end(), c.export_args.begin(), c.export_args.end());
    ex.push_back(file);
    ASSERT_EQ(Db(ex).code, 0);
    std::vector<std::string> im = {"--dir", fresh, "import", file};
    im.insert(im.end(), c.import_args.begin(), c.import_args.end());
    const Result r = Run(im);
    const std::string what = c.export_args[0] + (c.import_args.empty() ? "" : " " + c.import_args[0]);
    EXPECT_EQ(r.code, c.code) << what << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << what << ": " << r.err;
    const std::string got = ReadFile(fresh + "/QV_USER.DAT");
    if (c.same) {
      EXPECT_TRUE(got == dat) << what;
    } else if (c.code == 0) {
      // Every record as it was but for the password, which stays empty.
      std::string expected = dat;
      // The password takes 21 bytes from byte 74 of record 1, so 622 in the file. The other bytes
      // must match the old database.
      expected.replace(548 + 74, 21, std::string(21, '\0'));
      EXPECT_TRUE(got == expected) << what;
    } else {
      // The refused import has already made the new database, with record 0 and one blank account,
      // but none of the imported records is in it.
      EXPECT_EQ(got.size(), 2u * 548) << what << ": nothing written";
    }
  }
}

TEST_F(QvUserTest, ADamagedArchiveEntryIsSkippedAndTheOthersComeBack) {
  Populate();
  ASSERT_EQ(Db({"create", "4"}).code, 0);
  ASSERT_EQ(Db({"set", "4", "U_NAME=fourth"}).code, 0);
  // Removed from the back, so the numbers need no correction: the archive gets fourth as entry 1,
  // zed as 2 and mary jones as 3.
  for (const char* rec : {"4", "3", "2"}) ASSERT_EQ(Db({"remove", rec}).code, 0);  // fourth, zed, mary jones
  std::string del = ReadFile(dir_ + "/QV_USER.DEL");
  ASSERT_EQ(del.size(), 3u * 564);
  // Byte 564 is the first of entry 2. The entry has a mark at its start, and without it the entry
  // counts as damaged.
  del[564] = 'X';  // entry 2 loses its mark
  // The time takes bytes 4 to 11. With 0x40 in the last one and little-endian order it is 2 to the
  // power of 62, which no date can show; the record itself is intact, so the entry stays usable
  // with the time "unknown".
  for (int i = 0; i < 8; ++i) del[4 + i] = i == 7 ? '\x40' : '\0';  // entry 1: a time past any calendar
  WriteFile(dir_ + "/QV_USER.DEL", del);

  Result r = Db({"deleted"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "1\tunknown\t4\tfourth");
  // Entry 3 keeps its number although 2 is skipped, so the number printed is the one that undelete
  // takes.
  EXPECT_NE(r.out.find("\n3\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tmary jones\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\n2\t"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("entry 2 is damaged"), std::string::npos) << r.err;
  r = Db({"deleted", "--json"});
  EXPECT_EQ(r.out.rfind("[\n  {\"number\": 1, \"time\": \"unknown\"", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("},\n  {\"number\": 3,"), std::string::npos) << r.out;

  const std::string dat = ReadFile(Dat());
  // The damaged entry is refused by its number too, and the data stays as it was.
  r = Db({"undelete", "2"});
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
  EXPECT_TRUE(ReadFile(Dat()) == dat);
  r = Db({"undelete", "3", "--at", "2"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(Db({"show", "2"}).out.find("U_NAME=Mary Jones\n"), std::string::npos);
  r = Db({"undelete", "1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Db({"deleted"}).out, "");
  // Two of the three entries have been taken out, and one of 564 bytes remains although `deleted`
  // prints nothing.
  EXPECT_EQ(ReadFile(dir_ + "/QV_USER.DEL").size(), 564u);  // the damaged entry stays for a look
}

// The archive entry is written before the data changes, so a removal that fails later has to take
// it back. Otherwise the account would be in the database and in the archive at once.
TEST_F(QvUserTest, AFailedRemovalLeavesTheArchiveAsItWas) {
  Populate();
  stdfs::create_directory(dir_ + "/QV_USER.TMP");  // the replacement cannot be written
  const std::string dat = ReadFile(Dat());
  Result r = Db({"remove", "1"});
  EXPECT_EQ(r.code, 3) << r.err;
  // First case: there was no archive before, so none may be left, not even an empty one.
  EXPECT_FALSE(stdfs::exists(dir_ + "/QV_USER.DEL"));
  stdfs::remove(dir_ + "/QV_USER.TMP");
  ASSERT_EQ(Db({"remove", "3"}).code, 0);
  const std::string del = ReadFile(dir_ + "/QV_USER.DEL");
  // Second case: the archive already has an entry, which must survive byte for byte when the next
  // removal fails.
  stdfs::create_directory(dir_ + "/QV_USER.TMP");
  r = Db({"remove", "1"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_TRUE(ReadFile(dir_ + "/QV_USER.DEL") == del);
  // One record less than at the start, from the removal of record 3 that did succeed.
  EXPECT_EQ(ReadFile(Dat()).size(), dat.size() - 548);
}

TEST_F(QvUserTest, AnInputLargerThanAnyExportIsRefusedUnreadAndBadInputIsQuotedInPart) {
  Populate();
  const std::string dat = ReadFile(Dat()), crc = ReadFile(Crc());
  const std::string huge = root_ + "/huge.csv";  // sparse: costs nothing to make
  {
    const int fd = open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // 3 * 2^30 = 3221225472 bytes, the number that the message must show. It lies above what a
    // signed 32-bit size can hold, so a size cut to 32 bits would not pass.
    ASSERT_EQ(ftruncate(fd, off_t{3} << 30), 0);
    close(fd);
  }
  const std::string long_line = root_ + "/long.csv";
  WriteFile(long_line, "record,U_" + std::string(1 << 20, 'x') + "\n1,2\n");
  const std::string long_value = root_ + "/value.csv";
  WriteFile(long_value, "record,U_CITY\n1" + std::string(1 << 20, '7') + ",x\n");
  struct Case {
    std::string file;
    const char* says;
  };
  // The huge file can be refused by its size, but /dev/zero has none and never ends, so reading
  // itself needs a limit. The two long texts hold a bad name or number of a megabyte, of which the
  // message may quote just the beginning.
  const std::vector<Case> cases = {
      {huge, "3221225472 bytes is more than any export of a full database can be (at most "},
      {"/dev/zero", "the input is more than any export of a full database can be (at most "},
      {long_line, "unknown column \"U_xxxxxxxx"},
      {long_value, "record number \"17777777"},
  };
  for (const Case& c : cases) {
    const Result r = Db({"import", c.file});
    EXPECT_EQ(r.code, 2) << c.file << ": " << r.err.substr(0, 300);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err.substr(0, 300);
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err.substr(0, 300);
    // Bounds the whole message, so the quoted part cannot grow with the input.
    EXPECT_LT(r.err.size(), 300u) << c.file;
  }
  EXPECT_TRUE(ReadFile(Dat()) == dat);
  EXPECT_TRUE(ReadFile(Crc()) == crc);
}

// The paths in messages start with the directory as the user gave it and continue with a slash, so
// that they can be copied into a shell.
TEST_F(QvUserTest, MessagesNameAPosixDirectorysFilesWithSlashes) {
  Populate();
  const std::string rel = "db";  // as given, from the test's own directory
  stdfs::permissions(Dat(), stdfs::perms::owner_read);
  Result r = Run({"--dir", rel, "set", "1", "U_CITY=Rome"}, root_);
  EXPECT_NE(r.err.find("db/QV_USER.DAT is read-only"), std::string::npos) << r.err;
  // The owner gets write permission back, as the next part is about the index and should not stop
  // at the read-only data file.
  stdfs::permissions(Dat(), stdfs::perms::owner_read | stdfs::perms::owner_write);
  stdfs::remove(Crc());
  // The link points to nothing, yet the message must speak of a symbolic link and not of an absent
  // index.
  stdfs::create_symlink(root_ + "/elsewhere", Crc());
  for (const std::vector<std::string>& c : std::vector<std::vector<std::string>>{{"list"}, {"remove", "1"}, {"check"}}) {
    std::vector<std::string> args = {"--dir", rel};
    args.insert(args.end(), c.begin(), c.end());
    r = Run(args, root_);
    EXPECT_NE(r.err.find("db/QV_USER.CRC: is a symbolic link"), std::string::npos) << c[0] << ": " << r.err;
    EXPECT_EQ(r.err.find('\\'), std::string::npos) << r.err;
  }
  stdfs::create_directory(root_ + "/nodb");
  r = Run({"--dir", "nodb", "list"}, root_);
  // The newline in the expected text shows that the name ends there, without an added slash or
  // file name.
  EXPECT_NE(r.err.find("no user database in nodb\n"), std::string::npos) << r.err;
}

}  // namespace
