// The compression driver: loading, the walk over the input, the end of the run.
#include "Code/ZorPack.h"

#include <cstdio>
#include <new>

#include "Code/append.h"
#include "Code/initialization.h"
#include "Code/loading.h"
#include "Code/record_writer.h"
#include "Code/search.h"
#include "shared/arith_n_buffer.h"
#include "shared/error.h"
#include "shared/fibobuffer.h"
#include "shared/files.h"

namespace {

// Capacity the classic driver gives every work buffer: 1.2 times the input.
int32_t workBufferSize(const Sequence& q) { return static_cast<int32_t>(q.infLength * 1.2); }

// While the walk runs, repeatStream.size() is the capacity and not the amount written. Only
// repeatStreamLength, set when the writer is closed, gives the used bytes, so callers cut the
// vector to it before writing it out.
struct WalkOutput {
  std::vector<unsigned char> repeatStream; // grown as records need room
  int32_t repeatStreamLength = 0;
  std::vector<unsigned char> literals;     // the literal characters themselves
};

// The repeat stream gets real size because the bit writer stores through a raw pointer, and an
// input of 10 characters still gets 64 bytes instead of 12. The literals are only reserved, since
// walk appends them with push_back.
void allocateWorkBuffers(const Sequence& q, WalkOutput& out) {
  try {
    out.repeatStream.resize(static_cast<size_t>(std::max(workBufferSize(q), 64)));
  } catch (const std::bad_alloc&) {
    error("can't allocate enough memory Error #15\n");
  }
  try {
    out.literals.reserve(static_cast<size_t>(q.infLength));
  } catch (const std::bad_alloc&) {
    error("can't allocate enough memory Error #16\n");
  }
}

// Makes room for `bytes` more bytes in the writer over `block`.
void ensureRoom(bit_buffer& b, std::vector<unsigned char>& block, int64_t bytes) {
  // The sum is taken in 64 bits so that it cannot wrap before it is compared with the limit.
  // `block` must be the vector that the writer was opened on.
  int64_t need = static_cast<int64_t>(b.pacifier_counter) + bytes;
  if (need <= b.size) return;
  // At least doubling keeps the total copying proportional to the final size: from 64 bytes, a
  // need of 70 grows to 128 and a need of 200 grows to 200.
  int64_t grown = std::max<int64_t>(need, 2 * static_cast<int64_t>(block.size()));
  if (grown > INT32_MAX) error("The repeat stream is too long for the compressed file format!\n");
  block.resize(static_cast<size_t>(grown));
  // resize may move the storage, so the writer's pointer and size are renewed before the next bit
  // is written.
  b.buffer = block.data();
  b.size = static_cast<int32_t>(grown);
}

// The left-to-right walk: at each position the best repeat, if it saves at
// least one bit, becomes a record (and a log record); otherwise the character
// becomes a literal.
void walk(const Sequence& q, const WordIndex& w, Sink& console, Sink& log, WalkOutput& out) {
  bit_buffer rb = OpenOutputBitBuffer(out.repeatStream.data(), static_cast<int32_t>(out.repeatStream.size()), &console);
  SearchState st;
  st.tempRepeatInfo.repeatDistance = 0;
  // The buffer holds the reference first, so the walk starts behind it: reference text can be
  // searched for repeats but is never encoded.
  int32_t i = q.refLength;
  int32_t nncount = q.refLength;
  // True only when the last step advanced by one character. Then P1_value and P2_value belong to
  // position i - 1 and can be rolled; after a record i has jumped and both are computed afresh.
  bool nature = false;
  int32_t P1_value = 0, P2_value = 0;
  while (i < q.file_size) {
    // Rolling example with 2-bit codes and words of 3: codes 1 2 3 have value 27, and a following
    // code 0 gives (27 * 4 + 0) & 63 = 44, which is 2 3 0. Near the end both forms return L_max,
    // and so do all later positions, so L_max is never rolled into a word value.
    P1_value = nature ? set_value2(q, i, P1_value) : set_value(q, i);
    if (q.CompMethod3) P2_value = nature ? set_inverse2_value(q, i, P2_value) : set_inverse_value(q, i);
    searchPosition(st, q, w, i, P1_value, P2_value);
    if (st.RepeatInfo.compressionGain <= 0) {
      out.literals.push_back(q.at(i));
      // Counts the literals since the last record, or since the start. It must be current before
      // the next searchPosition call, which receives st.
      st.tempRepeatInfo.repeatDistance++;
      nature = true;
      ++i;
    } else {
      const RepeatInfoStruct& R = st.RepeatInfo;
      // The room is made before the record is written, because RepeatToBuffer gets only the writer
      // and cannot enlarge the vector behind it. The bound grows with the number of edits.
      ensureRoom(rb, out.repeatStream, recordBound(st.CjErrCount + st.CjErrDeleteCount));
      RepeatToBuffer(rb, q, R, st.CjErrList, st.CjErrCount, st.CjErrDeleteCount);
      // repeatLength holds only the excess over the minimum: with a minimum of 12, a value of 5
      // covers 17 characters.
      const int32_t fullLength = R.repeatLength + q.min_repeat_length;
      // Used for the log alone. With refLength 100, currentPosition 150 and occurrencePosition 20,
      // a repeat of nonzero kind is logged at 30 for part 0 and at 80 for any other part.
      int32_t fff_position = R.occurrencePosition;
      if (R.Which_Repeat != 0)
        fff_position = R.Which_Part == 0 ? R.currentPosition - q.refLength - R.occurrencePosition
                                         : q.refLength - R.occurrencePosition;
      log.print("%10d        %5d       %8d       %5d     %10d       %8d", R.currentPosition - q.refLength,
                R.Which_Repeat, fullLength, R.Which_Part, fff_position, st.CjErrCount);
      i += fullLength;
      st.tempRepeatInfo.repeatDistance = 0;
      nature = false;
    }
    // At most one progress line per step, even when a long record passes several sixteenths of the
    // input. Below 16 characters the increment is 0 and each step prints.
    if (i > nncount) {
      console.print("%f%%\n", (i - q.refLength) * 100.0 / q.infLength);
      nncount += q.infLength / 16;
    }
  }
  out.repeatStreamLength = CloseOutputBitBuffer(rb);
  // A negative length is the writer's failure result, so it is tested before the length is used as
  // a size.
  if (out.repeatStreamLength < 0) error("Must allocate enough memory");
  if (out.repeatStreamLength >= MAX_FIBO_VALUE)
    error("The repeat stream is too long for the compressed file format!\n");
}

// The literal stream: arithmetic-coded when that is shorter than the bare
// fixed-width symbols, else fixed width.
std::vector<unsigned char> literalStream(const Sequence& q, const std::vector<unsigned char>& literals,
                                         Sink& console) {
  // Both forms are built in the same block and the shorter one stays. For 1000 literals of 2 bits
  // the limit is 2000 bits: an arithmetic stream of 249 bytes (1992 bits) is kept, one of 250
  // bytes is replaced by the fixed form.
  const int64_t n = static_cast<int64_t>(literals.size());
  const int64_t symbolBits = n * q.L_bits;
  // Room for the fixed-width form whatever the classic 1.2 x input says; an
  // arithmetic stream that does not fit here is longer than that form anyway.
  const int64_t capacity = std::max<int64_t>(workBufferSize(q), (symbolBits + 50) / 8 + 1);
  if (capacity > INT32_MAX) error("The literal stream is too long!\n");
  std::vector<unsigned char> block(static_cast<size_t>(capacity));
  bit_buffer b = OpenOutputBitBuffer(block.data(), static_cast<int32_t>(capacity), &console);
  // This bit stands ahead of the arithmetic code and counts towards the length compared below.
  OutputBit(b, 1);
  CompressBuffer(literals.data(), static_cast<int32_t>(n), b, 2);
  int32_t length = CloseOutputBitBuffer(b);
  // A negative length only means that the arithmetic form failed to fit, so it leads to the fixed
  // form and not to an error. Without literals symbolBits is 0, and the fixed form is taken too.
  if (length < 0 || static_cast<int64_t>(length) * 8 >= symbolBits) {
    // Opening the writer again starts at the front of the block and drops the first attempt.
    b = OpenOutputBitBuffer(block.data(), static_cast<int32_t>(capacity), &console);
    writeFixedLiterals(b, q, literals);
    length = CloseOutputBitBuffer(b);
    if (length < 0) error("Error # 222\n");
  }
  block.resize(static_cast<size_t>(length));
  return block;
}

// Needs the final length of the repeat stream, so it can run only after walk, although the header
// comes first in the file.
std::vector<unsigned char> headerStream(const Sequence& q, int32_t repeatStreamLength, Sink& console) {
  const int32_t capacity = std::max(workBufferSize(q), 256);
  std::vector<unsigned char> block(static_cast<size_t>(capacity));
  bit_buffer b = OpenOutputBitBuffer(block.data(), capacity, &console);
  writeHeader(b, q, repeatStreamLength);
  int32_t length = CloseOutputBitBuffer(b);
  if (length < 0) error("Error # 222\n");
  block.resize(static_cast<size_t>(length));
  return block;
}

// Reports the share saved: 1000 bytes packed into 250 give 75%, and a result larger than the
// original gives a negative figure.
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

// Writes `parts` to `name`; on any failure the partial file is removed.
bool writeFile(const std::string& name, std::initializer_list<const std::vector<unsigned char>*> parts) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  // Empty parts are skipped, as fwrite would be handed a pointer that may be null. A short write
  // does not stop the loop but leaves ok false for good.
  for (const auto* part : parts)
    if (!part->empty() && std::fwrite(part->data(), 1, part->size(), f) != part->size()) ok = false;
  // Buffered bytes may reach the disk only at fclose, so its result decides success as well.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::remove(name.c_str());
  return ok;
}

}  // namespace

int ZorPackMain(int argc, char** argv, Sink& console) {
  Options o = initialization(argc, argv);
  Sequence q;
  {
    // The raw texts live only in this block, which frees them before the large tables are
    // allocated. q outlives them and must not refer to them after Initial returns.
    std::string input, reference;
    if (!readWholeFile(o.r, input)) fileError(formatText("Can't open the file %s \n", o.r.c_str()), false);
    if (o.CompMethod1 && !readWholeFile(o.u, reference))
      fileError(formatText("Can't open the file %s \n", o.u.c_str()), false);
    Initial(q, input, reference, o, console);
  }
  WordIndex w;
  allocateWordIndex(w, q);
  WalkOutput out;
  allocateWorkBuffers(q, out);
  console.print(" The compressed filename is %s!\n", o.s.c_str());
  repeat_table(w, q);

  std::FILE* logFile = std::fopen(o.v.c_str(), "wb");
  if (!logFile) error("Can't not open a log file!\n");
  Sink log{logFile, nullptr};
  // A FILE* has no destructor, so the log is closed here before an exception from walk travels on.
  try {
    walk(q, w, console, log, out);
  } catch (...) {
    std::fclose(logFile);
    throw;
  }
  // The error flag has to be read before fclose, after which the stream may no longer be used.
  bool logOk = !std::ferror(logFile);
  if (std::fclose(logFile) != 0 || !logOk) fileError(formatText("Can't write to the file %s\n", o.v.c_str()), false);

  // The repeat stream is parked in the scratch file, as users of the classic
  // tool expect to find it there; it is kept in memory and never read back.
  out.repeatStream.resize(static_cast<size_t>(out.repeatStreamLength));
  if (!writeFile(TEMP_FILE_NAME, {&out.repeatStream})) error("Can't create a temporal file\n");

  std::vector<unsigned char> literals = literalStream(q, out.literals, console);
  std::vector<unsigned char> header = headerStream(q, out.repeatStreamLength, console);
  // The order is header, literals, repeat stream; packInMemory joins its bytes in the same order
  // and the two must stay alike.
  if (!writeFile(o.s, {&header, &literals, &out.repeatStream}))
    fileError(formatText("Can't write to the file %s\n", o.s.c_str()), true);

  int64_t originalLength = fileLength(o.r, true);
  int64_t compressedLength = fileLength(o.s, false);
  compression_ratio(originalLength, compressedLength, console);
  return 0;
}

// Runs the same steps as ZorPackMain with Options filled in by hand, and returns the packed bytes
// and the log in memory. The names given only label the result; no file is opened here.
PackedFile packInMemory(std::string_view input, const std::string* reference, int k, int b, Sink& console,
                        const std::string& inputName, const std::string& referenceName) {
  Options o;
  o.r = inputName;
  o.u = reference ? referenceName : TEMP_FILE_NAME;
  o.CompMethod1 = reference ? 1 : 0;
  o.kkk = static_cast<int16_t>(k);
  o.bbb = static_cast<int16_t>(b);
  o.CompMethod2 = o.bbb == 0 ? 0 : 1;
  // Tests the values after narrowing to 16 bits, which are the ones the search will use.
  if (o.bbb < 0 || (o.bbb > 0 && o.kkk <= 0)) error("Invalid values of k and b!\n");
  std::string stem = nameStem(o.r);
  o.s = stem + ".ZOR";

  Sequence q;
  Initial(q, input, reference ? std::string_view(*reference) : std::string_view(), o, console);
  WordIndex w;
  allocateWordIndex(w, q);
  WalkOutput out;
  allocateWorkBuffers(q, out);
  console.print(" The compressed filename is %s!\n", o.s.c_str());
  repeat_table(w, q);

  PackedFile result;
  Sink log{nullptr, &result.log};
  walk(q, w, console, log, out);
  // Cuts off the unused capacity, which would otherwise be appended to the result.
  out.repeatStream.resize(static_cast<size_t>(out.repeatStreamLength));
  std::vector<unsigned char> literals = literalStream(q, out.literals, console);
  std::vector<unsigned char> header = headerStream(q, out.repeatStreamLength, console);
  result.bytes = header;
  result.bytes.insert(result.bytes.end(), literals.begin(), literals.end());
  result.bytes.insert(result.bytes.end(), out.repeatStream.begin(), out.repeatStream.end());
  compression_ratio(q.infLength, static_cast<int64_t>(result.bytes.size()), console);
  return result;
}
