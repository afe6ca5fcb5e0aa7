// The block operations: whole blocks coded and decoded, most symbols in one
// fused step of the model and the coder.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "lib/common/arithmetic_coder.h"
#include "lib/common/coder_lanes_avx2.h"
#include "lib/common/coder_lanes_generic.h"
#include "lib/common/coder_lanes_sse2.h"
#include "lib/common/coder_steps.h"
#include "lib/common/context_model_steps.h"
#include "lib/common/failure.h"
#include "lib/common/huge_pages.h"
#include "lib/common/instruction_set.h"
#include "lib/common/messages.h"

using namespace coding_steps;

// The block loops spend nearly all their time on one step: at the start of a
// symbol (current order maxOrder, nothing excluded), the maxOrder table has
// at most 32 entries and holds the byte with a non-zero count. That step is
// fused here, with the coder registers and the current table in locals:
//
// - Each such table keeps its totals as 16-bit lanes with its scale and the
//   scale's reciprocal (ContextTable::totals), kept up to date when the step
//   counts an entry: counting entry j adds 1 to the totals of entries 0 to j,
//   which is one vector addition per 8 entries, and to the scale once the
//   escape's share of it is 0 for good (else the scale follows from the
//   totals and the largest count). An entry moves only when the entry before
//   it shares its count. A count that reaches 255 halves the table, which
//   the step sets up again at once; any other change of a table clears
//   `ready`, and its next step sets them up from the counts again.
// - The vector operations on the tables come from the lanes L, a template
//   parameter (GenericLanes, Sse2Lanes or Avx2Lanes), chosen once per block.
// - The encoder finds the byte's entry by one vector comparison per 8 entries
//   (in a table of up to 4 entries, by one 64-bit word of its entries); its
//   interval is two totals, narrowed with the coder's reciprocal division.
// - The decoder's entry e is the one with totals[e] > count >= totals[e + 1],
//   where count = ((code - low + 1) * scale - 1) / range is the coder's, so
//   e + 1 is the number of totals above the count (0: the escape); the slots
//   past the table hold 0, never above. The totals are compared before the
//   division instead (totals[j] > count exactly when range * totals[j] >
//   (code - low + 1) * scale - 1), which keeps the division off the path:
//   for up to 8 entries one by one, for more one vector comparison per 8
//   totals (AVX2; without it, larger tables take the count and compare it).
// - For up to 4 entries (DNA's contexts, and a ready table of them is told
//   by one test) the decoder compares the code with the candidate bounds
//   themselves, b[j] = range * totals[j] / scale by the reciprocal (offset <
//   b[j] is the same test), so that the comparisons pick two of them, and
//   their number the link (each candidate is the quotient the coder takes,
//   so the bits are the same); and the four totals are counted as one
//   64-bit word, in the encoder too.
// - Renormalisation is one shift by a closed-form count (renormalize; in the
//   fused steps, where the interval never shrinks to one value,
//   renormalizeDistinct, with a shorter chain); the encoder's settled bits
//   collect in a 64-bit word, and the decoder's code is the top of a 64-bit
//   window onto the stream (CodeWindow), shifted by the count and refilled a
//   word at a time (every second step: a refill leaves 56 bits or more, a
//   step takes at most 16) while the block's end is more than 8 bytes away,
//   without branches on their number. Where the processor has AVX2, LZCNT, BMI1 and
//   BMI2, the block loops run a build for them (expandWithBitInstructions,
//   putBlockWithBitInstructions): the same code, with one-cycle leading-zero
//   counts on the coder's dependency chain.
// - The decoder's loop is built twice, for maxOrder > 0 (the next table is
//   the link's) and for the rest (it is the same table), and chosen once per
//   run of fused steps. A ready table of up to 4 entries whose escape's
//   share is 0 for good (its largest count exceeds the escape weight, and
//   counts only grow until the table halves, which sets it up again, or
//   grows, which clears `ready`)
//   is told before the step, which then counts without a test of the
//   share; its scale is totals[0] + 1, which gives the reciprocal, and is
//   not stored (only the wider tables' steps read the stored scale).
// - At order 2 the encoder's steps for such tables run in a loop of their own
//   (encodeQuadRun), which takes the next context by the last two bytes; once
//   a block has shown a ready table of 5 to 32 entries, the loop takes those
//   too (English text).
// - The current contexts of orders 1 to maxOrder - 1 are the chain of lesser
//   contexts of the maxOrder one, so the fused step moves only that one and
//   the others are set (syncContexts) before a step of the general path.
// Everything else (escapes, exclusions, larger tables, the end symbol) goes
// through the model's separate operations, which the fused step matches bit
// for bit (tests/test_coder_reference.cpp compares it with the plain coder).
namespace {

// Sets the current contexts from `top`, the current maxOrder context: those
// of orders 1 to maxOrder - 1 are the chain of its lesser contexts.
ZOR_INLINE void syncContexts(ContextModel& m, ContextTable* top) {
  if (m.maxOrder <= 0) return;
  m.contexts(m.maxOrder) = top;
  for (int k = m.maxOrder - 1; k >= 1; --k) m.contexts(k) = m.contexts(k + 1)->lesser;
}

// A table ready as `kind` (readyQuad, readyWide) whose escape's share is 0
// for good: one 16-bit test of `ready` and `noEscapeShare` together.
ZOR_INLINE bool readyWithoutEscapeShare(const ContextTable& t, uint8_t kind) {
  static_assert(offsetof(ContextTable, noEscapeShare) == offsetof(ContextTable, ready) + 1);
  uint16_t readiness;
  std::memcpy(&readiness, &t.ready, 2);
  const uint16_t wanted = std::endian::native == std::endian::little ? kind | 1 << 8 : kind << 8 | 1;
  return readiness == wanted;
}
ZOR_INLINE bool quadWithoutEscapeShare(const ContextTable& t) {
  return readyWithoutEscapeShare(t, ContextTable::readyQuad);
}

constexpr int kFastEntries = 32;
ZOR_INLINE bool fastTable(const ContextTable& t) { return static_cast<uint32_t>(t.lastIndex) < kFastEntries; }

// The rest of a table's setup once its totals are in place: `sum` is totals[0].
ZOR_INLINE void readyWithTotals(ContextTable& t, uint32_t sum) {
  const int max = t.stats[0].count;
  t.scale = static_cast<uint16_t>(tableScale(t.lastIndex, max, static_cast<int32_t>(sum)));
  t.noEscapeShare = escapeWeights[static_cast<uint8_t>(t.lastIndex)] < max;
  t.reciprocal = reciprocal(t.scale);
  t.ready = t.lastIndex < 4 ? ContextTable::readyQuad : ContextTable::readyWide;
}

// Sets the totals, scale and reciprocal from the counts in memory. Up to 32
// counts total at most 32 x 254 with an escape share of at most 1 + 31, so
// the table never needs halving; the largest count is that of entry 0.
void prepare(ContextTable& t) {
  const TableEntry* st = t.stats.data();
  uint32_t sum = 0;
  std::fill(std::begin(t.totals), std::end(t.totals), uint16_t{0});
  for (int j = t.lastIndex; j >= 0; --j) t.totals[j] = static_cast<uint16_t>(sum += st[j].count);
  readyWithTotals(t, sum);
}

// halveTable and then prepare for a ready table, in one pass and without a
// call: its totals past the last entry are 0 already.
ZOR_INLINE void halveReady(ContextTable& t) {
  TableEntry* st = t.stats.data();
  uint32_t sum = 0;
  for (int j = t.lastIndex; j >= 0; --j) {
    st[j].count = static_cast<uint8_t>(st[j].count / 2);
    t.totals[j] = static_cast<uint16_t>(sum += st[j].count);
  }
  readyWithTotals(t, sum);
}

// halveReady out of line, for the fused steps outside the encoder's run
// (their loops have calls anyway): one call now, where halving and the
// setup at the table's next use took two, and a test of `ready` between.
[[gnu::noinline]] void halveReadyOutOfLine(ContextTable& t) { halveReady(t); }

// The scale and the escape's flag of the ready table t from its counts and
// totals (its escape's share is not yet known to be 0).
ZOR_INLINE void scaleWithEscapeShare(ContextTable& t) {
  const unsigned q = escapeWeights[static_cast<uint8_t>(t.lastIndex)], max = t.stats[0].count; // max >= 1
  t.scale = static_cast<uint16_t>((q < max ? 0 : q / max) + 1 + t.totals[0]);
  t.noEscapeShare = q < max;
}

// The scale (and its reciprocal) after a count of the ready table t and its
// totals went up by 1: without the escape's share, 1 more than totals[0].
// (A ready table of up to 4 entries without that share does not keep its
// scale: countQuad takes the reciprocal from the totals; so it comes from
// them here too.)
ZOR_INLINE void countedInScale(ContextTable& t) {
  if (t.noEscapeShare) t.scale = static_cast<uint16_t>(t.totals[0] + 1);
  else scaleWithEscapeShare(t);
  t.reciprocal = reciprocal(t.scale);
}

// Counts entry e of fast table t (whose entries are ready) and keeps the
// totals; returns the entry's new index.
template <class L>
ZOR_INLINE int countFast(ContextTable& t, int e) {
  TableEntry* st = t.stats.data();
  const int count = st[e].count;
  int j = e;
  if (e > 0 && st[e - 1].count == count) {
    // The first entry sharing e's count (the number of entries with a larger
    // one, which come first) takes e's byte and link.
    j = L::largerThan(t, count);
    std::swap(st[j].symbol, st[e].symbol);
    std::swap(t.links[j], t.links[e]);
  }
  if (++st[j].count == 255) {
    halveReadyOutOfLine(t);
    return j;
  }
  // Entries 0 to j gain 1 in their totals, and so does the scale (the
  // escape's share aside).
  L::addOneUpTo(t, j);
  countedInScale(t);
  return j;
}

// countFast for a table of up to 4 entries, whose totals are one 64-bit word.
// Its straight path (no tie with the entry before, no halving, no escape
// share) loads the entries' word and the totals' word, and stores the count,
// the totals and the reciprocal: the count it stores is the one it read plus
// 1, the totals gain 1 in lanes 0 to e by one addition, and the scale, 1
// more than the new totals[0], only picks the reciprocal (it is not stored).
// `NoEscapeShare`: the table's flag is known to be set.
template <bool NoEscapeShare = false>
ZOR_INLINE int countQuad(ContextTable& t, int e) {
  TableEntry* st = t.stats.data();
  int count, before;
  if constexpr (std::endian::native == std::endian::little) {
    // Entry e's count and entry e - 1's, from one word of the entries
    // {byte, count}, without a branch on e, which is the symbol (DNA's are
    // close to random): shifted up by one lane, the word has entry e - 1 in
    // lane e, and before entry 0 a zero lane, whose count 0 no coded entry
    // has.
    uint64_t entries;
    std::memcpy(&entries, st, 8); // 8 entries or more
    count = static_cast<int>((entries >> (16 * e + 8)) & 0xFF);
    before = static_cast<int>(((entries << 16) >> (16 * e + 8)) & 0xFF);
  } else {
    count = st[e].count;
    before = e > 0 ? st[e - 1].count : -1;
  }
  int j = e;
  if (before == count) [[unlikely]] {
    j = (st[0].count > count) + (st[1].count > count); // the larger counts, among entries 0 to e - 2
    std::swap(st[j].symbol, st[e].symbol);
    std::swap(t.links[j], t.links[e]);
  }
  st[j].count = static_cast<uint8_t>(count + 1); // entry j had e's count
  if (count == 254) [[unlikely]] {
    halveReadyOutOfLine(t);
    return j;
  }
  uint32_t total0;
  if constexpr (std::endian::native == std::endian::little) {
    // The totals stay below 2^15, so the lanes never carry into each other.
    // addends[j]: 1 in the lanes of totals[0] to totals[j].
    static constexpr uint64_t addends[4] = {0x1, 0x10001, 0x100010001, 0x1000100010001};
    uint64_t totals;
    std::memcpy(&totals, t.totals, 8);
    totals += addends[j];
    std::memcpy(t.totals, &totals, 8);
    total0 = static_cast<uint16_t>(totals);
  } else {
    for (int i = 0; i <= j; ++i) ++t.totals[i];
    total0 = t.totals[0];
  }
  if (NoEscapeShare || t.noEscapeShare) [[likely]] {
    t.reciprocal = reciprocal(total0 + 1);
  } else {
    scaleWithEscapeShare(t);
    t.reciprocal = reciprocal(t.scale);
  }
  return j;
}

// Counts entry e (byte c) of the maxOrder table and moves the contexts on;
// returns the new maxOrder table.
// The lower orders' current contexts are left to syncContexts when the link
// is known.
template <class L>
ZOR_INLINE ContextTable* countAndMoveOn(ContextModel& m, ContextTable& t, int e, int c) {
  const int maxOrder = m.maxOrder; // read before the table's byte stores, which may alias it
  ContextTable* next = t.links[e].next; // read first: it moves with the entry
  const int j = countFast<L>(t, e);
  if (maxOrder <= 0) return &t;
  return next ? next : moveOn(m, t, j, c);
}

// encodeFast for a ready table of up to 4 entries: its entries are one
// 64-bit word of 16-bit lanes {byte, count}, where byte c's lane is the one
// whose low half equals c and whose count is not 0 (the lanes past the table
// hold 0). The count as in decodeQuad.
ZOR_INLINE ContextTable* encodeQuad(ContextModel& m, ContextTable& t, ArithmeticCoder& coder, BitBuffer& output, int c) {
  uint64_t entries;
  std::memcpy(&entries, t.stats.data(), 8); // 8 entries or more
  if constexpr (std::endian::native != std::endian::little) return nullptr;
  constexpr uint64_t lanes = 0x0001000100010001, lowHalves = 0x00FF * lanes, carries = 0x0100 * lanes;
  const uint64_t diff = entries ^ (static_cast<uint64_t>(c) * lanes);
  // Bit 8 of a lane: set when its half of `diff` is not 0 (adding 0xFF carries into it).
  const uint64_t otherByte = ((diff & lowHalves) + lowHalves) & carries;
  const uint64_t counted = (((diff >> 8) & lowHalves) + lowHalves) & carries;
  const uint64_t hit = counted & ~otherByte;
  if (hit == 0) return nullptr;
  const int e = std::countr_zero(hit) >> 4;
  const uint32_t low = coder.low, range = coder.high - low + 1;
  const uint64_t r = t.reciprocal;
  emitNarrowed<true>(coder, output, low + static_cast<uint32_t>((range * (t.totals[e + 1] * r)) >> 44),
                     low + static_cast<uint32_t>((range * (t.totals[e] * r)) >> 44) - 1);
  const int maxOrder = m.maxOrder; // read before the table's byte stores, which may alias it
  ContextTable* const link = t.links[e].next; // read first: it moves with the entry
  const int j = countQuad(t, e);
  return maxOrder <= 0 ? &t : link ? link : moveOn(m, t, j, c);
}

// Encoder: codes byte c in table t (the maxOrder table) and returns the next
// maxOrder table, or returns null having changed nothing.
template <class L>
ZOR_INLINE ContextTable* encodeFast(ContextModel& m, ContextTable& t, ArithmeticCoder& coder, BitBuffer& output, int c) {
  if (t.ready == ContextTable::readyQuad) return encodeQuad(m, t, coder, output, c);
  if (!fastTable(t)) return nullptr;
  const int e = L::find(t, c);
  if (e < 0 || t.stats[e].count == 0) return nullptr;
  if (!t.ready) prepare(t);
  const uint32_t low = coder.low, range = coder.high - low + 1;
  // Both bounds lie within [low, high], and differ. The products of divide
  // in the other order, as in encodeQuad (the same value modulo 2^64): the
  // totals times the reciprocal need only the table, which leaves one
  // product on the interval's chain.
  const uint64_t r = t.reciprocal, qLow = t.totals[e + 1] * r, qHigh = t.totals[e] * r;
  emitNarrowed<true>(coder, output, low + static_cast<uint32_t>((range * qLow) >> 44),
                     low + static_cast<uint32_t>((range * qHigh) >> 44) - 1);
  return countAndMoveOn<L>(m, t, e, c);
}

// The encoder's run of DNA steps: encodeQuad for byte after byte while the
// maxOrder context is a ready table of up to 4 entries that holds the byte,
// for order 2, with the loop's state in registers; in its wide build also the
// step of encodeFast for a ready table of 5 to 32 entries whose escape's share
// is 0 for good (the entry found by the lanes, the count as countFast's
// straight path). Each step is the one of encodeQuad (encodeFast) and
// emitNarrowed, bit for bit; the shortcuts, and why they hold:
// - The next context does not come from the entry's link: at order 2 the
//   maxOrder context is fixed by the last two bytes (a context is made once
//   for each history and never replaced), so the run looks it up in a table
//   indexed by them (contextAfter), whose address the bytes themselves give
//   ahead of the step. So the one chain from step to step is the interval's.
//   The run fills it from the entry's link the first time it meets a history.
// - The run has no calls, which would make the compiler keep its state on the
//   stack: it stops, and leaves the byte to the general step, before it
//   changes anything, whenever a step would take a rare path: the table is not
//   such a table (its scale has an escape's share, or it is not ready), the
//   byte is not in it with a count, the next context is not made yet
//   (neither in contextAfter nor linked),
//   more than 17 bits are deferred (with the at most 15 that a step settles
//   they could exceed 32: emitNarrowed's long path), or the stream might not
//   have the room for the step's bits.
// - Its count is countQuad's other path: the entry's count (after a tie,
//   that of the first entry with the same count, which takes its byte and
//   link) and the totals up to that entry gain 1, and the reciprocal
//   follows from the scale, totals[0] + 1 (not stored). It comes before
//   the interval's arithmetic, once the two totals of the interval are read:
//   the values the count needs (the entry's count, the one before it) are
//   then dead before the interval's are made, which leaves the interval and
//   the pending bits in registers from step to step.
// - A count that reaches 255 halves the table and sets it up again at once
//   (halveReady, a loop without a call), as the other fused steps do, where
//   the model's general step leaves the setup to the table's next use: the
//   table's state is the same either way when it is next used, and the run
//   goes on. (Every table's largest count reaches 255 again and again:
//   stopping there, and again at the unready table's next use, stopped
//   English text's runs once every 74 bytes.)
// - The settled bits collect as in pendBits, below a marker bit that counts
//   them (one register less than a count beside them); the stream is made to
//   start at a byte at the run's start (the bits of its unfinished byte move
//   into the pending ones, older than those), so that each 32 bits handed
//   over are four whole bytes, stored at once.
struct QuadRun {
  ArithmeticCoder& coder;
  BitBuffer& stream;
  ContextTable** contextAfter;  // indexed by the last two bytes
  uint32_t lastByte;            // the byte before the run's first
  ContextTable*& table;         // the maxOrder context of the last two bytes
};

// Codes bytes from input (up to length) and returns how many it coded.
// `Wide`: the run takes the ready tables of 5 to 32 entries too, with the
// lanes L (English text, whose contexts are of all sizes).
template <class L, bool Wide>
ZOR_INLINE int32_t encodeQuadRun(const QuadRun& run, const unsigned char* const input, int32_t length) {
  if constexpr (std::endian::native != std::endian::little) return 0;
  constexpr uint64_t lanes = 0x0001000100010001, lowHalves = 0x00FF * lanes, carries = 0x0100 * lanes;
  // addends[e]: 1 in the lanes of totals[0] to totals[e].
  static constexpr uint64_t addends[4] = {0x1, 0x10001, 0x100010001, 0x1000100010001};
  BitBuffer& stream = run.stream;
  uint32_t low = run.coder.low, high = run.coder.high, underflow = static_cast<uint32_t>(run.coder.underflowBits);
  uint64_t pending = run.coder.pending;
  uint32_t pendingCount = static_cast<uint32_t>(run.coder.pendingCount);
  if (stream.mask == 0) return 0; // full: the general step's putBits ends there
  if (stream.mask != 0x80) { // the unfinished byte's bits join the pending ones
    const int used = 7 - std::countr_zero(stream.mask);
    const uint64_t rackBits = static_cast<uint64_t>(stream.rack & 0xFF) >> (8 - used);
    pending = (pending & ((uint64_t{1} << pendingCount) - 1)) | (rackBits << pendingCount);
    pendingCount += static_cast<uint32_t>(used);
    stream.rack = 0;
    stream.mask = 0x80;
  }
  unsigned char* out = stream.buffer + stream.byteCount;
  unsigned char* const outEnd = stream.buffer + stream.size;
  if (pendingCount >= 32 && outEnd - out >= 4) {
    pendingCount -= 32;
    const uint32_t word = __builtin_bswap32(static_cast<uint32_t>(pending >> pendingCount));
    std::memcpy(out, &word, 4);
    out += 4;
  }
  // The pending bits below a marker bit, which counts them.
  uint64_t marked = (pending & ((uint64_t{1} << pendingCount) - 1)) | (uint64_t{1} << pendingCount);
  ContextTable** const contextAfter = run.contextAfter;
  ContextTable** following = contextAfter + (run.lastByte << 8); // by the next byte
  ContextTable* t = run.table;
  // A step hands over at most one word (it settles at most 32 bits): the run
  // stops before a step that might not find the room for it.
  const unsigned char* p = input;
  const unsigned char* const end = input + std::min<ptrdiff_t>(length, (outEnd - out) / 4);
  for (; p != end; ++p) {
    const uint32_t c = *p;
    TableEntry* const st = t->stats.data();
    uint32_t count, before;
    size_t e;
    bool wide = false;
    if (quadWithoutEscapeShare(*t)) [[likely]] {
      uint64_t entries;
      std::memcpy(&entries, st, 8); // 8 entries or more
      // Bit 8 of each lane whose byte is c (adding 0xFF to a half that is not
      // 0 carries into it); the lowest, as the lanes past the table hold 0.
      const uint64_t diff = entries ^ (c * lanes);
      const uint64_t sameByte = ~((diff & lowHalves) + lowHalves) & carries;
      if (sameByte == 0) break;
      const auto countAt = static_cast<uint32_t>(std::countr_zero(sameByte)); // the lane's count: bits countAt to countAt + 7
      count = (entries >> countAt) & 0xFF;
      // Entry e - 1's count (entry 0 meets the zero lane shifted in, and 0 is
      // no coded entry's count).
      before = ((entries << 16) >> countAt) & 0xFF;
      e = countAt >> 4;
    } else if (Wide && readyWithoutEscapeShare(*t, ContextTable::readyWide)) {
      const int found = L::find(*t, static_cast<int>(c));
      if (found < 0) break;
      e = static_cast<size_t>(found);
      count = st[e].count;
      // Entry e - 1's count, 0 before entry 0 (no coded entry's count),
      // without a branch on e: the top entry is the byte about half the time.
      const size_t some = e != 0;
      before = st[e - some].count & (0u - static_cast<uint32_t>(some));
      wide = true;
    } else {
      break;
    }
    if (count - 1 >= 254) break; // count 0 (or 255, which no entry keeps)
    ContextTable* next = following[c];
    if (next == nullptr) [[unlikely]] { // the first time of this history here: the link, if made
      next = t->links[e].next;
      if (next == nullptr) break;
      following[c] = next;
    }
    // At most 15 bits settle (low and high differ in their top 16), so the
    // deferred and settled bits stay within 32 while underflow <= 17.
    if (underflow > 17) [[unlikely]] break;
    const uint64_t r = t->reciprocal;
    const uint64_t lowShare = t->totals[e + 1] * r, highShare = t->totals[e] * r;
    // The count, as countQuad (countFast for a wider table).
    size_t j = e;
    if (before == count) [[unlikely]] {
      if (Wide && wide) j = static_cast<size_t>(L::largerThan(*t, static_cast<int>(count)));
      else j = (st[0].count > count) + (st[1].count > count);
      std::swap(st[j].symbol, st[e].symbol);
      std::swap(t->links[j], t->links[e]);
    }
    ++st[j].count;
    if (count == 254) [[unlikely]] {
      halveReady(*t); // the count reached 255
    } else if (Wide && wide) {
      L::addOneUpTo(*t, static_cast<int>(j));
      t->scale = static_cast<uint16_t>(t->totals[0] + 1);
      t->reciprocal = reciprocal(t->scale);
    } else {
      uint64_t totals;
      std::memcpy(&totals, t->totals, 8);
      totals += addends[j];
      std::memcpy(t->totals, &totals, 8);
      t->reciprocal = reciprocal(static_cast<uint16_t>(totals) + 1); // the scale, not stored, as in countQuad
    }
    const uint32_t range = high - low + 1;
    uint32_t nextLow = low + static_cast<uint32_t>((range * lowShare) >> 44);
    uint32_t nextHigh = low + static_cast<uint32_t>((range * highShare) >> 44) - 1;
    const uint32_t top = nextHigh;
    const Shifts n = renormalizeDistinct(nextLow, nextHigh);
    const uint32_t settled = static_cast<uint32_t>(n.settled);
    // As emitNarrowed: when bits are settled, the first, the deferred ones
    // (its complement) and the others, as S + ((2^u - 1) << (settled - 1));
    // when none is, nothing (`some`: all ones when some are).
    const uint64_t some = static_cast<uint64_t>(static_cast<int64_t>(0 - uint64_t{settled}) >> 63);
    const uint64_t settledBits = (top << settled) >> 16;
    const uint64_t bits = (settledBits + ((((uint64_t{1} << underflow) - 1) << settled) >> 1)) & some;
    const uint32_t emitted = (underflow + settled) & static_cast<uint32_t>(some);
    marked = (marked << emitted) | bits;
    underflow = (underflow & ~static_cast<uint32_t>(some)) + static_cast<uint32_t>(n.straddles);
    low = nextLow;
    high = nextHigh;
    // The byte again from the input (the table's byte stores may alias it,
    // so it is loaded, not kept in a register across the step).
    following = contextAfter + (uint32_t{*p} << 8);
    t = next;
    if (marked >> 32 != 0) {
      const int rest = 31 - std::countl_zero(marked);
      const uint32_t word = __builtin_bswap32(static_cast<uint32_t>(marked >> rest));
      std::memcpy(out, &word, 4);
      out += 4;
      marked = (marked & ((uint64_t{1} << rest) - 1)) | (uint64_t{1} << rest);
    }
  }
  stream.byteCount = static_cast<int32_t>(out - stream.buffer);
  run.table = t;
  run.coder.low = static_cast<uint16_t>(low);
  run.coder.high = static_cast<uint16_t>(high);
  run.coder.underflowBits = static_cast<int32_t>(underflow);
  pendingCount = static_cast<uint32_t>(63 - std::countl_zero(marked));
  run.coder.pending = marked ^ (uint64_t{1} << pendingCount);
  run.coder.pendingCount = static_cast<int32_t>(pendingCount);
  return static_cast<int32_t>(p - input);
}

template <class L, bool Wide>
[[gnu::noinline]] int32_t encodeQuadRunPlain(const QuadRun& run, const unsigned char* input, int32_t length) {
  return encodeQuadRun<L, Wide>(run, input, length);
}

#if defined(__x86_64__)
template <bool Wide>
[[gnu::noinline, gnu::target("lzcnt,bmi,bmi2")]] int32_t encodeQuadRunWithBitInstructions(const QuadRun& run,
                                                                                      const unsigned char* input,
                                                                                      int32_t length) {
  return encodeQuadRun<Sse2Lanes, Wide>(run, input, length);
}
#endif

// The decoder's registers in the fused step: the interval, and the code as
// the top 16 bits of a 64-bit window onto the stream bits after it. The
// renormalisation then takes its new code bits with one shift of the window
// instead of a load at the bit position, which would follow the shift count:
// the window is refilled a word at a time, and that load depends only on how
// many bits are left, so it runs beside the coding.
struct CodeWindow {
  uint32_t low, range; // the interval is [low, low + range - 1]
  // Bits 63 to 48: the code; below them, the stream bits after the code's.
  // The top `valid` bits are counted (56 to 63 after a refill); those below
  // are 0 or the stream bits that follow, which a refill ORs in again.
  uint64_t bits;
  uint32_t valid;
  const unsigned char* next; // the first byte with no bit counted in `valid`
};

ZOR_INLINE uint64_t loadBigEndian64(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// Whether the window can open at the source's position: its first load
// stays within the block.
ZOR_INLINE bool windowFits(const BitSource& in) { return (in.position >> 3) + 8 <= in.size; }

// The window at the decoder's state (windowFits holds). The code is not the
// stream bits it came from (the straddles flip its top bit), so it goes in
// whole; 48 stream bits follow it, of which those up to a byte boundary count.
ZOR_INLINE CodeWindow openWindow(const ArithmeticCoder& c, const BitSource& in) {
  const int64_t position = in.position;
  const uint64_t after = loadBigEndian64(in.data + (position >> 3)) << (position & 7);
  const int64_t counted = (((position + 47) >> 3) << 3) - position; // 40 to 47
  return {c.low, uint32_t{c.high} - c.low + 1u, (uint64_t{c.code} << 48) | (after >> 16), static_cast<uint32_t>(16 + counted),
          in.data + ((position + 47) >> 3)};
}

// Hands the state back to the decoder and its source.
ZOR_INLINE void closeWindow(const CodeWindow& w, ArithmeticCoder& c, BitSource& in) {
  c.low = static_cast<uint16_t>(w.low);
  c.high = static_cast<uint16_t>(w.low + w.range - 1);
  c.code = static_cast<uint16_t>(w.bits >> 48);
  in.position = (w.next - in.data) * 8 - w.valid + 16;
}

// Tops the window up to 56 to 63 counted bits with the 8 bytes at `next`
// (which must lie within the block); whole bytes count.
ZOR_INLINE void refill(CodeWindow& w) {
  w.bits |= loadBigEndian64(w.next) >> w.valid;
  w.next += (w.valid ^ 63) >> 3; // 63 - valid, as valid <= 63
  w.valid |= 56;
}

// The decoder's renormalisation after narrowing to [low, high]: the window
// shifts by the count of renormalizeDistinct, taking in the new code bits,
// and the straddle's flip lands on the code's top bit, as in shiftIn.
// The new range is the narrowed one, `width` (high - low + 1), doubled by
// each shift: a settled bit leaves the interval's other bits, and a straddle
// takes 0x4000 off both ends; so high itself is not kept.
ZOR_INLINE void shiftWindow(CodeWindow& w, uint32_t low, uint32_t high, uint32_t width) {
  const Shifts n = renormalizeDistinct(low, high);
  const int shifts = n.settled + n.straddles;
  w.low = low;
  w.range = width << shifts;
  w.bits = (w.bits << shifts) ^ (uint64_t{n.straddles != 0} << 63);
  w.valid -= static_cast<uint32_t>(shifts);
}

// decodeFast for a table of 1 to 4 entries (DNA's contexts). The interval's
// two bounds are two of the five candidates low + b[j], b[j] = range x
// totals[j] / scale, j = 0 to 4 (totals[4] is 0), which do not depend on
// the code. The coder's count is below totals[j] exactly when offset < b[j]
// (with x as in decodeFast: range x totals[j] > x means range x totals[j] >=
// (offset + 1) x scale, so b[j] >= offset + 1), so the candidates themselves
// decide: the code takes one subtraction to each comparison, the
// comparisons pick the bounds without a load after them, and their number,
// the entry, loads the link. An
// offset of range or more (a damaged stream) fails the first comparison, as
// b[0] <= range.
template <bool HigherOrders, bool NoEscapeShare>
ZOR_INLINE int decodeQuad(ContextModel& m, ContextTable& t, CodeWindow& w, ContextTable*& next) {
  const uint32_t low = w.low, range = w.range, offset = static_cast<uint32_t>(w.bits >> 48) - low;
  // b[j] = range x (totals[j] x reciprocal) >> 44, the product divide takes
  // in the other order (totals[j] <= scale keeps the inner one below 2^44 +
  // scale and the whole below 2^61): the inner products need only the
  // table, so they are ready before the interval is.
  const uint64_t r = t.reciprocal;
  const uint64_t q0 = t.totals[0] * r, q1 = t.totals[1] * r, q2 = t.totals[2] * r, q3 = t.totals[3] * r;
  const auto b0 = static_cast<uint32_t>((range * q0) >> 44), b1 = static_cast<uint32_t>((range * q1) >> 44),
             b2 = static_cast<uint32_t>((range * q2) >> 44), b3 = static_cast<uint32_t>((range * q3) >> 44);
  if (offset >= b0) return -1; // an escape
  // Entry e = the number of b1, b2, b3 above the offset (the comparisons
  // hold for a prefix of the entries, as the totals do not increase) has the
  // bounds b[e + 1] and b[e] (b4 = 0) and link e. No branch may hang on
  // them: on DNA the symbol is close to random, and a mispredicted choice
  // costs more than waiting for the comparisons. The link is loaded by the
  // entry: picking it among the four links with the bounds took 9 more
  // instructions a step and two more registers, for no gain.
  uint32_t lowBound = b1, highBound = b0;
#if defined(__x86_64__)
  // Each comparison's carry picks both bounds and counts the entry: 13
  // instructions, against some 30 for the compiler's picks, which it made
  // partly with masks so as not to branch.
  uint32_t entry = 0;
  asm("cmp %[b1], %[offset]\n\t"
      "cmovb %[b1], %[high]\n\t"
      "cmovb %[b2], %[low]\n\t"
      "adc $0, %[entry]\n\t"
      "cmp %[b2], %[offset]\n\t"
      "cmovb %[b2], %[high]\n\t"
      "cmovb %[b3], %[low]\n\t"
      "adc $0, %[entry]\n\t"
      "cmp %[b3], %[offset]\n\t"
      "cmovb %[b3], %[high]\n\t"
      "cmovb %[zero], %[low]\n\t"
      "adc $0, %[entry]"
      : [high] "+&r"(highBound), [low] "+&r"(lowBound), [entry] "+&r"(entry)
      : [offset] "r"(offset), [b1] "r"(b1), [b2] "r"(b2), [b3] "r"(b3), [zero] "r"(0u)
      : "cc");
  const int e = static_cast<int>(entry);
#else
  const bool a1 = offset < b1, a2 = offset < b2, a3 = offset < b3;
  // The compiler picks for a1 and a2 by conditional moves; a3, which it
  // would branch on, picks by masks. (Measured on random bases: the branch
  // on a3 cost 13 %, masks for all three 20 %.)
  if (a1) lowBound = b2, highBound = b1;
  if (a2) lowBound = b3, highBound = b2;
  const uint32_t mask3 = 0u - a3;
  lowBound &= ~mask3;
  highBound ^= (highBound ^ b3) & mask3;
  const int e = a1 + a2 + a3;
#endif
  ContextTable* const link = t.links[e].next;
  shiftWindow(w, low + lowBound, low + highBound - 1, highBound - lowBound); // both within [low, high]
  const int byte = t.stats[e].symbol;
  const int j = countQuad<NoEscapeShare>(t, e);
  if constexpr (HigherOrders) next = link ? link : moveOn(m, t, j, byte);
  else next = &t;
  return byte;
}

// decodeFast for a ready table of 5 to 32 entries.
template <class L>
ZOR_INLINE int decodeWide(ContextModel& m, ContextTable& t, CodeWindow& w, ContextTable*& next) {
  const uint32_t low = w.low, range = w.range, offset = static_cast<uint32_t>(w.bits >> 48) - low;
  if (offset >= range) return -1;
  const uint32_t x = (offset + 1) * t.scale - 1;
  int above = 0;
  if constexpr (L::scaledTotals) {
    above = L::scaledTotalsAbove(t, range, x);
  } else if (t.lastIndex < 8) {
    for (int j = 0; j < 8; ++j) above += range * t.totals[j] > x;
  } else {
    above = L::totalsAbove(t, x / range);
  }
  if (above == 0) return -1; // an escape
  const int e = above - 1;
  // The bounds as divide's products in the other order (the same value
  // modulo 2^64): range x reciprocal is ready beside the comparison, which
  // leaves one product after the entry's totals are loaded.
  const uint64_t scaledReciprocal = range * t.reciprocal;
  const auto lowBound = static_cast<uint32_t>((t.totals[above] * scaledReciprocal) >> 44),
             highBound = static_cast<uint32_t>((t.totals[e] * scaledReciprocal) >> 44);
  shiftWindow(w, low + lowBound, low + highBound - 1, highBound - lowBound);
  const int byte = t.stats[e].symbol;
  next = countAndMoveOn<L>(m, t, e, byte);
  return byte;
}

// Decoder: decodes a byte in table t and returns it (the next maxOrder table
// in `next`), or returns -1 having changed nothing: an escape, a table
// outside the fast case, or a code outside the interval (a damaged stream).
// With x = (offset + 1) * scale - 1, where offset = code - low, the coder's
// count is x / range, and totals[j] > count exactly when range * totals[j] >
// x: for up to 8 entries that comparison keeps the division off the path,
// and a fixed number of lanes keeps branches off it (the slots past the table
// hold 0, never above). A ready table of up to 4 entries, the common case,
// takes one test, and one more tells one whose escape's share is 0 for good
// (the common case once its counts grow), whose count then needs no test
// of it. `HigherOrders`: maxOrder > 0, where the next table is the link's
// (else the same table).
template <class L, bool HigherOrders>
ZOR_INLINE int decodeFast(ContextModel& m, ContextTable& t, CodeWindow& w, ContextTable*& next) {
  if (!quadWithoutEscapeShare(t)) [[unlikely]] {
    if (!fastTable(t)) return -1;
    if (!t.ready) prepare(t);
    if (t.ready == ContextTable::readyWide) return decodeWide<L>(m, t, w, next);
    if (!t.noEscapeShare) return decodeQuad<HigherOrders, false>(m, t, w, next);
  }
  return decodeQuad<HigherOrders, true>(m, t, w, next);
}

// The fused steps from table `table`, writing the bytes at `cursor`, while
// the window's loads stay within the block (up to `blockEnd`) and the
// output has room (up to `end`); they stop early at an escape or a table
// outside the fast case. Each step writes one byte and takes at most 16
// bits, so a refill, every second step, moves `next` on by at most 2 bytes
// a step since the last one, and the steps up to `stop` need no other test.
// The state is kept in locals (the caller's may be spilled to memory, which
// the bytes stored could alias) and handed back on every exit.
template <class L, bool HigherOrders>
ZOR_INLINE void decodeRun(ContextModel& m, ContextTable*& table, CodeWindow& window, unsigned char*& cursor,
                          unsigned char* const end, const unsigned char* const blockEnd) {
  CodeWindow w = window;
  unsigned char* out = cursor;
  ContextTable* t = table;
  try {
    for (int c = 0; c >= 0;) {
      const ptrdiff_t bytesLeft = blockEnd - w.next;
      if (bytesLeft < 8 || out == end) break;
      const ptrdiff_t steps = std::min<ptrdiff_t>(end - out, (bytesLeft - 8) / 2 + 1);
      ContextTable* next;
      if (steps == 1) {
        refill(w);
        c = decodeFast<L, HigherOrders>(m, *t, w, next);
        if (c < 0) break;
        *out++ = static_cast<unsigned char>(c);
        t = next;
        continue;
      }
      // Two steps a refill: the first leaves 40 counted bits or more, of
      // which the second takes at most 16.
      unsigned char* const stop = out + (steps & ~ptrdiff_t{1});
      do {
        refill(w);
        c = decodeFast<L, HigherOrders>(m, *t, w, next);
        if (c < 0) break;
        *out++ = static_cast<unsigned char>(c);
        t = next;
        c = decodeFast<L, HigherOrders>(m, *t, w, next);
        if (c < 0) break;
        *out++ = static_cast<unsigned char>(c);
        t = next;
      } while (out != stop);
    }
  } catch (...) {
    window = w;
    cursor = out;
    table = t;
    throw;
  }
  window = w;
  cursor = out;
  table = t;
}

}  // namespace

BlockEncoder::BlockEncoder(BitBuffer& output, int order) : output_(output), vectorLanes_(vectorLanes()), bitInstructions_(bitInstructions()) {
  m_.maxOrder = order;
  initializeModel(m_);
}

// Codes symbol c through the model's operations, escapes first.
template <class L>
void BlockEncoder::codeSymbol(int c) {
  SymbolRange s;
  int escaped;
  do {
    escaped = intervalOfSymbolImpl<L>(m_, c, s);
    encodeIntervalImpl(coder_, output_, s);
  } while (escaped);
}

template <class L, bool BitInstructions>
ZOR_INLINE void BlockEncoder::putBlockWith(const unsigned char* input, int32_t length) {
  // The coder registers stay in a local copy between slow steps.
  ArithmeticCoder coder = coder_;
  ContextTable* table = m_.contexts(m_.maxOrder);
  const bool order2 = m_.maxOrder == 2;
  int32_t runPause = runPause_;
  int32_t i = 0;
  while (i < length) {
    if (order2 && runPause == 0 && table->ready != 0) {
      if (!contextAfter_) {
        contextAfter_.reset(static_cast<ContextTable**>(std::calloc(size_t{1} << 16, sizeof(ContextTable*))));
        if (!contextAfter_) throw std::bad_alloc();
      }
      coder_ = coder;
      const QuadRun run{coder_, output_, contextAfter_.get(), i > 0 ? input[i - 1] : lastByte_, table};
      int32_t coded;
#if defined(__x86_64__)
      // The runs take the wider tables too once the text has shown one (the
      // quad-only run keeps more of its state in registers).
      if (table->ready == ContextTable::readyWide) wideRuns_ = true;
      if constexpr (BitInstructions)
        coded = wideRuns_ ? encodeQuadRunWithBitInstructions<true>(run, input + i, length - i)
                          : encodeQuadRunWithBitInstructions<false>(run, input + i, length - i);
      else
#endif
        coded = wideRuns_ ? encodeQuadRunPlain<L, true>(run, input + i, length - i)
                          : encodeQuadRunPlain<L, false>(run, input + i, length - i);
      coder = coder_;
      i += coded;
      // A run that stops at once costs more than the general step it saves
      // (in English text the small contexts come one at a time): the next
      // run waits, twice as long after each such run in a row.
      if (coded < 4) runPause = runBackoff_ = std::min(2 * runBackoff_ + 1, 4096);
      else runBackoff_ = 0;
    }
    // General steps, until a run may start: from checkFrom on, after a
    // step that leaves a table a run takes.
    const int32_t checkFrom = order2 ? i + std::min(runPause, length - i) : length;
    while (i < length) {
      const int c = input[i++];
      if (ContextTable* next = encodeFast<L>(m_, *table, coder, output_, c)) {
        table = next;
      } else {
        // The model's separate operations for byte c.
        coder_ = coder;
        syncContexts(m_, table);
        codeSymbol<L>(c);
        countSymbolImpl<L>(m_, c);
        moveContextsOnImpl(m_, c);
        coder = coder_;
        table = m_.contexts(m_.maxOrder);
      }
      if (i > checkFrom && table->ready != 0) break;
    }
    runPause = std::max(checkFrom - i, 0);
  }
  coder_ = coder;
  syncContexts(m_, table);
  runPause_ = runPause;
  if (length > 0) lastByte_ = input[length - 1];
}

void BlockEncoder::FreeTables::operator()(ContextTable** p) const { std::free(p); }

#if defined(__x86_64__)
// As expandWithBitInstructions.
[[gnu::target("lzcnt,bmi,bmi2")]] void BlockEncoder::putBlockWithBitInstructions(const unsigned char* input,
                                                                                 int32_t length) {
  putBlockWith<Sse2Lanes, true>(input, length);
}
#endif

void BlockEncoder::put(int c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  putBlock(&byte, 1);
}

void BlockEncoder::putBlock(const unsigned char* input, int32_t length) {
#if defined(__SSE2__)
#if defined(__x86_64__)
  if (bitInstructions_) return putBlockWithBitInstructions(input, length);
#endif
  if (vectorLanes_) return putBlockWith<Sse2Lanes, false>(input, length);
#endif
  putBlockWith<GenericLanes, false>(input, length);
}

void BlockEncoder::finish() {
#if defined(__SSE2__)
  if (vectorLanes_) codeSymbol<Sse2Lanes>(kEndSymbol);
  else
#endif
    codeSymbol<GenericLanes>(kEndSymbol);
  flushEncoderImpl(coder_, output_);
}

void compressBlock(const unsigned char* input, int32_t inputLength, BitBuffer& output, int order) {
  BlockEncoder e(output, order);
  e.putBlock(input, inputLength);
  e.finish();
}

namespace {

// 6 bytes a byte of the code left (DNA codes at about 2 bits a base), within maxLength.
size_t reservationFor(const BitSource& input, int32_t maxLength) {
  const int64_t codeBytes = input.size - input.position / 8;
  return static_cast<size_t>(std::min<int64_t>(maxLength, std::max<int64_t>(4096, 6 * codeBytes)));
}

template <class L, class Bytes>
ZOR_INLINE void expand(BitSource& source, Bytes& output, int32_t& outputLength, int order,
            int32_t maxLength, ExpandWatcher* watcher) {
  // A local copy of the bit source, whose position then stays in a register
  // (the byte stores of the model and the output could alias the caller's),
  // handed back on every exit.
  BitSource input = source;
  // The bytes go to *cursor, up to `end`. The vector reserves the room of
  // reservationFor, doubled when full, up to maxLength; its size follows
  // the cursor 256 kB at a time, so that only the memory the bytes take is
  // cleared and touched.
  constexpr int64_t step = 256 * 1024;
  output.reserve(reservationFor(input, maxLength));
  output.resize(std::min<size_t>(output.capacity(), step));
  unsigned char* cursor = output.data();
  unsigned char* end = cursor + output.size();
  auto decoded = [&] { return static_cast<int32_t>(cursor - output.data()); };
  auto grow = [&](int32_t length) {
    if (length >= maxLength)
      error(message::literalStreamTooLongToDecode(maxLength));
    if (static_cast<size_t>(length) == output.capacity())
      output.reserve(static_cast<size_t>(std::min<int64_t>(maxLength, std::max<int64_t>(4096, 2 * int64_t{length}))));
    output.resize(static_cast<size_t>(std::min<int64_t>({int64_t{length} + step, static_cast<int64_t>(output.capacity()), maxLength})));
    cursor = output.data() + length;
    end = output.data() + output.size();
  };
  auto store = [&](int byte) {
    if (cursor == end) [[unlikely]] {
      const int32_t length = outputLength = decoded();
      if (watcher) {
        // The output may move: under the watcher's lock, which its reader
        // holds while it reads the bytes decoded so far.
        std::lock_guard<ExpandWatcher> held(*watcher);
        grow(length);
        watcher->reached(length, output.data());
      } else {
        grow(length);
      }
    }
    *cursor++ = static_cast<unsigned char>(byte);
  };
  ContextModel m;
  m.maxOrder = order;
  initializeModel(m);
  ArithmeticCoder coder;
  ContextTable* table = m.contexts(m.maxOrder);
  SymbolRange s;
  try {
    startDecoderImpl(coder, input);
    const unsigned char* const blockEnd = input.data + input.size;
    for (;;) {
      // The fused steps, while the window's loads stay within the block and
      // the output has room; then one step of the general path.
      if (windowFits(input)) {
        CodeWindow w = openWindow(coder, input);
        try {
          if (m.maxOrder > 0) decodeRun<L, true>(m, table, w, cursor, end, blockEnd);
          else decodeRun<L, false>(m, table, w, cursor, end, blockEnd);
        } catch (...) {
          closeWindow(w, coder, input);
          throw;
        }
        closeWindow(w, coder, input);
      }
      int c;
      syncContexts(m, table);
      do {
        scaleOfCurrentTableImpl<L>(m, s);
        const int count = currentCountImpl(coder, s);
        if (count < 0 || count >= s.scale) error(message::countOutOfRange);
        c = symbolAtCountImpl(m, count, s);
        removeIntervalImpl(coder, input, s);
      } while (c == kEscapeSymbol);
      if (c == kEndSymbol) break;
      if (c >= 0) store(c);
      countSymbolImpl<L>(m, c);
      moveContextsOnImpl(m, c);
      table = m.contexts(m.maxOrder);
    }
  } catch (...) {
    outputLength = decoded();
    source = input;
    throw;
  }
  outputLength = decoded();
  source = input;
}

#if defined(__x86_64__)
// The same loop compiled for processors with AVX2, LZCNT, BMI1 and BMI2
// (bitInstructions): the renormalisation's leading-zero counts take one
// cycle where BSR takes several, the shifts by a register need no count
// register, and the wide tables' totals are compared 8 at a time.
template <class Bytes>
[[gnu::target("avx2,lzcnt,bmi,bmi2")]] void expandWithBitInstructions(BitSource& source, Bytes& output,
                                                                     int32_t& outputLength, int order, int32_t maxLength,
                                                                     ExpandWatcher* watcher) {
  expand<Avx2Lanes>(source, output, outputLength, order, maxLength, watcher);
}
#endif

}  // namespace

size_t expandReservation(const BitBuffer& reader, int32_t maxLength) {
  const BitSource input(reader);
  return reservationFor(input, maxLength);
}

namespace {
template <class Bytes>
void expandInto(BitBuffer& reader, Bytes& output, int32_t& outputLength,
                 int order, int32_t maxLength, ExpandWatcher* watcher) {
  outputLength = 0;
  output.clear();
  // The block is read through a local view of the reader, which the reader
  // is set to on every exit.
  BitSource input(reader);
  try {
#if defined(__SSE2__)
#if defined(__x86_64__)
    if (bitInstructions()) expandWithBitInstructions(input, output, outputLength, order, maxLength, watcher);
    else
#endif
    if (vectorLanes()) expand<Sse2Lanes>(input, output, outputLength, order, maxLength, watcher);
    else
#endif
      expand<GenericLanes>(input, output, outputLength, order, maxLength, watcher);
  } catch (...) {
    input.storeInto(reader);
    output.resize(static_cast<size_t>(outputLength)); // the bytes decoded before the damage
    throw;
  }
  input.storeInto(reader);
  output.resize(static_cast<size_t>(outputLength));
}
}  // namespace

void expandBlock(BitBuffer& reader, std::vector<unsigned char>& output, int32_t& outputLength, int order,
                 int32_t maxLength, ExpandWatcher* watcher) {
  expandInto(reader, output, outputLength, order, maxLength, watcher);
}

void expandBlock(BitBuffer& reader, HugePageBytes& output, int32_t& outputLength, int order, int32_t maxLength,
                 ExpandWatcher* watcher) {
  expandInto(reader, output, outputLength, order, maxLength, watcher);
}
