// Bit reader / writer over a caller-owned memory block, most significant bit first.
// A record is either a writer or a reader. Every 2048 bytes stored or loaded print
// one "." on the progress sink (when one is given).
#pragma once
#include <cstdint>

#include "shared/sink.h"

struct bit_buffer {
  unsigned char* buffer = nullptr; // caller's block, not owned
  int32_t size = 0;                // capacity (writer) or bytes available (reader)
  unsigned char mask = 0x80;       // bit of the current byte the next bit goes to / comes from
  int32_t rack = 0;                // byte being assembled (writer) or consumed (reader)
  int32_t pacifier_counter = 0;    // bytes stored / loaded so far
  Sink* progress = nullptr;        // where the progress dots go; none when null
};
using BIT_BUFFER = bit_buffer;

bit_buffer OpenOutputBitBuffer(unsigned char* OutputBuffer, int32_t BufferSize, Sink* progress = nullptr);
bit_buffer OpenInputBitBuffer(const unsigned char* InputBuffer, int32_t BufferSize, Sink* progress = nullptr);

// Stream length in bytes (a partial last byte counts), or -1 when it did not fit.
int32_t CloseOutputBitBuffer(bit_buffer& b);
// Bytes consumed, a partly read byte counted, or -1 if that exceeds the size.
int32_t CloseInputBitBuffer(bit_buffer& b);

namespace bitbuffer_detail {
void dot(bit_buffer& b);
}

// Returns the number of bytes stored so far, or -1 when the block is full.
inline int32_t OutputBit(bit_buffer& b, int bit) {
  if (b.mask == 0) return -1; // full: stays full
  if (bit) b.rack |= b.mask;
  b.mask >>= 1;
  if (b.mask == 0) {
    if (b.pacifier_counter == b.size) return -1;
    b.buffer[b.pacifier_counter++] = static_cast<unsigned char>(b.rack);
    if (b.pacifier_counter % 2048 == 0) bitbuffer_detail::dot(b);
    b.rack = 0;
    b.mask = 0x80;
  }
  return b.pacifier_counter;
}

// Writes the `count` (0 to 32) low bits of `code`, most significant first.
inline int32_t OutputBits(bit_buffer& b, uint32_t code, int count) {
  for (int k = count - 1; k >= 0; --k)
    if (OutputBit(b, (code >> k) & 1u) < 0) return -1;
  return b.pacifier_counter;
}

// 1 or 0, or -1 at the end of the data.
inline int InputBit(bit_buffer& b) {
  if (b.mask == 0x80) {
    if (b.pacifier_counter == b.size) return -1;
    b.rack = b.buffer[b.pacifier_counter++];
    if (b.pacifier_counter % 2048 == 0) bitbuffer_detail::dot(b);
  }
  int bit = (b.rack & b.mask) ? 1 : 0;
  b.mask >>= 1;
  if (b.mask == 0) b.mask = 0x80;
  return bit;
}

// A field of `bit_count` (0 to 32) bits, or -1 at the end of the data.
inline int32_t InputBits(bit_buffer& b, int bit_count) {
  uint32_t value = 0;
  for (int k = bit_count - 1; k >= 0; --k) {
    int bit = InputBit(b);
    if (bit < 0) return -1;
    if (bit) value |= 1u << k;
  }
  return static_cast<int32_t>(value);
}
