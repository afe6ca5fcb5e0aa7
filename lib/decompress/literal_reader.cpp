// The literal stream of a compressed file: arithmetic-coded, or fixed-width
// symbol indices.
#include <cstdint>
#include <string>

#include "lib/common/progress.h"
#include "lib/decompress/decoder.h"
#include "lib/decompress/decompressor.h"
#include "lib/common/arithmetic_coder.h"
#include "lib/common/messages.h"

bool openLiteralStream(Decoder& d, BitBuffer& b) {
  b = openBitReader(d.compressedData() + d.headerLength,
                    static_cast<int32_t>(d.compressedLength - d.headerLength));
  return readBit(b, message::literalsEnd) == 1;
}

void readLiteralStream(Decoder& d, BitBuffer& b, bool arithmeticCoded) {
  StreamProgress progress(d.console, &b);
  if (arithmeticCoded) {
    expandBlock(b, d.literals, d.literalCursor, 2, kMaxTextLength);
    progress.update();
    if (closeBitReader(b) == -1)
      error(message::streamOverrun, message::damagedFileDetail(message::literalStreamPastEnd));
    return;
  }

  // Fixed width: the count, then one symbol index of bitsPerSymbol bits per literal.
  // The count is checked before anything is allocated for it.
  d.literalCursor = 0;
  int64_t count = readFibo(b, message::literalsEnd) - 1;
  if (count > kMaxTextLength)
    error(message::tooManyLiterals(static_cast<long long>(count), kMaxTextLength));
  if (d.bitsPerSymbol > 0 && count * d.bitsPerSymbol > bitsLeft(b))
    error(message::literalsCut(static_cast<long long>(count)));
  d.literals.resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    int64_t index = readBits(b, d.bitsPerSymbol, message::literalsEnd);
    if (index >= d.alphabet.symbolCount)
      error(message::literalOutsideAlphabet(static_cast<long long>(index), d.alphabet.symbolCount));
    d.literals[static_cast<size_t>(i)] = d.alphabet.charOfSymbol[index];
  }
  d.literalCursor = static_cast<int32_t>(count);
  progress.update();
  closeBitReader(b);
}
