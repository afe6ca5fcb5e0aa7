// The generic twins of the search side's byte-wise vector paths.
#include "lib/compress/search_vectors.h"

uint32_t ownedInBlockGeneric(const uint8_t* owners, uint8_t owner) {
  uint32_t mask = 0;
  for (int x = 0; x < 32; ++x)
    mask |= static_cast<uint32_t>(((owners[x / 2] >> (4 * (x % 2))) & 15) == owner) << x;
  return mask;
}

uint64_t equalPositionsGeneric(const unsigned char* pattern, int32_t length, unsigned char ch) {
  uint64_t mask = 0;
  for (int32_t x = 0; x < length; ++x) mask |= static_cast<uint64_t>(pattern[x] == ch) << x;
  return mask;
}
