// A FASTA file (or any file) split into what the container stores apart: the
// header lines, the layout of the lines, the letters that are not a/c/g/t,
// the case of the a/c/g/t letters, and those letters themselves, lower-cased.
// Joining the parts gives the file back byte for byte, whatever it holds.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/common/byte_codec.h"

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

// The same in steps, while the a/c/g/t letters are still decoded: advance()
// rebuilds as far as the letters so far (a growing front of all of them)
// allow, finish() the rest from all of them. `parts.dna` is not used; the
// parts other than the letters must outlive the joiner. A damaged part ends
// the run with `damaged` at the first step that meets it, and the outcome
// of the steps is the one of joinFasta on all the letters at once.
class FastaResidueReader;
class FastaJoiner {
 public:
  FastaJoiner(const FastaParts& parts, uint64_t letters, uint64_t length, Emit emit, const char* damaged);
  ~FastaJoiner();
  FastaJoiner(const FastaJoiner&) = delete;
  FastaJoiner& operator=(const FastaJoiner&) = delete;

  void advance(std::string_view letters);
  // Returns the length of the file.
  uint64_t finish(std::string_view letters);

 private:
  struct Records;
  void flush();
  void endLine();

  const FastaParts& parts_;
  uint64_t length_;
  Emit emit_;
  ByteReader layout_;
  ByteReader ends_{std::string_view(), nullptr};
  unsigned char flags_ = 0;
  std::unique_ptr<Records> records_;
  std::unique_ptr<FastaResidueReader> residue_;
  uint64_t lines_ = 0, nextOdd_ = UINT64_MAX, line_ = 0, total_ = 0;
  std::string piece_;
  size_t headerAt_ = 0;
  // Where the rebuilding stands: the record, whether its header is out, the
  // line in it, the record's letters not yet given to a line, and the rest
  // of a line begun but waiting for letters.
  uint64_t record_ = 0;
  bool headerDone_ = false;
  uint64_t lineInRecord_ = 0, recordLeft_ = 0, lineLeft_ = 0;
  bool lineOpen_ = false;
  size_t exception_ = 0;
};
