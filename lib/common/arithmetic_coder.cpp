#include "lib/common/arithmetic_coder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "lib/common/coder_lanes_avx2.h"
#include "lib/common/coder_lanes_generic.h"
#include "lib/common/coder_lanes_sse2.h"
#include "lib/common/failure.h"
#include "lib/common/huge_pages.h"
#include "lib/common/instruction_set.h"
#include "lib/common/messages.h"

// The steps of the coding loops are written as small functions; they are
// inlined into the loops so that the model and coder state stays in registers.
#define ZOR_INLINE [[gnu::always_inline]] inline

// ---- Context model ----------------------------------------------------------
namespace {

// The lane operations this processor runs (decided once for the process).
bool vectorLanes() {
#if defined(__SSE2__)
  return hasInstructions(InstructionSet::sse2);
#else
  return false;
#endif
}

#if defined(__x86_64__)
// LZCNT, BMI1 and BMI2 besides the vector lanes (decided once for the
// process; ZOR_INSTRUCTION_SET below "avx2" turns them off).
bool bitInstructions() {
  static const bool available = [] {
    if (!hasInstructions(InstructionSet::avx2)) return false; // includes BMI1 and BMI2
    unsigned a, b, c, d;
    return __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_LZCNT);
  }();
  return available;
}
#else
bool bitInstructions() { return false; }
#endif

ContextTable& newContext(ContextModel& m, ContextTable* lesser) {
  ContextTable& t = m.arena.emplace_back();
  t.lesser = lesser;
  return t;
}

// Appends {symbol, 0} with a null link. The arrays grow in steps of at least
// 8 entries and are zero beyond the last entry, so that a table of up to 8
// entries can be read as one 16-byte block.
void appendEntry(ContextTable& t, int symbol) {
  const size_t n = static_cast<size_t>(t.lastIndex + 1);
  if (n >= t.stats.size() || n >= t.links.size()) {
    const size_t capacity = std::max<size_t>(8, 2 * n);
    t.stats.resize(capacity, TableEntry{0, 0});
    t.links.resize(capacity, TableLink{nullptr});
  }
  t.stats[n] = {static_cast<uint8_t>(symbol), 0};
  t.links[n] = {nullptr};
  ++t.lastIndex;
  t.ready = 0;
}

// Index of the entry for `symbol`, or -1. Bytes compare as 0 to 255, so the
// control symbols match nothing here.
int findEntry(const ContextTable& t, int symbol) {
  for (int i = 0; i <= t.lastIndex; ++i)
    if (t.stats[i].symbol == symbol) return i;
  return -1;
}

ZOR_INLINE bool flagged(const ContextModel& m, int symbol) { return m.scoreboard[symbol] == m.scoreboardMark; }

// Nothing is flagged under a fresh mark; with no flags set there is nothing to clear.
ZOR_INLINE void clearScoreboard(ContextModel& m) {
  if (!m.exclusions) return;
  m.exclusions = false;
  if (++m.scoreboardMark == 0) {
    std::memset(m.scoreboard, 0, sizeof m.scoreboard);
    m.scoreboardMark = 1;
  }
}

// Flags the bytes that `table` offered (non-zero count), except its last entry.
void excludeOffered(ContextModel& m, const ContextTable& table) {
  const TableEntry* st = table.stats.data();
  for (int j = 0; j < table.lastIndex; ++j)
    if (st[j].count != 0) m.scoreboard[st[j].symbol] = m.scoreboardMark;
  m.exclusions = true;
}

// The scale of a table with last index `mi`, largest count `max` and counted
// total `sum`: its escape's share added on top, or 1 when every count is 0.
// (256 - mi) * mi / 256 for every last index mi: 0 to 64.
constexpr std::array<uint8_t, 256> escapeWeights = [] {
  std::array<uint8_t, 256> w{};
  for (int mi = 0; mi < 256; ++mi) w[mi] = static_cast<uint8_t>((256 - mi) * mi / 256);
  return w;
}();

ZOR_INLINE int32_t tableScale(int mi, int max, int32_t sum) {
  if (max == 0) return 1;
  const unsigned q = escapeWeights[static_cast<uint8_t>(mi)];
  return static_cast<int32_t>(q < static_cast<unsigned>(max) ? 0 : q / static_cast<unsigned>(max)) + 1 + sum;
}

// Fills m.totals for `table` from the last entry to the first, halving the
// table while the scale exceeds 16382. `Exclude`: flagged bytes count 0.
template <bool Exclude>
void totalize(ContextModel& m, ContextTable& table) {
  int32_t* totals = m.totals;
  const int mi = table.lastIndex;
  for (;;) {
    const TableEntry* st = table.stats.data();
    totals[mi + 2] = 0;
    int32_t sum = 0;
    int max = 0;
    for (int j = mi; j >= 0; --j) {
      const int count = st[j].count;
      max = std::max(max, count);
      sum += (Exclude && flagged(m, st[j].symbol)) ? 0 : count;
      totals[j + 1] = sum;
    }
    totals[0] = tableScale(mi, max, sum);
    if (totals[0] <= 16382) return;
    halveTable(table);
  }
}

// The lane operations (GenericLanes, Sse2Lanes) come in as the template
// parameter L of the steps that use them.

// A table of 1 to 8 entries, for the lanes' shortcuts. Tables made by the
// model keep their arrays zero-padded to 8 entries or more (appendEntry),
// which the 16-byte loads rely on.
ZOR_INLINE bool smallTable(const ContextTable& t) { return static_cast<uint32_t>(t.lastIndex) < 8; }

template <class L>
ZOR_INLINE void totalizeSmall(ContextModel& m, const ContextTable& t) {
  L::smallTotals(t, m.totals);
  m.totals[0] = tableScale(t.lastIndex, t.stats[0].count, m.totals[1]);
}

// totalize for the current order: exclusions apply once a higher order has
// flagged bytes for this symbol, and never at order -2.
template <class L>
ZOR_INLINE void totalizeCurrent(ContextModel& m, ContextTable& table) {
  if (m.exclusions && m.currentOrder != -2) {
    totalize<true>(m, table);
    return;
  }
  if constexpr (L::smallTables) {
    if (smallTable(table)) {
      totalizeSmall<L>(m, table);
      return;
    }
  }
  totalize<false>(m, table);
}

// What the encoder needs of a table for byte c: the same pass as totalize,
// keeping only c's interval, the scale, and the first entry sharing c's count
// (the entries with a larger count come first, so it is their number).
struct Located {
  int index;      // c's entry, or -1
  int32_t low;    // c's interval (empty when c has count 0 or is excluded)
  int32_t high;
  int32_t total;  // bottom of the escape interval
  int32_t scale;
  int target;
};
template <bool Exclude>
ZOR_INLINE Located locate(ContextModel& m, ContextTable& table, int c) {
  const int mi = table.lastIndex;
  for (;;) {
    const TableEntry* st = table.stats.data();
    int32_t sum = 0, low = 0, width = 0;
    int max = 0, index = -1, countOfC = 256, target = 0;
    for (int j = mi; j >= 0; --j) {
      const int count = st[j].count;
      const int symbol = st[j].symbol;
      const int counted = (Exclude && flagged(m, symbol)) ? 0 : count;
      const bool hit = symbol == c;
      max = std::max(max, count);
      target += count > countOfC;
      low = hit ? sum : low;
      width = hit ? counted : width;
      index = hit ? j : index;
      countOfC = hit ? count : countOfC;
      sum += counted;
    }
    const int32_t scale = tableScale(mi, max, sum);
    if (scale <= 16382) return {index, low, low + width, sum, scale, target};
    halveTable(table);
  }
}

template <class L>
ZOR_INLINE Located locateSmall(const ContextTable& t, int c) {
  const int32_t total = L::smallSum(t);
  const int32_t scale = tableScale(t.lastIndex, t.stats[0].count, total);
  const int index = L::smallFind(t, c);
  if (index < 0) return {-1, 0, 0, total, scale, 0};
  const int32_t low = L::smallSumFrom(t, index + 1);
  const int count = t.stats[index].count;
  return {index, low, low + count, total, scale, L::smallLargerThan(t, count)};
}

// locate for the current order, as totalizeCurrent.
template <class L>
ZOR_INLINE Located locateCurrent(ContextModel& m, ContextTable& table, int c) {
  if (m.exclusions && m.currentOrder != -2) return locate<true>(m, table, c);
  if constexpr (L::smallTables) {
    if (smallTable(table)) return locateSmall<L>(table, c);
  }
  return locate<false>(m, table, c);
}

// Makes a new, empty context under `symbol` of `table` (adding the entry with
// count 0 if it is missing) and returns it.
ContextTable* allocateNextOrderTable(ContextModel& m, ContextTable& table, int symbol, ContextTable* lesser) {
  int i = findEntry(table, symbol);
  if (i < 0) {
    appendEntry(table, symbol);
    i = table.lastIndex;
  }
  ContextTable* next = &newContext(m, lesser);
  table.links[i].next = next;
  return next;
}

// Adds 1 to entry i, first exchanging its byte and link with those of entry
// `target`, the first entry with the same count; returns the entry's new index.
ZOR_INLINE int countEntry(ContextTable& table, int i, int target) {
  TableEntry* st = table.stats.data();
  TableLink* links = table.links.data();
  std::swap(st[target].symbol, st[i].symbol);
  std::swap(links[target], links[i]);
  table.ready = 0;
  if (++st[target].count == 255) halveTable(table);
  return target;
}

// The first entry with the same count as entry i (the table is in
// non-increasing count order).
template <class L>
ZOR_INLINE int firstWithCountOf(const ContextTable& table, int i) {
  const TableEntry* st = table.stats.data();
  const int count = st[i].count;
  if constexpr (L::smallTables) {
    if (smallTable(table)) return L::smallLargerThan(table, count);
  }
  if (table.lastIndex < 16) {
    int target = 0; // number of entries with a larger count, without branches
    for (int j = 0; j <= table.lastIndex; ++j) target += st[j].count > count;
    return target;
  }
  int j = i;
  while (j > 0 && st[j - 1].count == count) --j;
  return j;
}

// Counts `symbol` in `table`, keeping the entries in non-increasing count order,
// and returns the entry's new index. `hint`: its index if known, -1 if known to
// be absent, -2 if unknown.
template <class L>
int updateTable(ContextTable& table, int symbol, int hint) {
  int i = hint;
  if (i == -2 || (i >= 0 && (i > table.lastIndex || table.stats[i].symbol != symbol))) i = findEntry(table, symbol);
  if (i < 0) {
    appendEntry(table, symbol);
    i = table.lastIndex;
  }
  return countEntry(table, i, firstWithCountOf<L>(table, i));
}

// The context that follows `table` (of order `order`) when byte c is added,
// created on the way if this history is new.
ContextTable* shiftToNextContext(ContextModel& m, ContextTable& table, int c, int order) {
  ContextTable& lesser = *table.lesser;
  if (order == 0) return lesser.links[0].next; // lesser is the null table
  int i = findEntry(lesser, c);
  if (i >= 0 && lesser.links[i].next) return lesser.links[i].next;
  ContextTable* newLesser = shiftToNextContext(m, lesser, c, order - 1);
  return allocateNextOrderTable(m, lesser, c, newLesser);
}

template <class L>
ZOR_INLINE int intervalOfSymbolImpl(ContextModel& m, int c, SymbolRange& s) {
  const int order = m.currentOrder;
  ContextTable& table = *m.contexts(order);
  const int key = order == -2 ? -c : c;
  const Located at = locateCurrent<L>(m, table, key);
  s.scale = static_cast<uint16_t>(at.scale);
  if (at.index >= 0 && table.stats[at.index].count != 0) {
    s.lowCount = static_cast<uint16_t>(at.low);
    s.highCount = static_cast<uint16_t>(at.high);
    m.foundSymbol = c;
    m.hitOrder = order;
    m.hitIndex = at.index;
    m.hitTarget = at.target;
    return 0;
  }
  if (order == -2) error(message::symbolOutsideModel);
  s.lowCount = static_cast<uint16_t>(at.total);
  s.highCount = static_cast<uint16_t>(at.scale);
  m.found[order + 2] = at.index;
  excludeOffered(m, table);
  m.currentOrder = order - 1;
  return 1;
}

template <class L>
ZOR_INLINE void scaleOfCurrentTableImpl(ContextModel& m, SymbolRange& s) {
  totalizeCurrent<L>(m, *m.contexts(m.currentOrder));
  s.scale = static_cast<uint16_t>(m.totals[0]);
}

ZOR_INLINE int symbolAtCountImpl(ContextModel& m, int count, SymbolRange& s) {
  const int order = m.currentOrder;
  const ContextTable& table = *m.contexts(order);
  const int32_t* totals = m.totals;
  // The smallest c >= 1 with totals[c] <= count: totals falls towards
  // totals[lastIndex + 2] = 0, so c is one more than the number above count.
  const int last = table.lastIndex + 2;
  int c = 1;
  for (int j = 1; j < last; ++j) c += totals[j] > count;
  s.highCount = static_cast<uint16_t>(totals[c - 1]);
  s.lowCount = static_cast<uint16_t>(totals[c]);
  if (c == 1) {
    if (order == -2) error(message::escapeBelowLowestOrder);
    excludeOffered(m, table);
    m.found[order + 2] = -2;
    m.currentOrder = order - 1;
    return kEscapeSymbol;
  }
  const int symbol = table.stats[c - 2].symbol;
  m.foundSymbol = order < -1 ? -symbol : symbol;
  m.hitOrder = order;
  m.hitIndex = c - 2;
  m.hitTarget = -1;
  return m.foundSymbol;
}

template <class L>
ZOR_INLINE void countSymbolImpl(ContextModel& m, int symbol) {
  if (symbol >= 0 && symbol < 256 && m.maxOrder >= 0) {
    const bool known = m.foundSymbol == symbol;
    int j = -1;
    for (int k = std::max(m.currentOrder, 0); k <= m.maxOrder; ++k) {
      ContextTable& table = *m.contexts(k);
      if (known && k == m.hitOrder) {
        const int i = m.hitIndex;
        j = countEntry(table, i, m.hitTarget >= 0 ? m.hitTarget : firstWithCountOf<L>(table, i));
      } else {
        j = updateTable<L>(table, symbol, known ? m.found[k + 2] : -2);
      }
    }
    m.nextIndex = j;
    m.nextSymbol = symbol;
  }
  m.foundSymbol = ContextModel::noSymbol;
  m.currentOrder = m.maxOrder;
  clearScoreboard(m);
}

// Moves the contexts on by byte c, whose entry in the current maxOrder table
// (of order 1 or more) is j (-1: none); its link caches the next context,
// `next` when already read (null: not yet known).
ZOR_INLINE ContextTable* moveOn(ContextModel& m, ContextTable& table, int j, int c, ContextTable* next = nullptr) {
  if (!next && j >= 0) next = table.links[j].next;
  if (!next) {
    next = shiftToNextContext(m, table, c, m.maxOrder);
    if (j >= 0) table.links[j].next = next;
  }
  ContextTable* const top = next;
  m.contexts(m.maxOrder) = next;
  for (int k = m.maxOrder - 1; k >= 1; --k) {
    next = next->lesser;
    m.contexts(k) = next;
  }
  return top;
}

ZOR_INLINE void moveContextsOnImpl(ContextModel& m, int c) {
  // With order 0 the single order-0 context stays current.
  if (m.maxOrder <= 0 || c < 0 || c > 255) return;
  ContextTable& table = *m.contexts(m.maxOrder);
  int j = m.nextSymbol == c ? m.nextIndex : -1;
  if (j < 0 || j > table.lastIndex || table.stats[j].symbol != c) j = findEntry(table, c);
  m.nextSymbol = ContextModel::noSymbol;
  moveOn(m, table, j, c);
}

}  // namespace

void halveTable(ContextTable& table) {
  table.ready = 0;
  for (int i = 0; i <= table.lastIndex; ++i) table.stats[i].count /= 2;
}

void totalizeTable(ContextModel& m, ContextTable& table) {
  if (m.exclusions && m.currentOrder != -2)
    totalize<true>(m, table);
  else
    totalize<false>(m, table);
  excludeOffered(m, table);
}

void initializeModel(ContextModel& m) {
  if (m.maxOrder < -1 || m.maxOrder > 7) error(message::modelOrderOutOfRange);
  m.arena.clear();
  std::fill(std::begin(m.contextsStorage), std::end(m.contextsStorage), nullptr);
  m.currentOrder = m.maxOrder;

  ContextTable& nullTable = newContext(m, nullptr);
  m.contexts(-1) = &nullTable;
  // The starting history is maxOrder zero bytes.
  for (int k = 0; k <= m.maxOrder; ++k)
    m.contexts(k) = allocateNextOrderTable(m, *m.contexts(k - 1), 0, m.contexts(k - 1));
  // Every byte once; the single link slot (order 0) stays.
  nullTable.stats.resize(256);
  for (int i = 0; i < 256; ++i) nullTable.stats[i] = {static_cast<uint8_t>(i), 1};
  nullTable.lastIndex = 255;

  // Control symbols, looked up negated: 2 is kFlushSymbol, 1 is kEndSymbol.
  ContextTable& control = newContext(m, nullptr);
  control.stats = {{2, 1}, {1, 1}};
  control.stats.resize(8, TableEntry{0, 0});
  control.lastIndex = 1;
  m.contexts(-2) = &control;

  std::memset(m.scoreboard, 0, sizeof m.scoreboard);
  m.scoreboardMark = 1;
  m.exclusions = false;
  m.foundSymbol = m.nextSymbol = ContextModel::noSymbol;
}

// The single steps take the lanes this processor runs, as the block loops do.
#if defined(__SSE2__)
#define ZOR_WITH_LANES(call) (vectorLanes() ? call<Sse2Lanes> : call<GenericLanes>)
#else
#define ZOR_WITH_LANES(call) call<GenericLanes>
#endif
int intervalOfSymbol(ContextModel& m, int c, SymbolRange& s) { return ZOR_WITH_LANES(intervalOfSymbolImpl)(m, c, s); }
void scaleOfCurrentTable(ContextModel& m, SymbolRange& s) { ZOR_WITH_LANES(scaleOfCurrentTableImpl)(m, s); }
int symbolAtCount(ContextModel& m, int count, SymbolRange& s) { return symbolAtCountImpl(m, count, s); }
void countSymbol(ContextModel& m, int symbol) { ZOR_WITH_LANES(countSymbolImpl)(m, symbol); }
#undef ZOR_WITH_LANES
void moveContextsOn(ContextModel& m, int c) { moveContextsOnImpl(m, c); }

// ---- Arithmetic coder ---------------------------------------------------------
namespace {

// Division by a scale d of at most 16383, for the products range x count
// (count at most d) of the coder: x / d == (x * reciprocal(d)) >> 44. With
// reciprocal(d) = ceil(2^44 / d) = (2^44 + e) / d, e < d, the product exceeds
// x / d by x e / (d 2^44) < 1 / d, which never reaches the next integer; and it
// stays below 2^61. The reciprocals come from a constant table, which keeps
// divisions off the dependency chain of the coder registers.
constexpr std::array<uint64_t, 16384> reciprocals = [] {
  std::array<uint64_t, 16384> r{};
  for (uint64_t d = 1; d < 16384; ++d) r[d] = ((uint64_t{1} << 44) + d - 1) / d;
  return r;
}();
ZOR_INLINE uint64_t reciprocal(uint32_t d) { return reciprocals[d]; }
ZOR_INLINE uint32_t divide(uint32_t x, uint64_t reciprocal) { return static_cast<uint32_t>((x * reciprocal) >> 44); }

// Narrows [low, high] to the share of `s`: high = low + range * highCount / scale - 1,
// low = low + range * lowCount / scale, with truncating division.
ZOR_INLINE void narrow(uint32_t& low, uint32_t& high, const SymbolRange& s) {
  const uint32_t range = high - low + 1;
  if (s.scale <= 16383 && s.highCount <= s.scale) {
    const uint64_t r = reciprocal(s.scale);
    high = (low + divide(range * s.highCount, r) - 1) & 0xFFFF;
    low = (low + divide(range * s.lowCount, r)) & 0xFFFF;
  } else { // not a triple of the model
    high = (low + range * s.highCount / s.scale - 1) & 0xFFFF;
    low = (low + range * s.lowCount / s.scale) & 0xFFFF;
  }
}

// Renormalisation in closed form. The loop "shift out equal top bits, else
// undo a straddle of the middle" first shifts out the `settled` leading bits
// that low and high share; after that their top bits differ for good, and it
// takes one straddle step for each leading position (from 0x4000 down) where
// low has a 1 and high a 0.
struct Shifts {
  int settled;
  int straddles;
};
ZOR_INLINE Shifts renormalize(uint32_t& low, uint32_t& high) {
  Shifts n;
  // (The marker bit 0x8000 below the 16 bits gives 16 for equal registers and
  // keeps the count free of a zero test.)
  n.settled = __builtin_clz(((low ^ high) << 16) | 0x8000);
  // After those shifts the top bit of low is 0 and that of high 1; the
  // straddles are the leading positions, from 0x4000 down, where low has a 1
  // and high a 0, which the settling moved up from low & ~high. (The 17 zero
  // bits shifted in keep the count below 32.)
  n.straddles = __builtin_clz(~(((low & ~high) << n.settled) << 17));
  // Both kinds of step shift low and high by one, high taking in a 1; each
  // straddle also clears 0x8000 of low and sets it in high after its shift,
  // and the settling leaves low below and high above it, so the marks of the
  // last step stand for all.
  const int shifts = n.settled + n.straddles;
  low = (low << shifts) & 0x7FFF;
  high = ((((high + 1) << shifts) - 1) | 0x8000) & 0xFFFF;
  return n;
}

// renormalize with a shorter chain, for low < high (16-bit values), which
// holds in the block loops' fused steps: the coder keeps its range above
// 0x4000 and their tables' scales stay below 8192, so each narrowed interval
// holds at least two values.
// - The settled bits: as low ^ high is below 2^16, its 32-bit leading-zero
//   count is 16 + settled (at most 31 as they differ).
// - The straddles: the leading ones of low & ~high after the first differing
//   bit are the leading zeros of ~low | high there. Shifted left by 17 +
//   settled, that bit reaches bit 31; a 1 put in below it (bit 16 + settled)
//   ends the count where renormalize's shifted-in zeros end it. This mask
//   comes from low and high beside the first count.
ZOR_INLINE Shifts renormalizeDistinct(uint32_t& low, uint32_t& high) {
  const int leading = __builtin_clz(low ^ high); // not 0, as low < high
  const uint32_t stops = ((low & ~high) << 1) ^ 0x1FFFF; // (~low | high) << 1 | 1 in 17 bits
  Shifts n;
  n.straddles = __builtin_clz(stops << leading); // bit `leading` is set
  n.settled = leading - 16;
  const int shifts = n.settled + n.straddles;
  low = (low << shifts) & 0x7FFF;
  high = ((((high + 1) << shifts) - 1) | 0x8000) & 0xFFFF;
  return n;
}

[[noreturn]] void streamEnded() { error(message::literalStreamEndsEarly); }

// Appends `count` (0 to 32) bits to the pending bits, handing each full 32 to the stream.
ZOR_INLINE void pendBits(ArithmeticCoder& c, BitBuffer& stream, uint64_t bits, int count) {
  c.pending = (c.pending << count) | bits;
  c.pendingCount += count;
  if (c.pendingCount >= 32) {
    c.pendingCount -= 32;
    putBits(stream, static_cast<uint32_t>(c.pending >> c.pendingCount), 32);
  }
}

// Renormalises the narrowed interval [low, high] and hands the bits it
// settles to the stream. `Distinct`: low < high is known (renormalizeDistinct).
template <bool Distinct = false>
ZOR_INLINE void emitNarrowed(ArithmeticCoder& c, BitBuffer& stream, uint32_t low, uint32_t high) {
  const uint32_t top = high; // the settled bits are the leading bits of high
  const Shifts n = Distinct ? renormalizeDistinct(low, high) : renormalize(low, high);
  const uint32_t u = static_cast<uint32_t>(c.underflowBits), settled = static_cast<uint32_t>(n.settled);
  if (u + settled <= 32) {
    // Without branches: when some bits are settled, the first of them, then
    // the u deferred bits (its complement), then the other settled bits;
    // when none is, nothing, and the deferred bits stay. With S the settled
    // bits as a number, that is S + ((2^u - 1) << (settled - 1)): after a
    // first 0 the u ones are added in the zeros above the others; after a
    // first 1 they carry into it, leaving the 1 above u zeros.
    const uint64_t some = settled != 0;
    const uint32_t others = settled - static_cast<uint32_t>(some); // settled bits after the first
    const uint64_t settledBits = top >> (16 - settled);
    const uint64_t bits = (settledBits + (((uint64_t{1} << u) - 1) << others)) & (0 - some);
    pendBits(c, stream, bits, static_cast<int>((u + settled) & (0 - static_cast<uint32_t>(some))));
    c.underflowBits = static_cast<int32_t>(u & (static_cast<uint32_t>(some) - 1));
  } else if (n.settled) {
    // The first settled bit, then the deferred bits (its complement), then the rest.
    const uint32_t first = (top >> 15) & 1;
    pendBits(c, stream, first, 1);
    for (; c.underflowBits > 0; c.underflowBits -= std::min(c.underflowBits, 32)) {
      const int count = std::min(c.underflowBits, 32);
      pendBits(c, stream, first ? 0 : (uint64_t{1} << count) - 1, count);
    }
    pendBits(c, stream, (top >> (16 - n.settled)) & ((1u << (n.settled - 1)) - 1), n.settled - 1);
  }
  c.underflowBits += n.straddles;
  c.low = static_cast<uint16_t>(low);
  c.high = static_cast<uint16_t>(high);
}

ZOR_INLINE void encodeIntervalImpl(ArithmeticCoder& c, BitBuffer& stream, const SymbolRange& s) {
  uint32_t low = c.low, high = c.high;
  narrow(low, high, s);
  emitNarrowed(c, stream, low, high);
}

ZOR_INLINE void flushEncoderImpl(ArithmeticCoder& c, BitBuffer& stream) {
  putBits(stream, static_cast<uint32_t>(c.pending), c.pendingCount);
  c.pending = 0;
  c.pendingCount = 0;
  const int bit = (c.low & 0x4000) ? 1 : 0;
  putBit(stream, bit);
  for (int32_t i = 0; i <= c.underflowBits; ++i) putBit(stream, !bit);
  c.underflowBits = 0;
  putBits(stream, 0, 16);
}

// The decoder reads its bits through a bit buffer reader...
ZOR_INLINE uint32_t readBits(BitBuffer& stream, int count) {
  const int32_t bits = getBits(stream, count);
  if (bits < 0) streamEnded();
  return static_cast<uint32_t>(bits);
}

// ...or, in the block decoder, through this view of the reader's block kept as
// a bit position: the same bits and end of data as the reader's getBits, with
// less to update per read. `storeInto` sets the reader to the position reached.
struct BitSource {
  const unsigned char* data;
  int32_t size;
  int64_t position; // bits consumed
  // Reads that end at or before this bit position load 4 bytes within the
  // block: they take the short way.
  int64_t quietEnd;

  explicit BitSource(const BitBuffer& b)
      : data(b.buffer), size(b.size),
        position(int64_t{b.byteCount} * 8 - ((__builtin_ctz(b.mask | 0x100u) + 1) & 7)),
        quietEnd((int64_t{b.size} - 4) * 8) {}

  void storeInto(BitBuffer& b) const {
    b.byteCount = static_cast<int32_t>((position + 7) >> 3); // a byte counts once its first bit is read
    b.mask = static_cast<unsigned char>(0x80 >> (position & 7));
    if (b.byteCount > 0) b.rack = data[b.byteCount - 1];
  }
};

// A read near the end of the block: the bits, and the position after them
// (short of the count where the block ends).
struct SlowRead {
  uint32_t value;
  int64_t end;
};
SlowRead readBitsSlowly(const unsigned char* data, int32_t size, int64_t position, int count);

// `count` (0 to 16) bits, most significant first. (The near-end read takes
// the position by value, so that the source stays in registers.)
ZOR_INLINE uint32_t readBits(BitSource& in, int count) {
  const int64_t end = in.position + count;
  if (end <= in.quietEnd) [[likely]] {
    uint32_t word;
    std::memcpy(&word, in.data + (in.position >> 3), 4);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    const auto value = static_cast<uint32_t>(((uint64_t{word} << (in.position & 7)) & 0xFFFFFFFF) >> (32 - count));
    in.position = end;
    return value;
  }
  const SlowRead r = readBitsSlowly(in.data, in.size, in.position, count);
  in.position = r.end; // every byte left is loaded before the end shows
  if (r.end < end) streamEnded();
  return r.value;
}

[[gnu::noinline]] SlowRead readBitsSlowly(const unsigned char* data, int32_t size, int64_t position, int count) {
  int64_t end = position + count;
  const int64_t first = position >> 3;
  uint32_t value = 0;
  if (first + 4 <= size) {
    uint32_t word;
    std::memcpy(&word, data + first, 4);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    value = static_cast<uint32_t>(((uint64_t{word} << (position & 7)) & 0xFFFFFFFF) >> (32 - count));
  } else {
    end = std::min(end, int64_t{size} * 8);
    for (int64_t p = position; p < end; ++p) value = (value << 1) | ((data[p >> 3] >> (7 - (p & 7))) & 1);
  }
  return {value, end};
}

template <typename Source>
ZOR_INLINE void startDecoderImpl(ArithmeticCoder& c, Source& stream) {
  c.code = static_cast<uint16_t>(readBits(stream, 16));
  c.low = 0;
  c.high = 0xFFFF;
}

ZOR_INLINE int16_t currentCountImpl(const ArithmeticCoder& c, const SymbolRange& s) {
  const int32_t range = c.high - c.low + 1;
  return static_cast<int16_t>(((c.code - c.low + 1) * s.scale - 1) / range);
}

template <typename Source>
ZOR_INLINE void shiftIn(ArithmeticCoder& c, Source& stream, uint32_t low, uint32_t high) {
  const Shifts n = renormalize(low, high);
  const int shifts = n.settled + n.straddles;
  if (shifts) {
    // Each straddle step flips 0x4000 of the code before shifting it; all but
    // the last flip are shifted out, the last one lands on 0x8000.
    uint32_t code = ((static_cast<uint32_t>(c.code) << shifts) | readBits(stream, shifts)) & 0xFFFF;
    if (n.straddles) code ^= 0x8000;
    c.code = static_cast<uint16_t>(code);
  }
  c.low = static_cast<uint16_t>(low);
  c.high = static_cast<uint16_t>(high);
}

template <typename Source>
ZOR_INLINE void removeIntervalImpl(ArithmeticCoder& c, Source& stream, const SymbolRange& s) {
  uint32_t low = c.low, high = c.high;
  narrow(low, high, s);
  shiftIn(c, stream, low, high);
}

}  // namespace

void startEncoder(ArithmeticCoder& c) { c = ArithmeticCoder{}; }
void encodeInterval(ArithmeticCoder& c, BitBuffer& stream, const SymbolRange& s) { encodeIntervalImpl(c, stream, s); }
void flushEncoder(ArithmeticCoder& c, BitBuffer& stream) { flushEncoderImpl(c, stream); }
void startDecoder(ArithmeticCoder& c, BitBuffer& stream) { startDecoderImpl(c, stream); }
int16_t currentCount(const ArithmeticCoder& c, const SymbolRange& s) { return currentCountImpl(c, s); }
void removeInterval(ArithmeticCoder& c, BitBuffer& stream, const SymbolRange& s) {
  removeIntervalImpl(c, stream, s);
}

// ---- Block operations -------------------------------------------------------------
//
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
//   it shares its count. Any other change of a table clears `ready`, and its
//   next step sets them up from the counts again.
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
//   counts only grow until the table halves or grows, which clear `ready`)
//   is told before the step, which then counts without a test of the
//   share; its scale is totals[0] + 1, which gives the reciprocal, and is
//   not stored (only the wider tables' steps read the stored scale).
// - At order 2 the encoder's steps for such tables run in a loop of their own
//   (encodeQuadRun), which takes the next context by the last two bytes.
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

constexpr int kFastEntries = 32;
ZOR_INLINE bool fastTable(const ContextTable& t) { return static_cast<uint32_t>(t.lastIndex) < kFastEntries; }

// Sets the totals, scale and reciprocal from the counts in memory. Up to 32
// counts total at most 32 x 254 with an escape share of at most 1 + 31, so
// the table never needs halving; the largest count is that of entry 0.
void prepare(ContextTable& t) {
  const TableEntry* st = t.stats.data();
  uint32_t sum = 0;
  std::fill(std::begin(t.totals), std::end(t.totals), uint16_t{0});
  for (int j = t.lastIndex; j >= 0; --j) t.totals[j] = static_cast<uint16_t>(sum += st[j].count);
  t.scale = static_cast<uint16_t>(tableScale(t.lastIndex, st[0].count, static_cast<int32_t>(sum)));
  t.noEscapeShare = escapeWeights[static_cast<uint8_t>(t.lastIndex)] < st[0].count;
  t.reciprocal = reciprocal(t.scale);
  t.ready = t.lastIndex < 4 ? ContextTable::readyQuad : ContextTable::readyWide;
}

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
    halveTable(t); // prepared again at the next use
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
    halveTable(t);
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
// for order 2, with the loop's state in registers. Each step is the one of
// encodeQuad and emitNarrowed, bit for bit; the shortcuts, and why they hold:
// - The next context does not come from the entry's link: at order 2 the
//   maxOrder context is fixed by the last two bytes (a context is made once
//   for each history and never replaced), so the run looks it up in a table
//   indexed by them (contextAfter), whose address the bytes themselves give
//   ahead of the step. So the one chain from step to step is the interval's.
//   The run fills it from the entry's link the first time it meets a history.
// - The run has no calls, which would make the compiler keep its state on the
//   stack: it stops, and leaves the byte to the general step, before it
//   changes anything, whenever a step would take a rare path: the table is not
//   such a table, the byte is not in it with a count, the count would reach
//   255 or the table's scale has an escape's share (countQuad's long paths),
//   the next context is not made yet (neither in contextAfter nor linked),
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
    static_assert(offsetof(ContextTable, noEscapeShare) == offsetof(ContextTable, ready) + 1);
    uint16_t readiness; // ready and noEscapeShare
    std::memcpy(&readiness, &t->ready, 2);
    if (readiness != (ContextTable::readyQuad | 1 << 8)) break;
    TableEntry* const st = t->stats.data();
    uint64_t entries;
    std::memcpy(&entries, st, 8); // 8 entries or more
    // Bit 8 of each lane whose byte is c (adding 0xFF to a half that is not
    // 0 carries into it); the lowest, as the lanes past the table hold 0.
    const uint64_t diff = entries ^ (c * lanes);
    const uint64_t sameByte = ~((diff & lowHalves) + lowHalves) & carries;
    if (sameByte == 0) break;
    const auto countAt = static_cast<uint32_t>(std::countr_zero(sameByte)); // the lane's count: bits countAt to countAt + 7
    const uint32_t count = (entries >> countAt) & 0xFF;
    // Entry e - 1's count (entry 0 meets the zero lane shifted in, and 0 is
    // no coded entry's count).
    const uint32_t before = ((entries << 16) >> countAt) & 0xFF;
    if (count - 1 >= 253) break; // count 0, 254 or 255
    const size_t e = countAt >> 4;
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
    // The count, as countQuad.
    size_t j = e;
    if (before == count) [[unlikely]] {
      j = (st[0].count > count) + (st[1].count > count);
      std::swap(st[j].symbol, st[e].symbol);
      std::swap(t->links[j], t->links[e]);
    }
    ++st[j].count;
    uint64_t totals;
    std::memcpy(&totals, t->totals, 8);
    totals += addends[j];
    std::memcpy(t->totals, &totals, 8);
    t->reciprocal = reciprocal(static_cast<uint16_t>(totals) + 1); // the scale, not stored, as in countQuad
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

[[gnu::noinline]] int32_t encodeQuadRunPlain(const QuadRun& run, const unsigned char* input, int32_t length) {
  return encodeQuadRun(run, input, length);
}

#if defined(__x86_64__)
[[gnu::noinline, gnu::target("lzcnt,bmi,bmi2")]] int32_t encodeQuadRunWithBitInstructions(const QuadRun& run,
                                                                                      const unsigned char* input,
                                                                                      int32_t length) {
  return encodeQuadRun(run, input, length);
}
#endif

// The decoder's registers in the fused step: the interval, and the code as
// the top 16 bits of a 64-bit window onto the stream bits after it. The
// renormalisation then takes its new code bits with one shift of the window
// instead of a load at the bit position, which would follow the shift count:
// the window is refilled a word at a time, and that load depends only on how
// many bits are left, so it runs beside the coding.
struct CodeWindow {
  uint32_t low, high;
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
  return {c.low, c.high, (uint64_t{c.code} << 48) | (after >> 16), static_cast<uint32_t>(16 + counted),
          in.data + ((position + 47) >> 3)};
}

// Hands the state back to the decoder and its source.
ZOR_INLINE void closeWindow(const CodeWindow& w, ArithmeticCoder& c, BitSource& in) {
  c.low = static_cast<uint16_t>(w.low);
  c.high = static_cast<uint16_t>(w.high);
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
ZOR_INLINE void shiftWindow(CodeWindow& w, uint32_t low, uint32_t high) {
  const Shifts n = renormalizeDistinct(low, high);
  const int shifts = n.settled + n.straddles;
  w.low = low;
  w.high = high;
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
  const uint32_t low = w.low, range = w.high - low + 1, offset = static_cast<uint32_t>(w.bits >> 48) - low;
  // b[j] = range x (totals[j] x reciprocal) >> 44, the product divide takes
  // in the other order (totals[j] <= scale keeps the inner one below 2^44 +
  // scale and the whole below 2^61): the inner products need only the
  // table, so they are ready before the interval is.
  const uint64_t r = t.reciprocal;
  const uint64_t q0 = t.totals[0] * r, q1 = t.totals[1] * r, q2 = t.totals[2] * r, q3 = t.totals[3] * r;
  const auto b0 = static_cast<uint32_t>((range * q0) >> 44), b1 = static_cast<uint32_t>((range * q1) >> 44),
             b2 = static_cast<uint32_t>((range * q2) >> 44), b3 = static_cast<uint32_t>((range * q3) >> 44);
  if (offset >= b0) return -1; // an escape
  const bool a1 = offset < b1, a2 = offset < b2, a3 = offset < b3;
  // Entry e = a1 + a2 + a3 (the comparisons hold for a prefix of the
  // entries, as the totals do not increase) has the bounds b[e + 1] and b[e]
  // (b4 = 0) and link e. No branch may hang on them: on DNA the symbol is
  // close to random, and a mispredicted choice costs more than waiting for
  // the comparisons. The compiler picks for a1 and a2 by conditional moves;
  // a3, which it would branch on, picks by masks. (Measured on random bases:
  // the branch on a3 cost 13 %, masks for all three 20 %.) The link is
  // loaded by the entry: picking it among the four links with the bounds
  // took 9 more instructions a step and two more registers, for no gain.
  uint32_t lowBound = b1, highBound = b0;
  if (a1) lowBound = b2, highBound = b1;
  if (a2) lowBound = b3, highBound = b2;
  const uint32_t mask3 = 0u - a3;
  lowBound &= ~mask3;
  highBound ^= (highBound ^ b3) & mask3;
  const int e = a1 + a2 + a3;
  ContextTable* const link = t.links[e].next;
  shiftWindow(w, low + lowBound, low + highBound - 1); // both within [low, high]
  const int byte = t.stats[e].symbol;
  const int j = countQuad<NoEscapeShare>(t, e);
  if constexpr (HigherOrders) next = link ? link : moveOn(m, t, j, byte);
  else next = &t;
  return byte;
}

// decodeFast for a ready table of 5 to 32 entries.
template <class L>
ZOR_INLINE int decodeWide(ContextModel& m, ContextTable& t, CodeWindow& w, ContextTable*& next) {
  const uint32_t low = w.low, range = w.high - low + 1, offset = static_cast<uint32_t>(w.bits >> 48) - low;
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
  shiftWindow(w, low + static_cast<uint32_t>((t.totals[above] * scaledReciprocal) >> 44),
              low + static_cast<uint32_t>((t.totals[e] * scaledReciprocal) >> 44) - 1);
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
  if (t.ready != ContextTable::readyQuad || !t.noEscapeShare) [[unlikely]] {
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
    if (order2 && runPause == 0 && table->ready == ContextTable::readyQuad) {
      if (!contextAfter_) {
        contextAfter_.reset(static_cast<ContextTable**>(std::calloc(size_t{1} << 16, sizeof(ContextTable*))));
        if (!contextAfter_) throw std::bad_alloc();
      }
      coder_ = coder;
      const QuadRun run{coder_, output_, contextAfter_.get(), i > 0 ? input[i - 1] : lastByte_, table};
      int32_t coded;
#if defined(__x86_64__)
      if constexpr (BitInstructions) coded = encodeQuadRunWithBitInstructions(run, input + i, length - i);
      else
#endif
        coded = encodeQuadRunPlain(run, input + i, length - i);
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
      if (i > checkFrom && table->ready == ContextTable::readyQuad) break;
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
