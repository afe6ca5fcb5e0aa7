// The decompressor on hand-built compressed files, in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lib/compress/compressor.h"
#include "lib/decompress/decoder.h"
#include "lib/decompress/decompressor.h"
#include "lib/common/arithmetic_coder.h"
#include "lib/common/failure.h"
#include "tests/generated_dna.h"
#include "unpack_files.h"

namespace {
using namespace unpack_files;

std::string unpack(const std::vector<unsigned char>& file, const std::string* reference = nullptr) {
  std::string console;
  Sink sink{nullptr, &console};
  return unpackInMemory(file, reference, sink);
}

// The message the decoding of `file` fails with; every failure has status 255.
std::string failureOf(const std::vector<unsigned char>& file, const std::string* reference = nullptr) {
  try {
    unpack(file, reference);
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.status, 255) << failure.message;
    return failure.message;
  }
  ADD_FAILURE() << "the file decoded";
  return {};
}

// The base maps, as their table gives them.
char complement(char c) { return c == 'a' ? 't' : c == 'c' ? 'g' : c == 'g' ? 'c' : 'a'; }
char transition(char c) { return c == 'a' ? 'g' : c == 'c' ? 't' : c == 'g' ? 'a' : 'c'; }
char remaining(char c) { return c == 'a' ? 'c' : c == 'c' ? 'a' : c == 'g' ? 't' : 'g'; }

const Header nonDna = textHeader("xyz");                 // wordLength 2: length field 5 bits, min length 4
const Header nonDnaEdits = textHeader("xyz", true);
const Header dna3 = dnaHeader(3, false);                // length field 4 bits, min length 5
const Header dna3Edits = dnaHeader(3, true);

Decoder headerOf(const std::vector<unsigned char>& file, Sink& sink) {
  Decoder d;
  d.console = &sink;
  d.compressedBytes = file;
  d.compressedLength = static_cast<int32_t>(file.size());
  readHeader(d);
  return d;
}

// ---- Header ----------------------------------------------------------------------

TEST(UnpackHeader, WorkedDnaHeader) {
  // DNA, no reference, approximate repeats, wordLength 9, repeat stream of 100 bytes:
  // 0 1 1, 1001, Fib(101) = 10101000011, six zero bits.
  std::vector<unsigned char> file{0x73, 0x50, 0xC0};
  EXPECT_EQ(headerSection(dnaHeader(9, true), 100), file);
  file.resize(3 + 1 + 100);
  Sink sink;
  Decoder d = headerOf(file, sink);
  EXPECT_EQ(d.approximate, 1);
  EXPECT_EQ(d.dna, 1);
  EXPECT_EQ(d.wordLength, 9);
  EXPECT_EQ(d.repeatStreamLength, 100);
  EXPECT_EQ(d.headerLength, 3);
  EXPECT_EQ(d.alphabet.symbolCount, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.alphabet.charOfSymbol), 4), "acgt");
  EXPECT_EQ(d.bitsPerSymbol, 2);
  EXPECT_EQ(d.lengthFieldBits, 7);
  EXPECT_EQ(d.maxLengthField, 127);
  EXPECT_EQ(d.minRepeatLength, 14);
}

TEST(UnpackHeader, DerivedParameters) {
  std::string all127;
  for (int c = 1; c < 128; ++c) all127 += static_cast<char>(c);
  struct Case {
    const char* flags;      // conditional, approximate, DNA
    const char* wordLengthField; // the word length field and its extension
    std::string alphabet;   // non-DNA only
    int64_t wordLength;
    int bitsPerSymbol, lengthFieldBits;
    int64_t maxLengthField, minRepeatLength;
  };
  const Case cases[] = {
      {"000", "1000", "ab", 8, 1, 7, 127, 16},
      {"000", "0101", "abcde", 5, 3, 6, 63, 10},
      {"000", "1110", "a", 14, 0, 7, 127, 28},
      {"000", "1111 11", all127, 15, 7, 7, 127, 30},
      {"000", "1111 011", "", 16, 0, 8, 255, 32},
      {"000", "0000", "ab", 0, 1, 4, 15, 0},
      {"001", "1011", "", 11, 2, 7, 127, 17},
      {"001", "1001", "", 9, 2, 7, 127, 14},
      {"001", "1000", "", 8, 2, 6, 63, 13},
      {"001", "0110", "", 6, 2, 5, 31, 10},
      {"001", "0100", "", 4, 2, 4, 15, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flags) + " " + c.wordLengthField);
    Bits b;
    b.bits(c.flags).bits(c.wordLengthField);
    if (c.flags[2] == '0') {
      b.put(static_cast<uint32_t>(c.alphabet.size()), 7);
      for (char ch : c.alphabet) b.put(static_cast<unsigned char>(ch), 7);
    }
    std::vector<unsigned char> file = b.fib(1).close();
    const auto headerLength = static_cast<int64_t>(file.size());
    file.push_back(0x60); // an empty literal stream
    Sink sink;
    Decoder d = headerOf(file, sink);
    EXPECT_EQ(d.headerLength, headerLength);
    EXPECT_EQ(d.repeatStreamLength, 0);
    EXPECT_EQ(d.wordLength, c.wordLength);
    EXPECT_EQ(d.bitsPerSymbol, c.bitsPerSymbol);
    EXPECT_EQ(d.lengthFieldBits, c.lengthFieldBits);
    EXPECT_EQ(d.maxLengthField, c.maxLengthField);
    EXPECT_EQ(d.minRepeatLength, c.minRepeatLength);
    if (c.flags[2] == '0')
      for (size_t i = 0; i < c.alphabet.size(); ++i) {
        auto ch = static_cast<unsigned char>(c.alphabet[i]);
        EXPECT_EQ(d.alphabet.charOfSymbol[i], ch);
        EXPECT_EQ(d.alphabet.symbolOfChar[ch], static_cast<int>(i));
      }
  }
}

TEST(UnpackHeader, ReferenceFlagMustMatchTheCommandLine) {
  const std::string reference = "xyz";
  struct Case {
    bool conditional;
    const std::string* reference;
    const char* firstLine;
    const char* message;
  };
  const Case cases[] = {
      {false, &reference, " The file is unconditioally compressed!\n", " Don't need to input any reference file!\n"},
      {true, nullptr, " The file is conditioally compressed!\n", " Please input the exact reference file!\n"},
  };
  for (const Case& c : cases) {
    Header h = nonDna;
    h.conditional = c.conditional;
    auto file = compressedFile(h, fixedLiterals("x", "xyz", 2), {});
    std::string console;
    Sink sink{nullptr, &console};
    try {
      unpackInMemory(file, c.reference, sink);
      ADD_FAILURE() << "decoded";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message, c.message);
      EXPECT_EQ(failure.status, 255);
    }
    EXPECT_EQ(console, c.firstLine);
  }
}

// ---- Repeat records ----------------------------------------------------------------

TEST(UnpackRecord, WorkedForwardRecordWithSubstitution) {
  // A first record makes the output 998 characters long (100 literals, then a
  // forward copy of 898 overlapping its own output); the worked record follows
  // with its 2 literals, so it starts 1,000 characters into the input.
  const std::string prefix = randomDna(100, 1), two = "ga", tail = "ttc";
  Bits repeats;
  repeats.bits("0").fib(101).put(127, 7).fib(898 - 14 - 127 + 1).bits("0").put(0, 7).bits("000");
  // Forward, 2 literals, length 16 (L = 30), p = 700 in 10 bits, one substitution
  // at extensionAt 5 by the complement.
  repeats.bits("0 0011 0010000 0 1010111100 001 0 00101 10");
  auto file = compressedFile(dnaHeader(9, true),
                             fixedLiterals(prefix + two + tail, "acgt", 2), repeats.close());

  std::string text;
  for (int i = 0; i < 998; ++i) text += prefix[i % 100];
  text += two;
  text += text.substr(700, 14) + complement(text[714]) + text.substr(715, 15);
  text += tail;
  EXPECT_EQ(unpack(file), text);
}

TEST(UnpackRecord, WorkedPalindromeRecordFromTheReference) {
  // Reference of 5,000 characters; complemented palindrome of L = 144 read
  // backwards from reference offset 4,958 (p = 42): an insertion at 3 (code 0),
  // a deletion at 10, a substitution at 12 (code 2).
  const std::string reference = randomDna(5000, 2);
  Bits repeats;
  repeats.bits("10 11 1111111 1011 1 1 100010011 011 10 00000011 0 11 00000111 0 0000010 11");
  auto file = compressedFile(dnaHeader(9, true, true),
                             fixedLiterals("", "acgt", 2), repeats.close());

  auto src = [&](int k) { return complement(reference[4958 - k]); };
  std::string expected;
  for (int k = 0; k < 12; ++k) expected += src(k);
  expected += transition(src(12)); // the insertion leaves the source where it is
  for (int k = 12; k < 18; ++k) expected += src(k);
  for (int k = 19; k < 21; ++k) expected += src(k); // src(18) deleted
  expected += remaining(src(21));
  for (int k = 22; k < 144; ++k) expected += src(k);
  EXPECT_EQ(unpack(file, &reference), expected);
}

TEST(UnpackRecord, BackwardCopiesFromTheTextEnd) {
  // The text ends with ttgca; p = 1 starts the source at the final a.
  struct Case {
    const char* kind;
    const char* expected;
  };
  const Case cases[] = {{"10", "ttgcatgcaa"}, {"11", "ttgcaacgtt"}};
  for (const Case& c : cases) {
    Bits repeats;
    repeats.bits(c.kind).fib(6).put(0, 4).bits("0 001");
    EXPECT_EQ(unpack(compressedFile(dna3, fixedLiterals("ttgca", "acgt", 2), repeats.close())), c.expected);
  }
}

TEST(UnpackRecord, ForwardCopyOverlapsItsOwnOutput) {
  struct Case {
    uint32_t p;
    const char* expected;
  };
  const Case cases[] = {{2, "xyzzzzzzzz"}, {1, "xyzyzyzyzy"}, {0, "xyzxyzxyzx"}};
  for (const Case& c : cases) {
    Bits repeats;
    repeats.fib(4).put(3, 5).bits("0").put(c.p, 2); // length 3 + 4
    EXPECT_EQ(unpack(compressedFile(nonDna, fixedLiterals("xyz", "xyz", 2), repeats.close())), c.expected);
  }
}

TEST(UnpackRecord, LengthFieldEscape) {
  struct Case {
    uint32_t field;
    int64_t continuation; // Fibonacci value after the field, 0 for none
    size_t length;
  };
  const Case cases[] = {{30, 0, 34}, {31, 1, 35}, {31, 2, 36}};
  for (const Case& c : cases) {
    Bits repeats;
    repeats.fib(2).put(c.field, 5);
    if (c.continuation) repeats.fib(c.continuation);
    repeats.bits("0 0");
    // A second record checks that the first ended where it should.
    repeats.fib(1).put(0, 5).bits("1").fib(1);
    auto out = unpack(compressedFile(nonDna, fixedLiterals("y", "xyz", 2), repeats.close()));
    EXPECT_EQ(out, std::string(1 + c.length + 4, 'y')) << c.field;
  }
}

TEST(UnpackRecord, EditCountEscape) {
  // Substitutions by x at output indices 2, 3, ... of a copy of 14 characters.
  const std::string literals = "zyzyzyzyzyzyzyzyzyzy";
  struct Case {
    const char* countBits;
    int edits;
  };
  const Case cases[] = {{"110", 6}, {"111 11", 7}};
  for (const Case& c : cases) {
    Bits repeats;
    repeats.fib(21).put(10, 5).bits("0").put(0, 5).bits(c.countBits);
    for (int q = 0; q < c.edits; ++q) {
      int width = static_cast<int>(std::bit_width(static_cast<unsigned>(12 - (q == 0 ? 0 : q - 1))));
      repeats.bits("0").put(q == 0 ? 0 : 1, width).put(0, 2);
    }
    std::string expected = literals + literals.substr(0, 14);
    for (int q = 0; q < c.edits; ++q) expected[20 + 2 + q] = 'x';
    EXPECT_EQ(unpack(compressedFile(nonDnaEdits, fixedLiterals(literals, "xyz", 2), repeats.close())), expected)
        << c.edits;
  }
}

TEST(UnpackRecord, DeletionThenEditAtTheSameIndex) {
  const std::string literals = "xyzzyxxyzzyxxyzzyxxz";
  Bits repeats;
  repeats.fib(21).put(10, 5).bits("0").put(0, 5).bits("010");
  repeats.bits("11").put(3, 4);             // deletion at extensionAt 3 (output index 5)
  repeats.bits("0").put(0, 4).put(1, 2);    // substitution by y, step 0: the same index
  std::string expected = literals + literals.substr(0, 5) + "y" + literals.substr(7, 8);
  EXPECT_EQ(unpack(compressedFile(nonDnaEdits, fixedLiterals(literals, "xyz", 2), repeats.close())), expected);
}

TEST(UnpackRecord, DnaInsertionKeepsTheSourceCharacter) {
  const std::string literals = "acgttgcaagct";
  struct Case {
    const char* code;
    char (*map)(char);
  };
  const Case cases[] = {{"0", transition}, {"10", complement}, {"11", remaining}};
  for (const Case& c : cases) {
    Bits repeats;
    // Forward, 12 literals, L = 8, p = 0, one insertion at extensionAt 1 (index 4).
    repeats.bits("0").fib(13).put(3, 4).bits("0").put(0, 4).bits("001 10").put(1, 3).bits(c.code);
    std::string expected = literals + literals.substr(0, 4) + c.map(literals[4]) + literals.substr(4, 3);
    EXPECT_EQ(unpack(compressedFile(dna3Edits, fixedLiterals(literals, "acgt", 2), repeats.close())), expected)
        << c.code;
  }
}

TEST(UnpackRecord, ConditionalRecordsCarryThePartBit) {
  const std::string reference = "zzxyyxzyxx"; // 10 characters: positions in 4 bits
  Header h = nonDna;
  h.conditional = true;
  Bits repeats;
  repeats.fib(2).put(0, 5).bits("1 0").put(3, 4);  // 1 literal, then 4 from reference offset 3
  repeats.fib(1).put(1, 5).bits("0 0").put(2, 3);  // 5 from output offset 2, overlapping
  auto out = unpack(compressedFile(h, fixedLiterals("zy", "xyz", 2), repeats.close()), &reference);
  EXPECT_EQ(out, "z" "yyxz" "yxzyx" "y");
}

// ---- Literal stream -----------------------------------------------------------------

TEST(UnpackLiterals, FixedWidthForms) {
  // One-symbol alphabet: no bits per literal.
  EXPECT_EQ(unpack(compressedFile(textHeader("q"), fixedLiterals("qqqqq", "q", 0), {})), "qqqqq");
  // Count 0 is Fib(1) after the form bit, and a file without repeats ends there.
  EXPECT_EQ(fixedLiterals("", "xyz", 2), std::vector<unsigned char>{0x60});
  auto empty = compressedFile(nonDna, fixedLiterals("", "xyz", 2), {});
  EXPECT_EQ(empty, (std::vector<unsigned char>{0x04, 0x0F, 0xC7, 0x9F, 0x58, 0x60}));
  EXPECT_EQ(unpack(empty), "");
}

TEST(UnpackLiterals, ReadersPrintProgressDots) {
  // 20,000 literals of 2 bits: the literal reader loads some 5,000 bytes, one
  // "." per 2048 of them.
  std::string literals;
  for (int i = 0; i < 20000; ++i) literals += "xyz"[i % 3];
  std::string console;
  Sink sink{nullptr, &console};
  EXPECT_EQ(unpackInMemory(compressedFile(nonDna, fixedLiterals(literals, "xyz", 2), {}), nullptr, sink), literals);
  EXPECT_EQ(console, "..");
}

TEST(UnpackLiterals, ArithmeticCodedBeforeRepeats) {
  const std::string literals = "the rain in spain ";
  Bits literalStream;
  literalStream.put(1, 1);
  compressBlock(reinterpret_cast<const unsigned char*>(literals.data()), static_cast<int32_t>(literals.size()),
                 literalStream.writer(), 2);
  std::string alphabet = " aehinprst";
  Bits repeats;
  repeats.fib(19).put(5, 5).bits("0").put(4, 5); // 18 literals, then 9 from output offset 4
  auto out = unpack(compressedFile(textHeader(alphabet), literalStream.close(), repeats.close()));
  EXPECT_EQ(out, literals + "rain in s");
}

// ---- Damaged files -----------------------------------------------------------------

struct Damage {
  const char* name;
  std::vector<unsigned char> file;
  std::string message; // empty: the literal decoder's own message
  const std::string* reference = nullptr;
};

std::vector<unsigned char> withRepeats(const Header& h, const std::string& literals, Bits& repeats) {
  return compressedFile(h, fixedLiterals(literals, h.dna ? "acgt" : h.alphabet, 2), repeats.close());
}

std::vector<Damage> damagedFiles() {
  std::vector<Damage> cases;
  const std::string sixteen = "xyzxyzxyzxyzxyzx";
  cases.push_back({"empty file", {}, "The compressed file ends inside its header!\n"});
  {
    Bits b;
    b.bits("000 0010").put(5, 7).put('a', 7);
    cases.push_back({"header ends inside its alphabet", b.close(), "The compressed file ends inside its header!\n"});
  }
  {
    auto file = headerSection(nonDna, 10);
    for (unsigned char byte : fixedLiterals("x", "xyz", 2)) file.push_back(byte);
    file.insert(file.end(), 3, 0);
    cases.push_back({"repeat stream longer than the data after the header", file,
                     "The repeat stream length (10 bytes) exceeds the 4 bytes after the header!\n"});
  }
  cases.push_back({"no literal stream", headerSection(nonDna, 0),
                   "The compressed file ends inside its literal stream!\n"});
  {
    Bits literals;
    literals.put(0, 1).fib(101);
    cases.push_back({"fixed literals beyond the bits left", compressedFile(nonDna, literals.close(), {}),
                     "The literal stream ends before its 100 literals!\n"});
  }
  {
    Bits literals; // count F(37) + F(39) - 1, beyond the largest text
    literals.put(0, 1).bits(std::string(37, '0') + "1011");
    cases.push_back({"literal count beyond the largest text", compressedFile(textHeader("q"), literals.close(), {}),
                     "The literal stream holds 228826126 literals, more than the largest text of 165580140!\n"});
  }
  {
    Bits literals;
    literals.put(0, 1).fib(2).put(3, 2);
    cases.push_back({"literal symbol outside the alphabet", compressedFile(nonDna, literals.close(), {}),
                     "A literal has the symbol index 3, outside the alphabet of 3 characters!\n"});
  }
  {
    Bits r;
    r.fib(4).put(0, 5).bits("1").fib(1);
    cases.push_back({"record takes more literals than decoded", withRepeats(nonDna, "xy", r),
                     "A repeat record needs 3 literals, but only 2 are left!\n"});
  }
  {
    Bits r;
    r.fib(4).put(0, 5).bits("0").put(3, 2);
    cases.push_back({"forward copy from the end of the text", withRepeats(nonDna, "xyz", r),
                     "A repeat copies from index 3, outside the 3 characters of the text!\n"});
  }
  {
    Bits r;
    r.bits("11").fib(4).put(0, 4).bits("0").put(0, 2);
    cases.push_back({"backward copy from the end of the text", withRepeats(dna3, "acg", r),
                     "A repeat copies from index 3, outside the 3 characters of the text!\n"});
  }
  {
    // Reversed from the last of 6 literals: 6 characters of output fit, but the
    // deletion at output index 4 makes the source run past the text's start.
    Bits r;
    r.bits("11").fib(7).put(1, 4).bits("0").put(1, 3).bits("001 11").put(1, 2);
    cases.push_back({"deletion carries a backward copy below the text", withRepeats(dna3Edits, "acgtac", r),
                     "A repeat copies from index -1, outside the 11 characters of the text!\n"});
  }
  cases.push_back({"repeat stream ends inside a record",
                   compressedFile(nonDna, fixedLiterals("xyz", "xyz", 2), {0x00}),
                   "The repeat stream ends inside a record!\n"});
  {
    Bits r;
    r.bits("00011 00000 1 11 001"); // 16 bits: the edit head lies past the end
    cases.push_back({"edit head past the stream end, forward", withRepeats(nonDnaEdits, "xyzx", r), "Error #555"});
  }
  for (const char* kind : {"10", "11"}) {
    Bits r;
    r.bits(kind).bits("0011 0000 1 11 001");
    cases.push_back({"edit head past the stream end, backward", withRepeats(dna3Edits, "ac", r), "Error # 777"});
  }
  {
    // L = 14, wordLength 2: step 13 in width(12) = 4 bits puts the only edit at index 15.
    Bits r;
    r.fib(17).put(10, 5).bits("0").put(0, 5).bits("001 0").put(13, 4).put(0, 2);
    cases.push_back({"last edit beyond the repeat, forward", withRepeats(nonDnaEdits, sixteen, r), "Error #353!\n"});
  }
  for (auto [kind, message] : {std::pair{"10", "Error #666\n"}, std::pair{"11", "Error #665\n"}}) {
    Bits r; // L = 5 from the last literal back, wordLength 3: step 3 in width(2) bits puts the edit at index 6
    r.bits(kind).fib(6).put(0, 4).bits("0").put(1, 3).bits("001 0 11 0");
    cases.push_back({"last edit beyond the repeat, backward", withRepeats(dna3Edits, "acgta", r), message});
  }
  {
    // A second substitution with step 0 would land on an index already written.
    Bits r;
    r.fib(17).put(10, 5).bits("0").put(0, 5).bits("010 0").put(0, 4).put(0, 2).bits("0").put(0, 4).put(0, 2);
    cases.push_back({"edit behind the copy", withRepeats(nonDnaEdits, sixteen, r), "Error #353!\n"});
  }
  {
    Bits r;
    r.fib(17).put(10, 5).bits("0").put(0, 5).bits("001 0").put(0, 4).put(3, 2);
    cases.push_back({"edit symbol outside the alphabet", withRepeats(nonDnaEdits, sixteen, r),
                     "An edit has the symbol index 3, outside the alphabet of 3 characters!\n"});
  }
  {
    Bits r; // 1 literal, then L = 31 + (165580106 - 1) + 4 = 165580140
    r.fib(2).put(31, 5).fib(165580106).bits("0 0");
    cases.push_back({"repeat beyond the largest text", withRepeats(nonDna, "x", r),
                     "A repeat of 165580140 characters would carry the text past 165580140 characters!\n"});
  }
  {
    Bits literals; // the form bit, then part of an arithmetic code
    literals.put(1, 1).put(0xA5, 8);
    cases.push_back({"arithmetic literal stream that ends early", compressedFile(nonDna, literals.close(), {}), ""});
  }
  return cases;
}

TEST(UnpackDamage, EndsWithAFailure) {
  for (const Damage& c : damagedFiles()) {
    SCOPED_TRACE(c.name);
    std::string message = failureOf(c.file, c.reference);
    if (c.message.empty())
      EXPECT_FALSE(message.empty());
    else
      EXPECT_EQ(message, c.message);
  }
}

TEST(UnpackDamage, SubstitutionAgainstANonBaseFailsWithTheFailureStatus) {
  // DNA file against a reference that holds no base: sim() meets an x.
  const std::string reference = "xxxxxxxx";
  Bits r;
  r.bits("0").fib(1).put(0, 4).bits("1 0").put(0, 4).bits("001 0 00 0");
  auto file = compressedFile(dnaHeader(3, true, true),
                             fixedLiterals("", "acgt", 2), r.close());
  EXPECT_EQ(failureOf(file, &reference), "dkdkd");
}

TEST(UnpackLimits, TextOfTheLargestLength) {
  // 1000 literals and a copy of kMaxTextLength - 1000 make a text of exactly
  // the largest length, which is accepted; the next record's literal is not.
  std::string literals;
  for (int i = 0; i <= 1000; ++i) literals += "xyz"[i % 3];
  Bits r;
  r.fib(1001).put(31, 5).fib(int64_t{kMaxTextLength} - 1000 - 4 - 31 + 1).bits("0").put(0, 10);
  r.fib(2).put(0, 5).bits("1").fib(1);
  EXPECT_EQ(failureOf(withRepeats(nonDna, literals, r)), "Error#435\n");
}

// ---- Files the compressor writes ------------------------------------------------------

// DNA with copies, complemented palindromes, reversed repeats and scattered substitutions.
std::string repetitiveDna(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s = randomDna(400, seed);
  while (s.size() < n) {
    size_t start = random() % (s.size() - 100), length = 30 + random() % 200;
    std::string piece = s.substr(start, std::min(length, s.size() - start));
    if (random() % 3 == 0) {
      std::reverse(piece.begin(), piece.end());
      if (random() % 2 == 0)
        for (char& c : piece) c = complement(c);
    }
    for (char& c : piece)
      if (random() % 40 == 0) c = "acgt"[random() % 4];
    s += piece + randomDna(random() % 20, static_cast<unsigned>(random()));
  }
  return s;
}

TEST(UnpackRoundTrip, CompressorFilesDecode) {
  const std::string dna = repetitiveDna(6000, 7), reference = repetitiveDna(3000, 8);
  std::string text;
  for (int i = 0; text.size() < 4000; ++i) text += "Line " + std::to_string(i % 37) + ": the same words, again.\n";
  struct Case {
    const char* name;
    const std::string& input;
    const std::string* reference;
    int b; // 0: exact repeats only
  };
  const Case cases[] = {
      {"DNA", dna, nullptr, 3},
      {"DNA, exact repeats", dna, nullptr, 0},
      {"DNA against a reference", dna, &reference, 3},
      {"text", text, nullptr, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string console;
    Sink sink{nullptr, &console};
    PackedFile packed = packInMemory(c.input, c.reference, 12, c.b, sink);
    EXPECT_LT(packed.bytes.size(), c.input.size());
    EXPECT_EQ(unpack(packed.bytes, c.reference), c.input);
  }
}

}  // namespace
