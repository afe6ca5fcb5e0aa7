#include "lib/decompress/fasta_unpack.h"

#include <xxhash.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "lib/common/output_file.h"
#include "lib/decompress/decoder.h"
#include "lib/decompress/decompressor.h"
#include "lib/common/failure.h"
#include "lib/common/messages.h"

namespace {
// The a/c/g/t letters of every block, one after the other.
// `watcher`, when given, follows the letters of a container of one block.
std::string decodeLetters(const FastaContainer& c, const std::string* referenceFasta, Sink& console,
                          OutputWatcher* watcher = nullptr) {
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
    std::string block = unpackInMemory(std::vector<unsigned char>(b.zor.begin(), b.zor.end()), reference, console,
                                       c.blocks.size() == 1 ? watcher : nullptr);
    if (block.size() != b.letters) error(message::damagedContainer);
    // The last block is no block's reference: its letters are handed over
    // whole where they are all the letters (one block, the usual case).
    if (&b == &c.blocks.back() && letters.empty()) {
      letters = std::move(block);
    } else {
      letters += block;
      previous = std::move(block);
    }
  }
  return letters;
}

// The container read and its letters decoded: every part of the file.
FastaContainer decodeContainer(std::string_view container, const std::string* referenceFasta, Sink& console,
                               uint64_t maxLength) {
  FastaContainer c = readContainer(container, maxLength);
  c.parts.dna = decodeLetters(c, referenceFasta, console);
  return c;
}

// The XXH64 checksum of the file, taken as its pieces go by.
class FileChecksum {
 public:
  FileChecksum() : state_(XXH64_createState(), XXH64_freeState) {
    if (!state_) error(message::checksumMemory);
    XXH64_reset(state_.get(), 0);
  }
  void add(std::string_view piece) { XXH64_update(state_.get(), piece.data(), piece.size()); }
  // Fails unless the file is the one the container describes.
  void check(const FastaContainer& c, uint64_t length) const {
    if (length != c.length || XXH64_digest(state_.get()) != c.checksum)
      error(message::containerChecksumDiffers);
  }

 private:
  std::unique_ptr<XXH64_state_t, XXH_errorcode (*)(XXH64_state_t*)> state_;
};

// Rebuilds the file from its parts, handing it to `emit` as it goes, and
// fails when it is not the file the container's length and checksum
// describe (after `emit` has seen all of it).
void joinChecked(const FastaContainer& c, const Emit& emit) {
  FileChecksum checksum;
  const uint64_t length = joinFasta(
      c.parts, c.length,
      [&](std::string_view piece) {
        checksum.add(piece);
        emit(piece);
      },
      message::damagedContainer);
  checksum.check(c, length);
}

// Rebuilds the file while its letters are decoded: a joiner that meets a
// damaged part keeps its failure for after the decoding, so that the
// outcome is the one of rebuilding after it.
class JoinAhead final : public OutputWatcher {
 public:
  JoinAhead(const FastaContainer& c, const Emit& emit) {
    try {
      joiner_.emplace(c.parts, c.blocks.empty() ? 0 : c.blocks[0].letters, c.length, emit, message::damagedContainer);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  void seen(std::string_view letters) override {
    if (failure_) return;
    try {
      joiner_->advance(letters);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  // The rest from all the letters; returns the length of the file.
  uint64_t finish(std::string_view letters) {
    if (failure_) std::rethrow_exception(failure_);
    return joiner_->finish(letters);
  }

 private:
  std::optional<FastaJoiner> joiner_;
  std::exception_ptr failure_;
};

void unpackChecked(const FastaContainer& c, const Emit& emit) {
  // First pass: the checksum of the whole file; only then the file itself.
  joinChecked(c, [](std::string_view) {});
  joinFasta(c.parts, c.length, emit, message::damagedContainer);
}
}  // namespace

void unpackFasta(std::string_view container, const std::string* referenceFasta, Sink& console, const Emit& emit,
                 uint64_t maxLength) {
  unpackChecked(decodeContainer(container, referenceFasta, console, maxLength), emit);
}

std::string unpackFastaInMemory(std::string_view container, const std::string* referenceFasta, Sink& console,
                                uint64_t maxLength) {
  // One pass: the caller never sees the file of a failed check.
  std::string out;
  joinChecked(decodeContainer(container, referenceFasta, console, maxLength),
              [&](std::string_view piece) { out.append(piece); });
  return out;
}

int unpackFastaFile(const std::vector<unsigned char>& container, const std::string* referenceFasta,
                    const std::string& outputName, Sink& console) {
  const std::string_view bytes(reinterpret_cast<const char*>(container.data()), container.size());
  FastaContainer c = readContainer(bytes, kMaxFastaLength);
  // Under a temporary name until complete: a damaged container or a failed
  // write leaves no file, and an older file of the name as it was.
  OutputFile out(outputName);
  auto detail = [&] {
    return message::noPartialFileLeft("ZorUnpack", outputName, out.reason());
  };
  bool written = true;
  const auto write = [&](std::string_view piece) {
    if (written && !out.write(piece.data(), piece.size())) written = false;
  };
  if (out.openTemporary()) {
    // One pass: the file goes to the temporary file as it is rebuilt and
    // checked, for a container of one block while its letters are decoded;
    // a failed check leaves no file, and a failed write is reported only
    // after the check, as where nothing is written before it.
    FileChecksum checksum;
    const Emit emit = [&](std::string_view piece) {
      checksum.add(piece);
      write(piece);
    };
    if (c.blocks.size() == 1) {
      JoinAhead ahead(c, emit);
      c.parts.dna = decodeLetters(c, referenceFasta, console, &ahead);
      checksum.check(c, ahead.finish(c.parts.dna));
    } else {
      c.parts.dna = decodeLetters(c, referenceFasta, console);
      checksum.check(c, joinFasta(c.parts, c.length, emit, message::damagedContainer));
    }
  } else {
    // Output that cannot wait under a temporary name: opened, and written,
    // only once the file is checked.
    c.parts.dna = decodeLetters(c, referenceFasta, console);
    bool opened = false;
    unpackChecked(c, [&](std::string_view piece) {
      if (!opened && !out.open()) fileError(message::cannotOpenOutput(outputName), true, detail());
      opened = true;
      write(piece);
    });
    if (!opened && !out.open()) fileError(message::cannotOpenOutput(outputName), true, detail());
  }
  if (!written || !out.commit()) error(message::cannotWrite(outputName), detail());
  console.put(message::decodedFileName(outputName));
  std::remove(kScratchFileName);
  return 0;
}
