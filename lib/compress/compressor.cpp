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
#include "lib/common/progress.h"

namespace {

struct WalkOutput {
  ByteBlock repeatStream;                  // grown as records need room
  // One bit per input position, set where the walk emitted a literal: the
  // literal characters are gathered after the walk, once the word index is
  // gone, so that they never add to the memory the search needs.
  LiteralMap literalAt;
  int64_t cutSearches = 0; // edit searches of the walk's positions that the effort limit cut
};

void allocateWorkBuffers(const Sequence& q, WalkOutput& out) {
  try {
    out.repeatStream = ByteBlock(std::max(workBufferSize(q), 64));
  } catch (const std::bad_alloc&) {
    error("can't allocate enough memory Error #15\n",
          formatText("ZorPack: not enough memory for the repeat stream's buffer (%d bytes).\n",
                     std::max(workBufferSize(q), 64)));
  }
  try {
    out.literalAt.assign(static_cast<size_t>(q.inputLength) / 64 + 1, 0);
  } catch (const std::bad_alloc&) {
    error("can't allocate enough memory Error #16\n", "ZorPack: not enough memory for the map of the literals.\n");
  }
}

// Makes room for `bytes` more bytes in the writer over `block`.
void ensureRoom(BitBuffer& b, ByteBlock& block, int64_t bytes) {
  int64_t need = static_cast<int64_t>(b.byteCount) + bytes;
  if (need <= b.size) return;
  int64_t grown = std::max<int64_t>(need, block.size + block.size / 2);
  if (grown > INT32_MAX) error("The repeat stream is too long for the compressed file format!\n");
  try {
    block.grow(grown);
  } catch (const std::bad_alloc&) {
    error("can't allocate enough memory Error #15\n",
          formatText("ZorPack: not enough memory to grow the repeat stream to %lld bytes.\n",
                     static_cast<long long>(grown)));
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
  BitBuffer rb = openBitWriter(out.repeatStream.data.get(), static_cast<int32_t>(out.repeatStream.size));
  StreamProgress progress(&console, &rb);
  SearchPool pool(q, w, threads);
  int32_t repeatDistance = 0;
  int32_t i = q.refLength;
  int32_t nncount = q.refLength;
  while (i < q.textLength) {
    const PositionResult& r = pool.result(i, repeatDistance);
    out.cutSearches += r.cut;
    const int64_t gain = gainAfter(r.gain, repeatDistance);
    int32_t next;
    if (r.gain <= 0 || gain <= 0) {
      const auto at = static_cast<size_t>(i - q.refLength);
      out.literalAt[at / 64] |= uint64_t{1} << (at % 64);
      repeatDistance++;
      next = i + 1;
    } else {
      RepeatDescriptor R = r.info;
      R.repeatDistance = repeatDistance;
      R.compressionGain = static_cast<int32_t>(gain);
      ensureRoom(rb, out.repeatStream, recordBound(r.errCount + r.deleteCount));
      int32_t bestEditCount = r.errCount;
      RepeatToBuffer(rb, q, R, r.list, bestEditCount, r.deleteCount);
      const int32_t fullLength = R.repeatLength + q.minRepeatLength;
      int32_t fff_position = R.occurrencePosition;
      if (R.kind != forwardRepeat)
        fff_position = R.part == 0 ? R.currentPosition - q.refLength - R.occurrencePosition
                                         : q.refLength - R.occurrencePosition;
      log.print("%10d        %5d       %8d       %5d     %10d       %8d", R.currentPosition - q.refLength,
                R.kind, fullLength, R.part, fff_position, bestEditCount);
      next = i + fullLength;
      repeatDistance = 0;
    }
    i = next;
    if (coder && i - q.refLength - published >= (1 << 16)) coder->publish(published = i - q.refLength);
    if (i > nncount) {
      progress.update();
      console.print("%f%%\n", (i - q.refLength) * 100.0 / q.inputLength);
      nncount += q.inputLength / 16;
    }
  }
  progress.update();
  out.repeatStream.length = closeBitWriter(rb);
  if (out.repeatStream.length < 0) error("Must allocate enough memory");
  if (out.repeatStream.length >= MAX_FIBO_VALUE)
    error("The repeat stream is too long for the compressed file format!\n");
}

// The header takes at most 124 bytes (a 127-character alphabet and the
// longest Fibonacci fields), far below a page: no progress dot is possible.
ByteBlock headerStream(const Sequence& q, int64_t repeatStreamLength) {
  ByteBlock block(256);
  BitBuffer b = openBitWriter(block.data.get(), 256);
  writeHeader(b, q, static_cast<int32_t>(repeatStreamLength));
  block.length = closeBitWriter(b);
  if (block.length < 0) error("Error # 222\n");
  return block;
}

void compression_ratio(int64_t originalLength, int64_t compressedLength, Sink& console) {
  console.put("\n\n");
  console.print(" The size of original file is %d bytes.\n", static_cast<int>(originalLength));
  console.print(" The size of compressed file is %d bytes.\n", static_cast<int>(compressedLength));
  console.print(" The compression ratio is %f%%.\n",
                100 - compressedLength * 100 / static_cast<double>(originalLength));
  console.put("    (defined by 1-|compressed_file|/|original_file|)\n");
  console.put("\n");
  console.put(" Note: To verify the correctness of compression, you need follow the next two steps and then "
              "see what happens.\n");
  console.put("       1>  zorunpack  original_file.zor  [-c reference_file] \n");
  console.put("       2>  twincheck  original_file  original_file.out \n");
}

int64_t fileLength(const std::string& name, bool waitForKey) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) fileError(formatText("Can't open file %s\n", name.c_str()), waitForKey);
  std::fseek(f, 0, SEEK_END);
  long length = std::ftell(f);
  std::fclose(f);
  return length;
}

// Writes `parts` to the scratch file `name`; on any failure the partial file is removed.
bool writeFile(const std::string& name, std::initializer_list<const ByteBlock*> parts) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (const ByteBlock* part : parts) {
    const size_t n = static_cast<size_t>(part->length);
    if (n > 0 && std::fwrite(part->data.get(), 1, n, f) != n) ok = false;
  }
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::remove(name.c_str());
  return ok;
}

// Everything before the walk: the text and its parameters, the tables and
// buffers, the announcement of the compressed file, the word index.
void prepare(Sequence& q, WordIndex& w, WalkOutput& out, std::vector<char>&& input, std::string_view reference,
             const Options& o, Sink& console) {
  Initial(q, std::move(input), reference, o, console);
  if (q.wordValueCount == 0 || o.keyedWords) keyWords(q);
  allocateWordIndex(w, q);
  allocateWorkBuffers(q, out);
  console.print(" The compressed filename is %s!\n", o.compressedName.c_str());
  repeat_table(w, q, o.threads);
}

// On standard error, which the documented console output does not use.
void reportCutSearches(int64_t cut, int64_t effort) {
  if (cut == 0) return;
  std::fflush(stdout);
  std::fprintf(stderr,
               "ZorPack: the effort limit (--effort %lld) cut %lld repeat searches short; their repeats may be "
               "shorter than the full search finds. The file is complete and restores exactly.\n",
               static_cast<long long>(effort), static_cast<long long>(cut));
}

// Reads the input or the reference, refusing one above `limit` bytes before reading it.
void readInputFile(const std::string& name, std::vector<char>& contents, size_t limit, const std::string& tooLarge) {
  try {
    switch (readFileUpTo(name, contents, limit)) {
      case ReadOutcome::read: return;
      case ReadOutcome::cannotRead: fileError(formatText("Can't open the file %s \n", name.c_str()), false);
      case ReadOutcome::tooLarge: error(tooLarge);
    }
  } catch (const std::bad_alloc&) {
    error("Can't allocate enough memory: Error #12\n",
          formatText("ZorPack: not enough memory to hold the file %s.\n", name.c_str()));
  }
}

// The detail of a failed output file, for standard error.
std::string writeFailure(const OutputFile& file) {
  return formatText("ZorPack: %s: %s; no partial file is left.\n", file.name().c_str(), file.reason().c_str());
}

}  // namespace

int ZorPackMain(int argc, char** argv, Sink& console) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    console.put(std::strcmp(argv[1], "--help") == 0 ? std::string(packHelp()) : packVersion());
    return 0;
  }
  const PackCommandLine commandLine = readPackCommandLine(argc, argv);
  if (commandLine.quiet) console.file = nullptr;
  for (const std::string& warning : commandLine.warnings) warn("ZorPack", warning);
  Options o = initialization(argc, argv, commandLine);
  if (o.fasta) return packFastaFile(o, console);
  Sequence q;
  WordIndex w;
  WalkOutput out;
  {
    std::vector<char> input;
    readInputFile(o.inputName, input, static_cast<size_t>(MAX_TEXT_LENGTH),
                  formatText("The input %s is too large: at most %d bytes can be compressed!\n", o.inputName.c_str(),
                             MAX_TEXT_LENGTH));
    std::vector<char> reference;
    if (o.withReference)
      readInputFile(o.referenceName, reference, static_cast<size_t>(INT32_MAX) - input.size(),
                    formatText("The reference %s is too large!\n", o.referenceName.c_str()));
    suggestFastaOption({input.data(), input.size()});
    prepare(q, w, out, std::move(input), std::string_view(reference.data(), reference.size()), o, console);
  }

  // Both outputs appear under their names only once the run is complete.
  OutputFile logFile(o.logName);
  if (!logFile.open()) error("Can't not open a log file!\n", writeFailure(logFile));
  Sink log{logFile.stream(), nullptr};
  std::unique_ptr<LiteralCoder> coder;
  if (o.threads > 1) coder = std::make_unique<LiteralCoder>(q, out.literalAt);
  walk(q, w, o.threads, console, log, out, coder.get());
  if (!logFile.close())
    fileError(formatText("Can't write to the file %s\n", o.logName.c_str()), false, writeFailure(logFile));

  // The repeat stream is parked in the scratch file, as users of the classic
  // tool expect to find it there; it is kept in memory and never read back.
  if (!writeFile(SCRATCH_FILE_NAME, {&out.repeatStream})) error("Can't create a temporal file\n");

  w = WordIndex{};
  q.packed = PackedText{};
  ByteBlock literals = literalStream(q, out.literalAt, coder.get(), console);
  ByteBlock header = headerStream(q, out.repeatStream.length);
  OutputFile compressed(o.compressedName);
  if (!compressed.open())
    fileError(formatText("Can't write to the file %s\n", o.compressedName.c_str()), true, writeFailure(compressed));
  for (const ByteBlock* part : {&header, &literals, &out.repeatStream})
    if (!compressed.write(part->data.get(), static_cast<size_t>(part->length))) break;
  if (!compressed.commit())
    fileError(formatText("Can't write to the file %s\n", o.compressedName.c_str()), true, writeFailure(compressed));
  if (!logFile.commit())
    fileError(formatText("Can't write to the file %s\n", o.logName.c_str()), false, writeFailure(logFile));

  int64_t originalLength = fileLength(o.inputName, true);
  int64_t compressedLength = fileLength(o.compressedName, false);
  compression_ratio(originalLength, compressedLength, console);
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
  o.referenceName = reference ? referenceName : SCRATCH_FILE_NAME;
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
  compression_ratio(q.inputLength, static_cast<int64_t>(result.bytes.size()), console);
  result.cutSearches = out.cutSearches;
  return result;
}
