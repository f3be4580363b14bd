// Runs the built qvdes on files in a scratch directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

namespace stdfs = std::filesystem;

class QvdesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "qvdes_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  // Exit status of qvdes with `args`; stdout and stderr land in out_ and err_.
  int Run(const std::string& args) {
    const std::string cmd = std::string("'") + QVDES_PATH + "' " + args + " >'" + dir_ +
                            "out' 2>'" + dir_ + "err'";
    const int status = std::system(cmd.c_str());
    out_ = Read("out");
    err_ = Read("err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Write(const std::string& name, const std::string& data) {
    std::ofstream(dir_ + name, std::ios::binary) << data;
  }
  std::string P(const std::string& name) { return "'" + dir_ + name + "'"; }

  std::string dir_, out_, err_;
};

TEST_F(QvdesTest, AssemblesAndDisassembles) {
  Write("a.txt", "# demo\nW (8,31) (400,300)\n\nTR (10,20) (100,20) \"Hi\"  # greeting\n");
  ASSERT_EQ(Run("asm " + P("a.txt") + " " + P("A.DES")), 0) << err_;
  const std::string des = Read("A.DES");
  EXPECT_EQ(des.substr(0, 1), "W");
  EXPECT_EQ(des.substr(7, 2), "TR");
  EXPECT_EQ(des.back(), 'i');

  ASSERT_EQ(Run("dis " + P("A.DES")), 0) << err_;
  EXPECT_EQ(out_, "W (8,31) (400,300)\nTR (10,20) (100,20) \"Hi\"\n");
  const std::string printed = out_;
  ASSERT_EQ(Run("dis " + P("A.DES") + " " + P("b.txt")), 0) << err_;
  EXPECT_EQ(Read("b.txt"), printed);

  // A stream with bytes that are no item comes back byte for byte.
  Write("odd.DES", std::string("\r\nRX\x01W  \0", 9));
  ASSERT_EQ(Run("dis " + P("odd.DES") + " " + P("odd.txt")), 0) << err_;
  ASSERT_EQ(Run("asm " + P("odd.txt") + " " + P("odd2.DES")), 0) << err_;
  EXPECT_EQ(Read("odd2.DES"), Read("odd.DES"));
}

TEST_F(QvdesTest, UsageAndBadInput) {
  EXPECT_EQ(Run("--help"), 0);
  EXPECT_NE(out_.find("qvdes asm"), std::string::npos);

  struct Case {
    std::string args;
    int code;
    std::string message_part;
  };
  Write("bad.txt", "W (1,2) (3,4)\nQQ 1\n");
  const Case cases[] = {
      {"", 2, "usage"},
      {"frobnicate x", 2, "usage"},
      {"asm " + P("bad.txt"), 2, "usage"},
      {"asm " + P("bad.txt") + " " + P("X.DES"), 2, "bad.txt:2: unknown item"},
      {"asm " + P("missing.txt") + " " + P("X.DES"), 2, "cannot read"},
      {"dis " + P("missing.DES"), 2, "cannot read"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), c.code) << c.args;
    EXPECT_NE(err_.find(c.message_part), std::string::npos) << c.args << " -> " << err_;
  }
  // Nothing is written for bad input.
  EXPECT_FALSE(stdfs::exists(dir_ + "X.DES"));
}

}  // namespace
