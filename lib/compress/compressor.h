// The compressor's entry points.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "lib/compress/options.h"
#include "lib/common/sink.h"

// Runs ZorPack on a command line (argv[0] is the program name) in the working
// directory. Returns the exit status of a complete run (0); failures throw Failure.
// With "--quiet" it clears console.file: nothing more is written there.
int runZorPack(int argc, char** argv, Sink& console);

// The compressed file and log that ZorPack writes for `input` (named `inputName`
// in the report lines), with or without a reference, touching no file. The
// result is the same for every number of search threads, and with keyedWords
// (a text's words keyed even where the direct table fits).
struct PackedFile {
  std::vector<unsigned char> bytes; // header, literal stream, repeat stream
  std::string log;
  int64_t cutSearches = 0; // positions whose search the effort limit cut short
};
PackedFile packInMemory(std::string_view input, const std::string* reference, int k, int b,
                        Sink& console, const std::string& inputName = "input",
                        const std::string& referenceName = "reference", int threads = 1,
                        int64_t effort = kDefaultEffort, bool keyedWords = false);
// The same, taking over the input's bytes (no copy of the input).
PackedFile packInMemory(std::vector<char>&& input, const std::string* reference, int k, int b, Sink& console,
                        const std::string& inputName = "input", const std::string& referenceName = "reference",
                        int threads = 1, int64_t effort = kDefaultEffort, bool keyedWords = false);
