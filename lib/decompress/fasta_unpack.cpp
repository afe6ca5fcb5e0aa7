#include "lib/decompress/fasta_unpack.h"

#include <xxhash.h>

#include <cstdio>
#include <memory>

#include "lib/common/output_file.h"
#include "lib/decompress/decoder.h"
#include "lib/decompress/decompressor.h"
#include "lib/common/failure.h"
#include "lib/common/messages.h"

namespace {
// The a/c/g/t letters of every block, one after the other.
std::string decodeLetters(const FastaContainer& c, const std::string* referenceFasta, Sink& console) {
  std::string referenceLetters;
  if (c.hasReference) {
    if (!referenceFasta)
      error(message::containerNeedsReference);
    referenceLetters = splitFasta(*referenceFasta).dna;
    if (referenceLetters.size() != c.referenceLetters || checksum64(referenceLetters) != c.referenceChecksum)
      error(message::containerReferenceDiffers);
  }
  std::string letters, previous;
  for (const DnaBlock& b : c.blocks) {
    const std::string* reference = b.reference == BlockReference::given            ? &referenceLetters
                                   : b.reference == BlockReference::previousBlock ? &previous
                                                                                   : nullptr;
    std::string block = unpackInMemory(std::vector<unsigned char>(b.zor.begin(), b.zor.end()), reference, console);
    if (block.size() != b.letters) error(message::damagedContainer);
    letters += block;
    previous = std::move(block);
  }
  return letters;
}
}  // namespace

void unpackFasta(std::string_view container, const std::string* referenceFasta, Sink& console, const Emit& emit,
                 uint64_t maxLength) {
  FastaContainer c = readContainer(container, maxLength);
  c.parts.dna = decodeLetters(c, referenceFasta, console);
  // First pass: the checksum of the whole file; only then the file itself.
  std::unique_ptr<XXH64_state_t, XXH_errorcode (*)(XXH64_state_t*)> state(XXH64_createState(), XXH64_freeState);
  if (!state) error(message::checksumMemory);
  XXH64_reset(state.get(), 0);
  const uint64_t length = joinFasta(
      c.parts, c.length, [&](std::string_view piece) { XXH64_update(state.get(), piece.data(), piece.size()); },
      message::damagedContainer);
  if (length != c.length || XXH64_digest(state.get()) != c.checksum)
    error(message::containerChecksumDiffers);
  joinFasta(c.parts, c.length, emit, message::damagedContainer);
}

std::string unpackFastaInMemory(std::string_view container, const std::string* referenceFasta, Sink& console,
                                uint64_t maxLength) {
  std::string out;
  unpackFasta(container, referenceFasta, console, [&](std::string_view piece) { out.append(piece); }, maxLength);
  return out;
}

int unpackFastaFile(const std::vector<unsigned char>& container, const std::string* referenceFasta,
                    const std::string& outputName, Sink& console) {
  const std::string_view bytes(reinterpret_cast<const char*>(container.data()), container.size());
  // Under a temporary name until complete: a damaged container or a failed
  // write leaves no file, and an older file of the name as it was.
  OutputFile out(outputName);
  auto detail = [&] {
    return message::noPartialFileLeft("ZorUnpack", outputName, out.reason());
  };
  bool opened = false, written = true;
  auto open = [&] {
    if (!opened && !out.open()) fileError(message::cannotOpenOutput(outputName), true, detail());
    opened = true;
  };
  unpackFasta(bytes, referenceFasta, console, [&](std::string_view piece) {
    open();
    if (written && !out.write(piece.data(), piece.size())) written = false;
  });
  open();
  if (!written || !out.commit()) error(message::cannotWrite(outputName), detail());
  console.put(message::decodedFileName(outputName));
  std::remove(kScratchFileName);
  return 0;
}
