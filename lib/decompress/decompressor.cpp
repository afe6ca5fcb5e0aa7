// ZorUnpack's driver: decode the loaded file, then write the output.
#include "lib/decompress/decompressor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "lib/common/command_line.h"
#include "lib/common/output_file.h"
#include "lib/common/progress.h"
#include "lib/decompress/decoder.h"
#include "lib/decompress/fasta_unpack.h"
#include "lib/common/failure.h"
#include "lib/common/huge_pages.h"
#include "lib/common/messages.h"

namespace {
std::string textMemoryDetail(const Decoder& d) {
  return message::restoredTextMemoryDetail(static_cast<long long>(d.outputLength()));
}

// An arithmetic-coded literal stream of at least this many bytes is decoded
// on a second thread while the calling thread reads the repeat records, where
// the process may run on more than one processor. Below it the thread costs
// about as much as it saves.
constexpr int64_t kLiteralThreadMinBytes = 64 * 1024;

// While the literals are decoded, the finished front of the output is
// written once this much of it is there.
constexpr int64_t kEarlyWriteBytes = 256 * 1024;

void decodeRepeats(Decoder& d, LiteralFeed* feed);

// The output's watcher is shown its finished front once this much is new.
constexpr int64_t kWatchStepBytes = 64 * 1024;

void showFinishedFront(Decoder& d) {
  if (d.outputLength() - d.outputWatched < kWatchStepBytes) return;
  d.outputWatched = d.outputLength();
  d.watcher->seen(std::string_view(d.text).substr(static_cast<size_t>(d.referenceLength),
                                                  static_cast<size_t>(d.outputWatched)));
}

// Writes the finished front of the output while the literals are still
// decoded, once enough of it is there (the calling thread would otherwise
// wait for them).
void writeFinishedFront(Decoder& d) {
  const int64_t unwritten = d.outputLength() - d.outputWritten;
  if (unwritten < kEarlyWriteBytes || d.earlyWriteFailed) return;
  if (!d.earlyOutput->write(d.text.data() + d.referenceLength + d.outputWritten, static_cast<size_t>(unwritten)))
    d.earlyWriteFailed = true;
  else
    d.outputWritten += unwritten;
}
}  // namespace

void decodeText(Decoder& d) {
  readHeader(d);
  BitBuffer literals;
  const bool arithmeticCoded = openLiteralStream(d, literals);
  std::optional<LiteralFeed> feed;
  if (arithmeticCoded && d.literalStreamLength() >= kLiteralThreadMinBytes && availableCpus() > 1) {
    try {
      feed.emplace(literals, d.literals);
    } catch (const std::system_error&) { // no thread to be had: decode in turn
    } catch (const std::bad_alloc&) {
    }
  }
  if (feed) {
    d.feed = &*feed;
  } else {
    try {
      readLiteralStream(d, literals, arithmeticCoded);
    } catch (const std::bad_alloc&) {
      error(message::compressedMemory, message::literalsMemoryDetail);
    }
    d.literalCount = d.literalCursor;
    d.literalCursor = 0;
  }
  try {
    decodeRepeats(d, feed ? &*feed : nullptr);
  } catch (const std::bad_alloc&) {
    error(message::restoredTextMemory, textMemoryDetail(d));
  }
}

namespace {
// The repeat records, then the literals after the last one. With a feed, the
// literals arrive while the records are read; the outcome is reported as if
// the literal stream had been decoded first: its failure, and its dots,
// before anything of the records.
void decodeRepeats(Decoder& d, LiteralFeed* feed) {
  // The text holds the reference, the literals and the repeats: room for
  // them at once saves growing it step by step, a copy of all of it each time
  // (where memory is short, it grows as it goes instead). Room for the
  // literals, or for 6 bytes a byte of their stream where that is more (the
  // literal decoder's own first guess; their number is not known yet while
  // they are decoded): the repeats' part of the text is not known before
  // their records are read. Room not used is never touched.
  const int64_t expectedLength = std::min<int64_t>(
      kMaxTextLength, std::max<int64_t>({4096, 6 * d.literalStreamLength(), feed ? 0 : int64_t{d.literalCount}}));
  try {
    d.text.reserve(static_cast<size_t>(d.referenceLength + expectedLength));
    adviseHugePages(d.text.data(), d.text.capacity());
  } catch (const std::bad_alloc&) {
  }

  // The repeat stream is the last repeatStreamLength bytes of the file. A record is
  // started while the stream has a byte not yet begun; the rest of the last byte
  // is padding.
  int64_t repeatStreamStart = d.compressedLength - d.repeatStreamLength;
  BitBuffer bits = openBitReader(d.compressedData() + repeatStreamStart,
                                 static_cast<int32_t>(d.repeatStreamLength));
  std::exception_ptr recordFailure;
  try {
    try {
      while (bits.byteCount < d.repeatStreamLength) {
        if (d.feed && d.feed->failed()) throw LiteralStreamFailed{};
        if (d.dna == 1) {
          int flag = readBit(bits, message::recordEnds);
          if (flag == 0)
            readForwardRepeat(d, bits);
          else if (readBit(bits, message::recordEnds) == 0)
            readComplementedPalindrome(d, bits);
          else
            readReversedRepeat(d, bits);
        } else {
          readForwardRepeat(d, bits);
        }
        if (d.feed && d.earlyOutput) writeFinishedFront(d);
        if (d.feed && d.watcher) showFinishedFront(d);
      }
    } catch (const std::bad_alloc&) {
      error(message::restoredTextMemory, textMemoryDetail(d));
    }
  } catch (...) {
    recordFailure = std::current_exception();
  }

  if (feed) {
    feed->finish();
    d.feed = nullptr;
    StreamProgress literalProgress(d.console);
    literalProgress.reach(feed->stream().byteCount);
    if (feed->failure()) std::rethrow_exception(feed->failure());
    BitBuffer literalStream = feed->stream();
    if (closeBitReader(literalStream) == -1)
      error(message::streamOverrun, message::damagedFileDetail(message::literalStreamPastEnd));
    d.literalCount = static_cast<int32_t>(d.literals.size());
  }
  StreamProgress progress(d.console);
  progress.reach(bits.byteCount);
  if (recordFailure) std::rethrow_exception(recordFailure);
  if (closeBitReader(bits) != d.repeatStreamLength)
    error(message::lastRecordPastEnd, message::damagedFileDetail(message::lastRecordPastEndCause));

  // The literals after the last repeat close the text.
  int64_t rest = d.literalCount - d.literalCursor;
  if (d.outputLength() + rest > kMaxTextLength)
    error(message::textTooLong(kMaxTextLength));
  d.appendLiterals(rest);
}
}  // namespace

int runZorUnpack(int argc, char** argv, Sink& console) {
  if (answeredHelpOrVersion(argc, argv, message::unpackHelp, message::unpackVersion, console)) return 0;
  const UnpackCommandLine commandLine = readUnpackCommandLine(argc, argv);
  applyCommandLine("ZorUnpack", commandLine.quiet, commandLine.warnings, console);
  Decoder d;
  d.console = &console;
  std::string s = initialization(argc, argv, commandLine, d);
  if (isFastaContainer({reinterpret_cast<const char*>(d.compressedBytes.data()), d.compressedBytes.size()}))
    return unpackFastaFile(d.compressedBytes, d.withReference ? &d.text : nullptr, s, console);
  // Written under a temporary name until complete: a failed write leaves no
  // file, and an older file of the name as it was. The front of the output
  // may be written while the decoding goes on, to a temporary file only; the
  // file is kept, and a failure to open or write it reported, only once the
  // decoding has succeeded.
  OutputFile out(s);
  if (out.openTemporary()) d.earlyOutput = &out;
  decodeText(d);

  auto detail = [&] {
    return message::noPartialFileLeft("ZorUnpack", s, out.reason());
  };
  if (!d.earlyOutput && !out.open()) fileError(message::cannotOpenOutput(s), true, detail());
  const size_t length = static_cast<size_t>(d.outputLength() - d.outputWritten);
  if (d.earlyWriteFailed || !out.write(d.text.data() + d.referenceLength + d.outputWritten, length) || !out.commit())
    error(message::cannotWrite(s), detail());
  console.put(message::decodedFileName(s));
  std::remove(kScratchFileName);
  return 0;
}

std::string unpackInMemory(const std::vector<unsigned char>& compressed, const std::string* reference,
                           Sink& console) {
  return unpackInMemory(std::span<const unsigned char>(compressed), reference, console);
}

std::string unpackInMemory(std::vector<unsigned char>&& compressed, const std::string* reference, Sink& console,
                           OutputWatcher* watcher) {
  const std::vector<unsigned char> held = std::move(compressed);
  return unpackInMemory(std::span<const unsigned char>(held), reference, console, watcher);
}

std::string unpackInMemory(std::span<const unsigned char> compressed, const std::string* reference, Sink& console,
                           OutputWatcher* watcher) {
  if (compressed.size() > INT32_MAX) error(message::compressedTooLarge);
  if (reference && reference->size() > INT32_MAX) error(message::referenceTooLargeInMemory);
  Decoder d;
  d.console = &console;
  d.watcher = watcher;
  d.compressedLength = static_cast<int32_t>(compressed.size());
  d.compressed = compressed.data();
  d.withReference = reference ? 1 : 0;
  if (reference) d.text = *reference;
  d.referenceLength = d.nextPosition = static_cast<int64_t>(d.text.size());
  decodeText(d);
  if (d.referenceLength == 0) return std::move(d.text);
  return d.text.substr(static_cast<size_t>(d.referenceLength));
}
