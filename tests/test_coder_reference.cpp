// The block coder against the reference coder (tests/reference_coder.cpp):
// the same code bits, the same bytes decoded, the same reader position, and
// the same outcome on damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lib/common/arithmetic_coder.h"
#include "lib/common/failure.h"
#include "tests/reference_coder.h"

namespace {

struct Code {
  std::vector<unsigned char> bytes;
  int32_t length = 0;
};

template <typename Compress>
Code codeOf(const std::string& text, int order, int flagBits, Compress compress) {
  Code c;
  c.bytes.assign(text.size() * 4 + 64, 0);
  BitBuffer w = openBitWriter(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
  for (int i = 0; i < flagBits; ++i) putBit(w, i & 1);
  compress(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(text.size()), w, order);
  c.length = closeBitWriter(w);
  c.bytes.resize(static_cast<size_t>(std::max(c.length, 0)));
  return c;
}

// What one expansion gives: the bytes, the failure message (empty: none) and
// where the reader stands (the progress dots follow it).
struct Outcome {
  std::vector<unsigned char> bytes;
  int32_t length = -1;
  std::string failure;
  int32_t readerBytes = 0;
  unsigned char readerMask = 0;
  bool operator==(const Outcome&) const = default;
};

template <typename Expand>
Outcome expandWith(const std::vector<unsigned char>& code, int order, int flagBits, int32_t maxLength, Expand expand) {
  Outcome o;
  BitBuffer r = openBitReader(code.data(), static_cast<int32_t>(code.size()));
  for (int i = 0; i < flagBits; ++i) getBit(r);
  try {
    expand(r, o.bytes, o.length, order, maxLength);
  } catch (const Failure& f) {
    o.failure = f.message;
  }
  o.readerBytes = r.byteCount;
  o.readerMask = r.mask;
  return o;
}

Outcome expandNew(const std::vector<unsigned char>& code, int order, int flagBits, int32_t maxLength) {
  return expandWith(code, order, flagBits, maxLength,
                    [](BitBuffer& r, std::vector<unsigned char>& out, int32_t& length, int o, int32_t max) {
                      expandBlock(r, out, length, o, max);
                    });
}
Outcome expandReference(const std::vector<unsigned char>& code, int order, int flagBits, int32_t maxLength) {
  return expandWith(code, order, flagBits, maxLength, reference_coder::expandBlock);
}

// Orders -1 to 3 and 7, order 2 (the programs') also after 3 leading bits;
// and the byte-at-a-time encoder gives the same code as the block one.
void expectSameAsReference(const std::string& text) {
  for (int order : {-1, 0, 1, 2, 3, 7}) {
    for (int flagBits : {0, 3}) {
      if (flagBits != 0 && order != 2) continue;
      SCOPED_TRACE(testing::Message() << "order " << order << " flag bits " << flagBits << " length " << text.size());
      const Code code = codeOf(text, order, flagBits, compressBlock);
      const Code reference = codeOf(text, order, flagBits, reference_coder::compressBlock);
      EXPECT_EQ(code.bytes, reference.bytes);
      const Code pieces = codeOf(text, order, flagBits, [](const unsigned char* in, int32_t n, BitBuffer& w, int o) {
        BlockEncoder e(w, o);
        for (int32_t i = 0; i < n; ++i) e.put(in[i]);
        e.finish();
      });
      EXPECT_EQ(pieces.bytes, reference.bytes);
      const auto limit = static_cast<int32_t>(text.size());
      const Outcome decoded = expandNew(code.bytes, order, flagBits, limit);
      EXPECT_EQ(decoded, expandReference(code.bytes, order, flagBits, limit));
      EXPECT_EQ(std::string(decoded.bytes.begin(), decoded.bytes.end()), text);
      EXPECT_TRUE(decoded.failure.empty()) << decoded.failure;
    }
  }
}

std::string randomText(std::mt19937& rng, size_t length, unsigned alphabet, bool skewed) {
  std::string s;
  for (size_t i = 0; i < length; ++i) {
    unsigned v = rng() % alphabet;
    if (skewed) v = std::min(v, static_cast<unsigned>(rng() % alphabet));
    s += static_cast<char>(alphabet == 4 ? "acgt"[v] : alphabet <= 64 ? ' ' + static_cast<int>(v) : static_cast<int>(v));
  }
  return s;
}

TEST(CoderReference, SameCodeOnATableOfInputs) {
  std::mt19937 rng(16);
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
  std::string english;
  for (int i = 0; i < 300; ++i) english += "The quick brown fox jumps over the lazy dog, then rests; ";
  const std::vector<std::string> table = {
      "",                                  // empty: the end symbol alone
      "a",                                 // one symbol
      std::string(1, '\0'),                // byte 0, which padded table slots also hold
      std::string(70000, 'g'),             // one context, halved again and again
      allBytes + allBytes,                 // every byte escapes to order -1, then is known
      english,                             // text: tables of more than 8 and 16 entries
      randomText(rng, 50000, 4, false),    // DNA
      randomText(rng, 300000, 4, false),   // more than the decoder's first 256 kB of output
      randomText(rng, 20000, 2, true),     // two symbols, counts at their limit
      randomText(rng, 20000, 8, true),     // a full 8-entry table
      randomText(rng, 20000, 9, true),     // one entry past it
      randomText(rng, 20000, 16, false),   // a full 16-entry table
      randomText(rng, 20000, 17, false),   // one entry past it
      randomText(rng, 20000, 40, true),    // larger alphabets
      randomText(rng, 20000, 256, false),  // all bytes, escapes everywhere
  };
  for (const std::string& text : table) expectSameAsReference(text);
}

// Damaged streams: garbage, truncations and flipped bits end the same way in
// both coders, with the same bytes and the same message, within the limit.
TEST(CoderReference, SameOutcomeOnDamagedStreams) {
  std::mt19937 rng(61);
  int failures = 0;
  for (int round = 0; round < 400; ++round) {
    const int order = static_cast<int>(rng() % 9) - 1;
    const int flagBits = static_cast<int>(rng() % 8);
    std::vector<unsigned char> code;
    if (round % 2 == 0) {
      code.resize(rng() % 300);
      for (auto& b : code) b = static_cast<unsigned char>(rng());
    } else {
      const unsigned alphabet = std::vector<unsigned>{4, 9, 30, 256}[rng() % 4];
      code = codeOf(randomText(rng, rng() % 3000, alphabet, true), order, flagBits, compressBlock).bytes;
      if (rng() % 2 && !code.empty()) code.resize(rng() % code.size());
      for (int flips = 0; flips < 2 && !code.empty(); ++flips) code[rng() % code.size()] ^= 1u << (rng() % 8);
    }
    const int32_t limit = static_cast<int32_t>(rng() % 2 ? 100 : 5000);
    SCOPED_TRACE(testing::Message() << "round " << round << " order " << order << " size " << code.size());
    const Outcome decoded = expandNew(code, order, flagBits, limit);
    ASSERT_EQ(decoded, expandReference(code, order, flagBits, limit));
    ASSERT_LE(decoded.bytes.size(), static_cast<size_t>(limit));
    failures += !decoded.failure.empty();
  }
  EXPECT_GT(failures, 0);
}

// The decoder's fast steps stop 8 bytes before the block's end and hand over
// to the bit reader: DNA codes cut at each of their last 24 lengths, after
// each number of leading bits, end as in the reference coder.
TEST(CoderReference, SameOutcomeWhereTheFastStepsHandOver) {
  std::mt19937 rng(7);
  const std::string dna = randomText(rng, 4000, 4, false);
  for (int flagBits = 0; flagBits < 8; ++flagBits) {
    const std::vector<unsigned char> code = codeOf(dna, 2, flagBits, compressBlock).bytes;
    for (size_t cut = 0; cut <= 24; ++cut) {
      const std::vector<unsigned char> part(code.begin(), code.end() - static_cast<std::ptrdiff_t>(cut));
      SCOPED_TRACE(testing::Message() << "flag bits " << flagBits << " cut " << cut);
      const Outcome decoded = expandNew(part, 2, flagBits, 5000);
      ASSERT_EQ(decoded, expandReference(part, 2, flagBits, 5000));
      if (cut == 0) {
        EXPECT_EQ(std::string(decoded.bytes.begin(), decoded.bytes.end()), dna);
      }
    }
  }
}

// The encoder's run of DNA steps stops where the writer's block runs out:
// DNA coded into blocks that end at each of the last bytes of its code, after
// each number of leading bits, and in pieces of 37 bytes (the run resumes
// after the bytes before it), fills the block as the reference coder does
// and writes nothing past it.
TEST(CoderReference, SameBytesWhereTheWriterRunsOutOfRoom) {
  std::mt19937 rng(11);
  const std::string dna = randomText(rng, 3000, 4, false);
  const auto* in = reinterpret_cast<const unsigned char*>(dna.data());
  const auto n = static_cast<int32_t>(dna.size());
  const auto pieces = [](const unsigned char* text, int32_t length, BitBuffer& w, int order) {
    BlockEncoder e(w, order);
    for (int32_t i = 0; i < length; i += 37) e.putBlock(text + i, std::min(37, length - i));
    e.finish();
  };
  for (int flagBits = 0; flagBits < 8; ++flagBits) {
    const int32_t full = codeOf(dna, 2, flagBits, reference_coder::compressBlock).length;
    for (int32_t size = full - 12; size <= full; ++size) {
      SCOPED_TRACE(testing::Message() << "flag bits " << flagBits << " block " << size << " of " << full);
      // 8 guard bytes past each block, which no writer may touch.
      std::vector<unsigned char> expected(static_cast<size_t>(size) + 8, 0xA5), block(expected), inPieces(expected);
      BitBuffer we = openBitWriter(expected.data(), size), w = openBitWriter(block.data(), size),
                wp = openBitWriter(inPieces.data(), size);
      for (int i = 0; i < flagBits; ++i) putBit(we, i & 1), putBit(w, i & 1), putBit(wp, i & 1);
      reference_coder::compressBlock(in, n, we, 2);
      compressBlock(in, n, w, 2);
      pieces(in, n, wp, 2);
      const int32_t length = closeBitWriter(we);
      EXPECT_EQ(length, size == full ? full : -1);
      EXPECT_EQ(closeBitWriter(w), length);
      EXPECT_EQ(closeBitWriter(wp), length);
      EXPECT_EQ(block, expected);
      EXPECT_EQ(inPieces, expected);
    }
  }
}

}  // namespace
