// A text destination: the console, a log file, or a string (tests, in-memory runs).
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

struct Sink {
  std::FILE* file = nullptr;   // written when set
  std::string* text = nullptr; // appended when set

  void put(std::string_view s);
  void put(char c) { put(std::string_view(&c, 1)); }
  // printf-style output; the format is the system's own text.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// printf into a std::string.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
