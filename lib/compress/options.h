// The compressor's command line and file names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lib/common/format.h"
#include "lib/common/sink.h"

// The default effort limit of one position's search (the nodes its edit
// searches and bound tests explore, and the states of their potentials):
// above what any position of the real genomes measured needs (in DNA mode
// less than 630,000; E. coli's FASTA file as text, between 2 and 4 million).
inline constexpr int64_t kDefaultEffort = 4000000;

struct Options {
  std::string inputName;
  std::string referenceName; // "temp.temp" when none is given
  std::string compressedName;
  std::string logName;
  int withReference = 0; // a reference was given
  int approximate = 1; // approximate repeats
  int16_t windowLength = 12;
  int16_t windowEdits = 3;
  std::string kGiven = "12", bGiven = "3"; // k and b as the command line gave them, for messages
  int threads = 1;     // search threads ("-t"); the machine's cores by default
  int64_t effort = kDefaultEffort; // work one position's search may take ("--effort"; 0: no limit)
  bool quiet = false;  // nothing on standard output ("--quiet")
  bool keyedWords = false; // key the words of a text even where the direct table fits (for tests)
  bool fasta = false;  // "--fasta": write a FASTA container (.ZFA)
};

// Where the options of a command line stand (argv indices, -1 when absent),
// found without touching any file: the last "-c", the first "-o", "-t" and
// "--effort"; "--quiet" and "--fasta"; and a warning for every argument that no option reads
// and for a k or b that is not a number.
struct PackCommandLine {
  int reference = -1, parameters = -1, threads = -1, effort = -1;
  bool quiet = false, fasta = false;
  std::vector<std::string> warnings;
};
PackCommandLine readPackCommandLine(int argc, char** argv);

// Reads the command line, checks the named files, derives the output names and,
// without a reference, creates the empty scratch file. Failures throw.
Options readOptions(int argc, char** argv, const PackCommandLine& c);

// Refuses window parameters outside 16 bits, and those that leave the
// approximate search without a practical bound (b < 0; b > 0 with k <= b, where
// the window rule refuses no run of substitutions). `kGiven` and `bGiven` show
// them in the message as given; empty, the numbers are shown.
void checkWindowParameters(int64_t k, int64_t b, const std::string& kGiven = {}, const std::string& bGiven = {});

// For DNA the rule is tighter: with 2b > k, b edits align almost any k bases
// (random DNA is within about k/2 edits of itself), so the bounds of the edit
// search never bite. Refused through setUpSequence once the input is known as DNA.
void checkDnaWindowParameters(const Options& o);

// The name up to, not including, the first "." of its last path component (the
// whole name if that component has none).
std::string nameStem(const std::string& name);

// Decimal conversion as the classic atoi does it: blanks, sign, digits, stop at
// the first other character; no digits gives 0. Saturates instead of overflowing.
int32_t decimalArgument(const char* text);
