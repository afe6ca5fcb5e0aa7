// Everything the compressor writes, the decompressor restores exactly.
#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace std::string_literals;

#include "lib/compress/compressor.h"
#include "lib/decompress/decompressor.h"
#include "pack_fixtures.h"

namespace {

// Packs an input in memory, unpacks it and requires the same bytes back, over hand-picked inputs,
// generated ones and one large input. expectRoundTrip does this for a RoundTrip case and then
// packs again with keyed words, where file, log and report must not change. The other tests call
// packInMemory themselves because they also look at the log or the size. Packing and unpacking
// must get the same reference, or none on both sides.
struct RoundTrip {
  std::string name;
  std::string input;
  std::string reference = {}; // empty: none
  int k = 12, b = 3;
};

void expectRoundTrip(const RoundTrip& c) {
  SCOPED_TRACE(c.name);
  std::string console;
  Sink sink{nullptr, &console};
  const std::string* ref = c.reference.empty() ? nullptr : &c.reference;
  PackedFile f = packInMemory(c.input, ref, c.k, c.b, sink);
  // Copied before unpacking, because the decompressor is handed the same sink and the comparison
  // at the end concerns the compressor's report only.
  const std::string report = console;
  std::string restored = unpackInMemory(f.bytes, ref, sink);
  ASSERT_EQ(restored.size(), c.input.size());
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing both strings whole.
  EXPECT_TRUE(restored == c.input);
  // A text's words keyed instead of looked up directly: the same file, log and report.
  std::string keyedConsole;
  Sink keyedSink{nullptr, &keyedConsole};
  PackedFile keyed = packInMemory(c.input, ref, c.k, c.b, keyedSink, "input", "reference", 2, kDefaultEffort, true);
  EXPECT_TRUE(keyed.bytes == f.bytes);
  EXPECT_EQ(keyed.log, f.log);
  EXPECT_EQ(keyedConsole, report);
}

TEST(RoundTrip, TableOfInputs) {
  std::vector<RoundTrip> cases;
  const std::string dna = plantedDna(30000, 50, 1);
  cases.push_back({"DNA", dna});
  cases.push_back({"DNA exact only", dna, "", 12, 0});
  cases.push_back({"DNA k 8 b 2", dna, "", 8, 2});
  cases.push_back({"DNA k 30 b 1", dna, "", 30, 1});
  cases.push_back({"DNA k 16 b 4", plantedDna(8000, 16, 2), "", 16, 4});
  cases.push_back({"DNA against a reference", dna.substr(12000), dna.substr(0, 12000)});
  cases.push_back({"DNA against a reference, exact", dna.substr(12000), dna.substr(0, 12000), 12, 0});
  // The input's first 2000 characters are the reference's last 2000 (5000 to 7000), so a copy that
  // starts there reaches the reference's end while the match still goes on.
  cases.push_back({"reference copy running into the input", dna.substr(5000, 4000), dna.substr(0, 7000)});
  {
    std::string text;
    for (int k = 0; k < 400; ++k) text += "In the beginning was the word,\nAND THE WORD WAS GOOD.\n";
    cases.push_back({"English with line breaks and capitals", text});
    cases.push_back({"English, exact only", text, "", 12, 0});
    cases.push_back({"English against a reference", text.substr(9000), text.substr(0, 9000)});
  }
  {
    std::string withZero = "ab\0cd\0ef"s;
    std::string big;
    // 7 and 8 share no factor, so steps of 7 through the 8 characters reach them all, both zeros
    // included. The s suffix above keeps those zeros, where a plain literal would end at the
    // first.
    for (int k = 0; k < 3000; ++k) big += withZero[static_cast<size_t>(k * 7) % withZero.size()];
    cases.push_back({"the byte 0", big});
  }
  {
    std::mt19937 gen(3);
    std::string wide;
    for (int k = 0; k < 5000; ++k) wide += static_cast<char>(1 + gen() % 126);
    wide += wide.substr(100, 800);
    cases.push_back({"126 distinct characters", wide});
  }
  cases.push_back({"upper-case DNA letters", [&] {
                     std::string up = dna.substr(0, 10000);
                     for (char& c : up) c = static_cast<char>(std::toupper(c));
                     return up;
                   }()});
  {
    std::string longRepeat = randomDna(3000, 5);
    longRepeat += longRepeat + longRepeat; // repeats far beyond the length field: the escape
    cases.push_back({"long repeats", longRepeat});
    std::string edits = longRepeat.substr(0, 3000);
    std::string copy = edits.substr(0, 1500);
    // Each step changes the base for certain: an a becomes g and anything else becomes a. From 50
    // in steps of 17 below 1500 that makes 86 substitutions.
    for (size_t at = 50; at < 1500; at += 17) copy[at] = copy[at] == 'a' ? 'g' : 'a';
    cases.push_back({"many edits in one repeat", edits + copy});
  }
  cases.push_back({"empty", ""});
  cases.push_back({"one character", "x"});
  cases.push_back({"one DNA base with a reference", "g", "acgtacgt"});
  cases.push_back({"short DNA", "acgtacg"});
  cases.push_back({"one distinct character", std::string(20000, 'a')});
  cases.push_back({"two characters", "ab"});
  cases.push_back({"random DNA: fixed-width literals", randomDna(5000, 9)});
  for (const RoundTrip& c : cases) expectRoundTrip(c);
}

TEST(RoundTrip, ManyEditsReachTheCountEscape) {
  // One long repeat with a substitution every 17 bases: its record carries more
  // than 6 edits, so the count escape and its Fibonacci extension are used.
  std::string base = randomDna(3000, 15);
  std::string copy = base.substr(0, 1500);
  for (size_t at = 50; at < 1500; at += 17) copy[at] = copy[at] == 'a' ? 'g' : 'a';
  std::string input = base + copy;
  std::string console;
  Sink sink{nullptr, &console};
  PackedFile f = packInMemory(input, nullptr, 12, 3, sink);
  long most = 0;
  for (const auto& r : logRecords(f.log)) most = std::max(most, r[5]);
  EXPECT_GT(most, 7);
  EXPECT_EQ(unpackInMemory(f.bytes, nullptr, sink), input);
}

TEST(RoundTrip, GeneratedInputs) {
  std::mt19937 gen(2026);
  for (int round = 0; round < 60; ++round) {
    RoundTrip c;
    c.name = "generated " + std::to_string(round);
    size_t n = 1 + gen() % 6000;
    const unsigned edits = gen() % 8; // one edit every 100 / edits bases (none for 0)
    // Zero is kept away from the division; 7 gives an edit every 100 / 7 = 14 bases.
    c.input = plantedDna(n, edits == 0 ? 0 : 100 / edits, static_cast<unsigned>(round), 100, 400);
    if (gen() % 3 == 0) {
      c.reference = plantedDna(1 + gen() % 4000, 50, static_cast<unsigned>(round + 500), 100, 400);
      // Half the reference goes in front, so the input begins with text the reference is sure to
      // contain.
      c.input = c.reference.substr(0, c.reference.size() / 2) + c.input;
    }
    if (gen() % 4 == 0) { // non-DNA: a line break or capital letters
      for (size_t at = 0; at < c.input.size(); at += 1 + gen() % 200)
        c.input[at] = gen() % 2 ? '\n' : static_cast<char>(std::toupper(c.input[at]));
    }
    // Read in pairs by one index, so the two arrays must stay the same length and order: option 3
    // is k 20 with b 1.
    const int ks[] = {12, 12, 8, 20, 16};
    const int bs[] = {3, 0, 2, 1, 4};
    int option = static_cast<int>(gen() % 5);
    c.k = ks[option];
    c.b = bs[option];
    expectRoundTrip(c);
  }
}

}  // namespace

namespace {
TEST(RoundTrip, InputBeyondTheDirectWordTable) {
  // Five symbols over 4.4 million characters: words of 10 symbols, 30 bits
  // each, which no direct table holds; keyed, the input compresses.
  std::mt19937 gen(17);
  std::string input(4500000, 'a');
  for (char& c : input) c = "acgtn"[gen() % 5];
  input += input.substr(1000, 30000);
  // Loaded separately to prove the precondition: 10 symbols of 3 bits make 30, and a
  // wordValueCount of 0 confirms that no direct table is in use. Otherwise the test could pass
  // without reaching the keyed path.
  Sequence q = loadSequence(input);
  ASSERT_GE(q.wordLength * q.bitsPerSymbol, 29);
  ASSERT_EQ(q.wordValueCount, 0);
  std::string console;
  Sink sink{nullptr, &console};
  PackedFile f = packInMemory(input, nullptr, 12, 0, sink, "input", "reference", 2);
  EXPECT_LT(f.bytes.size(), input.size() / 2);
  EXPECT_FALSE(f.log.empty());
  EXPECT_TRUE(unpackInMemory(f.bytes, nullptr, sink) == input);
}
}  // namespace
