// An untrusted FASTA container decoded in memory, with or without the fixed
// reference (first byte). It may restore some file or end with a Failure;
// anything else (a crash, a sanitizer report, another exception, a Failure
// with status 0) is a fault. Files claiming more than 16 MiB are refused
// here, to keep each run short. The container's parts are also rebuilt in
// steps, as while the letters are decoded (on letters of their stated
// number, up to 1 MiB): the outcome must be the one of rebuilding at once.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_inputs.h"
#include "lib/common/fasta_container.h"
#include "lib/common/fasta_layout.h"
#include "lib/decompress/fasta_unpack.h"
#include "lib/common/failure.h"

namespace {
std::string joinedAtOnce(const FastaParts& parts, uint64_t length) {
  std::string out;
  try {
    joinFasta(parts, length, [&](std::string_view piece) { out.append(piece); }, "damaged");
  } catch (const Failure& failure) {
    return "failure: " + failure.message;
  }
  return out;
}

std::string joinedInSteps(const FastaParts& parts, uint64_t length, size_t step) {
  std::string out;
  try {
    FastaJoiner joiner(parts, parts.dna.size(), length, [&](std::string_view piece) { out.append(piece); },
                       "damaged");
    for (size_t shown = step; shown < parts.dna.size(); shown += step)
      joiner.advance(std::string_view(parts.dna).substr(0, shown));
    joiner.finish(parts.dna);
  } catch (const Failure& failure) {
    return "failure: " + failure.message;
  }
  return out;
}

void compareSteps(std::string_view container, unsigned char stepByte) {
  FastaContainer c;
  try {
    c = readContainer(container, 1u << 24);
  } catch (const Failure&) {
    return;
  }
  uint64_t letters = 0;
  for (const DnaBlock& b : c.blocks) letters += b.letters;
  if (letters > (1u << 20)) return;
  c.parts.dna.resize(letters);
  for (size_t i = 0; i < letters; ++i) c.parts.dna[i] = "acgt"[(i * 7 + i / 3) % 4];
  if (joinedAtOnce(c.parts, c.length) != joinedInSteps(c.parts, c.length, 1 + stepByte % 61))
    fuzz_inputs::fault("rebuilt in steps, the outcome differs");
}
}  // namespace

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
  compareSteps(container, data[0] >> 1);
  return 0;
}
