// Byte-aligned fields of the FASTA container: little-endian varints (LEB128)
// and raw bytes, written to a growing buffer or read with bounds checks.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/common/failure.h"

class ByteWriter {
 public:
  void varint(uint64_t v) {
    while (v >= 0x80) {
      bytes_.push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    bytes_.push_back(static_cast<char>(v));
  }
  // Small signed values stay short: 0, -1, 1, -2, ... become 0, 1, 2, 3, ...
  void signedVarint(int64_t v) { varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
  void byte(unsigned char c) { bytes_.push_back(static_cast<char>(c)); }
  void raw(std::string_view s) { bytes_.append(s); }
  // A length, then the bytes.
  void block(std::string_view s) {
    varint(s.size());
    raw(s);
  }
  void fixed64(uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(v >> (8 * i)));
  }
  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Every read past the end, or of a varint longer than 64 bits, ends the run
// with `damaged` (the caller's message for a damaged file).
class ByteReader {
 public:
  ByteReader(std::string_view bytes, const char* damaged) : bytes_(bytes), damaged_(damaged) {}

  uint64_t varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const auto c = static_cast<unsigned char>(next());
      if (shift == 63 && c > 1) fail();
      v |= static_cast<uint64_t>(c & 0x7f) << shift;
      if (c < 0x80) return v;
    }
    fail();
  }
  int64_t signedVarint() {
    const uint64_t v = varint();
    return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
  }
  // A varint that must not exceed `most`.
  uint64_t count(uint64_t most) {
    const uint64_t v = varint();
    if (v > most) fail();
    return v;
  }
  unsigned char byte() { return static_cast<unsigned char>(next()); }
  std::string_view raw(uint64_t n) {
    if (n > bytes_.size() - at_) fail();
    std::string_view s = bytes_.substr(at_, n);
    at_ += n;
    return s;
  }
  std::string_view block() { return raw(varint()); }
  uint64_t fixed64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(byte()) << (8 * i);
    return v;
  }
  bool atEnd() const { return at_ == bytes_.size(); }
  [[noreturn]] void fail() const { error(damaged_); }

 private:
  char next() {
    if (at_ >= bytes_.size()) fail();
    return bytes_[at_++];
  }
  std::string_view bytes_;
  size_t at_ = 0;
  const char* damaged_;
};
