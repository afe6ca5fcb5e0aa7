/*
 * Turns the compressor's results into bits appended to a BitBuffer, with no state kept between
 * calls. Small values go into fixed-width fields whose top value announces a Fibonacci-coded
 * remainder. Other field widths come from the sequence and from values written earlier, so field
 * order is part of the format.
 */
#include "lib/compress/record_writer.h"

#include "lib/common/fibonacci_code.h"
#include "lib/compress/parameters.h"
#include "lib/common/failure.h"
#include "lib/common/messages.h"

namespace {
// Operation and DNA character codes share one form: 0 is "0", 1 is "10", 2 is "11".
void writeThreeWay(BitBuffer& b, int value) {
  if (value == 0)
    putBit(b, 0);
  else
    putBits(b, value == 1 ? 2u : 3u, 2);
}
}  // namespace

void writeRepeatRecord(BitBuffer& b, const Sequence& q, const RepeatDescriptor& R,
                    const std::vector<EditRecord>& bestEdits, int32_t& bestEditCount, int32_t bestDeletionCount) {
  if (q.dna) writeThreeWay(b, R.kind);
  // Fibonacci codes start at 1, hence the added 1 that lets a distance of 0 be written.
  writeFibonacci(b, static_cast<int64_t>(R.repeatDistance) + 1);
  if (R.repeatLength < q.maxLengthField) {
    putBits(b, static_cast<uint32_t>(R.repeatLength), q.lengthFieldBits);
  } else {
    // The field's largest value is the escape: a length equal to maxLengthField writes it, then
    // the code of 1.
    putBits(b, static_cast<uint32_t>(q.maxLengthField), q.lengthFieldBits);
    writeFibonacci(b, static_cast<int64_t>(R.repeatLength) - q.maxLengthField + 1);
  }
  if (q.withReference) putBit(b, R.part);
  const int c1 = bitWidth(R.part == 0 ? R.currentPosition - q.referenceLength : q.referenceLength);
  const int32_t p = R.occurrencePosition;
  // On a tie the fixed-width form wins.
  if (fibonacciLengthEstimate(p) >= c1) {
    putBit(b, 0);
    putBits(b, static_cast<uint32_t>(p), c1);
  } else {
    putBit(b, 1);
    writeFibonacci(b, static_cast<int64_t>(p) + 1);
  }
  if (!q.approximate) return;

  const int32_t e = bestEditCount + bestDeletionCount;
  // The caller's count now includes deletions, so passing it in again would add them twice.
  bestEditCount = e;
  if (e <= 6) {
    putBits(b, static_cast<uint32_t>(e), 3);
  } else {
    putBits(b, 7u, 3);
    // Seven edits give the field 7, then the code of 1.
    writeFibonacci(b, e - 6);
  }
  const int32_t L = R.repeatLength + q.minRepeatLength;
  int32_t PreErrPosition = 0;
  for (const EditRecord& edit : bestEdits) {
    writeThreeWay(b, edit.operation);
    // Positions are stored as steps from the previous edit, so the list must ascend by
    // extensionAt; the width shrinks with the span left.
    putBits(b, static_cast<uint32_t>(edit.extensionAt - PreErrPosition), bitWidth(L - q.wordLength - PreErrPosition));
    PreErrPosition = edit.extensionAt;
    if (edit.operation == editDeletion) continue;
    if (q.dna)
      writeThreeWay(b, edit.charCode);
    else
      putBits(b, edit.charCode, q.bitsPerSymbol);
  }
  // Checked only after the record's bits are in the buffer.
  if (static_cast<int32_t>(bestEdits.size()) != e) error(message::editCountMismatch);
}

void writeHeader(BitBuffer& b, const Sequence& q, int32_t repeatStreamLength) {
  putBit(b, q.withReference);
  putBit(b, q.approximate);
  putBit(b, q.dna);
  if (q.wordLength <= 14) {
    putBits(b, static_cast<uint32_t>(q.wordLength), 4);
  } else {
    // Word length 15 gives the escape 15, then the code of 1.
    putBits(b, 15u, 4);
    writeFibonacci(b, q.wordLength - 14);
  }
  if (!q.dna) {
    putBits(b, static_cast<uint32_t>(q.alphabet.symbolCount), 7);
    for (int k = 0; k < q.alphabet.symbolCount; ++k) putBits(b, q.alphabet.charOfSymbol[k], 7);
  }
  writeFibonacci(b, static_cast<int64_t>(repeatStreamLength) + 1);
}

void writeFixedLiterals(BitBuffer& b, const Sequence& q, const std::vector<unsigned char>& literals) {
  putBit(b, 0);
  writeFibonacci(b, static_cast<int64_t>(literals.size()) + 1);
  for (unsigned char c : literals)
    putBits(b, static_cast<uint32_t>(q.alphabet.symbolOfChar[c]), q.bitsPerSymbol);
}
