// Header and literal stream of a compressed file.
#include <cstdint>

#include "Decode/ZorUnpack.h"
#include "Decode/decoder.h"
#include "shared/arith_n_buffer.h"

namespace {
const char* const headerEnds = "The compressed file ends inside its header!\n";
const char* const literalsEnd = "The compressed file ends inside its literal stream!\n";
}  // namespace

// Reads the header fields in stream order and derives the coding parameters from them. CompMethod1
// must already say whether a reference was given. ReadIndividualZone relies on InforHeadLength,
// L_bits and the alphabet set here, so this has to run first.
void ReadInforHead(Decoder& d) {
  bit_buffer b = OpenInputBitBuffer(d.ZorpackOutBit.data(), d.infLength, d.console);

  int conditional = readBit(b, headerEnds);
  d.CompMethod2 = readBit(b, headerEnds);
  d.CompMethod3 = readBit(b, headerEnds);
  if (d.CompMethod1 == 1 && conditional == 0) {
    d.console->put(" The file is unconditioally compressed!\n");
    error(" Don't need to input any reference file!\n");
  }
  if (d.CompMethod1 == 0 && conditional == 1) {
    d.console->put(" The file is conditioally compressed!\n");
    error(" Please input the exact reference file!\n");
  }

  // Word length: 4 bits, 15 escaping to 15 + (Fibonacci value - 1).
  d.L_size = readBits(b, 4, headerEnds);
  // For example, 15 followed by the Fibonacci value 3 gives 17; the value 1 stands for 15 itself.
  if (d.L_size == 15) d.L_size = 15 + readFibo(b, headerEnds) - 1;

  if (d.CompMethod3 == 1) {
    d.alphabet = dnaAlphabet();
  } else {
    d.alphabet = Alphabet{};
    // Size and characters take 7 bits each, so both stay within 0 to 127. The order of the
    // characters in the stream sets their symbol indices.
    d.alphabet.alphabet_size = static_cast<int32_t>(readBits(b, 7, headerEnds));
    for (int j = 0; j < d.alphabet.alphabet_size; ++j) {
      auto c = static_cast<unsigned char>(readBits(b, 7, headerEnds));
      d.alphabet.int_to_char[j] = c;
      d.alphabet.char_to_int[c] = j;
    }
  }

  // Stored plus one, because a Fibonacci code cannot hold 0: an empty repeat stream is written as
  // 1.
  d.RepeatBitLength = readFibo(b, headerEnds) - 1;
  // The number of bytes the header took, which is where the literal stream begins.
  d.InforHeadLength = CloseInputBitBuffer(b);
  if (d.RepeatBitLength > d.infLength - d.InforHeadLength)
    error(formatText("The repeat stream length (%lld bytes) exceeds the %lld bytes after the header!\n",
                     static_cast<long long>(d.RepeatBitLength),
                     static_cast<long long>(d.infLength - d.InforHeadLength)));

  // The length parameters are not stored; they follow from the word length and the DNA flag.
  const LengthCoding lengths = lengthCoding(d.L_size, d.CompMethod3 == 1);
  d.min_repeat_length = lengths.minRepeatLength;
  d.bits_for_length = lengths.bitsForLength;
  d.max_for_length = lengths.maxForLength;
  d.L_bits = symbolBits(d.alphabet.alphabet_size);
  if (d.CompMethod3 == 1 && d.L_bits != 2) error("Error #788");
}

void ReadIndividualZone(Decoder& d) {
  bit_buffer b = OpenInputBitBuffer(d.ZorpackOutBit.data() + d.InforHeadLength,
                                    static_cast<int32_t>(d.infLength - d.InforHeadLength), d.console);
  int method = readBit(b, literalsEnd);
  if (method == 1) {
    ExpandBuffer(b, d.buffer1, d.buffer1_pointer, 2, MAX_TEXT_LENGTH);
    // An overrun during the expansion shows up only here, as -1 from closing the buffer.
    if (CloseInputBitBuffer(b) == -1)
      error("Error # 222\n", std::string("ZorUnpack: the literal stream runs past the end of the compressed file: ") +
                                 damagedFile + ".\n");
    return;
  }

  // Fixed width: the count, then one symbol index of L_bits bits per literal.
  // The count is checked before anything is allocated for it.
  d.buffer1_pointer = 0;
  // Stored plus one, so that no literals at all can be expressed.
  int64_t count = readFibo(b, literalsEnd) - 1;
  if (count > MAX_TEXT_LENGTH)
    error(formatText("The literal stream holds %lld literals, more than the largest text of %d!\n",
                     static_cast<long long>(count), MAX_TEXT_LENGTH));
  // 1000 literals of 2 bits need 2000 bits to be left. With L_bits 0 the literals take no space,
  // and only the limit above bounds the count.
  if (d.L_bits > 0 && count * d.L_bits > bitsLeft(b))
    error(formatText("The literal stream ends before its %lld literals!\n", static_cast<long long>(count)));
  d.buffer1.resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    int64_t index = readBits(b, d.L_bits, literalsEnd);
    // The width can hold more values than the alphabet has: 3 bits reach 7, while 5 characters use
    // only 0 to 4.
    if (index >= d.alphabet.alphabet_size)
      error(formatText("A literal has the symbol index %lld, outside the alphabet of %d characters!\n",
                       static_cast<long long>(index), d.alphabet.alphabet_size));
    d.buffer1[static_cast<size_t>(i)] = d.alphabet.int_to_char[index];
  }
  d.buffer1_pointer = static_cast<int32_t>(count);
  CloseInputBitBuffer(b);
}
