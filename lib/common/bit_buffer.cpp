#include "lib/common/bit_buffer.h"

BitBuffer openBitWriter(unsigned char* block, int32_t size) {
  BitBuffer b;
  b.buffer = block;
  b.size = size;
  return b;
}

BitBuffer openBitReader(const unsigned char* block, int32_t size) {
  BitBuffer b;
  // A reader never stores; the block is only read.
  b.buffer = const_cast<unsigned char*>(block);
  b.size = size;
  return b;
}

int32_t closeBitWriter(BitBuffer& b) {
  if (b.mask != 0x80) {
    // Partial last byte (or a full writer's unstored byte): counts as one more byte.
    if (b.mask != 0 && b.byteCount < b.size)
      b.buffer[b.byteCount] = static_cast<unsigned char>(b.rack);
    b.byteCount++;
  }
  int32_t length = b.byteCount > b.size ? -1 : b.byteCount;
  b = BitBuffer{};
  return length;
}

int32_t closeBitReader(BitBuffer& b) {
  int32_t length = b.byteCount > b.size ? -1 : b.byteCount;
  b = BitBuffer{};
  return length;
}
