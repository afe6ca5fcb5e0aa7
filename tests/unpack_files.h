// Hand-built compressed files for the decompressor tests.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/common/fibonacci_code.h"
#include "lib/common/bit_buffer.h"

namespace unpack_files {

// One section of a compressed file, written bit by bit and closed on a byte boundary.
class Bits {
 public:
  Bits() = default;
  Bits(const Bits&) = delete;
  Bits& operator=(const Bits&) = delete;

  // `value` in `count` bits, most significant first.
  Bits& put(uint32_t value, int count) {
    putBits(w_, value, count);
    return *this;
  }
  // Bits spelled out, e.g. "0011 0010000"; blanks are ignored.
  Bits& bits(std::string_view text) {
    for (char c : text)
      if (c == '0' || c == '1') putBit(w_, c == '1');
    return *this;
  }
  // The Fibonacci code word of v (>= 1).
  Bits& fib(int64_t v) {
    writeFibonacci(w_, v);
    return *this;
  }
  BitBuffer& writer() { return w_; }
  std::vector<unsigned char> close() {
    int32_t n = closeBitWriter(w_);
    block_.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return block_;
  }

 private:
  std::vector<unsigned char> block_ = std::vector<unsigned char>(1 << 20);
  BitBuffer w_ = openBitWriter(block_.data(), static_cast<int32_t>(block_.size()));
};

struct Header {
  bool conditional = false;
  bool approximate = false;
  bool dna = false;
  int wordLength = 2;
  std::string alphabet; // non-DNA only, in ascending order of character code
};

inline Header dnaHeader(int wordLength, bool approximate, bool conditional = false) {
  Header h;
  h.conditional = conditional;
  h.approximate = approximate;
  h.dna = true;
  h.wordLength = wordLength;
  return h;
}
inline Header textHeader(std::string alphabet, bool approximate = false, bool conditional = false, int wordLength = 2) {
  Header h;
  h.conditional = conditional;
  h.approximate = approximate;
  h.wordLength = wordLength;
  h.alphabet = std::move(alphabet);
  return h;
}

// The header with a repeat stream of R bytes.
inline std::vector<unsigned char> headerSection(const Header& h, int64_t R) {
  Bits b;
  b.put(h.conditional, 1).put(h.approximate, 1).put(h.dna, 1);
  if (h.wordLength < 15)
    b.put(static_cast<uint32_t>(h.wordLength), 4);
  else
    b.put(15, 4).fib(h.wordLength - 14);
  if (!h.dna) {
    b.put(static_cast<uint32_t>(h.alphabet.size()), 7);
    for (char c : h.alphabet) b.put(static_cast<unsigned char>(c), 7);
  }
  b.fib(R + 1);
  return b.close();
}

// A fixed-width literal stream: form 0, Fib(n + 1), one symbol index of `bitsPerSymbol` bits each.
inline std::vector<unsigned char> fixedLiterals(std::string_view literals, std::string_view alphabet, int bitsPerSymbol) {
  Bits b;
  b.put(0, 1).fib(static_cast<int64_t>(literals.size()) + 1);
  for (char c : literals) b.put(static_cast<uint32_t>(alphabet.find(c)), bitsPerSymbol);
  return b.close();
}

// Header, literal stream and repeat stream, the header's R taken from the last.
inline std::vector<unsigned char> compressedFile(const Header& h, const std::vector<unsigned char>& literals,
                                                 const std::vector<unsigned char>& repeats) {
  std::vector<unsigned char> file = headerSection(h, static_cast<int64_t>(repeats.size()));
  file.insert(file.end(), literals.begin(), literals.end());
  file.insert(file.end(), repeats.begin(), repeats.end());
  return file;
}

}  // namespace unpack_files
