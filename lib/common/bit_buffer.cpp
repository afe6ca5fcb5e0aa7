#include "lib/common/bit_buffer.h"

void bitbuffer_detail::dot(Sink* progress) {
  if (progress) progress->put('.');
}

bit_buffer OpenOutputBitBuffer(unsigned char* OutputBuffer, int32_t BufferSize, Sink* progress) {
  bit_buffer b;
  b.buffer = OutputBuffer;
  b.size = BufferSize;
  b.progress = progress;
  return b;
}

bit_buffer OpenInputBitBuffer(const unsigned char* InputBuffer, int32_t BufferSize, Sink* progress) {
  bit_buffer b;
  // A reader never stores; the block is only read.
  b.buffer = const_cast<unsigned char*>(InputBuffer);
  b.size = BufferSize;
  b.progress = progress;
  return b;
}

int32_t CloseOutputBitBuffer(bit_buffer& b) {
  if (b.mask != 0x80) {
    // Partial last byte (or a full writer's unstored byte): counts as one more byte.
    if (b.mask != 0 && b.byteCount < b.size)
      b.buffer[b.byteCount] = static_cast<unsigned char>(b.rack);
    b.byteCount++;
  }
  int32_t OutputLength = b.byteCount > b.size ? -1 : b.byteCount;
  b = bit_buffer{};
  return OutputLength;
}

int32_t CloseInputBitBuffer(bit_buffer& b) {
  int32_t InputLength = b.byteCount > b.size ? -1 : b.byteCount;
  b = bit_buffer{};
  return InputLength;
}
