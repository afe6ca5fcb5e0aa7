// Adaptive order-n context model with escapes and exclusion, a 16-bit integer
// arithmetic coder, and the two block operations built on them.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "shared/bitbuffer.h"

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

struct context {
  int32_t max_index = -1;         // index of the last entry; -1 for an empty table
  std::vector<LINKS> links;       // one per entry (empty for the control table)
  std::vector<STATS> stats;       // entries in non-increasing count order
  context* lesser_context = nullptr;
};
using CONTEXT = context;

// One model: its tables live as long as the record (released with it).
struct ContextModel {
  int32_t max_order = 2;
  context* contexts_storage[10] = {}; // contexts[k] is contexts_storage[k + 2], k = -2..7
  int32_t current_order = 2;
  int32_t totals[258] = {};           // cumulative counts of the table totalised last
  bool scoreboard[256] = {};          // excluded bytes of the symbol being coded
  std::vector<std::unique_ptr<context>> arena; // owns every table

  context*& contexts(int k) { return contexts_storage[k + 2]; }
};

void initialize_model(ContextModel& m);
// 1 when `s` holds an escape (code it and call again with the same c), 0 when it holds c.
int convert_int_to_symbol(ContextModel& m, int c, SYMBOL& s);
void get_symbol_scale(ContextModel& m, SYMBOL& s);
int convert_symbol_to_int(ContextModel& m, int count, SYMBOL& s);
void update_model(ContextModel& m, int symbol);
void add_character_to_model(ContextModel& m, int c);

// ---- Arithmetic coder ---------------------------------------------------------
struct ArithmeticCoder {
  uint16_t low = 0;
  uint16_t high = 0xFFFF;
  int32_t underflow_bits = 0;
  uint16_t code_CX = 0;
};

void initialize_arithmetic_encoder(ArithmeticCoder& c);
void encode_symbol(ArithmeticCoder& c, bit_buffer& stream, const SYMBOL& s);
void flush_arithmetic_encoder(ArithmeticCoder& c, bit_buffer& stream);
// The decoder functions end the run through `error` when the stream ends early
// (a valid code never makes them read past its end).
void initialize_arithmetic_decoder(ArithmeticCoder& c, bit_buffer& stream);
int16_t get_current_count(const ArithmeticCoder& c, const SYMBOL& s);
void remove_symbol_from_stream(ArithmeticCoder& c, bit_buffer& stream, const SYMBOL& s);

// ---- Block operations -------------------------------------------------------------
// Codes `inputLength` bytes at the writer's current bit position, end symbol included.
void CompressBuffer(const unsigned char* input, int32_t inputLength, bit_buffer& output, int arith_order);

// Decodes one code from the reader into `output` (resized as needed, never beyond
// `maxLength` bytes) and sets `outputLength` to the number of bytes decoded.
// A damaged stream (ends early, decodes an escape below order -2, or would produce
// more than `maxLength` bytes) ends the run through `error`.
void ExpandBuffer(bit_buffer& input, std::vector<unsigned char>& output, int32_t& outputLength,
                  int arith_order, int32_t maxLength);
