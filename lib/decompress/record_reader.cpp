// Replay of one repeat record: its literals, then its copy with the edit operations.
#include <algorithm>
#include <cstdint>

#include "lib/decompress/decoder.h"
#include "lib/decompress/decompressor.h"

namespace {
const char* const recordEnds = "The repeat stream ends inside a record!\n";

// A detail for standard error: what a terse message stands for.
std::string because(const char* what) { return std::string("ZorUnpack: ") + what + ": " + damagedFile + ".\n"; }

// The record procedure shared by the three kinds.
void repeat_zone(Decoder& d, BitBuffer& bitbuffer, RepeatKind kind) {
  const bool forward = kind == forwardRepeat;
  const char* capacityMessage = forward ? "Error#435\n" : "Error#434\n";
  const char* editKindMessage = forward ? "Error #555" : "Error # 777";
  const char* leftoverMessage = forward ? "Error #353!\n"
                                : kind == reversedRepeat ? "Error #665\n"
                                                                 : "Error #666\n";

  // The literals before the repeat.
  int64_t RepeatDistance = readFibo(bitbuffer, recordEnds) - 1;
  if (d.outputLength() + RepeatDistance > MAX_TEXT_LENGTH)
    error(capacityMessage, because("the literals of a repeat record would make the text longer than 165580140 characters"));
  if (RepeatDistance > d.individualLength - d.literalCursor)
    error(formatText("A repeat record needs %lld literals, but only %d are left!\n",
                     static_cast<long long>(RepeatDistance), d.individualLength - d.literalCursor));
  d.appendLiterals(RepeatDistance);

  // Length: lengthFieldBits bits, all ones escaping to a Fibonacci continuation.
  int64_t RepeatLength = readBits(bitbuffer, d.lengthFieldBits, recordEnds);
  if (RepeatLength == d.maxLengthField) RepeatLength += readFibo(bitbuffer, recordEnds) - 1;
  RepeatLength += d.minRepeatLength;
  if (d.outputLength() + RepeatLength > MAX_TEXT_LENGTH)
    error(formatText("A repeat of %lld characters would carry the text past %d characters!\n",
                     static_cast<long long>(RepeatLength), MAX_TEXT_LENGTH));

  // Part and position.
  int part = d.withReference == 1 ? readBit(bitbuffer, recordEnds) : 0;
  int positionWidth = part == 0 ? bitWidth(d.outputLength()) : bitWidth(d.refLength);
  int64_t RepeatPosition = readBit(bitbuffer, recordEnds) == 0 ? readBits(bitbuffer, positionWidth, recordEnds)
                                                               : readFibo(bitbuffer, recordEnds) - 1;

  // Edit list: a count of 3 bits, 7 escaping to 6 + Fibonacci value.
  int64_t editCount = 0;
  if (d.approximate == 1) {
    editCount = readBits(bitbuffer, 3, recordEnds);
    if (editCount == 7) editCount += readFibo(bitbuffer, recordEnds) - 1;
  }
  int64_t PreErrPosition = 0;
  EditOperation operation = editSubstitution;
  bool pending = false; // an edit head has been read and not yet applied
  auto readEditHead = [&] {
    int first = getBit(bitbuffer);
    int second = first == 1 ? getBit(bitbuffer) : 0;
    if (first < 0 || second < 0) error(editKindMessage, because("the repeat stream ends inside an edit of a repeat record"));
    operation = static_cast<EditOperation>(first + second);
    PreErrPosition += readBits(bitbuffer, bitWidth(RepeatLength - d.wordLength - PreErrPosition), recordEnds);
    --editCount;
    pending = true;
  };
  if (editCount > 0) readEditHead();

  // The source: forward from the coded position, or backward from it.
  int64_t s;
  if (forward)
    s = part == 0 ? d.refLength + RepeatPosition : RepeatPosition;
  else
    s = part == 0 ? d.chainePosition - RepeatPosition : d.refLength - RepeatPosition;
  const int64_t step = forward ? 1 : -1;
  // The current source character. Checked at every read: deletions move the
  // source on without reading it, and a forward copy may read what it wrote.
  auto source = [&]() -> unsigned char {
    if (s < 0 || s >= d.chainePosition)
      error(formatText("A repeat copies from index %lld, outside the %lld characters of the text!\n",
                       static_cast<long long>(s), static_cast<long long>(d.chainePosition)));
    auto c = static_cast<unsigned char>(d.text[static_cast<size_t>(s)]);
    return kind == complementedPalindrome ? palindrome(d.alphabet, c) : c;
  };

  // The copy. Up to the next edit, a forward source that is already written is
  // appended as one run (a copy overlapping its own output in runs of its
  // period); every other character is copied and checked one at a time.
  for (int64_t j = 0; j < RepeatLength;) {
    const int64_t editIndex = d.wordLength + PreErrPosition;
    if (!pending || j != editIndex) {
      int64_t stop = pending && editIndex > j ? std::min(editIndex, RepeatLength) : RepeatLength;
      int64_t run = forward && s >= 0 ? std::min(stop - j, d.chainePosition - s) : 0;
      if (run > 0) {
        d.text.append(d.text, static_cast<size_t>(s), static_cast<size_t>(run));
        d.chainePosition += run;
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
        const int first = readBit(bitbuffer, recordEnds);
        const int second = first == 0 ? 0 : readBit(bitbuffer, recordEnds);
        try {
          charCode = first == 0 ? sim(c) : second == 0 ? palindrome(d.alphabet, c) : asim(c);
        } catch (Failure& failure) { // a character other than a, c, g, t in the copy
          failure.detail = "ZorUnpack: the reference holds characters the compressed file's alphabet lacks: it is "
                           "not the reference this file was made with.\n";
          throw;
        }
      } else {
        int64_t index = readBits(bitbuffer, d.bitsPerSymbol, recordEnds);
        if (index >= d.alphabet.symbolCount)
          error(formatText("An edit has the symbol index %lld, outside the alphabet of %d characters!\n",
                           static_cast<long long>(index), d.alphabet.symbolCount));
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
    error(leftoverMessage, because("a repeat record has edits that lie beyond the end of its copy"));
}
}  // namespace

void readForwardRepeat(Decoder& d, BitBuffer& bitbuffer) { repeat_zone(d, bitbuffer, forwardRepeat); }
void readComplementedPalindrome(Decoder& d, BitBuffer& bitbuffer) { repeat_zone(d, bitbuffer, complementedPalindrome); }
void readReversedRepeat(Decoder& d, BitBuffer& bitbuffer) { repeat_zone(d, bitbuffer, reversedRepeat); }
