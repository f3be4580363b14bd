// An in-process compile run over a fixture host, for the compilers' unit tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "compiler/context.h"
#include "compiler/testhost.h"
#include "draw/iconlib.h"
#include "foundation/ramfile.h"

namespace qv::compiler::testing {

// The length is passed explicitly, so zero bytes in compressed output are kept and do not end the
// string.
inline std::string Content(const foundation::RamFileObj& f) {
  return std::string(reinterpret_cast<const char*>(f.content()), static_cast<size_t>(f.ActiveSize));
}

class CompileTest : public ::testing::Test {
 protected:
  // A fixture without a root directory ends the setup here, before a path is built from it.
  void SetUp() override {
    ASSERT_FALSE(host.root.empty());
    Configure();
  }
  // Loads (again) the host's configuration and starts the run's lists afresh.
  void Configure(std::string_view cfg = "") {
    // The lists are opened under fixed names, so those of an earlier Configure are closed before
    // the same names are opened again.
    CloseLists();
    host.WriteConfig(cfg);
    host.Load();
    draw::LibDir = (host.root.string() + "/launch/");
    draw::Sysdir = draw::LibDir;
    files.Reset();
    ctx = std::make_unique<CompileContext>(files, status);
    files.EmptyOutput(files.Dir("CompiledDir"));
    ctx->ResFile = foundation::RamOpenFile("RES.LIST", 32000, 1, kRunListMax);
    ctx->Index = foundation::RamOpenFile("INDEX", 128, 1, kRunListMax);
    ctx->MsgList = foundation::RamOpenFile("MSG.LIST", 1, 1, kRunListMax);
    ctx->FileList = foundation::RamOpenFile("FILE.LIST", 1, 1, kRunListMax);
  }
  void TearDown() override { CloseLists(); }
  void CloseLists() {
    for (const char* n : {"RES.LIST", "INDEX", "MSG.LIST", "FILE.LIST"}) foundation::RamCloseFile(n);
  }
  std::string Res() const { return Content(*ctx->ResFile); }
  std::string Index() const { return Content(*ctx->Index); }
  std::string Compiled(const std::string& name) const { return ReadFile(host.Path("compiled/" + name)); }
  // The expected fingerprint is worked out from the file's name and size, independently of
  // HostFiles. The file must exist, because file_size throws otherwise.
  std::string Hex(const std::string& rel) const {
    const auto p = host.Path(rel);
    return FixtureHex(p.filename().string(), std::filesystem::file_size(p));
  }

  // The context keeps references to files and status, so it is declared after them and destroyed
  // before them.
  FixtureHost host;
  HostFiles files;
  RecordingStatus status;
  std::unique_ptr<CompileContext> ctx;
};

}  // namespace qv::compiler::testing
