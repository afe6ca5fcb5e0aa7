// The compression driver: loading, the walk over the input, the end of the run.
#include "lib/compress/compressor.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <atomic>
#include <thread>

#include "lib/common/command_line.h"
#include "lib/common/fibonacci_code.h"
#include "lib/common/files.h"
#include "lib/common/output_file.h"
#include "lib/compress/fasta_pack.h"
#include "lib/compress/options.h"
#include "lib/compress/parameters.h"
#include "lib/compress/record_writer.h"
#include "lib/compress/repeat_search.h"
#include "lib/compress/search_threads.h"
#include "lib/compress/word_index.h"
#include "shared/arith_n_buffer.h"
#include "shared/error.h"

namespace {

// Capacity the classic driver gives every work buffer: 1.2 times the input.
int32_t workBufferSize(const Sequence& q) { return static_cast<int32_t>(q.infLength * 1.2); }

// An uninitialised byte block: pages that are never written cost no memory,
// so the classic generous capacities stay cheap.
struct Block {
  std::unique_ptr<unsigned char[]> data;
  int64_t size = 0;   // capacity
  int64_t length = 0; // bytes in use
  explicit Block(int64_t n = 0) : data(n > 0 ? new unsigned char[static_cast<size_t>(n)] : nullptr), size(n) {}
  void grow(int64_t newSize) {
    std::unique_ptr<unsigned char[]> bigger(new unsigned char[static_cast<size_t>(newSize)]);
    if (size > 0) std::memcpy(bigger.get(), data.get(), static_cast<size_t>(size));
    data = std::move(bigger);
    size = newSize;
  }
};

struct WalkOutput {
  Block repeatStream;                  // grown as records need room
  // One bit per input position, set where the walk emitted a literal: the
  // literal characters are gathered after the walk, once the word index is
  // gone, so that they never add to the memory the search needs.
  std::vector<uint64_t> literalAt;
  int64_t cutSearches = 0; // edit searches of the walk's positions that the effort limit cut
};

std::vector<unsigned char> gatherLiterals(const Sequence& q, const WalkOutput& out) {
  size_t count = 0;
  for (uint64_t word : out.literalAt) count += static_cast<size_t>(std::popcount(word));
  std::vector<unsigned char> literals;
  try {
    literals.reserve(count);
  } catch (const std::bad_alloc&) {
    error("can't allocate enough memory Error #16\n",
          formatText("ZorPack: not enough memory to gather the %zu literals.\n", count));
  }
  for (size_t k = 0; k < out.literalAt.size(); ++k)
    for (uint64_t word = out.literalAt[k]; word != 0; word &= word - 1)
      literals.push_back(q.at(q.refLength + static_cast<int32_t>(64 * k + static_cast<size_t>(std::countr_zero(word)))));
  return literals;
}

// Capacity of the literal stream's block for `count` literals: the classic
// 1.2 x input, or the fixed-width form's size if that is more.
int64_t literalCapacity(const Sequence& q, int64_t count) {
  return std::max<int64_t>(workBufferSize(q), (count * q.L_bits + 50) / 8 + 1);
}

// Codes the arithmetic form of the literal stream on a thread of its own while
// the walk goes on: the literals of the positions the walk has passed are
// final. Its progress dots are kept to be shown where the coding after the
// walk would show them. Its block has room for any literal count; a result
// that would not have fit the block sized for the final count is not used.
// Where memory or a thread is lacking for it, the stream is coded after the
// walk instead, with the same result.
class LiteralCoder {
 public:
  LiteralCoder(const Sequence& q, const WalkOutput& out) : q_(q), out_(out) {
    const int64_t capacity = literalCapacity(q, q.infLength);
    if (capacity > INT32_MAX) error("The literal stream is too long!\n");
    try {
      block_ = Block(capacity);
      b_ = OpenOutputBitBuffer(block_.data.get(), static_cast<int32_t>(block_.size), &dotsSink_);
      thread_ = std::thread([this] { run(); });
    } catch (const std::exception&) { // std::bad_alloc, or std::system_error for the thread
      block_ = Block();
    }
  }
  ~LiteralCoder() {
    publish(q_.infLength);
    if (thread_.joinable()) thread_.join();
  }
  LiteralCoder(const LiteralCoder&) = delete;
  LiteralCoder& operator=(const LiteralCoder&) = delete;

  // Input positions below `walked` are literals or not for good.
  void publish(int32_t walked) {
    ready_.store(walked, std::memory_order_release);
    ready_.notify_one();
  }

  // After the walk: the coded stream and its dots, when they are what coding
  // `count` literals after the walk would give.
  bool take(int64_t count, Block& stream, std::string& dots) {
    publish(q_.infLength);
    if (!thread_.joinable()) return false;
    thread_.join();
    if (length_ < 0 || length_ > literalCapacity(q_, count)) return false;
    block_.length = length_;
    stream = std::move(block_);
    dots = std::move(dots_);
    return true;
  }

 private:
  void run() {
    try {
      code();
    } catch (...) { // the context model's memory: the walk's end codes the stream, and reports what fails
      length_ = -1;
    }
  }

  void code() {
    OutputBit(b_, 1);
    BufferEncoder e(b_, 2);
    const int32_t n = q_.infLength;
    int32_t done = 0;
    for (;;) {
      const int32_t ready = ready_.load(std::memory_order_acquire);
      // Whole bitmap words only: the walk may still be setting bits of the
      // word that holds its position.
      const int32_t upto = ready >= n ? n : ready / 64 * 64;
      while (done < upto) {
        const auto k = static_cast<size_t>(done / 64);
        const int32_t bits = std::min<int32_t>(64, upto - done);
        uint64_t word = out_.literalAt[k];
        if (bits < 64) word &= (uint64_t{1} << bits) - 1;
        for (; word != 0; word &= word - 1)
          e.put(q_.at(q_.refLength + done + std::countr_zero(word)));
        done += bits;
      }
      if (ready >= n) break;
      ready_.wait(ready, std::memory_order_acquire);
    }
    e.finish();
    length_ = CloseOutputBitBuffer(b_);
  }

  const Sequence& q_;
  const WalkOutput& out_;
  Block block_;
  std::string dots_;
  Sink dotsSink_{nullptr, &dots_};
  bit_buffer b_{};
  int32_t length_ = -1;
  std::atomic<int32_t> ready_{0};
  std::thread thread_;
};

void allocateWorkBuffers(const Sequence& q, WalkOutput& out) {
  try {
    out.repeatStream = Block(std::max(workBufferSize(q), 64));
  } catch (const std::bad_alloc&) {
    error("can't allocate enough memory Error #15\n",
          formatText("ZorPack: not enough memory for the repeat stream's buffer (%d bytes).\n",
                     std::max(workBufferSize(q), 64)));
  }
  try {
    out.literalAt.assign(static_cast<size_t>(q.infLength) / 64 + 1, 0);
  } catch (const std::bad_alloc&) {
    error("can't allocate enough memory Error #16\n", "ZorPack: not enough memory for the map of the literals.\n");
  }
}

// Makes room for `bytes` more bytes in the writer over `block`.
void ensureRoom(bit_buffer& b, Block& block, int64_t bytes) {
  int64_t need = static_cast<int64_t>(b.pacifier_counter) + bytes;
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
  bit_buffer rb = OpenOutputBitBuffer(out.repeatStream.data.get(), static_cast<int32_t>(out.repeatStream.size), &console);
  SearchPool pool(q, w, threads);
  int32_t repeatDistance = 0;
  int32_t i = q.refLength;
  int32_t nncount = q.refLength;
  while (i < q.file_size) {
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
      RepeatInfoStruct R = r.info;
      R.repeatDistance = repeatDistance;
      R.compressionGain = static_cast<int32_t>(gain);
      ensureRoom(rb, out.repeatStream, recordBound(r.errCount + r.deleteCount));
      int32_t CjErrCount = r.errCount;
      RepeatToBuffer(rb, q, R, r.list, CjErrCount, r.deleteCount);
      const int32_t fullLength = R.repeatLength + q.min_repeat_length;
      int32_t fff_position = R.occurrencePosition;
      if (R.Which_Repeat != forwardRepeat)
        fff_position = R.Which_Part == 0 ? R.currentPosition - q.refLength - R.occurrencePosition
                                         : q.refLength - R.occurrencePosition;
      log.print("%10d        %5d       %8d       %5d     %10d       %8d", R.currentPosition - q.refLength,
                R.Which_Repeat, fullLength, R.Which_Part, fff_position, CjErrCount);
      next = i + fullLength;
      repeatDistance = 0;
    }
    i = next;
    if (coder && i - q.refLength - published >= (1 << 16)) coder->publish(published = i - q.refLength);
    if (i > nncount) {
      console.print("%f%%\n", (i - q.refLength) * 100.0 / q.infLength);
      nncount += q.infLength / 16;
    }
  }
  out.repeatStream.length = CloseOutputBitBuffer(rb);
  if (out.repeatStream.length < 0) error("Must allocate enough memory");
  if (out.repeatStream.length >= MAX_FIBO_VALUE)
    error("The repeat stream is too long for the compressed file format!\n");
}

// The literal stream: arithmetic-coded when that is shorter than the bare
// fixed-width symbols, else fixed width. The arithmetic form may come from
// the coder that ran beside the walk.
Block literalStream(const Sequence& q, const WalkOutput& out, LiteralCoder* coder, Sink& console) {
  int64_t n = 0;
  for (uint64_t word : out.literalAt) n += std::popcount(word);
  const int64_t symbolBits = n * q.L_bits;
  // Room for the fixed-width form whatever the classic 1.2 x input says; an
  // arithmetic stream that does not fit here is longer than that form anyway.
  const int64_t capacity = literalCapacity(q, n);
  if (capacity > INT32_MAX) error("The literal stream is too long!\n");
  Block block;
  std::string dots;
  int32_t length;
  if (coder && coder->take(n, block, dots)) {
    console.put(dots);
    length = static_cast<int32_t>(block.length);
  } else {
    const std::vector<unsigned char> literals = gatherLiterals(q, out);
    try {
      block = Block(capacity);
    } catch (const std::bad_alloc&) {
      error("can't allocate enough memory Error #15\n",
            formatText("ZorPack: not enough memory for the literal stream (%lld bytes).\n",
                       static_cast<long long>(capacity)));
    }
    bit_buffer b = OpenOutputBitBuffer(block.data.get(), static_cast<int32_t>(capacity), &console);
    OutputBit(b, 1);
    try {
      CompressBuffer(literals.data(), static_cast<int32_t>(n), b, 2);
    } catch (const std::bad_alloc&) {
      error("Failure #8: allocating new table",
            "ZorPack: not enough memory for the context model that codes the literals.\n");
    }
    length = CloseOutputBitBuffer(b);
  }
  if (length < 0 || static_cast<int64_t>(length) * 8 >= symbolBits) {
    bit_buffer b = OpenOutputBitBuffer(block.data.get(), static_cast<int32_t>(capacity), &console);
    writeFixedLiterals(b, q, gatherLiterals(q, out));
    length = CloseOutputBitBuffer(b);
    if (length < 0) error("Error # 222\n");
  }
  block.length = length;
  return block;
}

// The header takes at most 124 bytes (a 127-character alphabet and the
// longest Fibonacci fields), far below a page: no progress dot is possible.
Block headerStream(const Sequence& q, int64_t repeatStreamLength, Sink& console) {
  Block block(256);
  bit_buffer b = OpenOutputBitBuffer(block.data.get(), 256, &console);
  writeHeader(b, q, static_cast<int32_t>(repeatStreamLength));
  block.length = CloseOutputBitBuffer(b);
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
bool writeFile(const std::string& name, std::initializer_list<const Block*> parts) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (const Block* part : parts) {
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
  if (q.L_max == 0 || o.keyedWords) keyWords(q);
  allocateWordIndex(w, q);
  allocateWorkBuffers(q, out);
  console.print(" The compressed filename is %s!\n", o.s.c_str());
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
    readInputFile(o.r, input, static_cast<size_t>(MAX_TEXT_LENGTH),
                  formatText("The input %s is too large: at most %d bytes can be compressed!\n", o.r.c_str(),
                             MAX_TEXT_LENGTH));
    std::vector<char> reference;
    if (o.CompMethod1)
      readInputFile(o.u, reference, static_cast<size_t>(INT32_MAX) - input.size(),
                    formatText("The reference %s is too large!\n", o.u.c_str()));
    suggestFastaOption({input.data(), input.size()});
    prepare(q, w, out, std::move(input), std::string_view(reference.data(), reference.size()), o, console);
  }

  // Both outputs appear under their names only once the run is complete.
  OutputFile logFile(o.v);
  if (!logFile.open()) error("Can't not open a log file!\n", writeFailure(logFile));
  Sink log{logFile.stream(), nullptr};
  std::unique_ptr<LiteralCoder> coder;
  if (o.threads > 1) coder = std::make_unique<LiteralCoder>(q, out);
  walk(q, w, o.threads, console, log, out, coder.get());
  if (!logFile.close())
    fileError(formatText("Can't write to the file %s\n", o.v.c_str()), false, writeFailure(logFile));

  // The repeat stream is parked in the scratch file, as users of the classic
  // tool expect to find it there; it is kept in memory and never read back.
  if (!writeFile(SCRATCH_FILE_NAME, {&out.repeatStream})) error("Can't create a temporal file\n");

  w = WordIndex{};
  q.packed = PackedText{};
  Block literals = literalStream(q, out, coder.get(), console);
  Block header = headerStream(q, out.repeatStream.length, console);
  OutputFile compressed(o.s);
  if (!compressed.open())
    fileError(formatText("Can't write to the file %s\n", o.s.c_str()), true, writeFailure(compressed));
  for (const Block* part : {&header, &literals, &out.repeatStream})
    if (!compressed.write(part->data.get(), static_cast<size_t>(part->length))) break;
  if (!compressed.commit())
    fileError(formatText("Can't write to the file %s\n", o.s.c_str()), true, writeFailure(compressed));
  if (!logFile.commit())
    fileError(formatText("Can't write to the file %s\n", o.v.c_str()), false, writeFailure(logFile));

  int64_t originalLength = fileLength(o.r, true);
  int64_t compressedLength = fileLength(o.s, false);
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
  o.r = inputName;
  o.u = reference ? referenceName : SCRATCH_FILE_NAME;
  o.CompMethod1 = reference ? 1 : 0;
  checkWindowParameters(k, b);
  o.kkk = static_cast<int16_t>(k);
  o.bbb = static_cast<int16_t>(b);
  o.kGiven = std::to_string(k);
  o.bGiven = std::to_string(b);
  o.CompMethod2 = o.bbb == 0 ? 0 : 1;
  o.s = nameStem(o.r) + ".ZOR";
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
  if (threads > 1) coder = std::make_unique<LiteralCoder>(q, out);
  walk(q, w, threads, console, log, out, coder.get());
  w = WordIndex{};
  q.packed = PackedText{};
  Block literals = literalStream(q, out, coder.get(), console);
  Block header = headerStream(q, out.repeatStream.length, console);
  for (const Block* part : {&header, &literals, &out.repeatStream})
    result.bytes.insert(result.bytes.end(), part->data.get(), part->data.get() + part->length);
  compression_ratio(q.infLength, static_cast<int64_t>(result.bytes.size()), console);
  result.cutSearches = out.cutSearches;
  return result;
}
