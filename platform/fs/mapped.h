// A whole file's bytes without copying them into fresh memory, which costs more to fault in here
// than the rest of the read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::platform::fs {

// Asks for large pages behind a buffer of `size` bytes before it is first written: a fresh page
// costs more to fault in than to fill, and a large page is one fault instead of 512. A hint only.
void PreferLargePages(char* data, size_t size);

// The bytes of an open file, read only. A regular non-empty file is mapped (its pages are the
// page cache's, so nothing is copied into fresh memory); anything else (a pipe, a terminal, an
// empty file, a refused mapping) is read to its end into memory, sized from fstat when it can be.
//
// Another process may cut a mapped file short; touching a lost page then raises SIGBUS. While the
// mapping is held, a process-wide handler answers a fault inside it by writing `cut_message` to
// stderr and ending the process with `cut_exit_code`; a SIGBUS anywhere else takes its course as
// before. A limited number of mappings can be guarded at once: past that, files are read instead.
class ReadOnlyBytes {
 public:
  ReadOnlyBytes() = default;
  ReadOnlyBytes(const ReadOnlyBytes&) = delete;
  ReadOnlyBytes& operator=(const ReadOnlyBytes&) = delete;
  ~ReadOnlyBytes() { Release(); }

  // `fd` stays the caller's (not closed), and is read from its current offset. False with the
  // errno value in *error on a read failure. `cut_message` is a whole line, newline included.
  bool Load(int fd, std::string cut_message, int cut_exit_code, int* error);
  std::string_view view() const;
  bool mapped() const { return map_ != nullptr; }
  // Nothing of the bytes is used after this.
  void Release();

 private:
  void* map_ = nullptr;
  size_t map_size_ = 0;
  int slot_ = -1;
  std::string copy_;
};

}  // namespace qv::platform::fs
