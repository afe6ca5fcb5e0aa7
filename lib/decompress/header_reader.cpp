// Header of a compressed file: flags, word length, alphabet, repeat stream length.
#include <cstdint>

#include "lib/common/progress.h"
#include "lib/decompress/decoder.h"
#include "lib/decompress/decompressor.h"

namespace {
const char* const headerEnds = "The compressed file ends inside its header!\n";
}  // namespace

void readHeader(Decoder& d) {
  BitBuffer b = openBitReader(d.compressedBytes.data(), d.compressedLength);
  StreamProgress progress(d.console, &b);

  int conditional = readBit(b, headerEnds);
  d.approximate = readBit(b, headerEnds);
  d.dna = readBit(b, headerEnds);
  progress.update();
  if (d.withReference == 1 && conditional == 0) {
    d.console->put(" The file is unconditioally compressed!\n");
    error(" Don't need to input any reference file!\n");
  }
  if (d.withReference == 0 && conditional == 1) {
    d.console->put(" The file is conditioally compressed!\n");
    error(" Please input the exact reference file!\n");
  }

  // Word length: 4 bits, 15 escaping to 15 + (Fibonacci value - 1).
  d.wordLength = readBits(b, 4, headerEnds);
  if (d.wordLength == 15) d.wordLength = 15 + readFibo(b, headerEnds) - 1;

  if (d.dna == 1) {
    d.alphabet = dnaAlphabet();
  } else {
    d.alphabet = Alphabet{};
    d.alphabet.symbolCount = static_cast<int32_t>(readBits(b, 7, headerEnds));
    for (int j = 0; j < d.alphabet.symbolCount; ++j) {
      auto c = static_cast<unsigned char>(readBits(b, 7, headerEnds));
      d.alphabet.charOfSymbol[j] = c;
      d.alphabet.symbolOfChar[c] = j;
    }
  }

  d.repeatStreamLength = readFibo(b, headerEnds) - 1;
  progress.update();
  d.headerLength = closeBitReader(b);
  if (d.repeatStreamLength > d.compressedLength - d.headerLength)
    error(formatText("The repeat stream length (%lld bytes) exceeds the %lld bytes after the header!\n",
                     static_cast<long long>(d.repeatStreamLength),
                     static_cast<long long>(d.compressedLength - d.headerLength)));

  const LengthCoding lengths = lengthCoding(d.wordLength, d.dna == 1);
  d.minRepeatLength = lengths.minRepeatLength;
  d.lengthFieldBits = lengths.bitsForLength;
  d.maxLengthField = lengths.maxForLength;
  d.bitsPerSymbol = symbolBits(d.alphabet.symbolCount);
  if (d.dna == 1 && d.bitsPerSymbol != 2) error("Error #788");
}
