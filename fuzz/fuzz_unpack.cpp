// The whole decompression of an untrusted compressed file held in memory, with
// or without the fixed reference. A damaged file may decode to some text or end
// with a Failure; anything else (a crash, a sanitizer report, another
// exception, a Failure with status 0) is a fault.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_inputs.h"
#include "lib/decompress/decompressor.h"
#include "lib/common/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < fuzz_inputs::kUnpackPrefix) return 0;
  const std::string* reference = (data[0] & 1) ? &fuzz_inputs::fixedReference() : nullptr;
  const std::vector<unsigned char> file(data + fuzz_inputs::kUnpackPrefix, data + size);
  std::string console;
  Sink sink{nullptr, &console};
  try {
    std::string text = unpackInMemory(file, reference, sink);
    if (text.size() > static_cast<size_t>(kMaxTextLength)) fuzz_inputs::fault("text beyond the largest length");
  } catch (const Failure& failure) {
    if (failure.status == 0 || failure.message.empty())
      fuzz_inputs::fault("failure with status 0 or no message: " + failure.message);
  }
  return 0;
}
