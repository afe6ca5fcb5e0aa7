// A short arbitrary text, with k and b and the reference choice taken from the
// input, through the compressor and back: the text must come back unchanged.
// The compressor may refuse a text (bytes of 128 and above) with a Failure;
// the decompressor must not fail on what the compressor wrote.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_inputs.h"
#include "lib/compress/compressor.h"
#include "lib/decompress/decompressor.h"
#include "lib/common/failure.h"

using fuzz_inputs::fault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < fuzz_inputs::kRoundtripPrefix) return 0;
  const int b = fuzz_inputs::roundTripB(data[1]);
  const int k = fuzz_inputs::roundTripK(data[0], b);
  const std::string* reference = (data[2] & 1) ? &fuzz_inputs::fixedReference() : nullptr;
  const std::string_view input(reinterpret_cast<const char*>(data) + fuzz_inputs::kRoundtripPrefix,
                               size - fuzz_inputs::kRoundtripPrefix);
  std::string console;
  Sink sink{nullptr, &console};
  PackedFile packed;
  try {
    packed = packInMemory(input, reference, k, b, sink);
  } catch (const Failure& failure) {
    if (failure.status == 0 || failure.message.empty()) fault("failure with status 0 or no message");
    return 0;
  }
  std::string restored;
  try {
    restored = unpackInMemory(packed.bytes, reference, sink);
  } catch (const Failure& failure) {
    fault("the compressor's file does not decode: " + failure.message);
  }
  if (restored != input) fault("the text changed in a round trip");
  return 0;
}
