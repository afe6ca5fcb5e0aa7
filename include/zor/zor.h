// The zor library: ZorPack's compression and ZorUnpack's restoration on
// memory buffers. A buffer packed here is byte for byte the .ZOR file that
// ZorPack writes for the same input and options, and unpack reads any such file.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zor/version.h"

namespace zor {

// Thrown for every failure the programs report: options refused, an input the
// format cannot carry, a compressed buffer that cannot be decoded (damaged,
// truncated, or with the wrong reference; the format has no checksum, so some
// damage decodes to another text).
// what() is the message the programs print (it may end with a line break);
// status() their exit status. Only std::bad_alloc may be thrown besides.
class Error : public std::runtime_error {
 public:
  Error(const std::string& message, int status) : std::runtime_error(message), status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

struct PackOptions {
  int k = 12; // edit density: any b + 1 consecutive edits span at least k characters
  int b = 3;  // 0: exact repeats only
  // The text compressed against; unpack needs the same one.
  std::optional<std::string_view> reference;
  int threads = 1;               // search threads, 0 to 1024; 0: the CPUs the process may run on
  std::int64_t effort = 4000000; // nodes the approximate searches of one position may explore; 0: no limit
};

struct UnpackOptions {
  std::optional<std::string_view> reference; // the one the buffer was packed against
};

// Compresses `input`. The result does not depend on the thread count.
std::vector<std::uint8_t> pack(std::string_view input, const PackOptions& options = {});

// Restores what pack (or ZorPack) compressed.
std::string unpack(std::span<const std::uint8_t> compressed, const UnpackOptions& options = {});

// The library's version, ZOR_VERSION.
const char* version() noexcept;

}  // namespace zor
