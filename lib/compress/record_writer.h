// The compressed file's sections as the compressor writes them: header,
// literal stream (fixed-width form) and repeat records.
#pragma once
#include <vector>

#include "lib/compress/search_state.h"
#include "lib/common/bit_buffer.h"

// Appends the record of repeat `R` with its edit list. With approximate repeats
// bestEditCount becomes the total number of edits (deletions included).
void writeRepeatRecord(BitBuffer& b, const Sequence& q, const RepeatDescriptor& R,
                    const std::vector<EditRecord>& bestEdits, int32_t& bestEditCount, int32_t bestDeletionCount);

// Upper bound, in bytes, of the record writeRepeatRecord writes for `edits` edits.
inline int64_t recordBound(int64_t edits) { return 32 + 6 * edits; }

// Header fields: flags, word length, alphabet (non-DNA), repeat stream length.
void writeHeader(BitBuffer& b, const Sequence& q, int32_t repeatStreamLength);

// Fixed-width literal stream: the bit 0, the count plus one, each symbol index.
void writeFixedLiterals(BitBuffer& b, const Sequence& q, const std::vector<unsigned char>& literals);
