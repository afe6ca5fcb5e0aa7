// Helpers for compressor tests: hand-set sequences, bit strings, random DNA.
#pragma once
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/compress/options.h"
#include "lib/compress/parameters.h"
#include "lib/compress/repeat_search.h"
#include "lib/compress/search_state.h"
#include "lib/compress/word_index.h"
#include "tests/generated_dna.h"

// Loads `input` (and `reference`) as the compressor does; report lines go to `report`.
inline Sequence loadSequence(const std::string& input, const std::string& reference = "", int k = 12,
                             int b = 3, std::string* report = nullptr) {
  Options o;
  o.inputName = "in.txt";
  o.referenceName = reference.empty() ? "temp.temp" : "ref.txt";
  o.withReference = reference.empty() ? 0 : 1;
  o.windowLength = static_cast<int16_t>(k);
  o.windowEdits = static_cast<int16_t>(b);
  o.approximate = b != 0;
  std::string text;
  Sink sink{nullptr, report ? report : &text};
  Sequence q;
  setUpSequence(q, input, reference, o, sink);
  return q;
}

// The word index of q, built on `threads` threads as the compressor builds it.
inline WordIndex indexOf(const Sequence& q, int threads = 1) {
  WordIndex w;
  allocateWordIndex(w, q);
  buildWordIndex(w, q, threads);
  return w;
}

// The parameters of the worked DNA examples: word length 9.
inline void setWorkedDnaParameters(Sequence& q) {
  q.wordLength = 9;
  q.bitsPerSymbol = 2;
  q.wordValueCount = 1 << 18;
  q.minRepeatLength = 14;
  q.lengthFieldBits = 7;
  q.maxLengthField = 127;
  q.minCompressionGain = 4;
  q.editCost = q.deletionCost = 7;
  deriveSearchTables(q);
}

// The first `bits` bits of a block as a string of 0 and 1.
inline std::string bitString(const std::vector<unsigned char>& block, int bits) {
  std::string s;
  for (int k = 0; k < bits; ++k) s += (block[static_cast<size_t>(k / 8)] >> (7 - k % 8)) & 1 ? '1' : '0';
  return s;
}

// One 80-character log record split into its six numbers.
inline std::vector<std::vector<long>> logRecords(const std::string& log) {
  std::vector<std::vector<long>> records;
  for (size_t at = 0; at + 80 <= log.size(); at += 80) {
    std::vector<long> fields;
    const char* p = log.c_str() + at;
    char* end;
    for (int f = 0; f < 6; ++f) {
      fields.push_back(std::strtol(p, &end, 10));
      p = end;
    }
    records.push_back(fields);
  }
  return records;
}

// Expects two searches of position g to have found the same repeat: length,
// copy, part, kind and every edit.
inline void expectSameRepeat(const PositionResult& a, const PositionResult& b, int32_t g) {
  EXPECT_EQ(a.info.repeatLength, b.info.repeatLength) << g;
  EXPECT_EQ(a.info.occurrencePosition, b.info.occurrencePosition) << g;
  EXPECT_EQ(a.info.part, b.info.part) << g;
  EXPECT_EQ(a.info.kind, b.info.kind) << g;
  EXPECT_EQ(a.editCount, b.editCount) << g;
  EXPECT_EQ(a.deletionCount, b.deletionCount) << g;
  ASSERT_EQ(a.list.size(), b.list.size()) << g;
  for (size_t k = 0; k < a.list.size(); ++k) {
    EXPECT_EQ(a.list[k].operation, b.list[k].operation) << g;
    EXPECT_EQ(a.list[k].extensionAt, b.list[k].extensionAt) << g;
    EXPECT_EQ(a.list[k].charCode, b.list[k].charCode) << g;
  }
}
