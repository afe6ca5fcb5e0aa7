// The decompressor's entry points.
#pragma once
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "lib/common/format.h"
#include "lib/common/sink.h"

// Runs ZorUnpack on a command line (argv[0] is the program name) in the working
// directory. Returns the exit status of a complete run (0); failures throw Failure.
int runZorUnpack(int argc, char** argv, Sink& console);

// Decodes a compressed file held in memory. `reference` is null when no "-c" is
// given. Returns the restored text; a damaged file throws Failure.
std::string unpackInMemory(const std::vector<unsigned char>& compressed, const std::string* reference,
                           Sink& console);
// What follows the output while it is decoded (from ZorUnpack's second
// thread on, see decodeText): seen() is handed the finished front of it,
// growing from call to call, on the calling thread. It must not throw.
class OutputWatcher {
 public:
  virtual void seen(std::string_view output) = 0;

 protected:
  ~OutputWatcher() = default;
};

// The same, taking the compressed file over; `watcher`, when given, follows
// the output.
std::string unpackInMemory(std::vector<unsigned char>&& compressed, const std::string* reference, Sink& console,
                           OutputWatcher* watcher = nullptr);
// The same on bytes that the caller keeps until it returns (no copy of them).
std::string unpackInMemory(std::span<const unsigned char> compressed, const std::string* reference, Sink& console,
                           OutputWatcher* watcher = nullptr);
