// Replay of one repeat record: its literals, then its copy with the edit operations.
#include <algorithm>
#include <cstdint>

#include "lib/decompress/decoder.h"
#include "lib/decompress/decompressor.h"
#include "lib/common/messages.h"

namespace {
// The record procedure shared by the three kinds.
void readRecord(Decoder& d, BitBuffer& bits, RepeatKind kind) {
  const bool forward = kind == forwardRepeat;
  const char* capacityMessage = forward ? message::forwardLiteralsTooMany : message::backwardLiteralsTooMany;
  const char* editKindMessage = forward ? message::forwardEditEnds : message::backwardEditEnds;
  const char* leftoverMessage = forward                    ? message::forwardEditsLeft
                                : kind == reversedRepeat ? message::reversedEditsLeft
                                                         : message::palindromeEditsLeft;

  // The literals before the repeat.
  int64_t literalsBefore = readFibo(bits, message::recordEnds) - 1;
  if (d.outputLength() + literalsBefore > kMaxTextLength)
    error(capacityMessage, message::damagedFileDetail(message::literalsTooManyCause));
  const int64_t literalsLeft = d.literalsLeft(literalsBefore);
  if (literalsBefore > literalsLeft)
    error(message::recordNeedsLiterals(static_cast<long long>(literalsBefore), static_cast<int>(literalsLeft)));
  d.appendLiterals(literalsBefore);

  // Length: lengthFieldBits bits, all ones escaping to a Fibonacci continuation.
  int64_t copyLength = readBits(bits, d.lengthFieldBits, message::recordEnds);
  if (copyLength == d.maxLengthField) copyLength += readFibo(bits, message::recordEnds) - 1;
  copyLength += d.minRepeatLength;
  if (d.outputLength() + copyLength > kMaxTextLength)
    error(message::repeatTooLong(static_cast<long long>(copyLength), kMaxTextLength));

  // Part and position.
  int part = d.withReference == 1 ? readBit(bits, message::recordEnds) : 0;
  int positionWidth = part == 0 ? bitWidth(d.outputLength()) : bitWidth(d.referenceLength);
  int64_t codedPosition = readBit(bits, message::recordEnds) == 0 ? readBits(bits, positionWidth, message::recordEnds)
                                                               : readFibo(bits, message::recordEnds) - 1;

  // Edit list: a count of 3 bits, 7 escaping to 6 + Fibonacci value.
  int64_t editCount = 0;
  if (d.approximate == 1) {
    editCount = readBits(bits, 3, message::recordEnds);
    if (editCount == 7) editCount += readFibo(bits, message::recordEnds) - 1;
  }
  int64_t editOffset = 0;
  EditOperation operation = editSubstitution;
  bool pending = false; // an edit head has been read and not yet applied
  auto readEditHead = [&] {
    int first = getBit(bits);
    int second = first == 1 ? getBit(bits) : 0;
    if (first < 0 || second < 0) error(editKindMessage, message::damagedFileDetail(message::editEndsCause));
    operation = static_cast<EditOperation>(first + second);
    editOffset += readBits(bits, bitWidth(copyLength - d.wordLength - editOffset), message::recordEnds);
    --editCount;
    pending = true;
  };
  if (editCount > 0) readEditHead();

  // The source: forward from the coded position, or backward from it.
  int64_t s;
  if (forward)
    s = part == 0 ? d.referenceLength + codedPosition : codedPosition;
  else
    s = part == 0 ? d.nextPosition - codedPosition : d.referenceLength - codedPosition;
  const int64_t step = forward ? 1 : -1;
  // The current source character. Checked at every read: deletions move the
  // source on without reading it, and a forward copy may read what it wrote.
  auto source = [&]() -> unsigned char {
    if (s < 0 || s >= d.nextPosition)
      error(message::copyOutsideText(static_cast<long long>(s), static_cast<long long>(d.nextPosition)));
    auto c = static_cast<unsigned char>(d.text[static_cast<size_t>(s)]);
    return kind == complementedPalindrome ? palindrome(d.alphabet, c) : c;
  };

  // The copy. Up to the next edit, a forward source that is already written is
  // appended as one run (a copy overlapping its own output in runs of its
  // period); every other character is copied and checked one at a time.
  for (int64_t j = 0; j < copyLength;) {
    const int64_t editIndex = d.wordLength + editOffset;
    if (!pending || j != editIndex) {
      int64_t stop = pending && editIndex > j ? std::min(editIndex, copyLength) : copyLength;
      int64_t run = forward && s >= 0 ? std::min(stop - j, d.nextPosition - s) : 0;
      if (run > 0) {
        d.text.append(d.text, static_cast<size_t>(s), static_cast<size_t>(run));
        d.nextPosition += run;
        s += run;
        j += run;
      } else {
        d.append(static_cast<char>(source()));
        s += step;
        ++j;
      }
      continue;
    }
    unsigned char charCode = 0;
    if (operation != editDeletion) {
      if (d.dna == 1) {
        // Coded against the source character: 0 sim, 10 palindrome, 11 asim.
        unsigned char c = source();
        const int first = readBit(bits, message::recordEnds);
        const int second = first == 0 ? 0 : readBit(bits, message::recordEnds);
        try {
          charCode = first == 0 ? sim(c) : second == 0 ? palindrome(d.alphabet, c) : asim(c);
        } catch (Failure& failure) { // a character other than a, c, g, t in the copy
          failure.detail = message::referenceLacksCharacters;
          throw;
        }
      } else {
        int64_t index = readBits(bits, d.bitsPerSymbol, message::recordEnds);
        if (index >= d.alphabet.symbolCount)
          error(message::editOutsideAlphabet(static_cast<long long>(index), d.alphabet.symbolCount));
        charCode = d.alphabet.charOfSymbol[index];
      }
    }
    switch (operation) {
      case editSubstitution:
        d.append(static_cast<char>(charCode));
        s += step;
        ++j;
        break;
      case editInsertion: // the source stays
        d.append(static_cast<char>(charCode));
        ++j;
        break;
      case editDeletion: // skip a source character, same output index
        s += step;
        break;
    }
    pending = false;
    if (editCount > 0) readEditHead();
  }

  // Edits announced, or pending at an index the copy never reached.
  if (pending || editCount != 0)
    error(leftoverMessage, message::damagedFileDetail(message::editsLeftCause));
}
}  // namespace

void readForwardRepeat(Decoder& d, BitBuffer& bits) { readRecord(d, bits, forwardRepeat); }
void readComplementedPalindrome(Decoder& d, BitBuffer& bits) { readRecord(d, bits, complementedPalindrome); }
void readReversedRepeat(Decoder& d, BitBuffer& bits) { readRecord(d, bits, reversedRepeat); }
