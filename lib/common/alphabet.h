// Alphabet tables and the three DNA base maps.
#pragma once
#include <cstdint>

struct Alphabet {
  int32_t symbolOfChar[256] = {};       // symbol index of a character; 0 for absent ones
  unsigned char charOfSymbol[128] = {}; // character of a symbol index
  int32_t symbolCount = 0;
};

// The DNA alphabet a, c, g, t with indices 0 to 3.
Alphabet dnaAlphabet();

// The character whose symbol index mirrors that of ch within the alphabet.
inline unsigned char palindrome(const Alphabet& a, unsigned char ch) {
  int index = static_cast<signed char>(static_cast<unsigned char>(a.symbolCount - 1 - a.symbolOfChar[ch]));
  return a.charOfSymbol[index & 0x7F];
}

// Transition partner: a<->g, c<->t. Any other character ends the run with "dkdkd" (status 255).
unsigned char sim(unsigned char ch);
// The remaining base: a<->c, g<->t. Any other character ends the run with "dkdkddd" (status 255).
unsigned char asim(unsigned char ch);
