// The context model's steps: the tables' lookups, totals and counts, and the
// moves from one context to the next. Inlined into the block coder's loops
// (block_coder.cpp) and behind the model's single operations
// (context_model.cpp); the lane operations L come in as a template parameter.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "lib/common/arithmetic_coder.h"
#include "lib/common/coder_lanes_generic.h"
#include "lib/common/coder_lanes_sse2.h"
#include "lib/common/failure.h"
#include "lib/common/instruction_set.h"
#include "lib/common/messages.h"

// The steps of the coding loops are written as small functions; they are
// inlined into the loops so that the model and coder state stays in registers.
#ifndef ZOR_INLINE
#define ZOR_INLINE [[gnu::always_inline]] inline
#endif

namespace coding_steps {
// The lane operations this processor runs (decided once for the process).
inline bool vectorLanes() {
#if defined(__SSE2__)
  return hasInstructions(InstructionSet::sse2);
#else
  return false;
#endif
}

#if defined(__x86_64__)
// LZCNT, BMI1 and BMI2 besides the vector lanes (decided once for the
// process; ZOR_INSTRUCTION_SET below "avx2" turns them off).
inline bool bitInstructions() {
  static const bool available = [] {
    if (!hasInstructions(InstructionSet::avx2)) return false; // includes BMI1 and BMI2
    unsigned a, b, c, d;
    return __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_LZCNT);
  }();
  return available;
}
#else
inline bool bitInstructions() { return false; }
#endif

inline ContextTable& newContext(ContextModel& m, ContextTable* lesser) {
  ContextTable& t = m.arena.emplace_back();
  t.lesser = lesser;
  return t;
}

// Appends {symbol, 0} with a null link. The arrays grow in steps of at least
// 8 entries and are zero beyond the last entry, so that a table of up to 8
// entries can be read as one 16-byte block.
inline void appendEntry(ContextTable& t, int symbol) {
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
inline int findEntry(const ContextTable& t, int symbol) {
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
inline void excludeOffered(ContextModel& m, const ContextTable& table) {
  const TableEntry* st = table.stats.data();
  for (int j = 0; j < table.lastIndex; ++j)
    if (st[j].count != 0) m.scoreboard[st[j].symbol] = m.scoreboardMark;
  m.exclusions = true;
}

// The scale of a table with last index `mi`, largest count `max` and counted
// total `sum`: its escape's share added on top, or 1 when every count is 0.
// (256 - mi) * mi / 256 for every last index mi: 0 to 64.
inline constexpr std::array<uint8_t, 256> escapeWeights = [] {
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
inline ContextTable* allocateNextOrderTable(ContextModel& m, ContextTable& table, int symbol, ContextTable* lesser) {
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
inline ContextTable* shiftToNextContext(ContextModel& m, ContextTable& table, int c, int order) {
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

}  // namespace coding_steps
