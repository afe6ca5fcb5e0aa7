/*
 * Finds the repeat that saves the largest estimated number of bits at one position of the text.
 * searchAhead computes the word values there, searchPosition tries the repeat kinds in turn, and
 * searchMain looks up the chain of earlier occurrences that approxiMatch walks, extending and
 * scoring each. All of them work on one SearchState: tempRepeatInfo describes the candidate,
 * RepeatInfo the best so far. Position, distance and kind must be in tempRepeatInfo before the
 * chain is walked, because scoring reads the first two and a win copies the whole record.
 */
#include "Code/search.h"

#include <algorithm>
#include <cmath>

#include "Code/BioEditDist.h"
#include "Code/loading.h"
#include "shared/fibobuffer.h"

namespace {

// Fills the candidate's stored length, position and part, and returns its gain.
int64_t candidateGain(SearchState& st, const Sequence& q, int bitinv, int32_t p, int32_t len,
                      const EditResult& edits) {
  RepeatInfoStruct& t = st.tempRepeatInfo;
  int64_t gain = static_cast<int64_t>(len * log2Estimate(q.alphabet.alphabet_size));
  gain -= 2;
  // Fibonacci codes start at 1, so distance 0 is costed as 1.
  gain -= CalculateFiboBits(static_cast<int64_t>(t.repeatDistance) + 1);
  t.repeatLength = len - q.min_repeat_length;
  gain -= q.bits_for_length;
  // From max_for_length on, the excess costs a further code; a stored length equal to it is costed
  // as 1.
  if (t.repeatLength >= q.max_for_length)
    gain -= CalculateFiboBits(static_cast<int64_t>(t.repeatLength) - q.max_for_length + 1);
  if (bitinv == 0) {
    if (p >= q.refLength) {
      t.Which_Part = 0;
      t.occurrencePosition = p - q.refLength;
    } else {
      t.Which_Part = 1;
      t.occurrencePosition = p;
    }
  } else {
    // A backward copy starts at the last character of the word's occurrence. With refLength 1000,
    // L_size 12, currentPosition 1500 and p 1200, e is 1211 and the stored position 289.
    const int32_t e = p + q.L_size - 1;
    if (e >= q.refLength) {
      t.Which_Part = 0;
      t.occurrencePosition = t.currentPosition - e;
    } else {
      t.Which_Part = 1;
      t.occurrencePosition = q.refLength - e;
    }
  }
  const int32_t span = t.Which_Part == 0 ? t.currentPosition - q.refLength : q.refLength;
  const int c1 = static_cast<int>(log2Estimate(span)) + 1;
  const int c2 = CalculateFiboBits(t.occurrencePosition);
  gain -= std::min(c1, c2);
  if (q.CompMethod2) {
    gain -= 2;
    gain -= static_cast<int64_t>(edits.ErrCount + edits.ErrDeleteCount) * q.cVal1 * q.L_bits;
  }
  // Taking the threshold off here lets callers compare with 0.
  gain -= q.min_compression_gain;
  return gain;
}

// Extends candidate p exactly from the end of its word and, at the first
// mismatch, through edit operations. Returns the extension beyond the word;
// the edit list is left in st.candidateList.
EditResult extendCandidate(SearchState& st, const Sequence& q, int bitinv, int32_t ich, int32_t p) {
  const char* text = q.chaine.data();
  const int32_t end = q.file_size;
  int32_t i = ich + q.L_size;
  int32_t l = 0;
  EditResult r;
  st.candidateList.clear();
  if (bitinv == 0) {
    int32_t j = p + q.L_size; // j < i throughout
    // As j < i, bounding i by the end of the text bounds j too.
    const int32_t run = matchRun(text, i, j, end - i);
    i += run, j += run, l += run;
    if (i == end || !q.CompMethod2) {
      r.lcx = l;
      return r;
    }
    return ErrEditSearch(st, q, bitinv, i, j, l);
  }
  int32_t j = p - 1;
  if (bitinv == 1) {
    while (i < end && j >= 0 && static_cast<unsigned char>(text[i]) == q.complement[static_cast<unsigned char>(text[j])])
      ++i, --j, ++l;
  } else {
    while (i < end && j >= 0 && text[i] == text[j]) ++i, --j, ++l;
  }
  // Tested before j < 0, so a copy that runs out together with the text still counts.
  if (i == end) {
    r.lcx = l;
    return r;
  }
  if (j < 0) return r; // the copy reached the start of the buffer: dropped
  if (!q.CompMethod2) {
    r.lcx = l;
    return r;
  }
  return ErrEditSearch(st, q, bitinv, i, j, l);
}

}  // namespace

void approxiMatch(SearchState& st, const Sequence& q, const WordIndex& w, int bitinv, int32_t ich,
                  int32_t tempPosition) {
  const int32_t limit = ich - q.L_size;
  for (int32_t p = tempPosition;; p = NextRepeatPosition(w, p, st.tempRepeatInfo.currentPosition)) {
    if (bitinv == 0) {
      if (p == -1 || p >= limit) break;
    } else {
      if (p == -1 || p <= 1 || p > limit) break;
    }
    EditResult r = extendCandidate(st, q, bitinv, ich, p);
    const int32_t len = q.L_size + r.lcx;
    if (len < q.min_repeat_length) continue;
    int64_t gain = candidateGain(st, q, bitinv, p, len, r);
    // Strict, so the earlier candidate wins a tie and a gain of 0 is not taken.
    if (gain > st.RepeatInfo.compressionGain) {
      st.tempRepeatInfo.compressionGain = static_cast<int32_t>(gain);
      st.RepeatInfo = st.tempRepeatInfo;
      // The swap avoids a copy; the old best list becomes scratch, which extendCandidate clears.
      std::swap(st.CjErrList, st.candidateList);
      st.CjErrCount = r.ErrCount;
      st.CjErrDeleteCount = r.ErrDeleteCount;
    }
  }
}

void searchMain(SearchState& st, const Sequence& q, const WordIndex& w, int32_t ich, int bitinv,
                int32_t P_value) {
  st.tempRepeatInfo.Which_Repeat = bitinv;
  if (P_value == q.L_max) return;
  const int32_t h = w.repeatTable[static_cast<size_t>(P_value)];
  if (h >= 0 && h < ich - q.L_size) approxiMatch(st, q, w, bitinv, ich, h);
}

void searchPosition(SearchState& st, const Sequence& q, const WordIndex& w, int32_t g, int32_t forward,
                    int32_t inverse) {
  st.tempRepeatInfo.currentPosition = g;
  // Only the gain is reset, so the other fields mean something only once it is positive.
  st.RepeatInfo.compressionGain = 0;
  // With a single symbol every character costs 0 bits as a literal, so no
  // candidate can have a positive gain: skip the (quadratic) chain walk.
  if (q.alphabet.alphabet_size <= 1) return;
  searchMain(st, q, w, g, 0, forward);
  // The mark must be caught here: after the XOR below it would no longer equal L_max and would
  // pass searchMain's test.
  if (q.CompMethod3 && inverse != q.L_max) {
    searchMain(st, q, w, g, 1, inverse);
    // Where L_max is a power of two this flips every bit of the word value: with L_max 64, 27
    // becomes 36.
    searchMain(st, q, w, g, 2, inverse ^ (q.L_max - 1));
  }
}

void searchAhead(SearchState& st, const Sequence& q, const WordIndex& w, int32_t g, PositionResult& out) {
  // With a fixed distance the result does not depend on the literals before g, so g can be
  // searched before the walk gets there.
  st.tempRepeatInfo.repeatDistance = 0;
  const int32_t forward = set_value(q, g);
  const int32_t inverse = q.CompMethod3 ? set_inverse_value(q, g) : q.L_max;
  searchPosition(st, q, w, g, forward, inverse);
  out.searched = true;
  out.gain = st.RepeatInfo.compressionGain;
  out.list.clear();
  // Without a gain, info and the counts keep their old contents; only gain, searched and the empty
  // list are current.
  if (out.gain <= 0) return;
  out.info = st.RepeatInfo;
  std::swap(out.list, st.CjErrList);
  out.errCount = st.CjErrCount;
  out.deleteCount = st.CjErrDeleteCount;
}
