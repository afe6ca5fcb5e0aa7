#include "lib/decompress/fasta_unpack.h"

#include <xxhash.h>

#include <cstdio>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <memory>
#include <optional>

#include "lib/common/command_line.h"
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
    const std::span<const unsigned char> zor(reinterpret_cast<const unsigned char*>(b.zor.data()), b.zor.size());
    std::string block = unpackInMemory(zor, reference, console, c.blocks.size() == 1 ? watcher : nullptr);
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

// Side streams of at least this many bytes in all are decoded beside the
// letters (the headers of many records: 20 ms for 26,000); a few kilobytes
// decode in less time than a thread takes to start.
constexpr size_t kPartsThreadMinBytes = 32 * 1024;

size_t packedBytes(const PackedParts& packed) {
  size_t bytes = 0;
  for (const PackedSideStream& s : packed) bytes += s.bytes.size();
  return bytes;
}

// The parts other than the letters, decoded beside the letters on a thread
// of their own (or at once where none can be started).
class PartsBeside {
 public:
  PartsBeside(const PackedParts& packed, FastaContainer& c) {
    try {
      thread_ = std::jthread([this, &packed, &c] { decode(packed, c); });
    } catch (const std::system_error&) {
      decode(packed, c);
    }
  }
  // The parts are there, or have failed (then nothing must use them).
  bool done() const { return state_.load(std::memory_order_acquire) != running; }
  bool ready() const { return state_.load(std::memory_order_acquire) == decoded; }
  // Waits for the thread; rethrows the parts' failure.
  void finish() {
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  enum State { running, decoded, failed };
  void decode(const PackedParts& packed, FastaContainer& c) {
    try {
      decodeParts(packed, c);
      state_.store(decoded, std::memory_order_release);
    } catch (...) {
      failure_ = std::current_exception();
      state_.store(failed, std::memory_order_release);
    }
  }
  std::exception_ptr failure_;
  std::atomic<int> state_{running};
  std::jthread thread_; // last: joined before the rest goes
};

// Rebuilds the file while its letters are decoded, from the moment the
// other parts are there: a joiner that meets a damaged part keeps its
// failure for after the decoding, so that the outcome is the one of
// rebuilding after it.
class JoinAhead final : public OutputWatcher {
 public:
  JoinAhead(const FastaContainer& c, Emit emit, const PartsBeside* parts)
      : c_(c), emit_(std::move(emit)), parts_(parts) {}
  void seen(std::string_view letters) override {
    if (failure_ || (parts_ && !parts_->ready())) return;
    if (!joiner_ && !start()) return;
    try {
      joiner_->advance(letters);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  // The rest from all the letters (once the parts are there); returns the
  // length of the file.
  uint64_t finish(std::string_view letters) {
    if (!joiner_ && !failure_) start();
    if (failure_) std::rethrow_exception(failure_);
    return joiner_->finish(letters);
  }

 private:
  bool start() {
    try {
      joiner_.emplace(c_.parts, c_.blocks[0].letters, c_.length, emit_, message::damagedContainer);
      return true;
    } catch (...) {
      failure_ = std::current_exception();
      return false;
    }
  }
  const FastaContainer& c_;
  Emit emit_;
  const PartsBeside* parts_;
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
  PackedParts packed;
  FastaContainer c = readContainerFrame(bytes, kMaxFastaLength, packed);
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
  if (!out.openTemporary()) {
    decodeParts(packed, c);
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
  } else if (c.blocks.size() == 1 && packedBytes(packed) >= kPartsThreadMinBytes && availableCpus() > 1) {
    // One pass while the letters are decoded: the other parts are decoded
    // beside them, then the file goes to the temporary file as it is
    // rebuilt and checked. The outcome is reported as if the parts had been
    // decoded first: their failure before anything of the letters, whose
    // console output waits for them.
    FileChecksum checksum;
    PartsBeside parts(packed, c);
    JoinAhead ahead(
        c,
        [&](std::string_view piece) {
          checksum.add(piece);
          write(piece);
        },
        &parts);
    std::string lettersConsole;
    Sink lettersSink{nullptr, &lettersConsole};
    std::string letters;
    std::exception_ptr lettersFailure;
    try {
      letters = decodeLetters(c, referenceFasta, lettersSink, &ahead);
    } catch (...) {
      lettersFailure = std::current_exception();
    }
    parts.finish();
    console.put(lettersConsole);
    if (lettersFailure) std::rethrow_exception(lettersFailure);
    c.parts.dna = std::move(letters);
    checksum.check(c, ahead.finish(c.parts.dna));
  } else {
    // One pass: the file goes to the temporary file as it is rebuilt and
    // checked; a failed check leaves no file, and a failed write is
    // reported only after the check, as where nothing is written before it.
    decodeParts(packed, c);
    FileChecksum checksum;
    const Emit emit = [&](std::string_view piece) {
      checksum.add(piece);
      write(piece);
    };
    if (c.blocks.size() == 1) {
      JoinAhead ahead(c, emit, nullptr);
      c.parts.dna = decodeLetters(c, referenceFasta, console, &ahead);
      checksum.check(c, ahead.finish(c.parts.dna));
    } else {
      c.parts.dna = decodeLetters(c, referenceFasta, console);
      checksum.check(c, joinFasta(c.parts, c.length, emit, message::damagedContainer));
    }
  }
  if (!written || !out.commit()) error(message::cannotWrite(outputName), detail());
  console.put(message::decodedFileName(outputName));
  std::remove(kScratchFileName);
  return 0;
}
