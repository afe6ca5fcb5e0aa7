// The FASTA container's side streams (headers, layout): each stored as it is
// or compressed with LZMA2 (liblzma), whichever is shorter.
#pragma once
#include <string>
#include <string_view>

#include "lib/common/byte_codec.h"

// Appends the stream to `out`: its length, a method byte and the stored bytes.
void writeSideStream(ByteWriter& out, std::string_view raw);

// Reads a stream written by writeSideStream. A stream longer than `most`
// bytes, or one that does not decode to its stated length, is damage.
std::string readSideStream(ByteReader& in, uint64_t most);
