// The vector paths of the search side that work on plain bytes, each in a
// file of its instruction set (*_sse2.cpp), with the generic twin that gives
// the same result on any processor. A caller takes one of the two by the
// instructions its text's search may use (Sequence::instructions, the
// dispatcher's choice), once per call of its outer loop. The SSE2 files
// compile only where the compiler targets SSE2 (every x86-64), the only place
// the dispatcher reports it.
#pragma once
#include <cstdint>

// Of 32 consecutive indexed positions whose owners lie in `owners` (16 bytes,
// two 4-bit owners to a byte, the even position's in the low half), bit x is
// set where position x belongs to `owner`.
uint32_t ownedInBlockGeneric(const uint8_t* owners, uint8_t owner);
#if defined(__SSE2__)
uint32_t ownedInBlockSse2(const uint8_t* owners, uint8_t owner);
#endif

// Bit x (x < length <= 64) set where pattern[x] == ch.
uint64_t equalPositionsGeneric(const unsigned char* pattern, int32_t length, unsigned char ch);
#if defined(__SSE2__)
// The same for the 16 * chunks (chunks <= 4) bytes from pattern, all of
// which must be readable.
uint64_t equalPositionsSse2(const unsigned char* pattern, int chunks, unsigned char ch);
#endif

// Whether, for one of the offsets 0 .. offsets - 1, one of the `blocks` bit
// masks of `blockBits` (bit x: byte x of the 16 from `chars`) has all its
// bytes equal to those of the 16 bytes from copy + offset. All bytes read
// must be readable: 16 from chars, 16 + offsets - 1 from copy.
bool someBlockEqualGeneric(const unsigned char* chars, const unsigned char* copy, int32_t offsets,
                           const uint32_t* blockBits, int32_t blocks);
#if defined(__SSE2__)
bool someBlockEqualSse2(const unsigned char* chars, const unsigned char* copy, int32_t offsets,
                        const uint32_t* blockBits, int32_t blocks);
#endif
