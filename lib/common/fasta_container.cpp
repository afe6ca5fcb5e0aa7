/*
 * Writes a FASTA container to bytes and reads it back, as a fixed sequence of fields followed by
 * DNA blocks. Reading has two stages: readContainerFrame() parses and checks the fields but leaves
 * seven side streams packed, then decodeParts() expands those into the same FastaContainer. The
 * field order is the format, so the writer and the reader have to change together. Checksums are
 * carried, not compared, here.
 */
#include "lib/common/fasta_container.h"

#include <xxhash.h>

#include <algorithm>

#include "lib/common/byte_codec.h"
#include "lib/common/fasta_header_model.h"
#include "lib/common/side_stream.h"
#include "lib/common/messages.h"

bool isFastaContainer(std::string_view bytes) { return bytes.starts_with(kFastaMagic); }

uint64_t checksum64(std::string_view bytes) { return XXH64(bytes.data(), bytes.size(), 0); }

std::string writeContainer(const FastaContainer& c, ContainerSizes* sizes) {
  ByteWriter out;
  out.raw(kFastaMagic);
  out.byte(kFastaVersion);
  out.varint(c.length);
  out.fixed64(c.checksum);
  out.byte(c.hasReference ? 1 : 0);
  if (c.hasReference) {
    out.varint(c.referenceLetters);
    out.fixed64(c.referenceChecksum);
  }
  out.varint(c.parts.records);
  const HeaderStreams headers = encodeHeaders(c.parts.headers);
  const size_t headersStart = out.bytes().size();
  // These three streams and the four below are read back by position, so their order has to match
  // the table in decodeParts().
  for (const std::string* s : {&headers.ops, &headers.numbers, &headers.text}) writeSideStream(out, *s);
  if (sizes) sizes->headers = out.bytes().size() - headersStart;
  for (const std::string* s : {&c.parts.layout, &c.parts.otherRuns, &c.parts.otherBytes, &c.parts.caseRuns})
    writeSideStream(out, *s);
  out.varint(c.blocks.size());
  for (const DnaBlock& b : c.blocks) {
    out.varint(b.letters);
    out.byte(static_cast<unsigned char>(b.reference));
    out.block(b.zor);
  }
  return out.take();
}

namespace {
// Every part is bounded by the file it restores: a line costs at most a few
// bytes of layout, a letter at most one byte of any part.
uint64_t mostPartBytes(uint64_t length) { return 16 * length + 64; }
}  // namespace

FastaContainer readContainerFrame(std::string_view bytes, uint64_t maxLength, PackedParts& packed) {
  ByteReader in(bytes, message::damagedContainer);
  if (!isFastaContainer(bytes)) in.fail();
  in.raw(kFastaMagic.size());
  if (in.byte() != kFastaVersion)
    error(message::newerContainer);
  FastaContainer c;
  // The cap of 2^40 also keeps later arithmetic in range: 16 * 2^40 + 64 is about 2^44, far below
  // what 64 bits hold.
  c.length = in.count(std::min(maxLength, kMaxFastaLength));
  c.checksum = in.fixed64();
  const unsigned char reference = in.byte();
  if (reference > 1) in.fail();
  c.hasReference = reference == 1;
  if (c.hasReference) {
    c.referenceLetters = in.varint();
    c.referenceChecksum = in.fixed64();
  }
  c.parts.records = in.count(c.length);
  for (PackedSideStream& s : packed) s = readPackedSideStream(in, mostPartBytes(c.length));
  const uint64_t blocks = in.count(c.length);
  uint64_t letters = 0;
  for (uint64_t i = 0; i < blocks; ++i) {
    DnaBlock b;
    // The limit shrinks as blocks are read: with a length of 100 and a first block of 60 letters,
    // the second is read against 40, so the subtraction cannot wrap.
    b.letters = in.count(c.length - letters);
    letters += b.letters;
    const unsigned char kind = in.byte();
    if (kind > static_cast<unsigned char>(BlockReference::previousBlock)) in.fail();
    b.reference = static_cast<BlockReference>(kind);
    // The -c reference only where the file has one; the previous block only after the first.
    if ((b.reference == BlockReference::given && !c.hasReference) ||
        (b.reference == BlockReference::previousBlock && i == 0))
      in.fail();
    b.zor = std::string(in.block());
    c.blocks.push_back(std::move(b));
  }
  // Bytes left after the last block mean the counts and the data disagree, so they count as
  // damage.
  if (!in.atEnd()) in.fail();
  return c;
}

void decodeParts(const PackedParts& packed, FastaContainer& c) {
  HeaderStreams headers;
  std::string* streams[] = {&headers.ops,         &headers.numbers,     &headers.text,       &c.parts.layout,
                            &c.parts.otherRuns,   &c.parts.otherBytes,  &c.parts.caseRuns};
  for (size_t i = 0; i < packed.size(); ++i) *streams[i] = expandSideStream(packed[i], message::damagedContainer);
  // Headers come last because they need three expanded streams at once, plus the record count from
  // the frame to know when to stop.
  c.parts.headers = decodeHeaders(headers, c.parts.records, mostPartBytes(c.length), message::damagedContainer);
}

FastaContainer readContainer(std::string_view bytes, uint64_t maxLength) {
  PackedParts packed;
  FastaContainer c = readContainerFrame(bytes, maxLength, packed);
  decodeParts(packed, c);
  return c;
}
