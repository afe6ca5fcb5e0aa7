#include "lib/common/bit_buffer.h"

void bitbuffer_detail::dot(Sink* progress) {
  if (progress) progress->put('.');
}

BitBuffer OpenOutputBitBuffer(unsigned char* OutputBuffer, int32_t BufferSize, Sink* progress) {
  BitBuffer b;
  b.buffer = OutputBuffer;
  b.size = BufferSize;
  b.progress = progress;
  return b;
}

BitBuffer OpenInputBitBuffer(const unsigned char* InputBuffer, int32_t BufferSize, Sink* progress) {
  BitBuffer b;
  // A reader never stores; the block is only read.
  b.buffer = const_cast<unsigned char*>(InputBuffer);
  b.size = BufferSize;
  b.progress = progress;
  return b;
}

int32_t CloseOutputBitBuffer(BitBuffer& b) {
  if (b.mask != 0x80) {
    // Partial last byte (or a full writer's unstored byte): counts as one more byte.
    if (b.mask != 0 && b.byteCount < b.size)
      b.buffer[b.byteCount] = static_cast<unsigned char>(b.rack);
    b.byteCount++;
  }
  int32_t OutputLength = b.byteCount > b.size ? -1 : b.byteCount;
  b = BitBuffer{};
  return OutputLength;
}

int32_t CloseInputBitBuffer(BitBuffer& b) {
  int32_t InputLength = b.byteCount > b.size ? -1 : b.byteCount;
  b = BitBuffer{};
  return InputLength;
}
