// The library's entry points, over the programs' in-memory compression and restoration.
#include "zor/zor.h"

#include <cstdint>
#include <string>

#include "lib/common/command_line.h"
#include "lib/compress/compressor.h"
#include "lib/decompress/decompressor.h"
#include "lib/common/failure.h"

namespace zor {

// Stops the build when the default in PackOptions and kDefaultEffort drift apart, so both must be
// changed together.
static_assert(PackOptions{}.effort == kDefaultEffort, "the library's default effort is the programs'");

std::vector<std::uint8_t> pack(std::string_view input, const PackOptions& options) {
  // The compressed file stores k and b in 16 bits.
  if (options.k < INT16_MIN || options.k > INT16_MAX || options.b < INT16_MIN || options.b > INT16_MAX)
    throw Error("k and b must lie between -32768 and 32767\n", 255);
  if (options.threads < 0 || options.threads > 1024) throw Error("threads must lie between 0 and 1024\n", 255);
  if (options.effort < 0) throw Error("effort must be 0 or more\n", 255);
  // Zero picks the CPU count, held to the same ceiling as an explicit request: 2000 available CPUs
  // give 1024 threads.
  const int threads = options.threads == 0 ? std::min(availableCpus(), 1024) : options.threads;
  Sink quiet;
  try {
    // This copy must outlive the call below, which takes its address. A null pointer means no
    // reference, so an empty reference still counts as one.
    const std::string reference = options.reference ? std::string(*options.reference) : std::string();
    PackedFile f = packInMemory(input, options.reference ? &reference : nullptr, options.k, options.b, quiet,
                                "input", "reference", threads, options.effort);
    return std::move(f.bytes);
  } catch (const Failure& failure) {
    // Only the message and status cross into the public type; the wait-for-key flag is dropped. An
    // exception other than Failure leaves as it was thrown.
    throw Error(failure.message, failure.status);
  }
}

std::string unpack(std::span<const std::uint8_t> compressed, const UnpackOptions& options) {
  Sink quiet;
  try {
    const std::string reference = options.reference ? std::string(*options.reference) : std::string();
    // The compressed bytes are copied into a vector of their own, so the caller's span is only
    // read, at the cost of its size in extra memory.
    return unpackInMemory(std::vector<unsigned char>(compressed.begin(), compressed.end()),
                          options.reference ? &reference : nullptr, quiet);
  } catch (const Failure& failure) {
    throw Error(failure.message, failure.status);
  }
}

const char* version() noexcept { return ZOR_VERSION; }

}  // namespace zor
