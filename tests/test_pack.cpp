// Compressor: parameters, word values, record layout, gain, edit search, walk.
#include <gtest/gtest.h>

#include "lib/common/fibonacci_code.h"
#include "lib/compress/compressor.h"
#include "lib/compress/edit_search.h"
#include "lib/compress/record_writer.h"
#include "lib/compress/repeat_search.h"
#include "lib/compress/word_index.h"
#include "pack_fixtures.h"
#include "lib/common/failure.h"

namespace {

// The first three fields are the inputs given to deriveParameters; the others are the values it
// has to derive. deletionCost has no column because the test expects it to equal editCost.
struct ParameterRow {
  int n, A;
  bool dna;
  int wordLength, bitsPerSymbol, wordValueCount, minRepeatLength, lengthFieldBits, maxLengthField, minCompressionGain, editCost;
};

// The rows pin the relations between the parameters. wordValueCount is 2^(wordLength *
// bitsPerSymbol), as in 2^(7 * 2) = 16384, and maxLengthField is 2^lengthFieldBits - 1. DNA takes
// a word one shorter than other text of the same size: log4(1000000) is 9.97, which gives 10 for
// plain text and 9 for DNA. minCompressionGain is 4 for DNA and twice the symbol count otherwise.
TEST(PackParameters, WorkedTable) {
  const ParameterRow rows[] = {
      {4000, 4, true, 5, 2, 1024, 8, 5, 31, 4, 5},
      {100000, 4, true, 7, 2, 16384, 11, 6, 63, 4, 6},
      {1000000, 4, true, 9, 2, 262144, 14, 7, 127, 4, 7},
      {30000000, 4, true, 11, 2, 4194304, 17, 7, 127, 4, 8},
      {1000000, 4, false, 10, 2, 1048576, 20, 7, 127, 8, 10},
      {100000, 60, false, 3, 6, 262144, 6, 5, 31, 120, 3},
      {50, 20, false, 1, 5, 32, 2, 4, 15, 40, 1},
      {1 << 21, 4, true, 10, 2, 1 << 20, 16, 7, 127, 4, 7}, // 10.5 rounds up to 11, minus one
  };
  for (const ParameterRow& r : rows) {
    Sequence q;
    q.inputLength = r.n;
    q.alphabet.symbolCount = r.A;
    q.dna = r.dna;
    deriveParameters(q);
    SCOPED_TRACE(testing::Message() << "n=" << r.n << " A=" << r.A << " dna=" << r.dna);
    EXPECT_EQ(q.wordLength, r.wordLength);
    EXPECT_EQ(q.bitsPerSymbol, r.bitsPerSymbol);
    EXPECT_EQ(q.wordValueCount, r.wordValueCount);
    EXPECT_EQ(q.minRepeatLength, r.minRepeatLength);
    EXPECT_EQ(q.lengthFieldBits, r.lengthFieldBits);
    EXPECT_EQ(q.maxLengthField, r.maxLengthField);
    EXPECT_EQ(q.minCompressionGain, r.minCompressionGain);
    EXPECT_EQ(q.editCost, r.editCost);
    EXPECT_EQ(q.deletionCost, r.editCost);
  }
}

TEST(PackParameters, InputsWithoutAWordLength) {
  // Empty input, one character, one distinct character: a usable word length of 1.
  for (const char* text : {"", "x", "aaaaaaaaaaaa"}) {
    Sequence q = loadSequence(text);
    EXPECT_EQ(q.wordLength, 1) << text;
    // A single symbol needs 0 bits, so a word of length 1 has 2^0 = 1 possible value.
    EXPECT_EQ(q.wordValueCount, 1) << text;
    EXPECT_EQ(q.bitsPerSymbol, 0) << text;
  }
  // Short DNA keeps the rule's word length 0 (all positions share the empty word).
  Sequence dna = loadSequence("acgtacg");
  EXPECT_EQ(dna.dna, 1);
  EXPECT_EQ(dna.wordLength, 0);
}

TEST(PackParameters, RefusedInputs) {
  std::string all128;
  for (int c = 0; c < 128; ++c) all128 += static_cast<char>(c);
  EXPECT_THROW(loadSequence(all128), Failure);
  // Five letters over a million characters: a word table of 2^27 entries is fine...
  Sequence q;
  q.inputLength = 1000000;
  q.alphabet.symbolCount = 5;
  deriveParameters(q);
  // Five symbols need 3 bits each, so a word of 9 symbols takes 27 bits.
  EXPECT_EQ(q.wordLength * q.bitsPerSymbol, 27);
  // ...2^30 is not built: such words are keyed (wordValueCount 0 until keyWords counts them).
  q.inputLength = 100000000;
  deriveParameters(q);
  // Eleven symbols of 3 bits make 33 bits, more than a 32-bit word value can hold. The same q is
  // derived again here, so the result must not depend on what the previous derivation left in it.
  EXPECT_EQ(q.wordLength * q.bitsPerSymbol, 33);
  EXPECT_EQ(q.wordValueCount, 0);
}

// Keyed words: the chains of the direct table, in the same order.
TEST(PackWordIndex, KeyedChainsAreTheDirectTablesChains) {
  std::mt19937 gen(5);
  std::string text;
  for (int k = 0; k < 30000; ++k) text += "ACGTN\n"[gen() % 6];
  for (const std::string& reference : {std::string(), text.substr(1000, 5000)}) {
    Sequence direct = loadSequence(text.substr(9000), reference);
    Sequence keyed = loadSequence(text.substr(9000), reference);
    keyWords(keyed);
    ASSERT_FALSE(keyed.wordKey.empty());
    // The direct table has a slot for each bit pattern. Six symbols in 3-bit codes leave two codes
    // unused, and a short text holds few of the possible words, so numbering the words by key must
    // give a smaller count.
    ASSERT_LT(keyed.wordValueCount, direct.wordValueCount);
    WordIndex a, b;
    allocateWordIndex(a, direct);
    buildWordIndex(a, direct, 1);
    allocateWordIndex(b, keyed);
    buildWordIndex(b, keyed, 4);
    // The bound includes the positions near the end that have no complete word. There each
    // sequence returns its own wordValueCount as the end mark, and the two marks differ, so the
    // test compares whether both are at the mark and not the values themselves.
    for (int32_t p = 0; p <= direct.textLength; ++p) {
      const int32_t v = wordValueAt(direct, p), key = wordValueAt(keyed, p);
      ASSERT_EQ(v == direct.wordValueCount, key == keyed.wordValueCount) << p;
      if (v == direct.wordValueCount) continue;
      const auto x = a.chain(v), y = b.chain(key);
      // A word may have different numbers in the two sequences; what has to agree is the list of
      // positions. The form of std::equal with four iterators also fails when one chain is longer
      // than the other.
      ASSERT_TRUE(std::equal(x.begin(), x.end(), y.begin(), y.end())) << p;
    }
  }
}

TEST(PackLoading, AlphabetDnaAndReport) {
  std::string report;
  Sequence q = loadSequence("acgtacgtaacc", "", 12, 3, &report);
  EXPECT_EQ(q.dna, 1);
  EXPECT_EQ(report, " It's a DNA sequence in the file!\n Complemented palindromes will also be searched!\n"
                    " Unconditionally compress in.txt.\n Searching for approximate repeats!\n");
  report.clear();
  Sequence ref = loadSequence("acgt", "acgtN", 12, 0, &report);
  EXPECT_EQ(ref.dna, 0); // the reference's N makes it non-DNA
  EXPECT_EQ(ref.alphabet.symbolCount, 5);
  // Symbols are numbered in character order, and 'N' (78) comes before 'a' (97). One capital
  // letter in the reference therefore shifts the numbers of all four bases.
  EXPECT_EQ(ref.alphabet.charOfSymbol[0], 'N');
  EXPECT_EQ(report, " Conditionally compress in.txt with reference to ref.txt.\n Searching for exact repeats only!\n ");
  // DNA means exactly the four letters a, c, g and t in lower case: capitals, a missing base, a
  // line end or an n each turn it off.
  for (const char* text : {"ACGT", "acg", "acgt\n", "acgn"}) EXPECT_EQ(loadSequence(text).dna, 0) << text;
  EXPECT_EQ(loadSequence("acg").bitsPerSymbol, 2);
  try {
    // The bad byte is in the reference, so the check has to cover both inputs. The g after \x80
    // also ends the hexadecimal escape; a letter from a to f there would be read as part of it.
    loadSequence("acgt", "ac\x80g");
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(f.message, "It's not an ACSII file!\n");
    EXPECT_EQ(f.status, 255);
  }
}

TEST(PackWordIndex, WordValues) {
  Sequence q = loadSequence("acgt");
  q.wordLength = 3;
  q.wordValueCount = 64;
  q.text.assign({'a', 'c', 'g', 't', 't'});
  q.textLength = 5;
  // The codes are a=0, c=1, g=2 and t=3, with the first character most significant: acg is 0*16 +
  // 1*4 + 2 = 6.
  EXPECT_EQ(wordValueAt(q, 0), 6);
  // The inverse value is that of the reversed complement: acg becomes cgt, 1*16 + 2*4 + 3 = 27.
  EXPECT_EQ(inverseWordValueAt(q, 0), 27);
  // A base and its complement have codes that add up to 3, so flipping all the bits complements
  // each base. This turns the reversed complement cgt (27) into the plain reversal gca: 2*16 + 1*4
  // + 0 = 36. One stored value thus serves both backward kinds of repeat.
  EXPECT_EQ(inverseWordValueAt(q, 0) ^ (q.wordValueCount - 1), 36);
  // Past the end every form gives wordValueCount.
  EXPECT_NE(wordValueAt(q, 2), q.wordValueCount);
  // With 5 characters and words of 3, the last complete word starts at 5 - 3 = 2. Position 3 is
  // the first one without a word.
  EXPECT_EQ(wordValueAt(q, 3), q.wordValueCount);
  EXPECT_EQ(inverseWordValueAt(q, 3), q.wordValueCount);
}

TEST(PackWordIndex, PackedWordValuesEqualTheDirectOnes) {
  for (const std::string& text : {randomDna(3000, 4), std::string("acgtt"), std::string("ttttttttttgca")}) {
    const Sequence q = loadSequence(text);
    ASSERT_FALSE(q.packed.empty());
    // The loop goes one position beyond textLength so that the end mark is compared even where the
    // word length is 0 and position textLength still has the empty word.
    for (int32_t p = 0; p <= q.textLength + 1; ++p) {
      // Both variables are left unset on purpose of the call: wordValues has to store both results
      // at each position, also past the end.
      int32_t forward, inverse;
      wordValues(q, p, forward, inverse);
      EXPECT_EQ(forward, wordValueAt(q, p)) << p;
      EXPECT_EQ(inverse, inverseWordValueAt(q, p)) << p;
    }
  }
}

TEST(PackWordIndex, SameIndexOnAnyNumberOfThreads) {
  std::string text;
  std::mt19937 gen(9);
  while (text.size() < 150000) text += "word" + std::to_string(gen() % 5000) + (gen() % 7 == 0 ? ".\n" : " ");
  // DNA of 65,575 bases: word length 7, so 65,568 indexed positions, a
  // multiple of the 32 that the owner masks take at a time.
  for (const std::string& input : {randomDna(200000, 6), randomDna(65575, 8), text}) {
    const Sequence q = loadSequence(input);
    SCOPED_TRACE(q.dna ? "DNA" : "text");
    WordIndex one = indexOf(q, 1);
    for (int threads : {2, 7, 16}) {
      WordIndex many = indexOf(q, threads);
      // Comparing the raw arrays demands the same order inside the chains as well, not just the
      // same sets of positions.
      EXPECT_EQ(one.chainStart, many.chainStart) << threads;
      EXPECT_EQ(one.positions, many.positions) << threads;
    }
    // This checks the content of the index, which the comparison between thread counts cannot do:
    // an ascending chain whose positions all hold the word v. Every 97th value is sampled.
    for (int32_t v = 0; v < q.wordValueCount; v += 97) {
      const auto chain = one.chain(v);
      EXPECT_TRUE(std::is_sorted(chain.begin(), chain.end())) << v;
      for (int32_t p : chain) ASSERT_EQ(wordValueAt(q, p), v);
    }
  }
}

TEST(PackWordIndex, ChainsAscendAndSkipTheLastWord) {
  Sequence q = loadSequence(std::string(40, 'a') + "c");
  WordIndex w = indexOf(q);
  // One repeated character: a single chain of positions 0 .. textLength - wordLength - 1.
  const int32_t v = wordValueAt(q, 0);
  const std::vector<int32_t> chain(w.chain(v).begin(), w.chain(v).end());
  ASSERT_FALSE(chain.empty());
  for (size_t k = 0; k < chain.size(); ++k) EXPECT_EQ(chain[k], static_cast<int32_t>(k));
  // The last complete word starts at textLength - wordLength, and indexing stops one position
  // before it. With a word length of 5 and 41 characters, that word starts at 36 and is the one
  // holding the c, so the chain of the repeated a runs from 0 to 35.
  const int32_t lastIndexed = q.textLength - q.wordLength - 1;
  EXPECT_EQ(chain.back(), std::min(lastIndexed, 40 - q.wordLength));
  // The last complete word is never indexed.
  const int32_t last = wordValueAt(q, q.textLength - q.wordLength);
  EXPECT_EQ(w.chain(last).empty(), last != v);
}

// Writes one record and returns its bits.
std::string recordBits(const Sequence& q, const RepeatDescriptor& R, const std::vector<EditRecord>& edits,
                       int32_t editCount, int32_t deletionCount, int32_t* totalAfter = nullptr) {
  std::vector<unsigned char> block(64, 0);
  BitBuffer b = openBitWriter(block.data(), 64);
  writeRepeatRecord(b, q, R, edits, editCount, deletionCount);
  // The length is taken before closeBitWriter, while byteCount and mask still show where writing
  // stopped. Whole bytes count 8 bits each, and the steps from 0x80 down to the mask are the bits
  // used in the current byte: 4 bytes and a mask of 0x20 give 34.
  int bits = b.byteCount * 8;
  for (unsigned char m = 0x80; m != b.mask; m >>= 1) ++bits;
  closeBitWriter(b);
  // writeRepeatRecord updates editCount through its argument, so the total is read after the call.
  if (totalAfter) *totalAfter = editCount;
  return bitString(block, bits);
}

TEST(PackRecords, WorkedForwardRepeat) {
  Sequence q = loadSequence("acgt");
  setWorkedDnaParameters(q);
  RepeatDescriptor R;
  R.kind = forwardRepeat;
  R.repeatDistance = 2;
  // repeatLength holds the excess over the minimum repeat length of 14, so a repeat of 30
  // characters is stored as 16.
  R.repeatLength = 30 - 14;
  R.currentPosition = 1000;
  R.occurrencePosition = 700;
  int32_t total = 0;
  std::string bits = recordBits(q, R, {{editSubstitution, 5, 1}}, 1, 0, &total);
  // In order: kind 0; distance 2 as the Fibonacci code of 3, since that code starts at 1; length
  // 16 in 7 bits; 0 for a plain position; 700 in the 10 bits that 1000 needs; one edit in 3 bits;
  // then the edit itself, with 0 for a substitution, position 5, and character code 1 as 10.
  EXPECT_EQ(bits, "0" "0011" "0010000" "0" "1010111100" "001" "0" "00101" "10");
  EXPECT_EQ(bits.size(), 34u);
  EXPECT_EQ(total, 1);
}

TEST(PackRecords, WorkedPalindromeWithReference) {
  Sequence q = loadSequence("acgt", std::string(5000, 'a') + "cgt");
  setWorkedDnaParameters(q);
  q.referenceLength = 5000;
  ASSERT_EQ(q.withReference, 1);
  RepeatDescriptor R;
  R.kind = complementedPalindrome;
  R.repeatDistance = 0;
  R.repeatLength = 144 - 14;
  R.part = 1;
  R.currentPosition = 7000;
  R.occurrencePosition = 42;
  int32_t total = 0;
  std::string bits = recordBits(q, R, {{editInsertion, 3, 0}, {editDeletion, 10, 0}, {editSubstitution, 12, 2}}, 2, 1, &total);
  // The length 130 reaches the limit of 127, so seven ones are followed by the Fibonacci code of
  // 130 - 127 + 1 = 4, which is 1011. The next 1 marks the reference, and another 1 the Fibonacci
  // form of position 42, coded as 43. The count 011 includes the deletion. Each later edit
  // position is the distance from the edit before it: 10 - 3 = 7, then 12 - 10 = 2. A deletion
  // carries no character code.
  EXPECT_EQ(bits, "10" "11" "1111111" "1011" "1" "1" "100010011" "011" "10" "00000011" "0" "11" "00000111"
                  "0" "0000010" "11");
  EXPECT_EQ(bits.size(), 60u);
  EXPECT_EQ(total, 3); // deletions now counted in
}

TEST(PackRecords, FieldEscapes) {
  Sequence q = loadSequence("acgt");
  // The descriptor's defaults supply the rest: a forward repeat (0) at distance 0 (11). Together
  // with the 7-bit length and the position (1, then 11) they take 13 bits, which is why the edit
  // count is read from bit 13 below.
  setWorkedDnaParameters(q);
  RepeatDescriptor R;
  R.currentPosition = 8; // c1 = width(8) = 4
  R.occurrencePosition = 0;
  // Position 0 with c1 = 4: fibonacciLengthEstimate(0) = 2 < 4, so the Fibonacci form 1 then 11.
  // Length maxLengthField - 1 is plain; maxLengthField is the escape then Fib(1).
  R.repeatLength = 126;
  EXPECT_EQ(recordBits(q, R, {}, 0, 0), "0" "11" "1111110" "1" "11" "000");
  R.repeatLength = 127;
  EXPECT_EQ(recordBits(q, R, {}, 0, 0), "0" "11" "1111111" "11" "1" "11" "000");
  // Edit counts 6 and 7: 110, and 111 then Fib(1).
  R.repeatLength = 100;
  std::vector<EditRecord> six(6, EditRecord{editDeletion, 0, 0}), seven(7, EditRecord{editDeletion, 0, 0});
  EXPECT_EQ(recordBits(q, R, six, 0, 6).substr(13, 3), "110");
  EXPECT_EQ(recordBits(q, R, seven, 0, 7).substr(13, 5), "11111");
  // A list that disagrees with its counts is a consistency failure.
  EXPECT_THROW(recordBits(q, R, six, 0, 5), Failure);
}

TEST(PackRecords, WorkedDnaHeaderAndWordLengthEscape) {
  Sequence q = loadSequence("acgt");
  setWorkedDnaParameters(q);
  std::vector<unsigned char> block(16, 0);
  BitBuffer b = openBitWriter(block.data(), 16);
  writeHeader(b, q, 100);
  ASSERT_EQ(closeBitWriter(b), 3);
  // The three bytes hold 011, the word length 9 as 1001, and the Fibonacci code of 100 + 1 = 101 =
  // 89 + 8 + 3 + 1, which is 10101000011. These 18 bits are filled up with six zeros.
  EXPECT_EQ(block[0], 0x73);
  EXPECT_EQ(block[1], 0x50);
  EXPECT_EQ(block[2], 0xC0);
  // Word lengths up to 14 fit the 4-bit field. From 15 on the field is 1111, followed by the
  // Fibonacci code of the length minus 14: 11 for 15 and 011 for 16.
  for (auto [size, expected] : {std::pair{14, "0111110"}, {15, "011111111"}, {16, "0111111011"}}) {
    q.wordLength = size;
    std::fill(block.begin(), block.end(), 0);
    b = openBitWriter(block.data(), 16);
    writeHeader(b, q, 0);
    closeBitWriter(b);
    EXPECT_EQ(bitString(block, static_cast<int>(std::string(expected).size())), expected) << size;
  }
}

// The worked gain: a forward repeat of 30 at 900 copying 600, three literals before it.
TEST(PackSearch, WorkedGain) {
  for (bool substitution : {false, true}) {
    std::string text = randomDna(1000, 7);
    text.replace(900, 30, text.substr(600, 30));
    // The characters after the two stretches are made to differ, so the exact copy cannot run past
    // 30 by chance and change the expected length and gain.
    text[930] = text[630] == 'a' ? 'c' : 'a';
    if (substitution) text[915] = text[615] == 'g' ? 't' : 'g';
    Sequence q = loadSequence(text);
    setWorkedDnaParameters(q);
    WordIndex w = indexOf(q);
    SearchState st;
    st.candidate.repeatDistance = 3;
    searchPosition(st, q, w, 900, wordValueAt(q, 900), inverseWordValueAt(q, 900));
    EXPECT_EQ(st.bestRepeat.compressionGain, substitution ? 16 : 30);
    EXPECT_EQ(st.bestRepeat.repeatLength, 30 - 14);
    EXPECT_EQ(st.bestRepeat.occurrencePosition, 600);
    EXPECT_EQ(st.bestRepeat.kind, forwardRepeat);
    EXPECT_EQ(st.bestEditCount, substitution ? 1 : 0);
    if (substitution) {
      ASSERT_EQ(st.bestEdits.size(), 1u);
      // Edit positions count from the end of the matching word that started the candidate: the
      // word of 9 at 900 ends at 909, so the change at 915 is at 6.
      EXPECT_EQ(st.bestEdits[0].extensionAt, 915 - 909);
      EXPECT_EQ(st.bestEdits[0].operation, editSubstitution);
    }
  }
}

// A sequence with hand-set parameters for the edit search.
Sequence editSequence(const std::string& text, int k, int b, int cost) {
  // The costs are set after loading because loadSequence derives its own from the text size, and
  // these short texts need a fixed cost to give a predictable result. k is the window and b the
  // number of edits it allows.
  Sequence q = loadSequence(text, "", k, b);
  q.editCost = q.deletionCost = static_cast<int16_t>(cost);
  return q;
}

TEST(PackEditSearch, TieKeepsTheEarlierEdit) {
  // Both a substitution and an insertion at the mismatch reach the end of the
  // text with one edit: the substitution, explored first, stays.
  Sequence q = editSequence("cccccccccc" "gccccccccc", 12, 3, 1);
  SearchState st;
  // The three numbers are the place in the current text, the place in the copied text, and the
  // length already matched when the search begins.
  EditResult r = editSearch(st, q, forwardRepeat, 10, 0, 0);
  EXPECT_EQ(r.extension, 10);
  EXPECT_EQ(r.editCount, 1);
  ASSERT_EQ(st.editList.size(), 1u);
  EXPECT_EQ(st.editList[0].operation, editSubstitution);
  EXPECT_EQ(st.editList[0].extensionAt, 0);
  EXPECT_EQ(st.editList[0].charCode, 1); // g where c was expected: the complement
}

TEST(PackEditSearch, InsertionAndDeletionRuns) {
  const std::string copy = randomDna(40, 11);
  std::string inserted = copy.substr(0, 5) + "tt" + copy.substr(5);
  // The inserted pair must differ from the character the copy has at 5. Otherwise the first of
  // them would match and the mismatch would no longer be at 5.
  if (copy[5] == 't') inserted[5] = inserted[6] = 'a';
  // An insertion uses up a character of the current text, so the second one is at 6 and the
  // extension is 40 + 2 = 42. A deletion uses none, so both stay at 5 and the extension is 40 - 2
  // = 38. Deletions are counted apart from the other edits.
  const struct {
    const char* what;
    std::string current;
    int32_t edits, deletions;
    EditOperation operation;
    int32_t secondAt, extension;
  } cases[] = {
      {"two extra characters: two insertions at the same place", inserted, 2, 0, editInsertion, 6, 42},
      {"two characters missing: two deletions sharing one position", copy.substr(0, 5) + copy.substr(7), 0, 2,
       editDeletion, 5, 38},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sequence q = editSequence(copy + c.current, 12, 3, 2);
    SearchState st;
    EditResult r = editSearch(st, q, forwardRepeat, 45, 5, 5);
    EXPECT_EQ(r.editCount, c.edits);
    EXPECT_EQ(r.deletionCount, c.deletions);
    ASSERT_EQ(st.editList.size(), 2u);
    EXPECT_EQ(st.editList[0].operation, c.operation);
    EXPECT_EQ(st.editList[1].operation, c.operation);
    EXPECT_EQ(st.editList[0].extensionAt, 5);
    EXPECT_EQ(st.editList[1].extensionAt, c.secondAt);
    EXPECT_EQ(r.extension, c.extension);
  }
}

TEST(PackEditSearch, WindowRule) {
  // Substitutions at extension lengths 0, 2, 4 and 6, then a long exact stretch.
  const std::string copy = randomDna(60, 5);
  std::string current = copy;
  for (int at : {0, 2, 4, 6}) current[static_cast<size_t>(at)] = current[static_cast<size_t>(at)] == 'a' ? 'c' : 'a';
  struct Case {
    int k;
    int extension, edits;
  };
  // k 12, b 3: the fourth edit lies within 12 of the first and is refused.
  // k 6: it is 6 positions on, which the window allows.
  for (Case c : {Case{12, 6, 3}, Case{6, 60, 4}}) {
    Sequence q = editSequence(copy + current, c.k, 3, 1);
    SearchState st;
    EditResult r = editSearch(st, q, forwardRepeat, 60, 0, 0);
    // With a window of 12 the extension stops at 6, just before the refused fourth mismatch, and
    // keeps the three edits already accepted.
    EXPECT_EQ(r.extension, c.extension) << c.k;
    EXPECT_EQ(r.editCount + r.deletionCount, c.edits) << c.k;
  }
}

TEST(PackEditSearch, BackwardBranchBelowZeroKeepsItsLength) {
  // Reversed kind: the current text reads the start of the buffer backwards,
  // with one substitution; the copy then runs out below position 0.
  std::string start = randomDna(20, 3);
  std::string current(start.rbegin(), start.rend());
  current[4] = current[4] == 'a' ? 'g' : 'a';
  std::string text = start + randomDna(10, 4) + current + randomDna(10, 6);
  Sequence q = editSequence(text, 12, 3, 1);
  SearchState st;
  // Mismatch at current offset 4, copy index 15.
  EditResult r = editSearch(st, q, reversedRepeat, 34, 15, 4);
  // After the substitution at offset 4, offsets 5 to 19 match copy indexes 14 down to 0. The next
  // index would be -1, and the branch must still report the 4 + 1 + 15 = 20 characters it covered.
  EXPECT_EQ(r.extension, 20);
  EXPECT_EQ(r.editCount, 1);
}

TEST(PackEditSearch, NoGoodContinuationDropsTheCandidate) {
  Sequence q = editSequence("acgtacgtac" "tgcatgcatg", 12, 3, 5);
  SearchState st;
  EditResult r = editSearch(st, q, forwardRepeat, 10, 0, 0);
  // An extension of 0 with an empty edit list is how the search reports that no branch was worth
  // its edits.
  EXPECT_EQ(r.extension, 0);
  EXPECT_TRUE(st.editList.empty());
}

// ---- The whole compressor, in memory ----

PackedFile pack(const std::string& input, const std::string* reference = nullptr, int k = 12, int b = 3,
                std::string* console = nullptr) {
  std::string text;
  // Without a console from the caller, the output goes into the local string, which lives as long
  // as the sink that points to it.
  Sink sink{nullptr, console ? console : &text};
  return packInMemory(input, reference, k, b, sink, "in.txt", "ref.txt");
}

// offset is where the planted piece starts in the input, and source is the position that its first
// character copies. For the two backward kinds this is the last character of the source stretch,
// since the copy is read downwards: 1000 + 300 - 1 = 1299.
struct Planted {
  const char* name;
  RepeatKind kind;    // expected log kind
  long edits;         // expected edit count in the log
  std::string text;   // input
  long offset, source;
  long minLength;
};

TEST(PackWalk, PlantedRepeatsAreLoggedWhereTheyWerePlanted) {
  const std::string base = randomDna(6000, 21);
  auto mutate = [](std::string s, size_t at, char avoid) {
    s[at] = avoid == 'a' ? 'c' : 'a';
    return s;
  };
  std::vector<Planted> cases;
  {
    std::string piece = base.substr(1000, 300);
    cases.push_back({"forward", forwardRepeat, 0, base.substr(0, 4000) + piece + base.substr(4000), 4000, 1000, 300});
  }
  {
    std::string piece = complementReversed(base.substr(1000, 300));
    cases.push_back({"complemented palindrome", complementedPalindrome, 0, base.substr(0, 4000) + piece + base.substr(4000), 4000, 1299, 300});
  }
  {
    std::string piece = base.substr(1000, 300);
    std::reverse(piece.begin(), piece.end());
    cases.push_back({"reversed", reversedRepeat, 0, base.substr(0, 4000) + piece + base.substr(4000), 4000, 1299, 300});
  }
  {
    std::string piece = base.substr(1000, 300);
    // The three edits are far enough apart (50, 120, 200) for a window of 12 to accept them all.
    // The insertion and the deletion cancel out, so the piece is again 300 long.
    piece = mutate(piece, 50, piece[50]);                     // substitution
    piece.insert(120, 1, piece[120] == 'g' ? 't' : 'g');       // insertion
    piece.erase(200, 1);                                       // deletion
    cases.push_back({"approximate", forwardRepeat, 3, base.substr(0, 4000) + piece + base.substr(4000), 4000, 1000, 299});
  }
  for (Planted& c : cases) {
    // Make sure the repeat cannot start one character earlier by chance.
    c.text[static_cast<size_t>(c.offset - 1)] = c.kind == forwardRepeat ? (base[999] == 'a' ? 'c' : 'a') : 'a';
    if (c.kind != forwardRepeat) {
      char next = base[1300];
      // A backward copy starting one character earlier would begin at source position 1300.
      // blocked is the character that would allow this: base[1300] itself for a reversed repeat,
      // its complement for a palindrome. The character before the piece is then set to something
      // else.
      char blocked = c.kind == complementedPalindrome ? (next == 'a' ? 't' : next == 'c' ? 'g' : next == 'g' ? 'c' : 'a') : next;
      c.text[static_cast<size_t>(c.offset - 1)] = blocked == 'a' ? 'c' : 'a';
    }
    PackedFile f = pack(c.text);
    auto records = logRecords(f.log);
    bool found = false;
    for (const auto& r : records) {
      // Random DNA may hold other repeats by chance, so records at other offsets are passed over,
      // and found makes sure that the planted one was logged.
      if (r[0] != c.offset) continue;
      found = true;
      EXPECT_EQ(r[1], c.kind) << c.name;
      EXPECT_GE(r[2], c.minLength) << c.name;
      // The text after the piece may go on matching by chance for a few characters, which the
      // upper bound allows for.
      EXPECT_LE(r[2], c.minLength + 6) << c.name;
      EXPECT_EQ(r[3], 0) << c.name;
      EXPECT_EQ(r[4], c.source) << c.name;
      EXPECT_EQ(r[5], c.edits) << c.name;
    }
    EXPECT_TRUE(found) << c.name << " log: " << f.log;
    EXPECT_EQ(f.log.size() % 80, 0u);
  }
}

TEST(PackWalk, ReferenceCopiesAreMarkedAsReference) {
  const std::string reference = randomDna(3000, 31);
  std::string input = randomDna(2000, 32);
  input.replace(500, 400, reference.substr(1200, 400));
  // A mismatch just before the copied stretch fixes its start at 500; otherwise a chance match
  // would move both logged positions back.
  input[499] = reference[1199] == 'a' ? 'c' : 'a';
  PackedFile f = pack(input, &reference);
  auto records = logRecords(f.log);
  ASSERT_FALSE(records.empty());
  // The logged position counts from the start of the input, and the source position from the start
  // of the reference: 500 and 1200, with the reference flag set.
  EXPECT_EQ(records[0][0], 500);
  EXPECT_EQ(records[0][1], 0);
  EXPECT_EQ(records[0][3], 1);
  EXPECT_EQ(records[0][4], 1200);
}

TEST(PackWalk, ConsoleOutputOfAShortRun) {
  std::string console;
  PackedFile f = pack("hello, world", nullptr, 12, 3, &console);
  EXPECT_TRUE(f.log.empty());
  // A short input prints a progress line after every step.
  EXPECT_NE(console.find(" The compressed filename is in.ZOR!\n8.333333%\n16.666667%\n"), std::string::npos);
  EXPECT_NE(console.find(" The size of original file is 12 bytes.\n"), std::string::npos);
}

TEST(PackWalk, LiteralStreamChoice) {
  // Random DNA: arithmetic coding cannot beat 2 bits a base, so the fixed form is written.
  PackedFile dna = pack(randomDna(3000, 41));
  ASSERT_FALSE(dna.bytes.empty());
  // Header of 2 bytes (DNA, wordLength, Fib(1)); the literal stream's first bit is the form.
  EXPECT_EQ(dna.bytes[2] & 0x80, 0);
  // Skewed English-like text: the arithmetic form wins.
  std::string text;
  for (int k = 0; k < 300; ++k) text += "the cat sat on the mat; ";
  PackedFile english = pack(text, nullptr, 12, 0);
  EXPECT_FALSE(english.log.empty());
}

TEST(PackWalk, ExactOnlyCarriesNoEditCounts) {
  std::string text = randomDna(4000, 51);
  std::string piece = text.substr(500, 200);
  // One changed base in the middle of the copied 200 would be a cheap substitution for the
  // approximate search. With b = 0 a record may cover only an exact stretch, so its edit count has
  // to be 0.
  piece[100] = piece[100] == 'a' ? 'c' : 'a';
  text.insert(3000, piece);
  PackedFile f = pack(text, nullptr, 12, 0);
  for (const auto& r : logRecords(f.log)) EXPECT_EQ(r[5], 0);
}

TEST(PackWalk, InvalidWindowParametersAreRefused) {
  EXPECT_THROW(pack("acgt", nullptr, 12, -1), Failure);
  EXPECT_THROW(pack("acgt", nullptr, 0, 3), Failure);
  // A window of 0 is refused only when edits are allowed; with b = 0 the window is not needed, and
  // the same k is accepted.
  EXPECT_NO_THROW(pack("acgt", nullptr, 0, 0));
}

}  // namespace
