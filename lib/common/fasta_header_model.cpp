/*
 * Codes FASTA header lines as differences from the line before, and rebuilds them. encodeHeaders()
 * cuts a line into alternating digit and non-digit tokens, compares them by index with the
 * previous line's, and spreads the outcome over three streams: one-byte ops, varint numbers and
 * new text. decodeHeaders() runs the ops and draws from the other two as an op demands, so it must
 * consume them in the exact order they were written. Encoder and decoder both keep the previous
 * line's tokens, which have to agree for references to resolve.
 */
#include "lib/common/fasta_header_model.h"

#include <algorithm>
#include <vector>

#include "lib/common/byte_codec.h"

namespace {
// These values are stored in the ops stream, so renumbering one would make existing data
// unreadable. Bytes 7 to 16 are rejected by the decoder; references within a header use 17 to 80.
enum Op : unsigned char {
  opEnd = 0,          // the header ends
  opTextSame = 1,     // the previous header's token at this index
  opTextNew = 2,      // length, then the bytes
  opNumberSame = 3,   // the previous header's number at this index
  opNumberStep = 4,   // the previous header's number at this index plus a difference
  opNumberNew = 5,    // the value
  opPadding = 6,      // leading zeros of the next number
  opNumberField = 16, // 16 + k: the number k tokens back in this header plus a difference
};
constexpr int kMaxFieldDistance = 64;
// With at most 18 digits a value stays below 10^18, so it fits a signed 64-bit integer, as does
// the difference of two values. Longer digit runs are kept as text.
constexpr int kMaxDigits = 18;
constexpr uint64_t kNumberLimit = 1000000000000000000ull; // 10^18

struct Token {
  bool number = false;
  uint64_t value = 0;
  uint64_t padding = 0; // leading zeros
  size_t at = 0, length = 0; // text: where it stands in its header's string
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Zero counts as one digit, so "000" becomes value 0 with a padding of 2.
int digits(uint64_t v) {
  int n = 1;
  while (v >= 10) v /= 10, ++n;
  return n;
}

// "chr12:0045" gives text "chr", number 12, text ":" and number 45 with a padding of 2. `base`
// shifts positions so that they index the whole headers string, where the encoder compares text.
std::vector<Token> tokenize(std::string_view h, size_t base) {
  std::vector<Token> tokens;
  for (size_t i = 0; i < h.size();) {
    size_t j = i;
    const bool digit = isDigit(h[i]);
    while (j < h.size() && isDigit(h[j]) == digit) ++j;
    Token t;
    t.at = base + i;
    t.length = j - i;
    if (digit && t.length <= kMaxDigits) {
      t.number = true;
      for (size_t k = i; k < j; ++k) t.value = t.value * 10 + static_cast<uint64_t>(h[k] - '0');
      t.padding = t.length - static_cast<uint64_t>(digits(t.value));
    }
    tokens.push_back(t);
    i = j;
  }
  return tokens;
}

size_t varintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) v >>= 7, ++n;
  return n;
}
// Folds the sign into the lowest bit so that small negative steps stay short: 1 becomes 2, -1
// becomes 1, -3 becomes 5.
uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
}  // namespace

HeaderStreams encodeHeaders(std::string_view headers) {
  ByteWriter ops, numbers;
  std::string text;
  std::vector<Token> previous;
  for (size_t start = 0; start < headers.size();) {
    const size_t nl = headers.find('\n', start);
    const std::string_view h = headers.substr(start, nl - start);
    const std::vector<Token> tokens = tokenize(h, start);
    for (size_t i = 0; i < tokens.size(); ++i) {
      const Token& t = tokens[i];
      const Token* p = i < previous.size() ? &previous[i] : nullptr;
      if (!t.number) {
        const std::string_view s = headers.substr(t.at, t.length);
        if (p && !p->number && headers.substr(p->at, p->length) == s) {
          ops.byte(opTextSame);
        } else {
          ops.byte(opTextNew);
          numbers.varint(s.size());
          text.append(s);
        }
        continue;
      }
      if (p && p->number && p->value == t.value && p->padding == t.padding) {
        ops.byte(opNumberSame);
        continue;
      }
      if (t.padding > 0) {
        ops.byte(opPadding);
        numbers.varint(t.padding);
      }
      // The shortest of: the value, its step from the previous header, its
      // difference from an earlier number of this header.
      unsigned char op = opNumberNew;
      int64_t coded = static_cast<int64_t>(t.value);
      size_t cost = varintSize(t.value);
      if (p && p->number) {
        const int64_t d = static_cast<int64_t>(t.value) - static_cast<int64_t>(p->value);
        if (varintSize(zigzag(d)) < cost) op = opNumberStep, coded = d, cost = varintSize(zigzag(d));
      }
      // In "100000-100150" the end costs 3 bytes as a value, but its difference of 150 from the
      // number two tokens back folds to 300 and takes 2, so op 18 wins. On a tie the earlier
      // choice stays.
      for (size_t k = 1; k <= std::min<size_t>(i, kMaxFieldDistance); ++k) {
        const Token& f = tokens[i - k];
        if (!f.number) continue;
        const int64_t d = static_cast<int64_t>(t.value) - static_cast<int64_t>(f.value);
        if (varintSize(zigzag(d)) < cost)
          op = static_cast<unsigned char>(opNumberField + k), coded = d, cost = varintSize(zigzag(d));
      }
      ops.byte(op);
      if (op == opNumberNew) numbers.varint(t.value);
      else numbers.signedVarint(coded);
    }
    ops.byte(opEnd);
    previous = tokens;
    start = nl == std::string_view::npos ? headers.size() : nl + 1; // (a last header without its "\n")
  }
  return {ops.take(), numbers.take(), std::move(text)};
}

std::string decodeHeaders(const HeaderStreams& streams, uint64_t records, uint64_t most, const char* damaged) {
  ByteReader ops(streams.ops, damaged), numbers(streams.numbers, damaged), text(streams.text, damaged);
  std::string out;
  std::vector<Token> previous, tokens;
  const auto signedNumber = [&] {
    const int64_t d = numbers.signedVarint();
    // Bounding the step keeps the additions below within 2 * 10^18 in size, so they cannot
    // overflow before the range check.
    if (d <= -static_cast<int64_t>(kNumberLimit) || d >= static_cast<int64_t>(kNumberLimit)) numbers.fail();
    return d;
  };
  for (uint64_t r = 0; r < records; ++r) {
    tokens.clear();
    uint64_t padding = 0;
    for (unsigned char op; (op = ops.byte()) != opEnd;) {
      const size_t i = tokens.size();
      const Token* p = i < previous.size() ? &previous[i] : nullptr;
      Token t;
      if (op == opTextSame || op == opTextNew) {
        if (padding) ops.fail();
        // Positions are offsets into `out`, so the previous header's tokens stay valid when the
        // string reallocates.
        t.at = out.size();
        if (op == opTextSame) {
          if (!p || p->number) ops.fail();
          t.length = p->length;
          out.append(out, p->at, p->length);
        } else {
          t.length = numbers.count(most);
          out.append(text.raw(t.length));
        }
      } else {
        t.number = true;
        if (op == opPadding) {
          if (padding) ops.fail();
          padding = numbers.count(kMaxDigits);
          if (padding == 0) ops.fail();
          continue;
        }
        int64_t value;
        if (op == opNumberSame || op == opNumberStep) {
          // opNumberSame brings the earlier number's padding along, so a padding op before it is
          // contradictory.
          if (!p || !p->number || (op == opNumberSame && padding)) ops.fail();
          value = static_cast<int64_t>(p->value) + (op == opNumberStep ? signedNumber() : 0);
          if (op == opNumberSame) padding = p->padding;
        } else if (op == opNumberNew) {
          value = static_cast<int64_t>(numbers.count(kNumberLimit - 1));
        } else if (op > opNumberField && op <= opNumberField + kMaxFieldDistance && static_cast<size_t>(op - opNumberField) <= i) {
          const Token& f = tokens[i - (op - opNumberField)];
          if (!f.number) ops.fail();
          value = static_cast<int64_t>(f.value) + signedNumber();
        } else {
          ops.fail();
        }
        if (value < 0 || value >= static_cast<int64_t>(kNumberLimit)) ops.fail();
        t.value = static_cast<uint64_t>(value);
        t.padding = padding;
        padding = 0;
        const std::string digitsText = std::to_string(t.value);
        // Padding and digits together keep to the limit under which tokenize() calls a run a
        // number.
        if (t.padding + digitsText.size() > kMaxDigits) ops.fail();
        t.at = out.size();
        out.append(t.padding, '0');
        out.append(digitsText);
        t.length = out.size() - t.at;
      }
      if (out.size() > most) ops.fail();
      tokens.push_back(t);
    }
    if (padding) ops.fail();
    out.push_back('\n');
    if (out.size() > most) ops.fail();
    previous.swap(tokens);
  }
  // Leftover bytes in a stream mean it does not fit the record count or the other streams.
  if (!ops.atEnd() || !numbers.atEnd() || !text.atEnd()) ops.fail();
  return out;
}
