// Loading of reference and input, alphabet analysis and the coding parameters.
#pragma once
#include <string_view>
#include <vector>

#include "lib/common/format.h"
#include "lib/compress/options.h"
#include "lib/compress/sequence.h"
#include "lib/common/sink.h"

// Loads reference then input into the sequence buffer, builds the alphabet,
// recognises DNA, prints the report lines and derives every coding parameter.
void setUpSequence(Sequence& q, std::string_view input, std::string_view reference, const Options& o,
             Sink& console);
// The same, taking over the input's bytes (no copy of the input without a reference).
void setUpSequence(Sequence& q, std::vector<char>&& input, std::string_view reference, const Options& o,
             Sink& console);

// Word values of this many bits or more are keyed rather than looked up in a
// direct table of 2^bits entries.
inline constexpr int kDirectWordBits = 29;

// Derives word length, symbol width, length coding, gain and edit cost
// parameters from inputLength, the alphabet and dna. Refuses inputs the
// compressed file cannot describe. wordValueCount is 0 where the words must be keyed.
void deriveParameters(Sequence& q);

// Keys the words of a loaded text (not DNA): q.wordKey and q.wordValueCount as the
// Sequence describes them. The chains of the word index are then those of the
// direct table, in the same order: a compressed file does not depend on it.
void keyWords(Sequence& q);

// Tables the repeat search derives from wordLength and the alphabet (called by
// deriveParameters; again after changing either by hand).
void deriveSearchTables(Sequence& q);

// The largest s >= 0 with trunc((wordLength + s) * literalBits) <= most, or -1.
int32_t largestScoreWithin(const Sequence& q, int64_t most);

// log2 as the gain estimates take it: natural logarithm of x over that of 2.0.
double log2Estimate(double x);
