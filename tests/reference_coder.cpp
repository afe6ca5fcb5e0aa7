#include "tests/reference_coder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "lib/common/failure.h"

#if defined(__SSE2__)
#include <emmintrin.h>
// Tables of up to 8 entries are handled in one 16-byte register.
#define ZOR_SMALL_TABLES 1
#endif

// The steps of the coding loops are written as small functions; they are
// inlined into the loops so that the model and coder state stays in registers.
#define ZOR_INLINE [[gnu::always_inline]] inline

namespace reference_coder {

// ---- Context model ----------------------------------------------------------
namespace {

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

#ifdef ZOR_SMALL_TABLES
// A table of 1 to 8 entries (stored zero-padded to 8) as 16-bit lanes, one per
// entry. Its counts total at most 8 x 254, so it never needs halving, and its
// largest count is that of entry 0 (the entries are in non-increasing order).
struct Lanes {
  __m128i counts; // 0 beyond the table
  __m128i symbols;
  int bits;        // movemask bits of the table's lanes
};
// Tables made by the model keep their arrays zero-padded to 8 entries or more
// (appendEntry), which the 16-byte loads below rely on.
ZOR_INLINE bool smallTable(const ContextTable& t) { return static_cast<uint32_t>(t.lastIndex) < 8; }

// laneMasks[k]: the lanes from k on (all ones), k = 0 to 8.
alignas(16) constexpr int16_t laneMasks[9][8] = {
    {-1, -1, -1, -1, -1, -1, -1, -1}, {0, -1, -1, -1, -1, -1, -1, -1}, {0, 0, -1, -1, -1, -1, -1, -1},
    {0, 0, 0, -1, -1, -1, -1, -1},    {0, 0, 0, 0, -1, -1, -1, -1},    {0, 0, 0, 0, 0, -1, -1, -1},
    {0, 0, 0, 0, 0, 0, -1, -1},       {0, 0, 0, 0, 0, 0, 0, -1},       {0, 0, 0, 0, 0, 0, 0, 0}};
ZOR_INLINE __m128i lanesFrom(int k) { return _mm_load_si128(reinterpret_cast<const __m128i*>(laneMasks[k])); }

ZOR_INLINE Lanes loadLanes(const ContextTable& t) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.stats.data()));
  const int n = t.lastIndex + 1;
  const __m128i inside = _mm_andnot_si128(lanesFrom(n), _mm_set1_epi16(-1));
  // TableEntry is {symbol, counts}: the byte in the low half of a lane, the count in the high half.
  return {_mm_and_si128(_mm_srli_epi16(v, 8), inside), _mm_and_si128(v, _mm_set1_epi16(0xFF)), (1 << (2 * n)) - 1};
}
ZOR_INLINE int32_t laneSum(__m128i x) {
  const __m128i s = _mm_sad_epu8(x, _mm_setzero_si128());
  return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}
// Entries with a larger count than `count` come first: their number.
ZOR_INLINE int largerCounts(const Lanes& l, int count) {
  const int larger = _mm_movemask_epi8(_mm_cmpgt_epi16(l.counts, _mm_set1_epi16(static_cast<int16_t>(count))));
  return __builtin_ctz(~static_cast<unsigned>(larger)) >> 1; // bits 16 up are set
}

ZOR_INLINE void totalizeSmall(ContextModel& m, const ContextTable& t) {
  const Lanes l = loadLanes(t);
  // Lane j becomes the sum of lanes j to 7, which is totals[j + 1].
  __m128i sums = _mm_add_epi16(l.counts, _mm_srli_si128(l.counts, 2));
  sums = _mm_add_epi16(sums, _mm_srli_si128(sums, 4));
  sums = _mm_add_epi16(sums, _mm_srli_si128(sums, 8));
  int32_t* totals = m.totals;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(totals + 1), _mm_unpacklo_epi16(sums, _mm_setzero_si128()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(totals + 5), _mm_unpackhi_epi16(sums, _mm_setzero_si128()));
  totals[9] = 0;
  totals[0] = tableScale(t.lastIndex, t.stats[0].count, totals[1]);
}
#endif

// totalize for the current order: exclusions apply once a higher order has
// flagged bytes for this symbol, and never at order -2.
ZOR_INLINE void totalizeCurrent(ContextModel& m, ContextTable& table) {
  if (m.exclusions && m.currentOrder != -2) {
    totalize<true>(m, table);
    return;
  }
#ifdef ZOR_SMALL_TABLES
  if (smallTable(table)) {
    totalizeSmall(m, table);
    return;
  }
#endif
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

#ifdef ZOR_SMALL_TABLES
ZOR_INLINE Located locateSmall(const ContextTable& t, int c) {
  const Lanes l = loadLanes(t);
  const int32_t total = laneSum(l.counts);
  const int32_t scale = tableScale(t.lastIndex, t.stats[0].count, total);
  const int hit = _mm_movemask_epi8(_mm_cmpeq_epi16(l.symbols, _mm_set1_epi16(static_cast<int16_t>(c)))) & l.bits;
  if (!hit) return {-1, 0, 0, total, scale, 0};
  const int index = __builtin_ctz(static_cast<unsigned>(hit)) >> 1;
  const int32_t low = laneSum(_mm_and_si128(l.counts, lanesFrom(index + 1)));
  const int count = t.stats[index].count;
  return {index, low, low + count, total, scale, largerCounts(l, count)};
}
#endif

// locate for the current order, as totalizeCurrent.
ZOR_INLINE Located locateCurrent(ContextModel& m, ContextTable& table, int c) {
  if (m.exclusions && m.currentOrder != -2) return locate<true>(m, table, c);
#ifdef ZOR_SMALL_TABLES
  if (smallTable(table)) return locateSmall(table, c);
#endif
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
  if (++st[target].count == 255) halveTable(table);
  return target;
}

// The first entry with the same count as entry i (the table is in
// non-increasing count order).
ZOR_INLINE int firstWithCountOf(const ContextTable& table, int i) {
  const TableEntry* st = table.stats.data();
  const int count = st[i].count;
#ifdef ZOR_SMALL_TABLES
  if (smallTable(table)) return largerCounts(loadLanes(table), count);
#endif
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
int updateTable(ContextTable& table, int symbol, int hint) {
  int i = hint;
  if (i == -2 || (i >= 0 && (i > table.lastIndex || table.stats[i].symbol != symbol))) i = findEntry(table, symbol);
  if (i < 0) {
    appendEntry(table, symbol);
    i = table.lastIndex;
  }
  return countEntry(table, i, firstWithCountOf(table, i));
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

ZOR_INLINE int intervalOfSymbolImpl(ContextModel& m, int c, SymbolRange& s) {
  const int order = m.currentOrder;
  ContextTable& table = *m.contexts(order);
  const int key = order == -2 ? -c : c;
  const Located at = locateCurrent(m, table, key);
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
  if (order == -2) error("error: symbol outside the model\n");
  s.lowCount = static_cast<uint16_t>(at.total);
  s.highCount = static_cast<uint16_t>(at.scale);
  m.found[order + 2] = at.index;
  excludeOffered(m, table);
  m.currentOrder = order - 1;
  return 1;
}

ZOR_INLINE void scaleOfCurrentTableImpl(ContextModel& m, SymbolRange& s) {
  totalizeCurrent(m, *m.contexts(m.currentOrder));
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
    if (order == -2) error("Error: damaged literal stream (escape below the lowest order)\n");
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

ZOR_INLINE void countSymbolImpl(ContextModel& m, int symbol) {
  if (symbol >= 0 && symbol < 256 && m.maxOrder >= 0) {
    const bool known = m.foundSymbol == symbol;
    int j = -1;
    for (int k = std::max(m.currentOrder, 0); k <= m.maxOrder; ++k) {
      ContextTable& table = *m.contexts(k);
      if (known && k == m.hitOrder) {
        const int i = m.hitIndex;
        j = countEntry(table, i, m.hitTarget >= 0 ? m.hitTarget : firstWithCountOf(table, i));
      } else {
        j = updateTable(table, symbol, known ? m.found[k + 2] : -2);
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
ZOR_INLINE void moveOn(ContextModel& m, ContextTable& table, int j, int c, ContextTable* next = nullptr) {
  if (!next && j >= 0) next = table.links[j].next;
  if (!next) {
    next = shiftToNextContext(m, table, c, m.maxOrder);
    if (j >= 0) table.links[j].next = next;
  }
  m.contexts(m.maxOrder) = next;
  for (int k = m.maxOrder - 1; k >= 1; --k) {
    next = next->lesser;
    m.contexts(k) = next;
  }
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
  if (m.maxOrder < -1 || m.maxOrder > 7) error("error: model order out of range\n");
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

int intervalOfSymbol(ContextModel& m, int c, SymbolRange& s) { return intervalOfSymbolImpl(m, c, s); }
void scaleOfCurrentTable(ContextModel& m, SymbolRange& s) { scaleOfCurrentTableImpl(m, s); }
int symbolAtCount(ContextModel& m, int count, SymbolRange& s) { return symbolAtCountImpl(m, count, s); }
void countSymbol(ContextModel& m, int symbol) { countSymbolImpl(m, symbol); }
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
  low = (low << n.settled) & 0xFFFF;
  high = ~(~high << n.settled) & 0xFFFF; // ones shifted in
  // Now the top bit of low is 0 and that of high 1, so this is also right
  // when there is no straddle.
  n.straddles = __builtin_clz(~((low & ~high) << 17)); // leading ones; the low bits keep it non-zero
  low = (low << n.straddles) & 0x7FFF;
  high = (~(~high << n.straddles) | 0x8000) & 0xFFFF;
  return n;
}

[[noreturn]] void streamEnded() { error("Error: the literal stream ends before its end mark\n"); }

// Appends `count` (0 to 32) bits to the pending bits, handing each full 32 to the stream.
ZOR_INLINE void pendBits(ArithmeticCoder& c, BitBuffer& stream, uint64_t bits, int count) {
  c.pending = (c.pending << count) | bits;
  c.pendingCount += count;
  if (c.pendingCount >= 32) {
    c.pendingCount -= 32;
    putBits(stream, static_cast<uint32_t>(c.pending >> c.pendingCount), 32);
  }
}

ZOR_INLINE void encodeIntervalImpl(ArithmeticCoder& c, BitBuffer& stream, const SymbolRange& s) {
  uint32_t low = c.low, high = c.high;
  narrow(low, high, s);
  const uint32_t top = high; // the settled bits are the leading bits of high
  const Shifts n = renormalize(low, high);
  if (c.underflowBits == 0) {
    pendBits(c, stream, top >> (16 - n.settled), n.settled);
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
// a bit position: the same bits and end of data as the reader's
// getBits, with less to update per read. `storeInto` sets the reader to the
// position reached.
struct BitSource {
  const unsigned char* data;
  int32_t size;
  int64_t position; // bits consumed

  explicit BitSource(const BitBuffer& b)
      : data(b.buffer), size(b.size),
        position(int64_t{b.byteCount} * 8 - ((__builtin_ctz(b.mask | 0x100u) + 1) & 7)) {}

  void storeInto(BitBuffer& b) const {
    b.byteCount = static_cast<int32_t>((position + 7) >> 3); // a byte counts once its first bit is read
    b.mask = static_cast<unsigned char>(0x80 >> (position & 7));
    if (b.byteCount > 0) b.rack = data[b.byteCount - 1];
  }
};

// `count` (0 to 16) bits, most significant first.
ZOR_INLINE uint32_t readBits(BitSource& in, int count) {
  int64_t end = in.position + count;
  const int64_t first = in.position >> 3;
  uint32_t value = 0;
  if (first + 4 <= in.size) {
    uint32_t word;
    std::memcpy(&word, in.data + first, 4);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    value = static_cast<uint32_t>(((uint64_t{word} << (in.position & 7)) & 0xFFFFFFFF) >> (32 - count));
  } else {
    const int64_t available = int64_t{in.size} * 8;
    if (end > available) end = available; // every byte left is loaded before the end shows
    for (int64_t p = in.position; p < end; ++p) value = (value << 1) | ((in.data[p >> 3] >> (7 - (p & 7))) & 1);
  }
  const bool ended = end < in.position + count;
  in.position = end;
  if (ended) streamEnded();
  return value;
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

// The decoder's renormalisation after narrowing to [low, high].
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
namespace {

// The usual step of a run, fused: at the start of a symbol (current order
// maxOrder, nothing excluded) the maxOrder table is small and holds the
// byte with a non-zero count. The step then codes the byte, counts it and
// moves the contexts on with the same effect as the separate operations.
// In any other case it changes nothing and reports so.

// Encoder: returns false when byte c is not coded this way.
ZOR_INLINE bool encodeAtMaxOrder(ContextModel& m, ArithmeticCoder& coder, BitBuffer& output, int c) {
#ifdef ZOR_SMALL_TABLES
  ContextTable& table = *m.contexts(m.maxOrder);
  if (!smallTable(table)) return false;
  const Located at = locateSmall(table, c);
  if (at.index < 0 || at.high == at.low) return false; // absent, or count 0
  encodeIntervalImpl(coder, output,
                     SymbolRange{static_cast<uint16_t>(at.low), static_cast<uint16_t>(at.high), static_cast<uint16_t>(at.scale)});
  ContextTable* next = table.links[at.index].next; // read first: it moves with the entry
  const int j = countEntry(table, at.index, at.target);
  if (m.maxOrder > 0) moveOn(m, table, j, c, next);
  return true;
#else
  (void)m, (void)coder, (void)output, (void)c;
  return false;
#endif
}

// Decoder: returns the byte, or -1 when the next symbol is not decoded this way.
// Instead of the count, offset = code - low is compared with the bounds
// b[j] = range * totals[j] / scale: count >= totals[j] exactly when
// offset >= b[j], and the bounds of the symbol found are the narrowed
// interval, so no division by the range is needed.
ZOR_INLINE int decodeAtMaxOrder(ContextModel& m, ArithmeticCoder& coder, BitSource& input) {
#ifdef ZOR_SMALL_TABLES
  ContextTable& table = *m.contexts(m.maxOrder);
  if (!smallTable(table)) return -1;
  const Lanes l = loadLanes(table);
  // Lane j: the sum of lanes j to 7, which is totals[j + 1].
  __m128i sums = _mm_add_epi16(l.counts, _mm_srli_si128(l.counts, 2));
  sums = _mm_add_epi16(sums, _mm_srli_si128(sums, 4));
  sums = _mm_add_epi16(sums, _mm_srli_si128(sums, 8));
  uint16_t totals[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(totals), sums); // totals[j] is the model's totals[j + 1]
  const int mi = table.lastIndex;
  const uint32_t scale = static_cast<uint32_t>(tableScale(mi, table.stats[0].count, totals[0]));
  const uint64_t r = reciprocal(scale);
  const uint32_t low = coder.low, range = coder.high - low + 1, offset = coder.code - low;
  if (offset >= range) return -1; // the code lies outside the interval: left to the general path
  uint32_t bound[10];
  bound[0] = range;
  int above = 0;
  for (int j = 0; j <= mi; ++j) {
    bound[j + 1] = divide(range * totals[j], r);
    above += bound[j + 1] > offset;
  }
  bound[mi + 2] = 0;
  if (above == 0) return -1; // an escape
  const int e = above - 1;   // the entry found
  shiftIn(coder, input, (low + bound[above + 1]) & 0xFFFF, (low + bound[above] - 1) & 0xFFFF);
  const int byte = table.stats[e].symbol;
  ContextTable* next = table.links[e].next; // read first: it moves with the entry
  const int j = countEntry(table, e, largerCounts(l, table.stats[e].count));
  if (m.maxOrder > 0) moveOn(m, table, j, byte, next);
  return byte;
#else
  (void)m, (void)coder, (void)input;
  return -1;
#endif
}

}  // namespace

BlockEncoder::BlockEncoder(BitBuffer& output, int order) : output_(output) {
  m_.maxOrder = order;
  initializeModel(m_);
}

// Codes symbol c through the model's operations, escapes first.
ZOR_INLINE void BlockEncoder::codeSymbol(int c) {
  SymbolRange s;
  int escaped;
  do {
    escaped = intervalOfSymbolImpl(m_, c, s);
    encodeIntervalImpl(coder_, output_, s);
  } while (escaped);
}

ZOR_INLINE void BlockEncoder::putHere(int c) {
  if (encodeAtMaxOrder(m_, coder_, output_, c)) return;
  codeSymbol(c);
  countSymbolImpl(m_, c);
  moveContextsOnImpl(m_, c);
}

void BlockEncoder::put(int c) { putHere(c); }

void BlockEncoder::finish() {
  codeSymbol(kEndSymbol);
  flushEncoderImpl(coder_, output_);
}

void compressBlock(const unsigned char* input, int32_t inputLength, BitBuffer& output, int order) {
  BlockEncoder e(output, order);
  for (int32_t i = 0; i < inputLength; ++i) e.putHere(input[i]);
  e.finish();
}

namespace {

void expand(BitBuffer& reader, std::vector<unsigned char>& output, int32_t& outputLength, int order,
            int32_t maxLength) {
  // The block is read through a local view of the reader that nothing outside
  // this function sees, so that it can stay in registers; the reader is set to
  // the position reached on every exit.
  BitSource input(reader);
  struct SetReader {
    BitBuffer& reader;
    const BitSource& input;
    ~SetReader() { input.storeInto(reader); }
  } setReader{reader, input};
  // The bytes go to output[outputLength]; the vector grows by doubling, up to maxLength.
  auto store = [&](int byte) {
    if (outputLength == static_cast<int32_t>(output.size())) {
      if (outputLength >= maxLength)
        error("Error: the literal stream decodes to more than " + std::to_string(maxLength) + " bytes\n");
      output.resize(static_cast<size_t>(std::min<int64_t>(maxLength, std::max<int64_t>(4096, 2 * int64_t{outputLength}))));
    }
    output[static_cast<size_t>(outputLength++)] = static_cast<unsigned char>(byte);
  };
  ContextModel m;
  m.maxOrder = order;
  initializeModel(m);
  ArithmeticCoder coder;
  startDecoderImpl(coder, input);
  SymbolRange s;
  for (;;) {
    int c = decodeAtMaxOrder(m, coder, input);
    if (c >= 0) {
      store(c);
      continue;
    }
    do {
      scaleOfCurrentTableImpl(m, s);
      const int count = currentCountImpl(coder, s);
      if (count < 0 || count >= s.scale) error("Error: damaged literal stream (count out of range)\n");
      c = symbolAtCountImpl(m, count, s);
      removeIntervalImpl(coder, input, s);
    } while (c == kEscapeSymbol);
    if (c == kEndSymbol) break;
    if (c >= 0) store(c);
    countSymbolImpl(m, c);
    moveContextsOnImpl(m, c);
  }
}

}  // namespace

void expandBlock(BitBuffer& input, std::vector<unsigned char>& output, int32_t& outputLength,
                  int order, int32_t maxLength) {
  outputLength = 0;
  output.clear();
  try {
    expand(input, output, outputLength, order, maxLength);
  } catch (...) {
    output.resize(static_cast<size_t>(outputLength)); // the bytes decoded before the damage
    throw;
  }
  output.resize(static_cast<size_t>(outputLength));
}

}  // namespace reference_coder
