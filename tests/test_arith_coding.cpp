// Context model, arithmetic coder, and block compression / expansion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/common/arithmetic_coder.h"
#include "lib/common/failure.h"
#include "lib/common/progress.h"
#include "tests/bit_test_support.h"

namespace {

struct Triple {
  int low, high, scale;
  bool operator==(const Triple&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Triple& t) {
  return os << "(" << t.low << "," << t.high << "," << t.scale << ")";
}
using Triples = std::vector<Triple>;

Triple triple(const SymbolRange& s) { return {s.lowCount, s.highCount, s.scale}; }

// Codes one symbol as the block compressor does and returns the triples it yields.
Triples codeSymbol(ContextModel& m, int c) {
  Triples out;
  SymbolRange s;
  int escaped;
  do {
    escaped = intervalOfSymbol(m, c, s);
    out.push_back(triple(s));
  } while (escaped);
  if (c != kEndSymbol) {
    countSymbol(m, c);
    moveContextsOn(m, c);
  }
  return out;
}

// Triples of every symbol of `text`, then of the end symbol, from a fresh model.
std::vector<Triples> codeText(const std::string& text, int order) {
  ContextModel m;
  m.maxOrder = order;
  initializeModel(m);
  std::vector<Triples> out;
  for (unsigned char ch : text) out.push_back(codeSymbol(m, ch));
  out.push_back(codeSymbol(m, kEndSymbol));
  return out;
}

// ---- Context model ------------------------------------------------------------------

TEST(ContextModel, Order2TriplesOfAbcabdAndEnd) {
  const std::vector<Triples> expected = {
      {{0, 1, 1}, {0, 1, 1}, {0, 1, 1}, {158, 159, 257}},  // a
      {{0, 1, 1}, {0, 1, 1}, {1, 2, 2}, {157, 158, 256}},  // b
      {{0, 1, 1}, {0, 1, 1}, {2, 4, 4}, {156, 157, 255}},  // c
      {{0, 1, 1}, {0, 1, 1}, {2, 3, 6}},                   // a, found at order 0
      {{0, 1, 1}, {0, 1, 2}},                              // b, found at order 1
      {{1, 2, 2}, {1, 2, 2}, {4, 6, 6}, {155, 156, 254}},  // d
      {{0, 1, 1}, {0, 1, 1}, {5, 7, 7}, {252, 253, 253}, {0, 1, 3}},  // kEndSymbol
  };
  EXPECT_EQ(codeText("abcabd", 2), expected);
}

TEST(ContextModel, EndSymbolFirstEscapesDownToTheControlTable) {
  const std::vector<Triples> expected = {{{0, 1, 1}, {0, 1, 1}, {0, 1, 1}, {256, 257, 257}, {0, 1, 3}}};
  EXPECT_EQ(codeText("", 2), expected);
  EXPECT_EQ(codeText("", -1), (std::vector<Triples>{{{256, 257, 257}, {0, 1, 3}}}));
  EXPECT_EQ(codeText("", 0), (std::vector<Triples>{{{0, 1, 1}, {256, 257, 257}, {0, 1, 3}}}));
}

TEST(ContextModel, AnyFirstByteIsCodedAtOrderMinusOne) {
  for (int b = 0; b < 256; ++b) {
    ContextModel m;
    m.maxOrder = 2;
    initializeModel(m);
    const Triples expected = {{0, 1, 1}, {0, 1, 1}, {0, 1, 1}, {255 - b, 256 - b, 257}};
    ASSERT_EQ(codeSymbol(m, b), expected) << b;
  }
}

TEST(ContextModel, EveryNewByteReachesOrderMinusOne) {
  ContextModel m;
  m.maxOrder = 2;
  initializeModel(m);
  for (int b = 0; b < 256; ++b) {
    SymbolRange s;
    int triples = 0;
    while (intervalOfSymbol(m, b, s)) ++triples;
    ASSERT_EQ(triples, 3) << b;
    ASSERT_EQ(m.currentOrder, -1);
    // Each earlier byte is excluded at order 0, except the table's last entry.
    ASSERT_EQ(s.scale, 257 - std::max(b - 1, 0)) << b;
    countSymbol(m, b);
    moveContextsOn(m, b);
  }
}

TEST(ContextModel, OrderMinusOneNeverLearns) {
  const std::vector<Triples> expected = {
      {{158, 159, 257}}, {{158, 159, 257}}, {{255, 256, 257}}, {{158, 159, 257}},
      {{256, 257, 257}, {0, 1, 3}}};
  EXPECT_EQ(codeText(std::string("aa\0a", 4), -1), expected);
}

TEST(ContextModel, Order0HasASingleContext) {
  // The order-0 table after each step is shown in entry order.
  const std::vector<Triples> expected = {
      {{0, 1, 1}, {158, 159, 257}},              // a          -> {a:1}
      {{1, 2, 2}, {157, 158, 257}},              // b; a is the last entry, not excluded -> {a:1 b:1}
      {{0, 1, 3}},                               // b moves in front of a -> {b:2 a:1}
      {{0, 1, 4}},                               // a          -> {b:2 a:2}
      {{4, 5, 5}, {156, 157, 256}},              // c; b excluded -> {b:2 a:2 c:1}
      {{1, 3, 6}},                               // a moves in front of b -> {a:3 b:2 c:1}
      {{6, 7, 7}, {254, 255, 255}, {0, 1, 3}},   // kEndSymbol; a and b excluded
  };
  EXPECT_EQ(codeText("abbaca", 0), expected);
}

TEST(ContextModel, CountsAreHalvedWhenTheyReach255) {
  ContextModel m;
  m.maxOrder = 0;
  initializeModel(m);
  codeSymbol(m, 'x');
  // With one entry of count n the order-0 context gives x (0, n, n + 1).
  for (int n = 1; n <= 254; ++n) ASSERT_EQ(codeSymbol(m, 'x'), (Triples{{0, n, n + 1}})) << n;
  EXPECT_EQ(codeSymbol(m, 'x'), (Triples{{0, 127, 128}})); // the 255th count halved it
  EXPECT_EQ(codeSymbol(m, 'x'), (Triples{{0, 128, 129}}));
}

TEST(ContextModel, TotalizingHalvesLargeTablesBeforeUse) {
  struct Case {
    const char* name;
    std::vector<int> counts; // entries in non-increasing order
    int scale;
    std::vector<int> countsAfter;
  };
  auto repeat = [](int n, int v) { return std::vector<int>(static_cast<size_t>(n), v); };
  auto join = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      // 100 x 200 + escape ((157 * 99 / 256) / 200 + 1) = 20001: halved once.
      {"halved once", repeat(100, 200), 10001, repeat(100, 100)},
      // 200 x 254 + 56 x 3 + 1 = 50969, then 25457: halved twice; odd counts round down, zeros stay.
      {"halved twice", join(repeat(200, 254), repeat(56, 3)), 63 * 200 + 1, join(repeat(200, 63), repeat(56, 0))},
      // 64 x 254 + 125 + ((192 * 64 / 256) / 254 + 1) = 16382: kept; one more is halved.
      {"scale 16382", join(repeat(64, 254), {125}), 16382, join(repeat(64, 254), {125})},
      {"scale 16383", join(repeat(64, 254), {126}), 8192, join(repeat(64, 127), {63})},
      {"all zero", repeat(5, 0), 1, repeat(5, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContextModel m;
    initializeModel(m);
    ContextTable table;
    for (size_t i = 0; i < c.counts.size(); ++i)
      table.stats.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(c.counts[i])});
    table.lastIndex = static_cast<int32_t>(c.counts.size()) - 1;
    totalizeTable(m, table);
    EXPECT_EQ(m.totals[0], c.scale);
    std::vector<int> after;
    for (const TableEntry& e : table.stats) after.push_back(e.count);
    EXPECT_EQ(after, c.countsAfter);
  }
}

TEST(ContextModel, AllZeroTableCodesOnlyItsEscape) {
  ContextModel m;
  m.maxOrder = 0;
  initializeModel(m);
  for (int i = 0; i < 3; ++i) codeSymbol(m, 'q');
  for (TableEntry& e : m.contexts(0)->stats) e.count = 0; // as if halved to nothing
  EXPECT_EQ(codeSymbol(m, 'q'), (Triples{{0, 1, 1}, {142, 143, 257}}));
}

// The decoding side of the model, fed with any count inside each triple of the
// encoding side, must find the same symbol with the same triple.
TEST(ContextModel, DecodingSideMirrorsTheEncodingSide) {
  std::mt19937 rng(3);
  for (int order : {-1, 0, 1, 2, 3, 5, 7}) {
    SCOPED_TRACE(order);
    ContextModel enc, dec;
    enc.maxOrder = dec.maxOrder = order;
    initializeModel(enc);
    initializeModel(dec);
    std::string text;
    for (int i = 0; i < 20000; ++i) text += static_cast<char>(rng() % 3 == 0 ? rng() % 256 : 'a' + rng() % 4);
    for (size_t i = 0; i <= text.size(); ++i) {
      const int c = i < text.size() ? static_cast<unsigned char>(text[i]) : kEndSymbol;
      SymbolRange s, d;
      int escaped, decoded;
      do {
        escaped = intervalOfSymbol(enc, c, s);
        scaleOfCurrentTable(dec, d);
        ASSERT_EQ(d.scale, s.scale);
        ASSERT_LE(s.scale, 16382);
        const int count = s.lowCount + static_cast<int>(rng() % (s.highCount - s.lowCount));
        decoded = symbolAtCount(dec, count, d);
        ASSERT_EQ(triple(d), triple(s)) << i;
        ASSERT_EQ(decoded, escaped ? kEscapeSymbol : c) << i;
      } while (escaped);
      if (c == kEndSymbol) break;
      countSymbol(enc, c);
      moveContextsOn(enc, c);
      countSymbol(dec, decoded);
      moveContextsOn(dec, decoded);
    }
  }
}

// ---- Arithmetic coder ------------------------------------------------------------------

// Bits the encoder has settled: those in the stream and those it still holds.
int settledBits(const BitBuffer& w, const ArithmeticCoder& c) { return bitsWritten(w) + c.pendingCount; }
// The last `n` settled bits (n at most the pending count), as a string.
std::string lastSettled(const ArithmeticCoder& c, int n) {
  std::string bits;
  for (int i = n - 1; i >= 0; --i) bits += ((c.pending >> i) & 1) ? '1' : '0';
  return bits;
}

TEST(ArithmeticCoder, WorkedCodeOfEscapeThenEnd) {
  unsigned char block[8];
  std::fill(std::begin(block), std::end(block), 0x77);
  BitBuffer w = openBitWriter(block, 8);
  ArithmeticCoder c;
  startEncoder(c);

  encodeInterval(c, w, {0, 1, 1});
  EXPECT_EQ(settledBits(w, c), 0);
  EXPECT_EQ(c.low, 0);
  EXPECT_EQ(c.high, 0xFFFF);

  encodeInterval(c, w, {256, 257, 257});
  EXPECT_EQ(settledBits(w, c), 8);
  EXPECT_EQ(lastSettled(c, 8), "11111111");
  EXPECT_EQ(c.low, 0);
  EXPECT_EQ(c.high, 0xFFFF);

  encodeInterval(c, w, {0, 1, 3});
  EXPECT_EQ(settledBits(w, c), 9);
  EXPECT_EQ(lastSettled(c, 1), "0");
  EXPECT_EQ(c.low, 0);
  EXPECT_EQ(c.high, 0xAAA9);

  flushEncoder(c, w);
  EXPECT_EQ(bitsWritten(w), 27);
  ASSERT_EQ(closeBitWriter(w), 4);
  EXPECT_EQ(std::vector<unsigned char>(block, block + 5),
            (std::vector<unsigned char>{0xFF, 0x20, 0x00, 0x00, 0x77}));

  BitBuffer r = openBitReader(block, 4);
  ArithmeticCoder d;
  startDecoder(d, r);
  for (SymbolRange s : {SymbolRange{0, 1, 1}, SymbolRange{256, 257, 257}, SymbolRange{0, 1, 3}}) {
    const int count = currentCount(d, s);
    EXPECT_GE(count, s.lowCount);
    EXPECT_LT(count, s.highCount);
    removeInterval(d, r, s);
  }
  EXPECT_EQ(bitsRead(r), 25);
}

TEST(ArithmeticCoder, FlushWritesThePendingUnderflowBits) {
  unsigned char block[4] = {0x55, 0x55, 0x55, 0x55};
  BitBuffer w = openBitWriter(block, 4);
  ArithmeticCoder c;
  c.low = 0x4123;
  c.high = 0xB000;
  c.underflowBits = 3;
  flushEncoder(c, w);
  EXPECT_EQ(bitsWritten(w), 21); // 1, 0000, sixteen 0 bits
  ASSERT_EQ(closeBitWriter(w), 3);
  EXPECT_EQ(block[0], 0x80);
  EXPECT_EQ(block[1], 0x00);
  EXPECT_EQ(block[2], 0x00);
  EXPECT_EQ(block[3], 0x55);
}

TEST(ArithmeticCoder, UnderflowBitsFollowTheNextSettledBit) {
  // From the full range, the middle third straddles the midpoint: low 0x5555,
  // high 0xAAA9 after narrowing, both near the middle, so bits are deferred.
  unsigned char block[8] = {};
  BitBuffer w = openBitWriter(block, 8);
  ArithmeticCoder c;
  startEncoder(c);
  encodeInterval(c, w, {1, 2, 3});
  EXPECT_EQ(settledBits(w, c), 0);
  EXPECT_EQ(c.underflowBits, 1);
  EXPECT_EQ(c.low, 0x2AAA);
  EXPECT_EQ(c.high, 0xD553);
  encodeInterval(c, w, {0, 1, 4}); // settles a 0, then the deferred 1, then straddles again
  EXPECT_EQ(settledBits(w, c), 2);
  EXPECT_EQ(lastSettled(c, 2), "01");
  EXPECT_EQ(c.underflowBits, 1);
}

// The encoder written out one shift at a time, as the reference for the coder.
std::string referenceCode(const std::vector<SymbolRange>& steps) {
  std::string bits;
  uint32_t low = 0, high = 0xFFFF;
  int underflow = 0;
  for (const SymbolRange& s : steps) {
    const int32_t range = static_cast<int32_t>(high - low + 1);
    high = (low + range * s.highCount / s.scale - 1) & 0xFFFF;
    low = (low + range * s.lowCount / s.scale) & 0xFFFF;
    for (;;) {
      if ((high & 0x8000) == (low & 0x8000)) {
        const char bit = (high & 0x8000) ? '1' : '0';
        bits += bit;
        bits.append(static_cast<size_t>(underflow), bit == '1' ? '0' : '1');
        underflow = 0;
      } else if ((low & 0x4000) && !(high & 0x4000)) {
        ++underflow;
        low &= 0x3FFF;
        high |= 0x4000;
      } else {
        break;
      }
      low = (low << 1) & 0xFFFF;
      high = ((high << 1) | 1) & 0xFFFF;
    }
  }
  const char bit = (low & 0x4000) ? '1' : '0';
  bits += bit;
  bits.append(static_cast<size_t>(underflow) + 1, bit == '1' ? '0' : '1');
  return bits + std::string(16, '0');
}

// Random steps, with runs of narrow intervals at the middle of the scale that
// defer many bits at once.
std::vector<SymbolRange> randomSteps(std::mt19937& rng, int n) {
  std::vector<SymbolRange> steps;
  for (int i = 0; i < n; ++i) {
    const int scale = 1 + static_cast<int>(rng() % (rng() % 2 ? 16383 : 8));
    const int low = static_cast<int>(rng() % scale);
    const int high = low + 1 + static_cast<int>(rng() % (scale - low));
    if (rng() % 64 == 0) {
      for (int k = 0; k < 12; ++k) steps.push_back({8191, 8192, 16383});
      continue;
    }
    steps.push_back({static_cast<uint16_t>(low), static_cast<uint16_t>(high), static_cast<uint16_t>(scale)});
  }
  return steps;
}

// The code matches the reference bit for bit; the decoder's registers follow
// the encoder's exactly; the range never falls below 16385 between steps.
TEST(ArithmeticCoder, MatchesTheStepwiseCoderAndDecodes) {
  std::mt19937 rng(5);
  int mostDeferred = 0;
  for (int round = 0; round < 20; ++round) {
    const std::vector<SymbolRange> steps = randomSteps(rng, 5000);
    std::vector<unsigned char> block(40000);
    BitBuffer w = openBitWriter(block.data(), static_cast<int32_t>(block.size()));
    const int lead = round % 8; // the code starts wherever the stream stands
    putBits(w, 0x5A, lead);
    ArithmeticCoder enc;
    startEncoder(enc);
    std::vector<std::pair<uint16_t, uint16_t>> registers;
    for (const SymbolRange& s : steps) {
      encodeInterval(enc, w, s);
      ASSERT_GE(enc.high - enc.low + 1, 16385);
      mostDeferred = std::max(mostDeferred, enc.underflowBits);
      registers.push_back({enc.low, enc.high});
    }
    flushEncoder(enc, w);
    const int codeBits = bitsWritten(w) - lead;
    const int32_t length = closeBitWriter(w);
    ASSERT_GT(length, 0);

    const std::string expected = referenceCode(steps);
    ASSERT_EQ(codeBits, static_cast<int>(expected.size()));
    BitBuffer bits = openBitReader(block.data(), length);
    getBits(bits, lead);
    std::string actual;
    for (int i = 0; i < codeBits; ++i) actual += getBit(bits) ? '1' : '0';
    ASSERT_EQ(actual, expected);

    BitBuffer r = openBitReader(block.data(), length);
    getBits(r, lead);
    ArithmeticCoder dec;
    startDecoder(dec, r);
    for (size_t i = 0; i < steps.size(); ++i) {
      const int count = currentCount(dec, steps[i]);
      ASSERT_GE(count, steps[i].lowCount) << i;
      ASSERT_LT(count, steps[i].highCount) << i;
      removeInterval(dec, r, steps[i]);
      ASSERT_EQ(dec.low, registers[i].first);
      ASSERT_EQ(dec.high, registers[i].second);
    }
    EXPECT_EQ(bitsRead(r) - lead, codeBits - 2);
  }
  EXPECT_GT(mostDeferred, 15); // long runs of deferred bits did occur
}

TEST(ArithmeticCoder, LongDeferralFollowsTheNextSettledBit) {
  unsigned char block[16] = {};
  BitBuffer w = openBitWriter(block, 16);
  ArithmeticCoder c;
  startEncoder(c);
  c.underflowBits = 40;
  encodeInterval(c, w, {0, 1, 2}); // settles a 0: then the forty deferred 1s
  flushEncoder(c, w); // 0, 1, sixteen 0s
  ASSERT_EQ(closeBitWriter(w), 8);
  BitBuffer r = openBitReader(block, 8);
  std::string bits;
  for (int i = 0; i < 64; ++i) bits += getBit(r) ? '1' : '0';
  EXPECT_EQ(bits, "0" + std::string(40, '1') + "01" + std::string(16, '0') + "00000");
}

TEST(ArithmeticCoder, DecoderEndsTheRunWhenTheStreamEnds) {
  const unsigned char bytes[2] = {0xFF, 0xFF};
  BitBuffer r = openBitReader(bytes, 1);
  ArithmeticCoder d;
  EXPECT_THROW(startDecoder(d, r), Failure);

  BitBuffer r2 = openBitReader(bytes, 2);
  startDecoder(d, r2);
  EXPECT_THROW(removeInterval(d, r2, {256, 257, 257}), Failure); // needs 8 more bits
}

// ---- Block compression and expansion ------------------------------------------------------

struct Packed {
  std::vector<unsigned char> bytes;
  int codeBits = 0; // bits written by compressBlock
};

// Compresses `data` after `flagBits` 1 bits.
Packed compress(const std::string& data, int order, int flagBits = 0) {
  Packed p;
  p.bytes.assign(data.size() * 2 + 64, 0);
  BitBuffer w = openBitWriter(p.bytes.data(), static_cast<int32_t>(p.bytes.size()));
  for (int i = 0; i < flagBits; ++i) putBit(w, 1);
  compressBlock(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int32_t>(data.size()), w, order);
  p.codeBits = bitsWritten(w) - flagBits;
  const int32_t length = closeBitWriter(w);
  EXPECT_GE(length, 0);
  p.bytes.resize(static_cast<size_t>(std::max(length, 0)));
  return p;
}

struct Expanded {
  std::string data;
  int bitsRead = 0;      // after the flag bits
  int32_t readerClose = 0;
};

Expanded expand(const std::vector<unsigned char>& bytes, int order, int flagBits = 0,
                int32_t maxLength = 1 << 24) {
  BitBuffer r = openBitReader(bytes.data(), static_cast<int32_t>(bytes.size()));
  for (int i = 0; i < flagBits; ++i) EXPECT_EQ(getBit(r), 1);
  std::vector<unsigned char> out;
  int32_t length = -7;
  expandBlock(r, out, length, order, maxLength);
  EXPECT_EQ(length, static_cast<int32_t>(out.size()));
  Expanded e;
  e.data.assign(out.begin(), out.end());
  e.bitsRead = bitsRead(r) - flagBits;
  e.readerClose = closeBitReader(r);
  return e;
}

TEST(BlockCoding, WorkedCodesWithOrder2) {
  struct Case {
    std::string data;
    int flagBits;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {"", 0, {0xFF, 0x20, 0x00, 0x00}},
      {"", 1, {0xFF, 0x90, 0x00, 0x00}},
      {"a", 1, {0xCF, 0x30, 0x48, 0x00, 0x00}},
      {"acgt", 1, {0xCF, 0x17, 0xCB, 0xC5, 0x91, 0x98, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data + "/" + std::to_string(c.flagBits));
    const Packed p = compress(c.data, 2, c.flagBits);
    EXPECT_EQ(p.bytes, c.bytes);
    const Expanded e = expand(p.bytes, 2, c.flagBits);
    EXPECT_EQ(e.data, c.data);
    EXPECT_EQ(e.bitsRead, p.codeBits - 2);
    EXPECT_EQ(e.readerClose, static_cast<int32_t>(c.bytes.size()));
  }
  EXPECT_EQ(compress("", 2).codeBits, 27);
}

TEST(BlockCoding, LongRunOfOneByteStaysTiny) {
  const std::string run(20000, 'a');
  for (int flagBits : {0, 1}) {
    const Packed p = compress(run, 2, flagBits);
    EXPECT_EQ(p.bytes.size(), 27u) << flagBits;
    EXPECT_EQ(expand(p.bytes, 2, flagBits).data, run);
  }
}

TEST(BlockCoding, AllByteValuesRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string reversed(all.rbegin(), all.rend());
  for (const std::string& data : {all, reversed, all + all}) {
    const Packed p = compress(data, 2);
    ASSERT_GT(p.bytes.size(), 256u);  // new bytes cost escapes
    EXPECT_EQ(expand(p.bytes, 2).data, data);
  }
}

TEST(BlockCoding, TooSmallOutputBlockShowsAtTheClose) {
  std::mt19937 rng(1);
  std::string noise;
  for (int i = 0; i < 1000; ++i) noise += static_cast<char>(rng());
  const Packed fits = compress(noise, 2);
  ASSERT_GT(fits.bytes.size(), noise.size());
  std::vector<unsigned char> block(fits.bytes.size() + 8, 0xEE);
  const int32_t small = static_cast<int32_t>(fits.bytes.size()) - 1;
  BitBuffer w = openBitWriter(block.data(), small);
  compressBlock(reinterpret_cast<const unsigned char*>(noise.data()), 1000, w, 2);
  EXPECT_EQ(closeBitWriter(w), -1);
  for (size_t i = static_cast<size_t>(small); i < block.size(); ++i) ASSERT_EQ(block[i], 0xEE) << i;
}

// The progress dots follow the reader, which the block decoder hands back
// on every exit: at its end mark, and where a cut stream ends it, every byte
// of the block loaded first.
TEST(BlockCoding, TheReaderFollowsTheDecodingForTheProgressDots) {
  std::mt19937 rng(4);
  std::string noise;
  for (int i = 0; i < 30000; ++i) noise += static_cast<char>(rng());
  std::vector<unsigned char> block(40000);
  BitBuffer w = openBitWriter(block.data(), static_cast<int32_t>(block.size()));
  putBit(w, 1);
  compressBlock(reinterpret_cast<const unsigned char*>(noise.data()), 30000, w, 2);
  const int32_t length = closeBitWriter(w);
  ASSERT_GT(length, 4 * 2048);

  for (const int32_t size : {length, 3 * 2048 + 5}) {
    std::string dots;
    Sink sink{nullptr, &dots};
    BitBuffer r = openBitReader(block.data(), size);
    std::vector<unsigned char> out;
    int32_t n = 0;
    try {
      StreamProgress progress(&sink, &r);
      getBit(r);
      expandBlock(r, out, n, 2, 30000);
      progress.update();
      EXPECT_EQ(size, length);
      EXPECT_EQ(std::string(out.begin(), out.end()), noise);
    } catch (const Failure&) {
      EXPECT_LT(size, length);
      EXPECT_EQ(r.byteCount, size);
    }
    EXPECT_EQ(dots, std::string(static_cast<size_t>(r.byteCount / 2048), '.')) << size;
  }
}

TEST(BlockCoding, FlushSymbolStoresNothing) {
  std::vector<unsigned char> block(64);
  BitBuffer w = openBitWriter(block.data(), 64);
  ContextModel m;
  initializeModel(m);
  ArithmeticCoder c;
  startEncoder(c);
  for (int symbol : {int{'x'}, kFlushSymbol, int{'y'}, int{'x'}, kFlushSymbol, kEndSymbol}) {
    SymbolRange s;
    int escaped;
    do {
      escaped = intervalOfSymbol(m, symbol, s);
      encodeInterval(c, w, s);
    } while (escaped);
    countSymbol(m, symbol);
    moveContextsOn(m, symbol);
  }
  flushEncoder(c, w);
  const int32_t length = closeBitWriter(w);
  block.resize(static_cast<size_t>(length));
  EXPECT_EQ(expand(block, 2).data, "xyx");
}

// Expects `expandBlock` to end with a Failure whose message contains `what`,
// without storing more than `maxLength` bytes.
void expectDamaged(const std::vector<unsigned char>& bytes, int order, int32_t maxLength, const std::string& what) {
  BitBuffer r = openBitReader(bytes.data(), static_cast<int32_t>(bytes.size()));
  std::vector<unsigned char> out;
  int32_t length = 0;
  try {
    expandBlock(r, out, length, order, maxLength);
    ADD_FAILURE() << "expanded a damaged stream to " << length << " bytes";
  } catch (const Failure& f) {
    EXPECT_NE(f.message.find(what), std::string::npos) << f.message;
    EXPECT_EQ(f.message.back(), '\n');
    EXPECT_EQ(f.status, 255);
  }
  EXPECT_LE(out.size(), static_cast<size_t>(std::max(maxLength, 0)));
}

TEST(BlockCoding, TruncatedStreamsFail) {
  const std::string text = "the quick brown fox jumps over the lazy dog, again and again";
  const Packed p = compress(text, 2);
  for (size_t n = 0; n + 2 <= p.bytes.size(); ++n) {
    SCOPED_TRACE(n);
    expectDamaged(std::vector<unsigned char>(p.bytes.begin(), p.bytes.begin() + static_cast<long>(n)), 2,
                  1000, "ends");
  }
}

TEST(BlockCoding, OutputNeverExceedsMaxLength) {
  const std::string text(100, 'g');
  const Packed p = compress(text, 2);
  EXPECT_EQ(expand(p.bytes, 2, 0, 100).data, text);
  expectDamaged(p.bytes, 2, 99, "more than 99 bytes");
  expectDamaged(p.bytes, 2, 0, "more than 0 bytes");
  // Zero bits decode to byte 255 without end.
  expectDamaged(std::vector<unsigned char>(4000, 0), 2, 500, "more than 500 bytes");
}

TEST(BlockCoding, AWatcherSeesFinalBytesUnderItsLock) {
  // A long run first (a tiny code: the room first reserved for the output
  // runs out and it moves), then varied bytes. Each reached() comes under the
  // lock, with more bytes than before, and those bytes where it is told they are.
  std::mt19937 gen(7);
  std::string data(700'000, 'a');
  for (int i = 0; i < 400'000; ++i) data += "acgtn"[gen() % 5];
  struct Watcher final : ExpandWatcher {
    const std::string* expected = nullptr;
    bool locked = false;
    std::vector<int32_t> counts;
    const unsigned char* last = nullptr;
    int wrong = 0, moves = 0;
    void lock() override { locked = true; }
    void unlock() override { locked = false; }
    void reached(int32_t decoded, const unsigned char* bytes) override {
      if (!locked || (!counts.empty() && decoded <= counts.back()) ||
          std::memcmp(bytes, expected->data(), static_cast<size_t>(decoded)) != 0)
        ++wrong;
      counts.push_back(decoded);
      if (last && bytes != last) ++moves;
      last = bytes;
    }
  } watcher;
  watcher.expected = &data;
  const Packed p = compress(data, 2);
  BitBuffer r = openBitReader(p.bytes.data(), static_cast<int32_t>(p.bytes.size()));
  std::vector<unsigned char> out;
  int32_t length = 0;
  expandBlock(r, out, length, 2, 1 << 24, &watcher);
  EXPECT_EQ(std::string(out.begin(), out.end()), data);
  EXPECT_EQ(watcher.wrong, 0);
  EXPECT_FALSE(watcher.locked);
  // Every 256 kB and where the room first reserved ran out, the bytes moved.
  EXPECT_GE(watcher.counts.size(), 4u);
  EXPECT_GE(watcher.moves, 1);
}

TEST(BlockCoding, OutputFittingTheFirstRoomStaysWhereItWasReserved) {
  // A caller that reserves expandReservation beforehand knows where the
  // bytes go (ZorUnpack maps those pages in ahead of the decoder), as long
  // as they fit in that room: after a flag bit, and with a limit below it.
  std::mt19937 gen(11);
  std::string dna;
  for (int i = 0; i < 300'000; ++i) dna += "acgt"[gen() % 4];
  struct Case {
    int flagBits;
    int32_t maxLength;
  };
  for (const Case c : {Case{0, 1 << 24}, Case{1, 1 << 24}, Case{0, 300'001}}) {
    SCOPED_TRACE(c.flagBits);
    const Packed p = compress(dna, 2, c.flagBits);
    BitBuffer r = openBitReader(p.bytes.data(), static_cast<int32_t>(p.bytes.size()));
    for (int i = 0; i < c.flagBits; ++i) getBit(r);
    std::vector<unsigned char> out;
    out.reserve(expandReservation(r, c.maxLength));
    const unsigned char* const room = out.data();
    int32_t length = 0;
    expandBlock(r, out, length, 2, c.maxLength);
    EXPECT_EQ(std::string(out.begin(), out.end()), dna);
    EXPECT_EQ(out.data(), room);
  }
}

TEST(BlockCoding, EscapeBelowTheControlTableFails) {
  // Fresh order-2 model: escapes of width 1 down to order -1, the escape there,
  // then the escape share (2, 3) of the control table.
  std::vector<unsigned char> block(16);
  BitBuffer w = openBitWriter(block.data(), 16);
  ArithmeticCoder c;
  startEncoder(c);
  encodeInterval(c, w, {256, 257, 257});
  encodeInterval(c, w, {2, 3, 3});
  flushEncoder(c, w);
  block.resize(static_cast<size_t>(closeBitWriter(w)));
  expectDamaged(block, 2, 1000, "escape");
}

TEST(BlockCoding, GarbageStreamsEndWithAFailureOrWithinBounds) {
  std::mt19937 rng(9);
  int failures = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<unsigned char> bytes(rng() % 48);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    const int order = static_cast<int>(rng() % 9) - 1;
    const int32_t maxLength = static_cast<int32_t>(rng() % 300);
    BitBuffer r = openBitReader(bytes.data(), static_cast<int32_t>(bytes.size()));
    std::vector<unsigned char> out;
    int32_t length = 0;
    try {
      expandBlock(r, out, length, order, maxLength);
      ASSERT_EQ(length, static_cast<int32_t>(out.size()));
    } catch (const Failure& f) {
      ++failures;
      ASSERT_EQ(f.message.back(), '\n');
    }
    ASSERT_LE(out.size(), static_cast<size_t>(maxLength));
  }
  EXPECT_GT(failures, 0);
}

TEST(BlockCoding, RandomizedRoundTrips) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 150; ++round) {
    const int order = static_cast<int>(rng() % 9) - 1;
    const int alphabet = std::vector<int>{1, 2, 4, 27, 256}[rng() % 5];
    const std::string letters = alphabet == 4 ? "acgt" : " etaoinshrdlcumwfgypbvkjxqz";
    const size_t length = rng() % (round % 10 == 0 ? 60000 : 3000);
    std::string data;
    for (size_t i = 0; i < length; ++i) {
      // Skewed toward low symbols so that counts reach their limits.
      const unsigned v = std::min(rng() % static_cast<unsigned>(alphabet), rng() % static_cast<unsigned>(alphabet));
      data += alphabet == 256 ? static_cast<char>(v) : letters[v];
    }
    const int flagBits = static_cast<int>(rng() % 8);
    SCOPED_TRACE(testing::Message() << "round " << round << " order " << order << " length " << length);
    const Packed p = compress(data, order, flagBits);
    ASSERT_GT(p.codeBits, 0);
    const Expanded e = expand(p.bytes, order, flagBits, static_cast<int32_t>(length));
    ASSERT_EQ(e.data, data);
    ASSERT_EQ(e.bitsRead, p.codeBits - 2);
  }
}

// The block coder takes shortcuts for the usual case; its code must equal, bit
// for bit, the one built from the model and coder operations one call at a time.
TEST(BlockCoding, EqualsTheCodeOfTheSeparateOperations) {
  std::mt19937 rng(77);
  for (int round = 0; round < 40; ++round) {
    const int order = static_cast<int>(rng() % 9) - 1;
    const unsigned alphabet = std::vector<unsigned>{2, 4, 9, 40, 256}[rng() % 5];
    std::string data;
    for (size_t i = 0, n = rng() % 20000; i < n; ++i) {
      const unsigned v = std::min(rng() % alphabet, rng() % alphabet);
      data += static_cast<char>(alphabet == 4 ? "acgt"[v] : 'A' + static_cast<int>(v));
    }
    SCOPED_TRACE(testing::Message() << "order " << order << " alphabet " << alphabet << " length " << data.size());

    std::vector<unsigned char> block(data.size() * 2 + 64);
    BitBuffer w = openBitWriter(block.data(), static_cast<int32_t>(block.size()));
    ContextModel m;
    m.maxOrder = order;
    initializeModel(m);
    ArithmeticCoder c;
    startEncoder(c);
    for (size_t i = 0; i <= data.size(); ++i) {
      const int symbol = i < data.size() ? static_cast<unsigned char>(data[i]) : kEndSymbol;
      SymbolRange s;
      int escaped;
      do {
        escaped = intervalOfSymbol(m, symbol, s);
        encodeInterval(c, w, s);
      } while (escaped);
      if (symbol == kEndSymbol) break;
      countSymbol(m, symbol);
      moveContextsOn(m, symbol);
    }
    flushEncoder(c, w);
    block.resize(static_cast<size_t>(closeBitWriter(w)));
    ASSERT_EQ(compress(data, order).bytes, block);
  }
}

TEST(BlockCoding, CallsAreIndependent) {
  const std::string first = "acgtacgtttgacgatcgatcgatgctagctagcatcgatcg";
  const Packed alone = compress(first, 2);
  compress("something else entirely, to leave state behind if any were kept", 2);
  EXPECT_EQ(compress(first, 2).bytes, alone.bytes);
  EXPECT_EQ(expand(alone.bytes, 2).data, first);
  EXPECT_EQ(expand(alone.bytes, 2).data, first);
}

}  // namespace
