// The context tables' lane operations in plain C++, for any processor: one
// entry at a time. They give what the vector forms give (the coder's steps
// take either, chosen once per block).
#pragma once
#include <cstdint>

#include "lib/common/arithmetic_coder.h"

struct GenericLanes {
  // No shortcut for tables of up to 8 entries: they take the model's
  // general passes.
  static constexpr bool smallTables = false;
  // No scaledTotalsAbove: the wide tables compare their totals with the count.
  static constexpr bool scaledTotals = false;

  // The operations on a table of up to 32 entries (the fused step's tables),
  // whose arrays are zero-padded to a multiple of 8 entries.

  // The number of entries with a larger count than `count` (they come first).
  static int largerThan(const ContextTable& t, int count) {
    int j = 0;
    while (j <= t.lastIndex && t.stats[j].count > count) ++j;
    return j;
  }
  // Adds 1 to totals[0] to totals[j].
  static void addOneUpTo(ContextTable& t, int j) {
    for (int i = 0; i <= j; ++i) ++t.totals[i];
  }
  // The entry of byte c, or -1.
  static int find(const ContextTable& t, int c) {
    for (int j = 0; j <= t.lastIndex; ++j)
      if (t.stats[j].symbol == c) return j;
    return -1;
  }
  // The number of totals above `count` (they come first; the slots past the
  // table hold 0).
  static int totalsAbove(const ContextTable& t, uint32_t count) {
    int j = 0;
    while (j <= t.lastIndex && t.totals[j] > count) ++j;
    return j;
  }
};
