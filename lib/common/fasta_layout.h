// A FASTA file (or any file) split into what the container stores apart: the
// header lines, the layout of the lines, the letters that are not a/c/g/t,
// the case of the a/c/g/t letters, and those letters themselves, lower-cased.
// Joining the parts gives the file back byte for byte, whatever it holds.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct FastaParts {
  // The text after ">" of every header line, each followed by "\n".
  std::string headers;
  // Varints: line ends (the usual one, the lines that differ, a final newline
  // or not), then the line lengths of every record (the lines before the
  // first header first).
  std::string layout;
  // Varints, one pair per run of one other byte: a/c/g/t letters since the
  // previous run, run length; and the byte of each run.
  std::string otherRuns;
  std::string otherBytes;
  // Varints: lengths of the alternating lower- and upper-case runs of the
  // a/c/g/t letters, lower case first (that first run may be empty).
  std::string caseRuns;
  // The a/c/g/t letters (in either case in the file), lower-cased.
  std::string dna;
  uint64_t records = 0; // header lines
};

FastaParts splitFasta(std::string_view text);

// True when the file looks like FASTA: it starts with a header line.
bool looksLikeFasta(std::string_view text);

// Rebuilds the file from its parts, handing it to `emit` in pieces. Parts
// that do not fit together end the run with `damaged`; so does a file longer
// than `length`. Returns the length of the file.
using Emit = std::function<void(std::string_view)>;
uint64_t joinFasta(const FastaParts& parts, uint64_t length, const Emit& emit, const char* damaged);
