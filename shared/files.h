// Whole-file reading and file identity, for both programs.
#pragma once
#include <string>
#include <vector>

// Reads the whole file; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& contents);
bool readWholeFile(const std::string& path, std::vector<char>& contents);

// True when both names exist and are the same file (same device and inode),
// whatever the paths look like.
bool sameFile(const std::string& a, const std::string& b);

// True when the file can be opened for binary reading.
bool canOpenForReading(const std::string& path);
