/*
 * Loads files into memory in blocks of 64 KiB and compares files by identity. Each stream is held
 * by an OpenFile, so an early return closes it too. The unlimited readers share one template; the
 * limited one counts again while reading, because a size taken beforehand can be out of date.
 */
#include "lib/common/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {
template <typename Container>
bool readInto(const std::string& path, Container& contents) {
  const OpenFile f = openFile(path, "rb");
  if (!f) return false;
  contents.clear();
  char block[1 << 16];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f.get())) > 0) contents.insert(contents.end(), block, block + n);
  // fread returns 0 at the end of the file and on an error alike, so the error flag decides.
  return !std::ferror(f.get());
}
}  // namespace

bool readWholeFile(const std::string& path, std::string& contents) { return readInto(path, contents); }
bool readWholeFile(const std::string& path, std::vector<char>& contents) { return readInto(path, contents); }

ReadOutcome readFileUpTo(const std::string& path, std::vector<char>& contents, size_t limit) {
  const OpenFile f = openFile(path, "rb");
  if (!f) return ReadOutcome::cannotRead;
  contents.clear();
  struct stat status;
  if (::fstat(fileno(f.get()), &status) == 0 && S_ISREG(status.st_mode)) {
    if (static_cast<uintmax_t>(status.st_size) > limit) return ReadOutcome::tooLarge;
    contents.reserve(static_cast<size_t>(status.st_size));
  }
  char block[1 << 16];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f.get())) > 0) {
    // With limit 10 and 8 bytes held, 2 are left: a block of 2 is added, one of 3 is refused.
    if (n > limit - std::min(limit, contents.size())) return ReadOutcome::tooLarge; // it grew, or is a stream
    contents.insert(contents.end(), block, block + n);
  }
  return std::ferror(f.get()) ? ReadOutcome::cannotRead : ReadOutcome::read;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool canOpenForReading(const std::string& path) { return openFile(path, "rb") != nullptr; }
