// The host's compressed format, reader side (the stream is described in formats/lz.h).
//
// A match takes all of its bytes out of the window before storing any of them, so a match whose
// source overlaps the slots it writes gives the older contents. The end token ends the stream;
// whatever follows it is not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qv::formats {

enum class LzReadStatus {
  kOk,
  kInsideToken,  // the input ends in the middle of a token
  kNoEnd,        // the input ends between tokens, before the end token
};

std::string_view LzReadStatusText(LzReadStatus status);

struct LzExpandResult {
  LzReadStatus status = LzReadStatus::kOk;
  std::vector<uint8_t> data;  // on failure, what was expanded before the input ran out
  size_t consumed = 0;        // input bytes up to the end token and its padding
  bool ok() const { return status == LzReadStatus::kOk; }
};

LzExpandResult LzExpand(std::span<const uint8_t> stream);

}  // namespace qv::formats
