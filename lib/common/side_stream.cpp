/*
 * Frames a byte string as length, method and data, and reads it back in two steps. The writer
 * tries LZMA2 and keeps the result only if it is shorter; readPackedSideStream takes the frame
 * apart without decoding, and expandSideStream decodes it later. Encoder and decoder both derive
 * their filter options from the raw length.
 */
#include "lib/common/side_stream.h"
#include "lib/common/messages.h"

#include <lzma.h>

#include <algorithm>

namespace {
// These values are written into the container, so changing them makes existing streams unreadable.
enum Method : unsigned char { storedStream = 0, lzma2Stream = 1 };

// The dictionary follows from the stream's length, which the container
// holds: the decoder allocates no more than the stream needs.
lzma_options_lzma lzmaOptions(uint64_t rawLength) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME);
  // Doubles from 4 KiB until the stream fits, up to 64 MiB: 10000 bytes give 16384. A raw LZMA2
  // stream does not carry this size, so both sides must compute it alike.
  uint32_t dict = 4096;
  while (dict < rawLength && dict < (64u << 20)) dict <<= 1;
  options.dict_size = dict;
  return options;
}

std::string compressLzma2(std::string_view raw) {
  lzma_options_lzma options = lzmaOptions(raw.size());
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Leaves room for data that does not shrink; running out of it is an encoding error.
  std::string out(raw.size() + raw.size() / 16 + 4096, '\0');
  size_t outPos = 0;
  const lzma_ret r = lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(raw.data()),
                                            raw.size(), reinterpret_cast<uint8_t*>(out.data()), &outPos,
                                            out.size());
  if (r != LZMA_OK) error(message::fastaSideStreamsFailed);
  out.resize(outPos);
  return out;
}

std::string expandLzma2(std::string_view packed, uint64_t rawLength, const char* damaged) {
  lzma_options_lzma options = lzmaOptions(rawLength);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&strm, filters) != LZMA_OK) error(damaged);
  // The output grows with what the stream really produces, never beyond its
  // stated length (plus one byte, to see a stream that runs on).
  std::string out;
  strm.next_in = reinterpret_cast<const uint8_t*>(packed.data());
  strm.avail_in = packed.size();
  lzma_ret r = LZMA_OK;
  while (r == LZMA_OK) {
    const size_t have = out.size();
    if (have > rawLength) break;
    // For 100000 stated bytes the buffer grows by 65536, then by 34465, the extra byte included.
    const size_t grow = static_cast<size_t>(std::min<uint64_t>(rawLength + 1 - have, std::max<size_t>(have, 1 << 16)));
    out.resize(have + grow);
    strm.next_out = reinterpret_cast<uint8_t*>(out.data() + have);
    strm.avail_out = grow;
    r = lzma_code(&strm, LZMA_FINISH);
    out.resize(out.size() - strm.avail_out);
    if (r == LZMA_OK && strm.avail_in == 0 && strm.avail_out > 0) break; // input ended early
  }
  lzma_end(&strm);
  // Requires the end marker, the exact length and no input left over.
  if (r != LZMA_STREAM_END || out.size() != rawLength || strm.avail_in != 0) error(damaged);
  return out;
}
}  // namespace

void writeSideStream(ByteWriter& out, std::string_view raw) {
  std::string packed = raw.empty() ? std::string() : compressLzma2(raw);
  out.varint(raw.size());
  // An empty stream is just its zero length, without a method byte; the reader stops there too.
  if (raw.empty()) return;
  // On a tie the raw bytes win, as they need no decoding.
  if (packed.size() < raw.size()) {
    out.byte(lzma2Stream);
    out.block(packed);
  } else {
    out.byte(storedStream);
    out.raw(raw);
  }
}

PackedSideStream readPackedSideStream(ByteReader& in, uint64_t most) {
  PackedSideStream stream;
  stream.rawLength = in.count(most);
  if (stream.rawLength == 0) return stream;
  stream.method = in.byte();
  if (stream.method == storedStream) {
    stream.bytes = in.raw(stream.rawLength);
  } else {
    if (stream.method != lzma2Stream) in.fail();
    stream.bytes = in.block();
  }
  return stream;
}

std::string expandSideStream(const PackedSideStream& stream, const char* damaged) {
  if (stream.rawLength == 0) return {};
  if (stream.method == storedStream) return std::string(stream.bytes);
  // Any other method was already refused when the frame was read.
  return expandLzma2(stream.bytes, stream.rawLength, damaged);
}
