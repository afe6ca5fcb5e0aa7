// FASTA header lines as tokens, each coded against the header before it: a
// header usually repeats the previous one's words and differs in a few
// numbers, often by a small step, and a number often repeats an earlier one
// of its own line (a start position, an end at a fixed distance from it).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct HeaderStreams {
  std::string ops;     // one byte per token, and one to end each header
  std::string numbers; // varints: values, differences, text lengths
  std::string text;    // the bytes of new text tokens
};

// `headers` holds every header followed by "\n" (a last one without it is
// coded as if it had it).
HeaderStreams encodeHeaders(std::string_view headers);

// The inverse for `records` headers; the result may not exceed `most` bytes.
// Streams that do not fit together end the run with `damaged`.
std::string decodeHeaders(const HeaderStreams& streams, uint64_t records, uint64_t most, const char* damaged);
