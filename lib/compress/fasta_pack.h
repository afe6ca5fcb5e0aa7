// ZorPack --fasta: a FASTA (or any) file as a FASTA container (.ZFA).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/compress/options.h"
#include "lib/compress/parameters.h"
#include "lib/common/sink.h"

struct FastaPackSettings {
  int k = 12;
  int b = 3;
  int threads = 1;
  int64_t effort = kDefaultEffort;
  // Letters of one DNA stream; longer sequence is cut into blocks.
  uint64_t blockLetters = kMaxTextLength;
};

struct PackedFasta {
  std::string container;
  std::string log;        // the log records of the DNA streams, block after block
  uint64_t records = 0;   // header lines
  uint64_t bases = 0;     // a/c/g/t letters among them
  uint64_t dnaBytes = 0;  // compressed DNA streams
  uint64_t headerBytes = 0; // side streams of the header lines
  uint64_t blocks = 0;
  int64_t cutSearches = 0;
};

// `referenceFasta` is the reference file's text (its a/c/g/t letters are the
// reference of every block) or null.
PackedFasta packFasta(std::string_view input, const std::string* referenceFasta, const FastaPackSettings& s);

// The --fasta run of ZorPack: writes o.compressedName (.ZFA) and o.logName (.LOG).
int packFastaFile(const Options& o, Sink& console);

// Without --fasta: a hint on standard error when the input looks like FASTA.
void suggestFastaOption(std::string_view input);
