// An untrusted FASTA container decoded in memory, with or without the fixed
// reference (first byte). It may restore some file or end with a Failure;
// anything else (a crash, a sanitizer report, another exception, a Failure
// with status 0) is a fault. Files claiming more than 16 MiB are refused
// here, to keep each run short.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_inputs.h"
#include "lib/decompress/fasta_unpack.h"
#include "lib/common/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string* reference = (data[0] & 1) ? &fuzz_inputs::fixedReference() : nullptr;
  const std::string_view container(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string console;
  Sink sink{nullptr, &console};
  try {
    const std::string file = unpackFastaInMemory(container, reference, sink, 1u << 24);
    if (file.size() > (1u << 24)) fuzz_inputs::fault("file beyond the limit");
  } catch (const Failure& failure) {
    if (failure.status == 0 || failure.message.empty())
      fuzz_inputs::fault("failure with status 0 or no message: " + failure.message);
  }
  return 0;
}
