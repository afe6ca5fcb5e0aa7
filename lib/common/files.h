// Open files, whole-file reading and file identity, for both programs.
#pragma once
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// An open C stream, closed when its owner goes out of scope, also on an
// exception. Where the result of closing matters (a file written), take it
// with std::fclose(file.release()).
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using OpenFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` as std::fopen does; null when it cannot.
inline OpenFile openFile(const std::string& path, const char* mode) { return OpenFile(std::fopen(path.c_str(), mode)); }

// Reads the whole file; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& contents);
bool readWholeFile(const std::string& path, std::vector<char>& contents);

// Reads the whole file unless it holds more than `limit` bytes: a regular
// file's size is checked before anything is read, so a file too large is
// refused at once. Running out of memory throws std::bad_alloc.
enum class ReadOutcome { read, cannotRead, tooLarge };
ReadOutcome readFileUpTo(const std::string& path, std::vector<char>& contents, size_t limit);

// True when both names exist and are the same file (same device and inode),
// whatever the paths look like.
bool sameFile(const std::string& a, const std::string& b);

// True when the file can be opened for binary reading.
bool canOpenForReading(const std::string& path);
