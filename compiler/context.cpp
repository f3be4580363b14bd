/*
 * Carries the outcome of one compile run: its messages, the failed flag, the index lines and the
 * record of which resource lines stand. With a pipe set, messages and index lines go through
 * InOrder and keep their place among the work handed over; without one they take effect at once.
 * The context registers itself with the host files and unregisters when destroyed, so the host
 * files must outlive it.
 */
#include "compiler/context.h"

#include "foundation/checksum.h"
#include "foundation/console.h"
#include "foundation/files.h"

namespace qv::compiler {

using foundation::ShortString;

CompileContext::CompileContext(HostFiles& files, StatusSink& status)
    : files(files), status(status), create_path(foundation::CreatePath) {
  files.problems = this;
  icons.SetFiles(&files, this);
}

CompileContext::~CompileContext() {
  // A later context on the same host files may have taken the place over; its registration must
  // stay.
  if (files.problems == this) files.problems = nullptr;
}

void CompileContext::Unreadable(const ShortString& path, const std::string& why) {
  if (!reported.insert("NOT READ:" + path.str()).second) return;
  std::string line = "Not read - " + path.str();
  if (!why.empty()) line += ": " + why;
  Refused(line);
}

void CompileContext::Refused(const std::string& text) {
  // The text is captured by value, as the pipe may run this after the caller's string is gone.
  auto report = [this, text] {
    failed_ = true;
    foundation::ConsoleLine(text);
  };
  if (pipe) {
    pipe->InOrder(report);
  } else {
    report();
  }
}

void CompileContext::SetStat(const ShortString& text) {
  if (!pipe) {
    status.SetStat(text);
    return;
  }
  pipe->InOrder([this, text] { status.SetStat(text); });
}

void CompileContext::Problem(const ShortString& text) {
  auto report = [this, text] {
    failed_ = true;
    status.SetStat(text);
    foundation::ConsoleLine(text.view());
  };
  if (pipe) {
    pipe->InOrder(report);
  } else {
    report();
  }
}

void CompileContext::IndexLine(const ShortString& text) {
  if (pipe) {
    pipe->InOrder([this, text] { WriteLine(*Index, text); });
  } else {
    WriteLine(*Index, text);
  }
}

void LeftOut(CompileContext& ctx, const std::string& line, const std::string& output, bool damaged) {
  // After a damaging write no earlier output stands, so the line is sure to be left out below.
  if (damaged) ctx.last_writer.erase(output);
  if (ctx.last_writer.count(output)) return;
  ctx.unwritten.insert(line);
}

void WriteLine(foundation::RamFileObj& file, const ShortString& text) {
  file.RF_Write(text);
  file.RF_Write("\r\n");
}

ShortString Hex(CompileContext& ctx, const ShortString& path) {
  return foundation::Long2Hex(ctx.files.Fingerprint(path));
}

bool SafeFileName(const ShortString& name) {
  for (char c : name) {
    if (foundation::IsPathSeparator(c)) return false;
  }
  return name.view().find("..") == std::string_view::npos;
}

}  // namespace qv::compiler
