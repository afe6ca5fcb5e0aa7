// Bit buffer, Fibonacci code and base maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "lib/common/alphabet.h"
#include "lib/common/fibonacci_code.h"
#include "lib/common/bit_buffer.h"
#include "lib/common/failure.h"
#include "lib/common/progress.h"
#include "tests/bit_test_support.h"

namespace {

// Reads `n` bits as a string of '0' and '1' ('x' at the end of the data).
std::string readBits(BitBuffer& r, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    // The loop does not stop at the end of the data, so the result has `n` characters in any case,
    // and a comparison shows where the bits ran out.
    int bit = getBit(r);
    s += bit < 0 ? 'x' : static_cast<char>('0' + bit);
  }
  return s;
}

void writeBitString(BitBuffer& w, const std::string& bits) {
  // Results of putBit are dropped, so a block that is too small goes unnoticed here. Callers must
  // provide the room: the longest string passed in has 43 bits and goes into 8 bytes.
  for (char c : bits) putBit(w, c == '1');
}

// ---- Bit buffer ------------------------------------------------------------------

TEST(BitBuffer, SingleBitAndEmptyStream) {
  unsigned char block[4] = {0x11, 0x11, 0x11, 0x11};
  BitBuffer w = openBitWriter(block, 4);
  EXPECT_EQ(putBit(w, 7), 0); // any non-zero value writes a 1
  EXPECT_EQ(closeBitWriter(w), 1);
  // The lone 1 lands in the top bit and the close pads with zeros, replacing the whole 0x11 filler
  // of byte 0. Byte 1 keeps its filler.
  EXPECT_EQ(block[0], 0x80);
  EXPECT_EQ(block[1], 0x11);

  BitBuffer empty = openBitWriter(block, 4);
  // A count of 0 ignores the set bits of the code and leaves nothing pending, so the close has no
  // partial byte to store.
  EXPECT_EQ(putBits(empty, 0xFFFF, 0), 0);
  EXPECT_EQ(closeBitWriter(empty), 0);
}

TEST(BitBuffer, FieldsFillMostSignificantBitFirst) {
  unsigned char block[2] = {0, 0x33};
  BitBuffer w = openBitWriter(block, 2);
  putBits(w, 5, 3);
  // 5 in 3 bits is 101 and 31 in 5 bits is 11111. Together they make 10111111, which is 0xBF, and
  // fill the byte exactly, so the close adds nothing and byte 1 stays as it was.
  EXPECT_EQ(putBits(w, 31, 5), 1);
  EXPECT_EQ(closeBitWriter(w), 1);
  EXPECT_EQ(block[0], 0xBF);
  EXPECT_EQ(block[1], 0x33);
}

TEST(BitBuffer, FieldsRoundTripAcrossBytes) {
  std::mt19937 rng(7);
  std::vector<std::pair<uint32_t, int>> fields;
  for (int i = 0; i < 2000; ++i) {
    // Counts run from 1 to 31. That keeps the shift of `1u` below defined, and codes stay below
    // 2^31, so a value read back can't be mistaken for the -1 that marks the end.
    int count = 1 + static_cast<int>(rng() % 31);
    fields.push_back({rng() & ((1u << count) - 1), count});
  }
  // 2000 fields of at most 31 bits need no more than 7750 bytes, so this block can't overflow.
  std::vector<unsigned char> block(40000);
  BitBuffer w = openBitWriter(block.data(), static_cast<int32_t>(block.size()));
  long bits = 0;
  for (auto [code, count] : fields) {
    putBits(w, code, count);
    bits += count;
  }
  int32_t length = closeBitWriter(w);
  EXPECT_EQ(length, (bits + 7) / 8);

  BitBuffer r = openBitReader(block.data(), length);
  for (auto [code, count] : fields) ASSERT_EQ(getBits(r, count), static_cast<int32_t>(code));
  // Asking for no bits succeeds with 0 even when every field has been read; it is not reported as
  // the end of the data.
  EXPECT_EQ(getBits(r, 0), 0);
  EXPECT_EQ(closeBitReader(r), length);
}

// Whole 32-bit words (the coders' pending bits) take a shortcut at a byte
// boundary: it must leave what 32 single bits leave, with and without room.
TEST(BitBuffer, WholeWordsLeaveWhatSingleBitsLeave) {
  // Leads of 0 and 8 bits put the word on a byte boundary, a lead of 3 does not. With size 4, lead
  // 0 just fits, lead 8 fails on the fifth byte, and lead 3 stores four bytes and leaves 3 bits
  // pending.
  for (int lead : {0, 3, 8}) {
    for (int32_t size : {4, 5, 6}) {
      SCOPED_TRACE(testing::Message() << "lead " << lead << ", size " << size);
      std::array<unsigned char, 8> byWord, byBit;
      byWord.fill(0x5A);
      byBit.fill(0x5A);
      BitBuffer w = openBitWriter(byWord.data(), size), b = openBitWriter(byBit.data(), size);
      putBits(w, 0x15, lead);
      putBits(b, 0x15, lead);
      const uint32_t code = 0xC3A5F00F;
      const int32_t wordResult = putBits(w, code, 32);
      int32_t bitResult = 0;
      // Stopping at the first -1 keeps the failure in `bitResult`, to be compared with the single
      // result of the whole-word call.
      for (int i = 31; i >= 0 && bitResult >= 0; --i) bitResult = putBit(b, (code >> i) & 1);
      EXPECT_EQ(wordResult, bitResult);
      // One more bit shows that the pending state agrees too, not just the bytes stored so far.
      // With lead 0 and size 4 this bit has no byte to go to, and both closes must report that
      // alike.
      EXPECT_EQ(putBits(w, 1, 1), putBit(b, 1));
      EXPECT_EQ(closeBitWriter(w), closeBitWriter(b));
      // All 8 bytes are compared, including those past `size`, so a shortcut that wrote beyond the
      // block would show up against the 0x5A filler.
      EXPECT_EQ(byWord, byBit);
    }
  }
}

TEST(BitBuffer, WriterOverflowStopsAtTheBlockSize) {
  constexpr int32_t size = 3;
  for (int extra : {0, 1, 8, 13}) {
    SCOPED_TRACE(extra);
    std::array<unsigned char, size + 2> block;
    block.fill(0x5A);
    BitBuffer w = openBitWriter(block.data(), size);
    for (int i = 0; i < 8 * size; ++i) ASSERT_GE(putBit(w, 1), 0);
    int lastResult = 0;
    for (int i = 0; i < extra; ++i) lastResult = putBit(w, 1);
    // Up to 7 extra bits merely wait in the pending byte, and putBit does not fail yet. The eighth
    // completes a byte that has no room and gives -1; with 13 extra bits, the last five meet a
    // writer that has already failed.
    if (extra >= 8) {
      EXPECT_EQ(lastResult, -1);                 // full, and stays full
      EXPECT_EQ(putBits(w, 1, 1), -1);
    }
    // One pending bit is enough to make the close fail, since it needs a fourth byte. The full
    // bytes stored before that remain valid.
    EXPECT_EQ(closeBitWriter(w), extra == 0 ? size : -1);
    EXPECT_EQ(block[0], 0xFF);
    EXPECT_EQ(block[2], 0xFF);
    EXPECT_EQ(block[3], 0x5A);                   // beyond the block: untouched
    EXPECT_EQ(block[4], 0x5A);
  }
}

TEST(BitBuffer, OutputBitsStopsAtTheFirstByteThatFindsNoRoom) {
  unsigned char block[2] = {0, 0x77};
  BitBuffer w = openBitWriter(block, 1);
  // The field is not all or nothing: its high byte 0xAB is stored before the low byte 0xCD finds
  // the block full.
  EXPECT_EQ(putBits(w, 0xABCD, 16), -1);
  EXPECT_EQ(block[0], 0xAB);
  EXPECT_EQ(block[1], 0x77);
  EXPECT_EQ(closeBitWriter(w), -1);
}

TEST(BitBuffer, WriterOverEmptyBlock) {
  unsigned char guard = 0x42;
  BitBuffer w = openBitWriter(&guard, 0);
  // With no room at all, seven bits are still accepted, because the block size matters first when
  // a byte is complete.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(putBit(w, 1), 0);
  EXPECT_EQ(putBit(w, 1), -1);
  EXPECT_EQ(closeBitWriter(w), -1);
  EXPECT_EQ(guard, 0x42);

  // Two pending bits never reach a full byte, so here the close is the first call that can report
  // the lack of room.
  BitBuffer partial = openBitWriter(&guard, 0);
  putBits(partial, 3, 2);
  EXPECT_EQ(closeBitWriter(partial), -1);
  EXPECT_EQ(guard, 0x42);

  // An empty block is no error by itself: with nothing written, nothing has to be stored and the
  // length is 0.
  BitBuffer none = openBitWriter(&guard, 0);
  EXPECT_EQ(closeBitWriter(none), 0);
}

TEST(BitBuffer, ReaderReturnsMinusOneAtTheEndAndStaysThere) {
  const unsigned char byte = 0xA6; // 1010 0110
  BitBuffer r = openBitReader(&byte, 1);
  EXPECT_EQ(readBits(r, 8), "10100110");
  EXPECT_EQ(getBit(r), -1);
  EXPECT_EQ(getBit(r), -1);
  EXPECT_EQ(getBits(r, 3), -1);
  EXPECT_EQ(closeBitReader(r), 1);

  BitBuffer r2 = openBitReader(&byte, 1);
  // The top six bits of 1010 0110 are 101001, which is 0x29.
  EXPECT_EQ(getBits(r2, 6), 0x29);
  EXPECT_EQ(getBits(r2, 4), -1); // only 2 bits left: they are consumed and lost
  EXPECT_EQ(getBit(r2), -1);

  BitBuffer nothing = openBitReader(&byte, 0);
  EXPECT_EQ(getBit(nothing), -1);
  EXPECT_EQ(closeBitReader(nothing), 0);
}

TEST(BitBuffer, ReaderCloseCountsAPartlyReadByte) {
  const unsigned char bytes[3] = {0xFF, 0x80, 0x00};
  BitBuffer r = openBitReader(bytes, 3);
  EXPECT_EQ(getBits(r, 9), 0x1FF);
  // Nine bits take all of the first byte and one bit of the second, so two bytes count as used;
  // the third was not reached.
  EXPECT_EQ(closeBitReader(r), 2);
}

TEST(Progress, OneDotPer2048BytesOfAStream) {
  std::vector<unsigned char> block(4100, 0);
  std::string dots;
  Sink sink{nullptr, &dots};

  BitBuffer w = openBitWriter(block.data(), 4100);
  StreamProgress written(&sink, &w);
  // 2047 bytes is one short of the first dot. The next loop goes to 4096, past two thresholds, and
  // a single update must then show both dots.
  for (int i = 0; i < 2047; ++i) putBits(w, 0x5A, 8);
  written.update();
  EXPECT_EQ(dots, "");
  for (int i = 2047; i < 4096; ++i) putBits(w, 0x5A, 8);
  written.update();
  written.update(); // a dot once
  EXPECT_EQ(dots, "..");
  putBits(w, 1, 3); // partial last byte: stored by the close, no dot
  written.update();
  EXPECT_EQ(closeBitWriter(w), 4097);
  EXPECT_EQ(dots, "..");

  dots.clear();
  BitBuffer r = openBitReader(block.data(), 4097);
  StreamProgress read(&sink, &r);
  getBit(r); // the first byte counts once its first bit is read
  // After the single bit, each 8-bit read straddles two bytes. 1 + 2047 * 8 = 16377 bits reach
  // into byte 2048, which gives exactly one dot.
  for (int i = 0; i < 2047; ++i) getBits(r, 8);
  read.update();
  EXPECT_EQ(dots, ".");
  while (getBits(r, 8) >= 0) {
  }
  read.update();
  EXPECT_EQ(dots, "..");
}

TEST(Progress, AStreamEndedByAnExceptionShowsItsDotsOnTheWayOut) {
  std::vector<unsigned char> block(5000, 0x33);
  std::string dots;
  Sink sink{nullptr, &dots};
  try {
    BitBuffer r = openBitReader(block.data(), 5000);
    // `progress` points at `r`, so it must be declared after it: locals are destroyed in reverse
    // order, and the reader is still alive when `progress` goes. No update() is called here, so
    // the dots have to come from the unwinding.
    StreamProgress progress(&sink, &r);
    while (getBits(r, 7) >= 0) {
    }
    error("ends");
  } catch (const Failure&) {
    EXPECT_EQ(dots, ".."); // 5000 bytes loaded
  }
  dots.clear();
  { // without an exception only update() shows dots
    BitBuffer r = openBitReader(block.data(), 5000);
    StreamProgress progress(&sink, &r);
    while (getBits(r, 7) >= 0) {
    }
  }
  EXPECT_EQ(dots, "");
}

// ---- Fibonacci code ------------------------------------------------------------------

TEST(Fibonacci, TableStartsOneTwoAndEndsAtTheLargestValue) {
  EXPECT_EQ(kFibonacciWeights[0], 1);
  EXPECT_EQ(kFibonacciWeights[1], 2);
  // The table holds 1 once, so its weights run 1, 2, 3, 5, 8 and index 11 is 233. Index 39 is the
  // last one and bounds the values that can be coded.
  EXPECT_EQ(kFibonacciWeights[11], 233);
  EXPECT_EQ(kFibonacciWeights[37], 63245986);
  EXPECT_EQ(kFibonacciWeights[38], 102334155);
  EXPECT_EQ(kFibonacciWeights[39], 165580141);
}

TEST(Fibonacci, WorkedCodeWords) {
  // The bits stand for weights from the smallest up, followed by an extra 1 that ends the word.
  // 100 = 89 + 8 + 3 sets indices 9, 4 and 2: 0010100001, then the final 1. The largest value sets
  // index 39 alone, giving 41 bits.
  const std::pair<int64_t, std::string> cases[] = {
      {1, "11"},      {2, "011"},    {3, "0011"},   {4, "1011"},
      {5, "00011"},   {6, "10011"},  {7, "01011"},  {8, "000011"},
      {12, "101011"}, {100, "00101000011"},
      {165580141, std::string(39, '0') + "11"},
  };
  for (const auto& [value, bits] : cases) {
    SCOPED_TRACE(value);
    unsigned char block[8] = {};
    BitBuffer w = openBitWriter(block, 8);
    EXPECT_NE(writeFibonacci(w, value), -1);
    int32_t length = closeBitWriter(w);
    EXPECT_EQ(length, static_cast<int32_t>((bits.size() + 7) / 8));

    BitBuffer r = openBitReader(block, length);
    EXPECT_EQ(readBits(r, static_cast<int>(bits.size())), bits);
    BitBuffer again = openBitReader(block, length);
    EXPECT_EQ(readFibonacci(again), value);
    // The zero padding after the word must stay unread, so the bit count is that of the word and
    // not of its bytes.
    EXPECT_EQ(bitsRead(again), static_cast<int>(bits.size()));
  }
  unsigned char one = 0;
  BitBuffer w = openBitWriter(&one, 1);
  writeFibonacci(w, 1);
  EXPECT_EQ(closeBitWriter(w), 1);
  EXPECT_EQ(one, 0xC0);
}

TEST(Fibonacci, ValuesWithoutACodeWordWriteNothing) {
  for (int64_t value : {int64_t{0}, int64_t{-5}, int64_t{165580142}, int64_t{1} << 40}) {
    SCOPED_TRACE(value);
    unsigned char block[8] = {0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C, 0x3C};
    BitBuffer w = openBitWriter(block, 8);
    putBits(w, 0b101, 3);
    EXPECT_EQ(writeFibonacci(w, value), -1);
    // Three bits have moved the mask from 0x80 to 0x10 and completed no byte. The refused value
    // must leave both fields so, and the close then stores just 101, which is 0xA0.
    EXPECT_EQ(w.mask, 0x10);
    EXPECT_EQ(w.byteCount, 0);
    EXPECT_EQ(closeBitWriter(w), 1);
    EXPECT_EQ(block[0], 0xA0);
    EXPECT_EQ(block[1], 0x3C);
  }
}

TEST(Fibonacci, LengthEstimate) {
  // The results equal the index of the first weight not below the value, plus 2. For 100 that
  // weight is 144 at index 10, giving 12, while the real word has 11 bits. 165580142 lies past the
  // table and still gets 42, though it has no code word.
  const std::pair<int64_t, int> cases[] = {
      {0, 2},  {1, 2},   {2, 3},   {3, 4},   {5, 5},   {8, 6},  // table entries: exact
      {4, 5},  {6, 6},   {7, 6},   {100, 12},                     // others: one more
      {165580141, 41},   {165580140, 41}, {165580142, 42},  {-1, -1},
  };
  for (const auto& [value, bits] : cases) EXPECT_EQ(fibonacciLengthEstimate(value), bits) << value;
}

TEST(Fibonacci, RoundTripAndLengthEstimateAgainstTheWrittenCode) {
  std::vector<int64_t> values;
  for (int64_t v = 1; v <= 3000; ++v) values.push_back(v);
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) values.push_back(1 + rng() % kMaxFiboValue);
  // Values next to a weight are where the choice of the top weight changes. This also adds 0 and
  // one value above the maximum, which have no code word and are removed below.
  for (int32_t f : kFibonacciWeights) values.insert(values.end(), {f - 1, f, f + 1});
  std::erase_if(values, [](int64_t v) { return v < 1 || v > kMaxFiboValue; });

  // Six bytes per value are enough, as the longest code word has 41 bits.
  std::vector<unsigned char> block(values.size() * 6);
  BitBuffer w = openBitWriter(block.data(), static_cast<int32_t>(block.size()));
  std::vector<int> lengths;
  for (int64_t v : values) {
    int before = bitsWritten(w);
    writeFibonacci(w, v);
    lengths.push_back(bitsWritten(w) - before);
  }
  int32_t length = closeBitWriter(w);
  ASSERT_GT(length, 0);

  BitBuffer r = openBitReader(block.data(), length);
  for (size_t i = 0; i < values.size(); ++i) {
    const int64_t v = values[i];
    ASSERT_EQ(readFibonacci(r), v);
    bool inTable = std::find(kFibonacciWeights.begin(), kFibonacciWeights.end(), v) != kFibonacciWeights.end();
    // A table value is its own top weight, so the estimate is exact. Any other value has its top
    // weight one index below the weight that the estimate finds, hence the one bit more.
    ASSERT_EQ(fibonacciLengthEstimate(v), lengths[i] + (inTable ? 0 : 1)) << v;
  }
}

TEST(Fibonacci, ReaderStopsRightAfterTheTerminator) {
  unsigned char block[2] = {};
  BitBuffer w = openBitWriter(block, 2);
  writeFibonacci(w, 4);
  writeFibonacci(w, 7);
  // These bits start with a 1 straight after the closing 11 of the second word. A reader that
  // looked one bit too far would lose it, and the last check would fail.
  putBits(w, 0b110, 3);
  ASSERT_EQ(closeBitWriter(w), 2);
  BitBuffer bits = openBitReader(block, 2);
  EXPECT_EQ(readBits(bits, 9), "101101011");

  BitBuffer r = openBitReader(block, 2);
  EXPECT_EQ(readFibonacci(r), 4);
  EXPECT_EQ(readFibonacci(r), 7);
  EXPECT_EQ(bitsRead(r), 9);
  EXPECT_EQ(getBits(r, 3), 0b110);
}

TEST(Fibonacci, DamagedStreamsReadAsMinusOne) {
  struct Case {
    const char* name;
    std::string bits;
    int bitsConsumed; // where the reader stops
  };
  // Positions count from 0. A word has at most 41 bits, positions 0 to 40, so the reader gives up
  // there even if a 11 follows. A 1 at position 40 can only end a word whose position 39 is also
  // 1, because the last weight has index 39.
  const Case cases[] = {
      {"empty stream", "", 0},
      {"truncated code word", "0101", 8}, // the zero padding of its byte is read too
      {"no 1 by position 40", std::string(41, '0') + "11", 41},
      {"1 at position 39, none at 40", std::string(39, '0') + "10" + "11", 41},
      {"1 at position 40 only", std::string(40, '0') + "1" + "1", 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char block[8] = {};
    BitBuffer w = openBitWriter(block, 8);
    writeBitString(w, c.bits);
    // The close gives the reader its length in whole bytes: 0 for the empty string, and 1 for
    // 0101, which becomes 01010000.
    BitBuffer r = openBitReader(block, closeBitWriter(w));
    EXPECT_EQ(readFibonacci(r), -1);
    EXPECT_EQ(bitsRead(r), c.bitsConsumed);
  }
}

// ---- Base maps ---------------------------------------------------------------------

TEST(BaseMaps, DnaMapsNameTheThreeOtherBases) {
  const Alphabet dna = dnaAlphabet();
  const std::string bases = "acgt";
  // Character i of each string is the expected image of `bases[i]`; for `a` these are t, g and c.
  const std::string complement = "tgca", transition = "gtac", remaining = "catg";
  for (int i = 0; i < 4; ++i) {
    const unsigned char x = bases[i];
    SCOPED_TRACE(bases[i]);
    EXPECT_EQ(palindrome(dna, x), complement[i]);
    EXPECT_EQ(palindrome(dna, palindrome(dna, x)), x);
    EXPECT_EQ(sim(x), transition[i]);
    EXPECT_EQ(asim(x), remaining[i]);
    // Sorted together, the three images must be the other three bases, so no map may return the
    // base itself and no two may agree. `bases` is already in order, so `expected` needs no sort.
    std::string others{static_cast<char>(sim(x)), static_cast<char>(palindrome(dna, x)),
                       static_cast<char>(asim(x))};
    std::sort(others.begin(), others.end());
    std::string expected = bases;
    expected.erase(expected.find(bases[i]), 1);
    EXPECT_EQ(others, expected);
  }
}

TEST(BaseMaps, NonBasesEndTheRunWithTheFailureStatus) {
  // Upper-case letters count as non-bases too, since the maps take lower case.
  for (unsigned char ch : {0x41, 0x6E, 0x54, 0x00, 0xE1}) { // A n T NUL and a high byte
    SCOPED_TRACE(static_cast<int>(ch));
    try {
      sim(ch);
      ADD_FAILURE() << "sim accepted a non-base";
    } catch (const Failure& f) {
      // The text differs from the one asim gives below, so the message tells which of the two maps
      // refused the character.
      EXPECT_EQ(f.message, "dkdkd");
      EXPECT_EQ(f.status, 255);
    }
    try {
      asim(ch);
      ADD_FAILURE() << "asim accepted a non-base";
    } catch (const Failure& f) {
      EXPECT_EQ(f.message, "dkdkddd");
      EXPECT_EQ(f.status, 255);
    }
  }
}

TEST(BaseMaps, PalindromeMirrorsSymbolCodesOfAnyAlphabet) {
  // With 1 symbol the character maps to itself, as does the middle one of 7; 2 is a plain swap,
  // and 128 covers all codes from 0 to 127.
  for (int n : {1, 2, 7, 128}) {
    SCOPED_TRACE(n);
    Alphabet a;
    for (int k = 0; k < n; ++k) {
      // Steps of 3 from '!' leave gaps, so symbol codes and character codes can't be confused.
      // With 7 symbols, code 2 is character 39 and must map to code 4, character 45.
      const unsigned char ch = static_cast<unsigned char>(n == 128 ? k : '!' + 3 * k);
      a.charOfSymbol[k] = ch;
      a.symbolOfChar[ch] = k;
    }
    a.symbolCount = n;
    for (int k = 0; k < n; ++k) EXPECT_EQ(palindrome(a, a.charOfSymbol[k]), a.charOfSymbol[n - 1 - k]);
    // A character outside the alphabet has code 0: it maps to the last character.
    if (n < 128) {
      // '~' + 1 is 127, which the smaller alphabets do not reach but the one with 128 symbols
      // contains, hence the condition.
      EXPECT_EQ(palindrome(a, '~' + 1), a.charOfSymbol[n - 1]);
    }
  }
}

}  // namespace
