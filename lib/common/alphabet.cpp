/*
 * Builds the symbol table for a, c, g, t and maps each base to one of two partners; both maps are
 * their own inverse and take lowercase bases only.
 */
#include "lib/common/alphabet.h"

#include "lib/common/failure.h"
#include "lib/common/messages.h"

Alphabet dnaAlphabet() {
  Alphabet a;
  const char* bases = "acgt";
  for (int i = 0; i < 4; ++i) {
    a.charOfSymbol[i] = static_cast<unsigned char>(bases[i]);
    // Absent characters keep index 0, which is also that of 'a'.
    a.symbolOfChar[static_cast<unsigned char>(bases[i])] = i;
  }
  a.symbolCount = 4;
  return a;
}

unsigned char sim(unsigned char ch) {
  switch (ch) {
    case 'a': return 'g';
    case 'c': return 't';
    case 'g': return 'a';
    case 't': return 'c';
  }
  error(message::notDnaForComplement);
}

unsigned char asim(unsigned char ch) {
  switch (ch) {
    case 'a': return 'c';
    case 'c': return 'a';
    case 'g': return 't';
    case 't': return 'g';
  }
  error(message::notDnaForSwap);
}
