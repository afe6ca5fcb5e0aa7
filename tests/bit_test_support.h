// Small helpers shared by the tests of the bit-level code.
#pragma once
#include "lib/common/bit_buffer.h"

// Bits written so far by a writer, the pending partial byte included.
inline int bitsWritten(const BitBuffer& b) { return b.byteCount * 8 + 7 - __builtin_ctz(b.mask); }

// Bits consumed so far by a reader (a partly read byte counts its read bits only).
inline int bitsRead(const BitBuffer& b) {
  if (b.mask == 0x80) return b.byteCount * 8;
  return (b.byteCount - 1) * 8 + 7 - __builtin_ctz(b.mask);
}
