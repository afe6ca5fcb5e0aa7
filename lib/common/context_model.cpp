// The context model's single operations, on the steps the block loops share.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "lib/common/arithmetic_coder.h"
#include "lib/common/coder_lanes_generic.h"
#include "lib/common/coder_lanes_sse2.h"
#include "lib/common/context_model_steps.h"
#include "lib/common/failure.h"
#include "lib/common/messages.h"

using namespace coding_steps;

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
