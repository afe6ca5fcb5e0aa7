// The compressor's command line and file names.
#pragma once
#include <cstdint>
#include <string>

#include "shared/sink.h"

// The default effort limit of one edit search (explored nodes and states of
// its bound): far above what the search of any real sequence measured needs.
inline constexpr int64_t DEFAULT_EFFORT = 2000000;

struct Options {
  std::string r; // input file
  std::string u; // reference file ("temp.temp" when none is given)
  std::string s; // compressed file
  std::string v; // log file
  int CompMethod1 = 0; // a reference was given
  int CompMethod2 = 1; // approximate repeats
  int16_t kkk = 12;
  int16_t bbb = 3;
  int threads = 1;     // search threads ("-t"); the machine's cores by default
  int64_t effort = DEFAULT_EFFORT; // nodes an edit search may explore ("--effort"; 0: no limit)
  bool fasta = false;  // "--fasta": write a FASTA container (.ZFA)
};

inline constexpr const char* TEMP_FILE_NAME = "temp.temp";

// Reads the command line, checks the named files, derives the output names and,
// without a reference, creates the empty scratch file. Failures throw.
Options initialization(int argc, char** argv);

// Refuses window parameters that leave the approximate search unbounded.
void checkWindowParameters(int16_t kkk, int16_t bbb);

// The name up to, not including, its first "." (the whole name if it has none).
std::string nameStem(const std::string& name);

// Decimal conversion as the classic atoi does it: blanks, sign, digits, stop at
// the first other character; no digits gives 0. Saturates instead of overflowing.
int32_t decimalArgument(const char* text);
