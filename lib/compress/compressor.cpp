// The compression driver: loading, the walk over the input, the end of the run.
#include "lib/compress/compressor.h"

#include <cstdio>
#include <memory>
#include <new>

#include "lib/common/command_line.h"
#include "lib/common/fibonacci_code.h"
#include "lib/common/files.h"
#include "lib/common/output_file.h"
#include "lib/compress/fasta_pack.h"
#include "lib/compress/literal_coder.h"
#include "lib/compress/options.h"
#include "lib/compress/parameters.h"
#include "lib/compress/record_writer.h"
#include "lib/compress/repeat_search.h"
#include "lib/compress/search_threads.h"
#include "lib/compress/word_index.h"
#include "lib/compress/work_buffer.h"
#include "lib/common/failure.h"
#include "lib/common/messages.h"
#include "lib/common/progress.h"

namespace {

struct WalkOutput {
  ByteBlock repeatStream;                  // grown as records need room
  // One bit per input position, set where the walk emitted a literal: the
  // literal characters are gathered after the walk, once the word index is
  // gone, so that they never add to the memory the search needs.
  LiteralMap literalAt;
  int64_t cutSearches = 0; // walk positions whose search the effort limit cut
};

void allocateWorkBuffers(const Sequence& q, WalkOutput& out) {
  try {
    out.repeatStream = ByteBlock(std::max(workBufferSize(q), 64));
  } catch (const std::bad_alloc&) {
    error(message::streamMemory, message::repeatBufferMemoryDetail(std::max(workBufferSize(q), 64)));
  }
  try {
    out.literalAt.assign(static_cast<size_t>(q.inputLength) / 64 + 1, 0);
  } catch (const std::bad_alloc&) {
    error(message::literalMemory, message::literalMapMemoryDetail);
  }
}

// Makes room for `bytes` more bytes in the writer over `block`.
void ensureRoom(BitBuffer& b, ByteBlock& block, int64_t bytes) {
  int64_t need = static_cast<int64_t>(b.byteCount) + bytes;
  if (need <= b.size) return;
  int64_t grown = std::max<int64_t>(need, block.size + block.size / 2);
  if (grown > INT32_MAX) error(message::repeatStreamTooLong);
  try {
    block.grow(grown);
  } catch (const std::bad_alloc&) {
    error(message::streamMemory, message::repeatStreamGrowthMemoryDetail(static_cast<long long>(grown)));
  }
  b.buffer = block.data.get();
  b.size = static_cast<int32_t>(grown);
}

// The left-to-right walk: at each position the best repeat, if it saves at
// least one bit, becomes a record (and a log record); otherwise the character
// becomes a literal. With several threads, positions are searched ahead.
void walk(const Sequence& q, const WordIndex& w, int threads, Sink& console, Sink& log, WalkOutput& out,
          LiteralCoder* coder) {
  int32_t published = 0;
  BitBuffer repeatBits = openBitWriter(out.repeatStream.data.get(), static_cast<int32_t>(out.repeatStream.size));
  StreamProgress progress(&console, &repeatBits);
  SearchPool pool(q, w, threads);
  int32_t repeatDistance = 0;
  int32_t i = q.referenceLength;
  int32_t nextProgressAt = q.referenceLength;
  while (i < q.textLength) {
    const PositionResult& r = pool.result(i, repeatDistance);
    out.cutSearches += r.cut;
    const int64_t gain = gainAfter(r.gain, repeatDistance);
    int32_t next;
    if (r.gain <= 0 || gain <= 0) {
      const auto at = static_cast<size_t>(i - q.referenceLength);
      out.literalAt[at / 64] |= uint64_t{1} << (at % 64);
      repeatDistance++;
      next = i + 1;
    } else {
      RepeatDescriptor record = r.info;
      record.repeatDistance = repeatDistance;
      record.compressionGain = static_cast<int32_t>(gain);
      ensureRoom(repeatBits, out.repeatStream, recordBound(r.editCount + r.deletionCount));
      int32_t bestEditCount = r.editCount;
      writeRepeatRecord(repeatBits, q, record, r.list, bestEditCount, r.deletionCount);
      const int32_t fullLength = record.repeatLength + q.minRepeatLength;
      int32_t loggedPosition = record.occurrencePosition;
      if (record.kind != forwardRepeat)
        loggedPosition = record.part == 0 ? record.currentPosition - q.referenceLength - record.occurrencePosition
                                          : q.referenceLength - record.occurrencePosition;
      log.print("%10d        %5d       %8d       %5d     %10d       %8d", record.currentPosition - q.referenceLength,
                record.kind, fullLength, record.part, loggedPosition, bestEditCount);
      next = i + fullLength;
      repeatDistance = 0;
    }
    i = next;
    if (coder && i - q.referenceLength - published >= (1 << 16)) coder->publish(published = i - q.referenceLength);
    if (i > nextProgressAt) {
      progress.update();
      console.put(message::progress((i - q.referenceLength) * 100.0 / q.inputLength));
      nextProgressAt += q.inputLength / 16;
    }
  }
  progress.update();
  out.repeatStream.length = closeBitWriter(repeatBits);
  if (out.repeatStream.length < 0) error(message::repeatStreamNotClosed);
  if (out.repeatStream.length >= kMaxFiboValue) error(message::repeatStreamTooLong);
}

// The header takes at most 124 bytes (a 127-character alphabet and the
// longest Fibonacci fields), far below a page: no progress dot is possible.
ByteBlock headerStream(const Sequence& q, int64_t repeatStreamLength) {
  ByteBlock block(256);
  BitBuffer b = openBitWriter(block.data.get(), 256);
  writeHeader(b, q, static_cast<int32_t>(repeatStreamLength));
  block.length = closeBitWriter(b);
  if (block.length < 0) error(message::streamOverrun);
  return block;
}

void reportCompressionRatio(int64_t originalLength, int64_t compressedLength, Sink& console) {
  // The sizes as the classic report prints them, in an int.
  console.put(message::reportStart);
  console.put(message::originalSize(static_cast<int>(originalLength)));
  console.put(message::compressedSize(static_cast<int>(compressedLength)));
  console.put(message::compressionRatio(100 - compressedLength * 100 / static_cast<double>(originalLength)));
  console.put(message::reportEnd);
}

int64_t fileLength(const std::string& name, bool waitForKey) {
  const OpenFile f = openFile(name, "rb");
  if (!f) fileError(message::cannotOpenForLength(name), waitForKey);
  std::fseek(f.get(), 0, SEEK_END);
  return std::ftell(f.get());
}

// Writes `parts` to the scratch file `name`; on any failure the partial file is removed.
bool writeFile(const std::string& name, std::initializer_list<const ByteBlock*> parts) {
  OpenFile f = openFile(name, "wb");
  if (!f) return false;
  bool ok = true;
  for (const ByteBlock* part : parts) {
    const size_t n = static_cast<size_t>(part->length);
    if (n > 0 && std::fwrite(part->data.get(), 1, n, f.get()) != n) ok = false;
  }
  if (std::fclose(f.release()) != 0) ok = false;
  if (!ok) std::remove(name.c_str());
  return ok;
}

// Everything before the walk: the text and its parameters, the tables and
// buffers, the announcement of the compressed file, the word index.
void prepare(Sequence& q, WordIndex& w, WalkOutput& out, std::vector<char>&& input, std::string_view reference,
             const Options& o, Sink& console) {
  setUpSequence(q, std::move(input), reference, o, console);
  if (q.wordValueCount == 0 || o.keyedWords) keyWords(q);
  allocateWordIndex(w, q);
  allocateWorkBuffers(q, out);
  console.put(message::compressedFileName(o.compressedName));
  buildWordIndex(w, q, o.threads);
}

// On standard error, which the documented console output does not use.
void reportCutSearches(int64_t cut, int64_t effort) {
  if (cut == 0) return;
  std::fflush(stdout);
  std::fputs(message::effortCut(effort, cut).c_str(), stderr);
}

// Reads the input or the reference, refusing one above `limit` bytes before reading it.
void readInputFile(const std::string& name, std::vector<char>& contents, size_t limit, const std::string& tooLarge) {
  try {
    switch (readFileUpTo(name, contents, limit)) {
      case ReadOutcome::read: return;
      case ReadOutcome::cannotRead: fileError(message::cannotOpenFile(name), false);
      case ReadOutcome::tooLarge: error(tooLarge);
    }
  } catch (const std::bad_alloc&) {
    error(message::textMemory, message::fileMemoryDetail(name));
  }
}

// The detail of a failed output file, for standard error.
std::string writeFailure(const OutputFile& file) {
  return message::noPartialFileLeft("ZorPack", file.name(), file.reason());
}

}  // namespace

int runZorPack(int argc, char** argv, Sink& console) {
  if (answeredHelpOrVersion(argc, argv, message::packHelp, message::packVersion, console)) return 0;
  const PackCommandLine commandLine = readPackCommandLine(argc, argv);
  applyCommandLine("ZorPack", commandLine.quiet, commandLine.warnings, console);
  Options o = readOptions(argc, argv, commandLine);
  if (o.fasta) return packFastaFile(o, console);
  Sequence q;
  WordIndex w;
  WalkOutput out;
  {
    std::vector<char> input;
    readInputFile(o.inputName, input, static_cast<size_t>(kMaxTextLength),
                  message::inputTooLarge(o.inputName, kMaxTextLength));
    std::vector<char> reference;
    if (o.withReference)
      readInputFile(o.referenceName, reference, static_cast<size_t>(INT32_MAX) - input.size(),
                    message::referenceTooLarge(o.referenceName));
    suggestFastaOption({input.data(), input.size()});
    prepare(q, w, out, std::move(input), std::string_view(reference.data(), reference.size()), o, console);
  }

  // Both outputs appear under their names only once the run is complete.
  OutputFile logFile(o.logName);
  if (!logFile.open()) error(message::cannotOpenLog, writeFailure(logFile));
  Sink log{logFile.stream(), nullptr};
  std::unique_ptr<LiteralCoder> coder;
  if (o.threads > 1) coder = std::make_unique<LiteralCoder>(q, out.literalAt);
  walk(q, w, o.threads, console, log, out, coder.get());
  if (!logFile.close())
    fileError(message::cannotWriteTo(o.logName), false, writeFailure(logFile));

  // The repeat stream is parked in the scratch file, as users of the classic
  // tool expect to find it there; it is kept in memory and never read back.
  if (!writeFile(kScratchFileName, {&out.repeatStream})) error(message::cannotCreateScratchFile);

  w = WordIndex{};
  q.packed = PackedText{};
  ByteBlock literals = literalStream(q, out.literalAt, coder.get(), console);
  ByteBlock header = headerStream(q, out.repeatStream.length);
  OutputFile compressed(o.compressedName);
  if (!compressed.open())
    fileError(message::cannotWriteTo(o.compressedName), true, writeFailure(compressed));
  for (const ByteBlock* part : {&header, &literals, &out.repeatStream})
    if (!compressed.write(part->data.get(), static_cast<size_t>(part->length))) break;
  if (!compressed.commit())
    fileError(message::cannotWriteTo(o.compressedName), true, writeFailure(compressed));
  if (!logFile.commit())
    fileError(message::cannotWriteTo(o.logName), false, writeFailure(logFile));

  int64_t originalLength = fileLength(o.inputName, true);
  int64_t compressedLength = fileLength(o.compressedName, false);
  reportCompressionRatio(originalLength, compressedLength, console);
  reportCutSearches(out.cutSearches, o.effort);
  return 0;
}

PackedFile packInMemory(std::string_view input, const std::string* reference, int k, int b, Sink& console,
                        const std::string& inputName, const std::string& referenceName, int threads,
                        int64_t effort, bool keyedWords) {
  return packInMemory(std::vector<char>(input.begin(), input.end()), reference, k, b, console, inputName,
                      referenceName, threads, effort, keyedWords);
}

PackedFile packInMemory(std::vector<char>&& input, const std::string* reference, int k, int b, Sink& console,
                        const std::string& inputName, const std::string& referenceName, int threads,
                        int64_t effort, bool keyedWords) {
  Options o;
  o.keyedWords = keyedWords;
  o.inputName = inputName;
  o.referenceName = reference ? referenceName : kScratchFileName;
  o.withReference = reference ? 1 : 0;
  checkWindowParameters(k, b);
  o.windowLength = static_cast<int16_t>(k);
  o.windowEdits = static_cast<int16_t>(b);
  o.kGiven = std::to_string(k);
  o.bGiven = std::to_string(b);
  o.approximate = o.windowEdits == 0 ? 0 : 1;
  o.compressedName = nameStem(o.inputName) + ".ZOR";
  o.threads = threads;
  o.effort = effort;

  Sequence q;
  WordIndex w;
  WalkOutput out;
  prepare(q, w, out, std::move(input),
          reference ? std::string_view(*reference) : std::string_view(), o, console);

  PackedFile result;
  Sink log{nullptr, &result.log};
  std::unique_ptr<LiteralCoder> coder;
  if (threads > 1) coder = std::make_unique<LiteralCoder>(q, out.literalAt);
  walk(q, w, threads, console, log, out, coder.get());
  w = WordIndex{};
  q.packed = PackedText{};
  ByteBlock literals = literalStream(q, out.literalAt, coder.get(), console);
  ByteBlock header = headerStream(q, out.repeatStream.length);
  for (const ByteBlock* part : {&header, &literals, &out.repeatStream})
    result.bytes.insert(result.bytes.end(), part->data.get(), part->data.get() + part->length);
  reportCompressionRatio(q.inputLength, static_cast<int64_t>(result.bytes.size()), console);
  result.cutSearches = out.cutSearches;
  return result;
}
