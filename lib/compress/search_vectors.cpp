// The generic twins of the search side's byte-wise vector paths.
#include "lib/compress/search_vectors.h"

// Each function compares one element at a time and gathers the outcomes as bits of an integer,
// keeping no state between calls.
uint32_t ownedInBlockGeneric(const uint8_t* owners, uint8_t owner) {
  uint32_t mask = 0;
  // Position 5, for example, reads the high half of owners[2].
  for (int x = 0; x < 32; ++x)
    mask |= static_cast<uint32_t>(((owners[x / 2] >> (4 * (x % 2))) & 15) == owner) << x;
  return mask;
}

uint64_t equalPositionsGeneric(const unsigned char* pattern, int32_t length, unsigned char ch) {
  uint64_t mask = 0;
  // The comparison is widened before the shift because x can pass 31, too far for an int.
  for (int32_t x = 0; x < length; ++x) mask |= static_cast<uint64_t>(pattern[x] == ch) << x;
  return mask;
}

bool someBlockEqualGeneric(const unsigned char* chars, const unsigned char* copy, int32_t offsets,
                           const uint32_t* blockBits, int32_t blocks) {
  for (int32_t d = 0; d < offsets; ++d) {
    uint32_t equal = 0;
    for (int x = 0; x < 16; ++x) equal |= static_cast<uint32_t>(chars[x] == copy[d + x]) << x;
    // Equal bytes outside a mask do not matter, and a zero mask matches at any offset.
    for (int32_t t = 0; t < blocks; ++t)
      if ((equal & blockBits[t]) == blockBits[t]) return true;
  }
  return false;
}
