#include "lib/decompress/fasta_unpack.h"

#include <xxhash.h>

#include <cstdio>
#include <memory>

#include "lib/common/output_file.h"
#include "lib/decompress/decoder.h"
#include "lib/decompress/decompressor.h"
#include "lib/common/failure.h"

namespace {
// The a/c/g/t letters of every block, one after the other.
std::string decodeLetters(const FastaContainer& c, const std::string* referenceFasta, Sink& console) {
  std::string referenceLetters;
  if (c.hasReference) {
    if (!referenceFasta)
      error("The FASTA container was compressed against a reference: give the same reference with -c!\n");
    referenceLetters = splitFasta(*referenceFasta).dna;
    if (referenceLetters.size() != c.referenceLetters || checksum64(referenceLetters) != c.referenceChecksum)
      error("The reference is not the one the FASTA container was compressed against!\n");
  }
  std::string letters, previous;
  for (const DnaBlock& b : c.blocks) {
    const std::string* reference = b.reference == BlockReference::GIVEN            ? &referenceLetters
                                   : b.reference == BlockReference::PREVIOUS_BLOCK ? &previous
                                                                                   : nullptr;
    std::string block = unpackInMemory(std::vector<unsigned char>(b.zor.begin(), b.zor.end()), reference, console);
    if (block.size() != b.letters) error(DAMAGED_CONTAINER);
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
  if (!state) error("can't allocate enough memory\n");
  XXH64_reset(state.get(), 0);
  const uint64_t length = joinFasta(
      c.parts, c.length, [&](std::string_view piece) { XXH64_update(state.get(), piece.data(), piece.size()); },
      DAMAGED_CONTAINER);
  if (length != c.length || XXH64_digest(state.get()) != c.checksum)
    error("The FASTA container is damaged: the restored file does not match its checksum!\n");
  joinFasta(c.parts, c.length, emit, DAMAGED_CONTAINER);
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
    return formatText("ZorUnpack: %s: %s; no partial file is left.\n", outputName.c_str(), out.reason().c_str());
  };
  bool opened = false, written = true;
  auto open = [&] {
    if (!opened && !out.open()) fileError(formatText("Can't open the file %s!", outputName.c_str()), true, detail());
    opened = true;
  };
  unpackFasta(bytes, referenceFasta, console, [&](std::string_view piece) {
    open();
    if (written && !out.write(piece.data(), piece.size())) written = false;
  });
  open();
  if (!written || !out.commit()) error(formatText("Can't write the file %s!\n", outputName.c_str()), detail());
  console.print("\n The decoding filename is %s!\n", outputName.c_str());
  std::remove(SCRATCH_FILE_NAME);
  return 0;
}
