/*
 * Formats printf-style text into a string and sends it to a file, a string or both, whichever are
 * set.
 */
#include "lib/common/sink.h"

#include <cstdarg>
#include <vector>

namespace {
std::string vformat(const char* format, va_list args) {
  // vsnprintf uses up its argument list, so the first try works on a copy and leaves args for the
  // second.
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  // n excludes the closing null: 255 characters still fit, 256 take the larger buffer.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  return std::string(big.data(), static_cast<size_t>(n));
}
}  // namespace

void Sink::put(std::string_view s) {
  if (file) std::fwrite(s.data(), 1, s.size(), file);
  if (text) text->append(s);
}

void Sink::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(format, args);
  va_end(args);
  put(s);
}

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat(format, args);
  va_end(args);
  return s;
}
