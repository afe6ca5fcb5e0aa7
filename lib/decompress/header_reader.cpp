// Header of a compressed file: flags, word length, alphabet, repeat stream length.
#include <cstdint>

#include "lib/common/progress.h"
#include "lib/decompress/decoder.h"
#include "lib/decompress/decompressor.h"
#include "lib/common/messages.h"

// Must run before the other steps of decodeText, which rely on the lengths and alphabet set here;
// the fields are read strictly in stream order, as each starts where the last one ended.
void readHeader(Decoder& d) {
  BitBuffer b = openBitReader(d.compressedData(), d.compressedLength);
  StreamProgress progress(d.console, &b);

  int conditional = readBit(b, message::headerEnds);
  d.approximate = readBit(b, message::headerEnds);
  d.dna = readBit(b, message::headerEnds);
  progress.update();
  if (d.withReference == 1 && conditional == 0) {
    d.console->put(message::notConditional);
    error(message::referenceNotNeeded);
  }
  if (d.withReference == 0 && conditional == 1) {
    d.console->put(message::conditional);
    error(message::exactReferenceNeeded);
  }

  // Word length: 4 bits, 15 escaping to 15 + (Fibonacci value - 1).
  d.wordLength = readBits(b, 4, message::headerEnds);
  // Fibonacci codes start at 1, hence the minus 1: a value of 1 gives 15, a value of 3 gives 17.
  if (d.wordLength == 15) d.wordLength = 15 + readFibo(b, message::headerEnds) - 1;

  if (d.dna == 1) {
    d.alphabet = dnaAlphabet();
  } else {
    d.alphabet = Alphabet{};
    d.alphabet.symbolCount = static_cast<int32_t>(readBits(b, 7, message::headerEnds));
    // Symbols are numbered in the order their 7-bit characters are listed; both tables must agree.
    for (int j = 0; j < d.alphabet.symbolCount; ++j) {
      auto c = static_cast<unsigned char>(readBits(b, 7, message::headerEnds));
      d.alphabet.charOfSymbol[j] = c;
      d.alphabet.symbolOfChar[c] = j;
    }
  }

  // Stored plus one, so that an empty repeat stream (0) can be coded as 1.
  d.repeatStreamLength = readFibo(b, message::headerEnds) - 1;
  progress.update();
  d.headerLength = closeBitReader(b);
  // Keeps decodeRepeats, which counts back from the file's end, out of the header: 100 bytes with
  // a 10-byte header allow at most 90.
  if (d.repeatStreamLength > d.compressedLength - d.headerLength)
    error(message::repeatStreamTooLongForFile(static_cast<long long>(d.repeatStreamLength),
                                              static_cast<long long>(d.compressedLength - d.headerLength)));

  // Not stored in the file, but derived from the word length and the DNA flag.
  const LengthCoding lengths = lengthCoding(d.wordLength, d.dna == 1);
  d.minRepeatLength = lengths.minRepeatLength;
  d.lengthFieldBits = lengths.bitsForLength;
  d.maxLengthField = lengths.maxForLength;
  d.bitsPerSymbol = symbolBits(d.alphabet.symbolCount);
  if (d.dna == 1 && d.bitsPerSymbol != 2) error(message::dnaSymbolWidth);
}
