// The FASTA container's side streams (headers, layout): each stored as it is
// or compressed with LZMA2 (liblzma), whichever is shorter.
#pragma once
#include <string>
#include <string_view>

#include "lib/common/byte_codec.h"

// Appends the stream to `out`: its length, a method byte and the stored bytes.
void writeSideStream(ByteWriter& out, std::string_view raw);

// A stream as written, not decoded yet: its length, method and stored bytes.
struct PackedSideStream {
  uint64_t rawLength = 0;
  unsigned char method = 0;
  std::string_view bytes;
};

// Reads the frame of a stream written by writeSideStream. A stream longer
// than `most` bytes, or of an unknown method, is damage.
PackedSideStream readPackedSideStream(ByteReader& in, uint64_t most);
// Decodes it; one that does not decode to its stated length ends the run
// with `damaged`.
std::string expandSideStream(const PackedSideStream& stream, const char* damaged);
