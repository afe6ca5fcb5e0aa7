// Damaged compressed files: every truncation and every single-bit flip of a few
// files the compressor writes, decoded in memory, and one damaged file through
// the ZorUnpack program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "cli_support.h"
#include "lib/compress/compressor.h"
#include "lib/decompress/decoder.h"
#include "lib/decompress/decompressor.h"
#include "pack_fixtures.h"
#include "lib/common/failure.h"

namespace {

struct Packed {
  const char* name;
  std::string input;
  std::string reference;   // empty: none
  int b;                   // 0: exact repeats only
  bool arithmeticLiterals; // the literal stream form the file is meant to have
  std::vector<unsigned char> bytes = {};

  const std::string* ref() const { return reference.empty() ? nullptr : &reference; }
};

// Random DNA with a forward copy (a substitution, an insertion and a
// deletion in it), a complemented palindrome and a reversed repeat.
std::string dnaWithEveryKind() {
  std::string dna = randomDna(600, 1);
  std::string copy = dna.substr(50, 120);
  copy[60] = copy[60] == 'a' ? 'g' : 'a';
  copy.insert(90, 1, 'c');
  copy.erase(100, 1);
  std::string reversed = dna.substr(300, 90);
  std::reverse(reversed.begin(), reversed.end());
  return dna + copy + randomDna(40, 2) + complementReversed(dna.substr(200, 100)) + randomDna(30, 3) + reversed;
}

// Words drawn at random, with capitals and line breaks, and one repeated
// stretch: literals skewed as in a language, which the arithmetic form codes best.
std::string englishText() {
  const char* words[] = {"the", "of",  "and", "a",  "to",  "in", "is",   "you", "that", "it",
                         "he",  "was", "for", "on", "are", "As", "with", "his", "They", "I"};
  std::mt19937 gen(4);
  std::string text;
  for (int i = 0; i < 120; ++i) {
    text += words[gen() % 20];
    text += i % 9 == 8 ? ".\n" : " ";
  }
  return text + text.substr(100, 80);
}

// Small files of different kinds, as the compressor writes them. They are
// a few hundred bytes at most, so that all their damaged variants decode in
// seconds under the sanitizers.
const std::vector<Packed>& packedFiles() {
  static const std::vector<Packed> files = [] {
    const std::string dna = dnaWithEveryKind();
    const std::string reference = randomDna(500, 9);
    std::string upper = dna.substr(0, 700);
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    upper[10] = 'N';
    std::string skewed = randomDna(500, 11); // mostly a: arithmetic literals in DNA mode
    std::mt19937 gen(12);
    for (char& c : skewed)
      if (gen() % 3 != 0) c = 'a';
    std::vector<Packed> made = {
        {"DNA, every repeat kind, edits", dna, "", 3, false},
        {"DNA against a reference, exact only",
         randomDna(50, 5) + reference.substr(100, 200) + randomDna(50, 6) + reference.substr(350, 100), reference, 0,
         false},
        {"English-like text", englishText(), "", 3, true},
        {"upper-case DNA with an N", upper, "", 3, true},
        {"skewed DNA against a reference", skewed + reference.substr(0, 150), reference, 3, true},
    };
    std::string console;
    Sink sink{nullptr, &console};
    for (Packed& f : made) f.bytes = packInMemory(f.input, f.ref(), 12, f.b, sink).bytes;
    return made;
  }();
  return files;
}

TEST(DamagedFile, FilesAreOfTheirKinds) {
  // Undamaged, each file decodes, and its literal stream has the intended form.
  std::string console;
  Sink sink{nullptr, &console};
  for (const Packed& f : packedFiles()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(unpackInMemory(f.bytes, f.ref(), sink), f.input);
    Decoder d;
    d.console = &sink;
    d.compressedBytes = f.bytes;
    d.compressedLength = static_cast<int32_t>(f.bytes.size());
    d.withReference = f.ref() ? 1 : 0;
    readHeader(d);
    EXPECT_EQ(d.approximate, f.b != 0);
    EXPECT_EQ((f.bytes[static_cast<size_t>(d.headerLength)] & 0x80) != 0, f.arithmeticLiterals);
  }
}

enum class Outcome { original, failure, otherText };

// Decodes a damaged variant. A Failure must carry a non-zero status and a
// message; any other exception escapes and fails the test.
Outcome decodeDamaged(const std::vector<unsigned char>& file, const Packed& f, std::string& failureMessage) {
  std::string console;
  Sink sink{nullptr, &console};
  try {
    return unpackInMemory(file, f.ref(), sink) == f.input ? Outcome::original : Outcome::otherText;
  } catch (const Failure& failure) {
    failureMessage = failure.message;
    EXPECT_NE(failure.status, 0) << failure.message;
    EXPECT_FALSE(failure.message.empty());
    return Outcome::failure;
  }
}

TEST(DamagedFile, EveryTruncationFails) {
  // A truncated file lacks bits that its header, literal stream or records
  // need, or its repeat stream (the last bytes of the file) no longer lines
  // up with its records. A shifted repeat stream could parse by chance; for
  // these files none does.
  for (const Packed& f : packedFiles()) {
    SCOPED_TRACE(f.name);
    for (size_t length = 0; length < f.bytes.size(); ++length) {
      std::vector<unsigned char> cut(f.bytes.begin(), f.bytes.begin() + static_cast<ptrdiff_t>(length));
      std::string message;
      EXPECT_EQ(decodeDamaged(cut, f, message), Outcome::failure) << "truncated to " << length << " bytes";
    }
  }
}

TEST(DamagedFile, EveryBitFlipEndsCleanly) {
  // The format has no checksum: a flipped literal bit, for one, decodes to a
  // different text of the same length, and nothing can tell. What every flip
  // must do is end, within bounds, in the original text, another text or a
  // Failure. The first bit, the reference flag, always fails: it no longer
  // agrees with whether a reference is given.
  for (const Packed& f : packedFiles()) {
    SCOPED_TRACE(f.name);
    for (size_t bit = 0; bit < f.bytes.size() * 8; ++bit) {
      std::vector<unsigned char> flipped = f.bytes;
      flipped[bit / 8] ^= static_cast<unsigned char>(0x80 >> (bit % 8));
      std::string message;
      Outcome outcome = decodeDamaged(flipped, f, message);
      if (bit == 0) {
        EXPECT_EQ(outcome, Outcome::failure);
        EXPECT_EQ(message,
                  f.ref() ? " Don't need to input any reference file!\n" : " Please input the exact reference file!\n");
      }
    }
  }
}

TEST(DamagedFile, AReferenceOutsideTheAlphabetIsNamed) {
  // DNA copied from its reference with substitutions, decoded against the
  // reference in capitals: an edit's base is coded against a copied character
  // that is no base. The terse message stays; the detail says why.
  const std::string reference = randomDna(3000, 21);
  std::string input = reference.substr(200, 2000);
  for (size_t k = 30; k < input.size(); k += 40) input[k] = input[k] == 'a' ? 'c' : 'a';
  std::string console;
  Sink sink{nullptr, &console};
  const std::vector<unsigned char> bytes = packInMemory(input, &reference, 12, 3, sink).bytes;
  ASSERT_EQ(unpackInMemory(bytes, &reference, sink), input);
  std::string capitals = reference;
  for (char& c : capitals) c = static_cast<char>(std::toupper(c));
  try {
    unpackInMemory(bytes, &capitals, sink);
    ADD_FAILURE() << "decoded against the wrong reference";
  } catch (const Failure& failure) {
    EXPECT_TRUE(failure.message == "dkdkd" || failure.message == "dkdkddd") << failure.message;
    EXPECT_NE(failure.detail.find("not the reference this file was made with"), std::string::npos) << failure.detail;
  }
}

TEST(DamagedFile, ProgramExitsWithFailureAndWritesNoOutput) {
  const Packed& f = packedFiles()[0];
  ScratchDir dir;
  dir.write("x.ZOR", std::string(f.bytes.begin(), f.bytes.end() - 1));
  RunResult r = runIn(dir, ZORUNPACK_BIN, "x.ZOR");
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_FALSE(r.out.empty());
  EXPECT_FALSE(dir.exists("x.OUT"));
}

} // namespace
