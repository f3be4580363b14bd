// Every status text of a compile goes through one sink, so that the window and the headless
// mode show the same texts in the same order.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/shortstring.h"

namespace qv::compiler {

class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void SetStat(const foundation::ShortString& text) = 0;
};

// One line per status text on a stream (stdout in headless mode).
class LineStatus : public StatusSink {
 public:
  explicit LineStatus(std::FILE* out) : out_(out) {}
  void SetStat(const foundation::ShortString& text) override;

 private:
  std::FILE* out_;
};

// Keeps the texts, for callers that check them afterwards.
class RecordingStatus : public StatusSink {
 public:
  void SetStat(const foundation::ShortString& text) override { lines.push_back(text.str()); }
  std::vector<std::string> lines;
};

}  // namespace qv::compiler
