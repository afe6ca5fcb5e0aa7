// Arbitrary bytes through the FASTA container and back: every input must be
// accepted and come back byte for byte. The first byte picks the letters of a
// DNA block (0: one block), so that short inputs cross block cuts too.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_inputs.h"
#include "lib/compress/fasta_pack.h"
#include "lib/decompress/fasta_unpack.h"
#include "lib/common/failure.h"

using fuzz_inputs::fault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FastaPackSettings s;
  if (data[0] != 0) s.blockLetters = 4u * data[0];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string console;
  Sink sink{nullptr, &console};
  PackedFasta packed;
  try {
    packed = packFasta(input, nullptr, s);
  } catch (const Failure& failure) {
    fault("the FASTA container refused an input: " + failure.message);
  }
  std::string restored;
  try {
    restored = unpackFastaInMemory(packed.container, nullptr, sink);
  } catch (const Failure& failure) {
    fault("the compressor's container does not decode: " + failure.message);
  }
  if (restored != input) fault("the file changed in a round trip");
  return 0;
}
