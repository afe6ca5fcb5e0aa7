// Adaptive order-n context model with escapes and exclusion, a 16-bit integer
// arithmetic coder, and the two block operations built on them.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "lib/common/bit_buffer.h"
#include "lib/common/huge_pages.h"

// ---- Symbols --------------------------------------------------------------
inline constexpr int kEscapeSymbol = 256;
inline constexpr int kEndSymbol = -1;
inline constexpr int kFlushSymbol = -2;

// The interval of one coding step.
struct SymbolRange {
  uint16_t lowCount = 0;
  uint16_t highCount = 0;
  uint16_t scale = 0;
};

// ---- Context model ----------------------------------------------------------
struct TableEntry {
  uint8_t symbol;
  uint8_t count;
};

struct ContextTable;
struct TableLink {
  ContextTable* next;
};

// One context table. `links` runs parallel to `stats`: in the tables of orders
// 0 to maxOrder - 1 an entry's link is the context one order higher; in the
// tables of maxOrder, which have no higher order, it caches the context that
// follows when the entry's byte is coded (found once, it never changes). The
// null table keeps the single link to the order-0 context, the control table none.
// The model keeps both arrays zero-padded to a multiple of 8 entries.
struct ContextTable {
  int32_t lastIndex = -1;         // index of the last entry; -1 for an empty table
  std::vector<TableLink> links;
  std::vector<TableEntry> stats;       // entries 0 to lastIndex, in non-increasing count order
  ContextTable* lesser = nullptr;
  // The block coders' view of a table of up to 32 entries with nothing
  // excluded, valid while `ready` (every change of an entry clears it):
  // totals[j] is the sum of the counts of entries j to lastIndex (0 past it, up to 32),
  // with the table's scale and its reciprocal for the coder's division.
  // 0: not ready; readyQuad: ready with 1 to 4 entries; readyWide: ready with more.
  static constexpr uint8_t readyWide = 1, readyQuad = 2;
  uint8_t ready = 0;
  // The escape's share of the scale is 0, and stays 0 while the counts only
  // grow: the largest count exceeds the table's escape weight.
  bool noEscapeShare = false;
  uint16_t scale = 0;
  uint64_t reciprocal = 0;
  alignas(16) uint16_t totals[33] = {};
};

// One model: its tables live as long as the record (released with it).
struct ContextModel {
  int32_t maxOrder = 2;
  ContextTable* contextsStorage[10] = {}; // contexts[k] is contextsStorage[k + 2], k = -2..7
  int32_t currentOrder = 2;
  int32_t totals[258] = {};           // cumulative counts of the table totalised last
  // Exclusions of the symbol being coded: byte b is excluded while
  // scoreboard[b] == scoreboardMark, so clearing is a single increment.
  uint32_t scoreboard[256] = {};
  uint32_t scoreboardMark = 1;
  bool exclusions = false;            // some byte is flagged
  // Lookups of the symbol being coded, valid for `foundSymbol` only, so that
  // counting it needs no second search: found[k + 2] is its entry index at an
  // order k where it escaped (-1: absent, -2: not looked up); at `hitOrder`,
  // where it was found, `hitIndex` is its entry and `hitTarget` the first
  // entry sharing its count (-1: not known). `nextIndex`: its entry in the
  // maxOrder table after counting, for moving the contexts on.
  int32_t found[10] = {};
  int32_t foundSymbol = noSymbol;
  int32_t hitOrder = -3;
  int32_t hitIndex = -1;
  int32_t hitTarget = -1;
  int32_t nextIndex = -1;
  int32_t nextSymbol = noSymbol;
  std::deque<ContextTable> arena;          // owns every table; addresses stay put

  static constexpr int32_t noSymbol = 1000;

  ContextModel() = default;
  ContextModel(const ContextModel&) = delete;
  ContextModel& operator=(const ContextModel&) = delete;

  ContextTable*& contexts(int k) { return contextsStorage[k + 2]; }
  bool excluded(int b) const { return exclusions && scoreboard[b] == scoreboardMark; }
};

// Builds a fresh model for m.maxOrder (-1 to 7), dropping any previous one.
void initializeModel(ContextModel& m);
// 1 when `s` holds an escape (code it and call again with the same c), 0 when it holds c.
int intervalOfSymbol(ContextModel& m, int c, SymbolRange& s);
void scaleOfCurrentTable(ContextModel& m, SymbolRange& s);
int symbolAtCount(ContextModel& m, int count, SymbolRange& s);
void countSymbol(ContextModel& m, int symbol);
void moveContextsOn(ContextModel& m, int c);

// Inner operations, used by the ones above.
// Fills m.totals for `table` under the current exclusions (halving the table
// while the scale would exceed 16382) and flags the bytes it offers.
void totalizeTable(ContextModel& m, ContextTable& table);
// Halves every count, rounding down; entries that fall to 0 stay.
void halveTable(ContextTable& table);

// ---- Arithmetic coder ---------------------------------------------------------
struct ArithmeticCoder {
  uint16_t low = 0;
  uint16_t high = 0xFFFF;
  int32_t underflowBits = 0;
  uint16_t code = 0;
  // Encoder: settled bits not yet handed to the stream, the last `pendingCount`
  // (below 32) bits of `pending`, oldest first.
  uint64_t pending = 0;
  int32_t pendingCount = 0;
};

void startEncoder(ArithmeticCoder& c);
// Settled bits reach the stream 32 at a time; the flush hands over the rest
// before the bits that end the code. The stream must not be written meanwhile.
void encodeInterval(ArithmeticCoder& c, BitBuffer& stream, const SymbolRange& s);
void flushEncoder(ArithmeticCoder& c, BitBuffer& stream);
// The decoder functions end the run through `error` when the stream ends early
// (a valid code never makes them read past its end).
void startDecoder(ArithmeticCoder& c, BitBuffer& stream);
int16_t currentCount(const ArithmeticCoder& c, const SymbolRange& s);
void removeInterval(ArithmeticCoder& c, BitBuffer& stream, const SymbolRange& s);

// ---- Block operations -------------------------------------------------------------
// Codes `inputLength` bytes at the writer's current bit position, end symbol included.
void compressBlock(const unsigned char* input, int32_t inputLength, BitBuffer& output, int order);

// The same coding one byte at a time, for bytes that arrive in pieces:
// put() each byte, then finish() once (the end symbol and the flush).
class BlockEncoder {
 public:
  BlockEncoder(BitBuffer& output, int order);
  void put(int c);
  void putBlock(const unsigned char* input, int32_t length); // put() each byte
  void finish();

 private:
  // The steps, with the context tables' lane operations L (chosen once);
  // `BitInstructions`: the run of DNA steps built for LZCNT, BMI1 and BMI2.
  template <class L>
  void codeSymbol(int c);
  template <class L, bool BitInstructions>
  void putBlockWith(const unsigned char* input, int32_t length);
  // putBlockWith<Sse2Lanes> compiled for LZCNT, BMI1 and BMI2 (x86-64 only).
  void putBlockWithBitInstructions(const unsigned char* input, int32_t length);
  struct FreeTables {
    void operator()(ContextTable** p) const;
  };
  BitBuffer& output_;
  bool vectorLanes_;      // SSE2 lanes, else the plain ones
  bool bitInstructions_;  // and LZCNT, BMI1 and BMI2
  ContextModel m_;
  ArithmeticCoder coder_; // its fresh state is the encoder's start
  // Order 2 only: the last byte coded (the history starts with zero bytes),
  // and the context that follows each history of two bytes, indexed by it,
  // the older byte in bits 8 to 15 (null until a run of DNA steps meets it;
  // 2^16 entries, allocated at the first run).
  uint32_t lastByte_ = 0;
  std::unique_ptr<ContextTable*[], FreeTables> contextAfter_;
  // Steps before the next run of DNA steps is tried, and the wait after a
  // run that stopped at once (doubled each time, 0 after a longer run).
  int32_t runPause_ = 0;
  int32_t runBackoff_ = 0;
  // The runs take tables of 5 to 32 entries too (set at the first such run start).
  bool wideRuns_ = false;
};

// Follows an expandBlock from another thread, which reads the bytes decoded so
// far while the block is still decoding. Each time the output grows (every
// 256 kB) the decoder takes the watcher's lock, grows the output (its memory
// may move) and calls reached() with the bytes decoded so far and where they
// now are; the reader holds the lock while it reads them. The bytes decoded
// since the last reached() are the caller's to publish once expandBlock returns.
class ExpandWatcher {
 public:
  virtual void lock() = 0;
  virtual void unlock() = 0;
  // Called with the lock held: the first `decoded` bytes at `data` are final.
  virtual void reached(int32_t decoded, const unsigned char* data) = 0;

 protected:
  ~ExpandWatcher() = default;
};

// The room expandBlock first reserves in `output` for the code at the
// reader's position; it grows the output within that room before it moves it.
size_t expandReservation(const BitBuffer& reader, int32_t maxLength);

// Decodes one code from the reader into `output` (resized as needed, never beyond
// `maxLength` bytes) and sets `outputLength` to the number of bytes decoded.
// A damaged stream (ends early, decodes an escape below order -2, would produce
// more than `maxLength` bytes, or gives a count outside the scale) ends the run
// through `error`; `output` then holds the bytes decoded before. A `watcher`
// is told of the output's growth as it goes.
void expandBlock(BitBuffer& input, std::vector<unsigned char>& output, int32_t& outputLength,
                  int order, int32_t maxLength, ExpandWatcher* watcher = nullptr);
// The same into a buffer of huge pages (ZorUnpack's literals).
void expandBlock(BitBuffer& input, HugePageBytes& output, int32_t& outputLength,
                  int order, int32_t maxLength, ExpandWatcher* watcher = nullptr);
