// Bit reader / writer over a caller-owned memory block, most significant bit first.
// A record is either a writer or a reader; byteCount tells how far it has got
// (the progress dots follow it: StreamProgress).
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>


struct BitBuffer {
  unsigned char* buffer = nullptr; // caller's block, not owned
  int32_t size = 0;                // capacity (writer) or bytes available (reader)
  unsigned char mask = 0x80;       // bit of the current byte the next bit goes to / comes from
  int32_t rack = 0;                // byte being assembled (writer) or consumed (reader)
  int32_t byteCount = 0;    // bytes stored / loaded so far
};

BitBuffer openBitWriter(unsigned char* block, int32_t size);
BitBuffer openBitReader(const unsigned char* block, int32_t size);

// Stream length in bytes (a partial last byte counts), or -1 when it did not fit.
int32_t closeBitWriter(BitBuffer& b);
// Bytes consumed, a partly read byte counted, or -1 if that exceeds the size.
int32_t closeBitReader(BitBuffer& b);

// Stores the completed byte in the rack and starts the next one; false when
// the block is full.
inline bool storeRack(BitBuffer& b) {
  if (b.byteCount == b.size) return false;
  b.buffer[b.byteCount++] = static_cast<unsigned char>(b.rack);
  b.rack = 0;
  b.mask = 0x80;
  return true;
}

// Returns the number of bytes stored so far, or -1 when the block is full.
inline int32_t putBit(BitBuffer& b, int bit) {
  if (b.mask == 0) return -1; // full: stays full
  if (bit) b.rack |= b.mask;
  b.mask >>= 1;
  if (b.mask == 0) {
    if (!storeRack(b)) return -1;
  }
  return b.byteCount;
}

// Writes the `count` (0 to 32) low bits of `code`, most significant first.
// Same effect as `count` putBit calls, stopping at the first that fails;
// moves up to a byte per step.
inline int32_t putBits(BitBuffer& b, uint32_t code, int count) {
  if (count == 32 && b.mask == 0x80 && b.size - b.byteCount >= 4) {
    // Four whole bytes at a byte boundary (the coders' pending words) in one
    // store, as the loop below would leave them.
    uint32_t word = code | static_cast<uint32_t>(b.rack & 0xFF) << 24;
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    std::memcpy(b.buffer + b.byteCount, &word, 4);
    b.byteCount += 4;
    b.rack = 0;
    return b.byteCount;
  }
  while (count > 0) {
    if (b.mask == 0) return -1; // full: stays full
    const int room = std::countr_zero(b.mask) + 1; // free bits of the current byte
    const int take = count < room ? count : room;
    count -= take;
    b.rack |= static_cast<int32_t>(((code >> count) & ((1u << take) - 1)) << (room - take));
    if (take < room) {
      b.mask = static_cast<unsigned char>(b.mask >> take);
      break;
    }
    b.mask = 0; // byte complete
    if (!storeRack(b)) return -1;
  }
  return b.byteCount;
}

// 1 or 0, or -1 at the end of the data.
inline int getBit(BitBuffer& b) {
  if (b.mask == 0x80) {
    if (b.byteCount == b.size) return -1;
    b.rack = b.buffer[b.byteCount++];
    }
  int bit = (b.rack & b.mask) ? 1 : 0;
  b.mask >>= 1;
  if (b.mask == 0) b.mask = 0x80;
  return bit;
}

// A field of `bitCount` (0 to 32) bits, or -1 at the end of the data (the bits
// read before the end are lost). Same effect as `bitCount` getBit calls.
inline int32_t getBits(BitBuffer& b, int bitCount) {
  // Fields of up to 25 bits that lie within the next 4 bytes of the block are
  // taken from one big-endian load, and the record is set as the single reads
  // would leave it.
  const int unread = (__builtin_ctz(b.mask | 0x100u) + 1) & 7; // bits left in rack
  const int64_t position = int64_t{b.byteCount} * 8 - unread;
  const int32_t first = static_cast<int32_t>(position >> 3);
  if (bitCount <= 25 && first + 4 <= b.size) {
    uint32_t word;
    std::memcpy(&word, b.buffer + first, 4);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    const uint32_t value =
        static_cast<uint32_t>(((uint64_t{word} << (position & 7)) & 0xFFFFFFFF) >> (32 - bitCount));
    const int64_t end = position + bitCount;
    const int32_t loaded = static_cast<int32_t>((end + 7) >> 3);
    b.byteCount = loaded;
    b.rack = b.buffer[loaded > 0 ? loaded - 1 : 0]; // the byte being consumed
    b.mask = static_cast<unsigned char>(0x80 >> (end & 7));
    return static_cast<int32_t>(value);
  }
  uint32_t value = 0;
  while (bitCount > 0) {
    if (b.mask == 0x80) {
      if (b.byteCount == b.size) return -1;
      b.rack = b.buffer[b.byteCount++];
        }
    const int left = std::countr_zero(b.mask) + 1; // unread bits of the current byte
    const int take = bitCount < left ? bitCount : left;
    bitCount -= take;
    value |= ((static_cast<uint32_t>(b.rack) >> (left - take)) & ((1u << take) - 1)) << bitCount;
    b.mask = static_cast<unsigned char>(b.mask >> take);
    if (b.mask == 0) b.mask = 0x80;
  }
  return static_cast<int32_t>(value);
}
