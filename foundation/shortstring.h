// The host's short string: a length byte and at most 255 bytes of 8-bit text, held inline (no heap).
// Every way of building or growing one cuts at 255 bytes; this is the one place that rule lives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qv::foundation {

class ShortString {
 public:
  static constexpr size_t kMax = 255;

  constexpr ShortString() = default;
  ShortString(std::string_view s) { Assign(s); }            // NOLINT: implicit by design
  ShortString(const char* s) { Assign(std::string_view(s)); }  // NOLINT
  ShortString(const std::string& s) { Assign(std::string_view(s)); }  // NOLINT

  void Assign(std::string_view s) {
    len_ = static_cast<uint8_t>(std::min(s.size(), kMax));
    if (len_) std::memcpy(buf_, s.data(), len_);
  }

  size_t size() const { return len_; }
  size_t length() const { return len_; }
  bool empty() const { return len_ == 0; }
  const char* data() const { return buf_; }
  char* data() { return buf_; }
  std::string_view view() const { return std::string_view(buf_, len_); }
  std::string str() const { return std::string(buf_, len_); }
  operator std::string_view() const { return view(); }  // NOLINT

  // 0-based access, as in C++; the host's 1-based positions are the routines' business.
  char operator[](size_t i) const { return buf_[i]; }
  char& operator[](size_t i) { return buf_[i]; }
  char front() const { return buf_[0]; }
  char back() const { return buf_[len_ - 1]; }
  const char* begin() const { return buf_; }
  const char* end() const { return buf_ + len_; }

  // Appending drops whatever does not fit.
  ShortString& Append(std::string_view s) {
    const size_t n = std::min(s.size(), kMax - len_);
    if (n) std::memcpy(buf_ + len_, s.data(), n);
    len_ = static_cast<uint8_t>(len_ + n);
    return *this;
  }
  ShortString& Append(char c) {
    if (len_ < kMax) buf_[len_++] = c;
    return *this;
  }
  ShortString& operator+=(std::string_view s) { return Append(s); }
  ShortString& operator+=(const ShortString& s) { return Append(s.view()); }
  ShortString& operator+=(const char* s) { return Append(std::string_view(s)); }
  ShortString& operator+=(const std::string& s) { return Append(std::string_view(s)); }
  ShortString& operator+=(char c) { return Append(c); }

  // Cuts to at most n bytes (fields declared with a smaller maximum).
  void Cut(size_t n) {
    if (n < len_) len_ = static_cast<uint8_t>(n);
  }
  void Resize(size_t n, char fill = '\0') {
    n = std::min(n, kMax);
    for (size_t i = len_; i < n; ++i) buf_[i] = fill;
    len_ = static_cast<uint8_t>(n);
  }
  void clear() { len_ = 0; }

  friend bool operator==(const ShortString& a, const ShortString& b) { return a.view() == b.view(); }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortString& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const ShortString& a, const std::string& b) { return a.view() == std::string_view(b); }
  friend bool operator<(const ShortString& a, const ShortString& b) { return a.view() < b.view(); }

 private:
  uint8_t len_ = 0;
  char buf_[kMax] = {};
};

inline ShortString operator+(ShortString a, std::string_view b) { return a.Append(b); }
inline ShortString operator+(ShortString a, const ShortString& b) { return a.Append(b.view()); }
inline ShortString operator+(ShortString a, const char* b) { return a.Append(std::string_view(b)); }
inline ShortString operator+(ShortString a, const std::string& b) { return a.Append(std::string_view(b)); }
inline ShortString operator+(ShortString a, char b) { return a.Append(b); }
inline ShortString operator+(std::string_view a, const ShortString& b) { return ShortString(a).Append(b.view()); }
inline ShortString operator+(const char* a, const ShortString& b) { return ShortString(a).Append(b.view()); }

// A short string with a smaller declared maximum (16, 32, 64, 128, 200 characters).
inline ShortString CutTo(const ShortString& s, size_t max) {
  ShortString r = s;
  r.Cut(max);
  return r;
}

}  // namespace qv::foundation
