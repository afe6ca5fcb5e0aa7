// The block coder as it stood before its tables and coder loop were reworked
// for speed, kept unchanged as a test reference: the current coder must write
// and read exactly the bits this one does. Everything lives in namespace
// reference_coder, beside the real one.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "lib/common/bit_buffer.h"

namespace reference_coder {

// ---- Symbols --------------------------------------------------------------
inline constexpr int ESCAPE_SYMBOL = 256;
inline constexpr int END_SYMBOL = -1;
inline constexpr int FLUSH_SYMBOL = -2;

// The interval of one coding step.
struct SYMBOL {
  uint16_t low_count = 0;
  uint16_t high_count = 0;
  uint16_t scale = 0;
};

// ---- Context model ----------------------------------------------------------
struct STATS {
  uint8_t symbol;
  uint8_t counts;
};

struct context;
struct LINKS {
  context* next;
};

// One context table. `links` runs parallel to `stats`: in the tables of orders
// 0 to max_order - 1 an entry's link is the context one order higher; in the
// tables of max_order, which have no higher order, it caches the context that
// follows when the entry's byte is coded (found once, it never changes). The
// null table keeps the single link to the order-0 context, the control table none.
// The model keeps both arrays zero-padded to 8 entries or more.
struct context {
  int32_t max_index = -1;         // index of the last entry; -1 for an empty table
  std::vector<LINKS> links;
  std::vector<STATS> stats;       // entries 0 to max_index, in non-increasing count order
  context* lesser_context = nullptr;
};
using CONTEXT = context;

// One model: its tables live as long as the record (released with it).
struct ContextModel {
  int32_t max_order = 2;
  context* contexts_storage[10] = {}; // contexts[k] is contexts_storage[k + 2], k = -2..7
  int32_t current_order = 2;
  int32_t totals[258] = {};           // cumulative counts of the table totalised last
  // Exclusions of the symbol being coded: byte b is excluded while
  // scoreboard[b] == scoreboard_mark, so clearing is a single increment.
  uint32_t scoreboard[256] = {};
  uint32_t scoreboard_mark = 1;
  bool exclusions = false;            // some byte is flagged
  // Lookups of the symbol being coded, valid for `found_symbol` only, so that
  // counting it needs no second search: found[k + 2] is its entry index at an
  // order k where it escaped (-1: absent, -2: not looked up); at `hit_order`,
  // where it was found, `hit_index` is its entry and `hit_target` the first
  // entry sharing its count (-1: not known). `next_index`: its entry in the
  // max_order table after counting, for moving the contexts on.
  int32_t found[10] = {};
  int32_t found_symbol = NO_SYMBOL;
  int32_t hit_order = -3;
  int32_t hit_index = -1;
  int32_t hit_target = -1;
  int32_t next_index = -1;
  int32_t next_symbol = NO_SYMBOL;
  std::deque<context> arena;          // owns every table; addresses stay put

  static constexpr int32_t NO_SYMBOL = 1000;

  ContextModel() = default;
  ContextModel(const ContextModel&) = delete;
  ContextModel& operator=(const ContextModel&) = delete;

  context*& contexts(int k) { return contexts_storage[k + 2]; }
  bool excluded(int b) const { return exclusions && scoreboard[b] == scoreboard_mark; }
};

// Builds a fresh model for m.max_order (-1 to 7), dropping any previous one.
void initialize_model(ContextModel& m);
// 1 when `s` holds an escape (code it and call again with the same c), 0 when it holds c.
int convert_int_to_symbol(ContextModel& m, int c, SYMBOL& s);
void get_symbol_scale(ContextModel& m, SYMBOL& s);
int convert_symbol_to_int(ContextModel& m, int count, SYMBOL& s);
void update_model(ContextModel& m, int symbol);
void add_character_to_model(ContextModel& m, int c);

// Inner operations, used by the ones above.
// Fills m.totals for `table` under the current exclusions (halving the table
// while the scale would exceed 16382) and flags the bytes it offers.
void totalize_table(ContextModel& m, context& table);
// Halves every count, rounding down; entries that fall to 0 stay.
void rescale_table(context& table);

// ---- Arithmetic coder ---------------------------------------------------------
struct ArithmeticCoder {
  uint16_t low = 0;
  uint16_t high = 0xFFFF;
  int32_t underflow_bits = 0;
  uint16_t code_CX = 0;
  // Encoder: settled bits not yet handed to the stream, the last `pending_count`
  // (below 32) bits of `pending`, oldest first.
  uint64_t pending = 0;
  int32_t pending_count = 0;
};

void initialize_arithmetic_encoder(ArithmeticCoder& c);
// Settled bits reach the stream 32 at a time; the flush hands over the rest
// before the bits that end the code. The stream must not be written meanwhile.
void encode_symbol(ArithmeticCoder& c, BitBuffer& stream, const SYMBOL& s);
void flush_arithmetic_encoder(ArithmeticCoder& c, BitBuffer& stream);
// The decoder functions end the run through `error` when the stream ends early
// (a valid code never makes them read past its end).
void initialize_arithmetic_decoder(ArithmeticCoder& c, BitBuffer& stream);
int16_t get_current_count(const ArithmeticCoder& c, const SYMBOL& s);
void remove_symbol_from_stream(ArithmeticCoder& c, BitBuffer& stream, const SYMBOL& s);

// ---- Block operations -------------------------------------------------------------
// Codes `inputLength` bytes at the writer's current bit position, end symbol included.
void CompressBuffer(const unsigned char* input, int32_t inputLength, BitBuffer& output, int arith_order);

// The same coding one byte at a time, for bytes that arrive in pieces:
// put() each byte, then finish() once (the end symbol and the flush).
class BufferEncoder {
 public:
  BufferEncoder(BitBuffer& output, int arith_order);
  void put(int c);
  void finish();

 private:
  void code_symbol(int c);
  void put_here(int c); // put(), inlined where the whole block is at hand
  friend void CompressBuffer(const unsigned char*, int32_t, BitBuffer&, int);
  BitBuffer& output_;
  ContextModel m_;
  ArithmeticCoder coder_; // its fresh state is the encoder's start
};

// Decodes one code from the reader into `output` (resized as needed, never beyond
// `maxLength` bytes) and sets `outputLength` to the number of bytes decoded.
// A damaged stream (ends early, decodes an escape below order -2, would produce
// more than `maxLength` bytes, or gives a count outside the scale) ends the run
// through `error`; `output` then holds the bytes decoded before.
void ExpandBuffer(BitBuffer& input, std::vector<unsigned char>& output, int32_t& outputLength,
                  int arith_order, int32_t maxLength);

}  // namespace reference_coder
