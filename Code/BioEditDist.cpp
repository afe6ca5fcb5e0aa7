#include "Code/BioEditDist.h"

#include <algorithm>

#include "shared/basemaps.h"

unsigned char SetErrChar(const Sequence& q, unsigned char a, unsigned char b) {
  if (q.CompMethod3) {
    if (b == sim(a)) return 0;
    if (b == q.complement[a]) return 1;
    return 2;
  }
  return static_cast<unsigned char>(q.alphabet.char_to_int[b]);
}

namespace {

// The search over one candidate. Only the nodes of the current path are alive:
// st.path holds them, root first; a node's depth is its index.
struct EditSearch {
  SearchState& st;
  const Sequence& q;
  const int bitinv;
  const int32_t dir; // copy direction: +1 forward, -1 backward
  EditResult best;

  unsigned char expected(int32_t j) const {
    unsigned char c = q.at(j);
    return bitinv == 1 ? q.complement[c] : c;
  }

  int32_t score(const ErrStruct& n) const {
    return n.ErrPosition - q.cVal1 * n.ErrCount - q.cVal2 * n.ErrDeleteCount;
  }

  // Records, for the node at `depth` whose ErrPosition is now final, the best
  // non-root node on the path up to it: the highest score above 0, the deepest
  // one among equal scores.
  void noteBest(size_t depth) {
    ErrStruct& n = st.path[depth];
    const ErrStruct& parent = st.path[depth - 1];
    int32_t s = score(n);
    if (s > 0 && s >= parent.bestScore) {
      n.bestScore = s;
      n.bestDepth = static_cast<int32_t>(depth);
    } else {
      n.bestScore = parent.bestScore;
      n.bestDepth = parent.bestDepth;
    }
  }

  // 1 when one more edit at the node at `depth` would put bbb + 1 edits within
  // fewer than kkk positions.
  int ErrCountProcess(size_t depth) const {
    if (q.bbb <= 0) return 1;
    if (depth < static_cast<size_t>(q.bbb)) return 0;
    const ErrStruct& ancestor = st.path[depth - static_cast<size_t>(q.bbb)];
    return st.path[depth].ErrPosition - ancestor.ErrPosition < q.kkk ? 1 : 0;
  }

  // Makes the path from the root to the node at `depth` the best result and
  // rebuilds the dominance list from it.
  void SetValueOfErrEdit(size_t depth) {
    st.candidateList.clear();
    st.ExactList.clear();
    const ErrStruct& s = st.path[depth];
    best.lcx = s.ErrPosition;
    best.ErrCount = s.ErrCount;
    best.ErrDeleteCount = s.ErrDeleteCount;
    for (size_t k = 1; k <= depth; ++k) {
      const ErrStruct& n = st.path[k];
      const ErrStruct& p = st.path[k - 1];
      // The character code depends only on the parent's mismatch.
      st.candidateList.push_back({n.ErrLabel, p.ErrPosition, SetErrChar(q, expected(p.j), q.at(p.i))});
      if (n.ErrPosition - p.ErrPosition > 5)
        st.ExactList.push_back({p.i + 3, p.j + 3 * dir, n.ErrCount + n.ErrDeleteCount});
    }
  }

  // A branch ends at the deepest node of the path: keep its best prefix if it
  // beats the best result so far, then drop the node.
  void PostProcess() {
    const size_t depth = st.path.size() - 1;
    noteBest(depth);
    const ErrStruct& x = st.path[depth];
    const int32_t rootScore = st.path[0].ErrPosition;
    size_t chosen = static_cast<size_t>(x.bestDepth);
    int32_t chosenScore = x.bestScore;
    if (chosen == 0 || rootScore > chosenScore) {
      chosen = 0;
      chosenScore = rootScore;
    }
    const int32_t current = best.lcx - q.cVal1 * best.ErrCount - q.cVal2 * best.ErrDeleteCount;
    if (chosenScore > current) SetValueOfErrEdit(chosen);
    st.path.pop_back();
  }

  // Explores the node just pushed, created by edit f at its parent's mismatch
  // state (i, j, l): either it reaches a mismatch where it may branch (its
  // children are then queued on it) or its branch ends.
  void ErrEditProcess(int32_t i, int32_t j, int32_t l, int f) {
    const size_t depth = st.path.size() - 1;
    if (f != 1) j += dir;  // substitution and deletion consume a copy character
    if (f != 2) ++i, ++l;  // substitution and insertion cover a current character
    if (j < 0 || j >= i) { // the copy left the buffer or caught up with the text
      st.path[depth].ErrPosition = l;
      PostProcess();
      return;
    }
    // The dominance test can only fire where a list element has this i; i only
    // grows here and the list stays as it is until the branch ends, so a
    // cursor marks the next such element.
    const std::vector<ExactStruct>& list = st.ExactList;
    size_t cursor = static_cast<size_t>(
        std::lower_bound(list.begin(), list.end(), i,
                         [](const ExactStruct& e, int32_t value) { return e.i < value; }) -
        list.begin());
    const int32_t edits = st.path[depth].ErrCount + st.path[depth].ErrDeleteCount;
    auto dominated = [&](int32_t at, int32_t jj) {
      for (size_t k = cursor; k < list.size() && list[k].i == at; ++k)
        if (list[k].j == jj && edits >= list[k].ErrCount) return true;
      return false;
    };
    bool matched = false;
    const char* text = q.chaine.data();
    const int32_t end = q.file_size;
    if (bitinv == 0) {
      // Forward copy: runs of matches are compared several bytes at a time,
      // stopping at the next position the dominance list names.
      for (;;) {
        const int32_t stop = cursor < list.size() ? std::min(list[cursor].i, end) : end;
        const int32_t run = matchRun(text, i, j, stop - i);
        if (run > 0) {
          matched = true;
          i += run;
          j += run;
          l += run;
        }
        if (i == end) break;
        if (i < stop || text[i] != text[j]) goto mismatch;
        if (dominated(i, j)) {
          st.path[depth].ErrPosition = l;
          PostProcess();
          return;
        }
        matched = true;
        ++i, ++j, ++l;
        while (cursor < list.size() && list[cursor].i < i) ++cursor;
      }
    } else {
      unsigned char a = expected(j);
      while (i < end) {
        if (static_cast<unsigned char>(text[i]) != a) goto mismatch;
        if (cursor < list.size() && list[cursor].i == i && dominated(i, j)) {
          st.path[depth].ErrPosition = l;
          PostProcess();
          return;
        }
        matched = true;
        j += dir;
        ++i;
        ++l;
        while (cursor < list.size() && list[cursor].i < i) ++cursor;
        a = j >= 0 ? expected(j) : 0; // no DNA character equals the byte 0
      }
    }
    st.path[depth].ErrPosition = l;
    PostProcess();
    return;
  mismatch: {
      ErrStruct& x = st.path[depth];
      x.i = i;
      x.j = j;
      x.ErrPosition = l;
      if (j == -1 || ErrCountProcess(depth)) {
        PostProcess();
        return;
      }
      noteBest(depth);
      // Right after an insertion or a deletion with nothing matched since, only
      // the same edit may follow.
      if (!matched && f == 1) {
        x.nextChild = x.lastChild = 1;
      } else if (!matched && f == 2) {
        x.nextChild = x.lastChild = 2;
      } else {
        x.nextChild = 0;
        x.lastChild = 2;
      }
    }
  }

  void run(int32_t i, int32_t j, int32_t l) {
    st.path.clear();
    ErrStruct root;
    root.i = i;
    root.j = j;
    root.ErrPosition = l;
    root.nextChild = 0;
    root.lastChild = 2;
    st.path.push_back(root);
    while (!st.path.empty()) {
      ErrStruct& top = st.path.back();
      if (top.nextChild > top.lastChild) {
        st.path.pop_back();
        continue;
      }
      const int op = top.nextChild++;
      ErrStruct child;
      child.ErrLabel = static_cast<uint8_t>(op);
      child.ErrCount = top.ErrCount + (op != 2);
      child.ErrDeleteCount = top.ErrDeleteCount + (op == 2);
      const int32_t pi = top.i, pj = top.j, pl = top.ErrPosition;
      st.path.push_back(child); // invalidates `top`
      ErrEditProcess(pi, pj, pl, op);
    }
  }
};

}  // namespace

EditResult ErrEditSearch(SearchState& st, const Sequence& q, int bitinv, int32_t i, int32_t j, int32_t l) {
  st.candidateList.clear();
  st.ExactList.clear();
  EditSearch search{st, q, bitinv, bitinv == 0 ? 1 : -1, EditResult{}};
  search.run(i, j, l);
  return search.best;
}

bool ErrEditCanExceed(SearchState& st, const Sequence& q, int bitinv, int32_t i0, int32_t j0, int32_t l0,
                      int32_t threshold) {
  if (l0 > threshold) return true;
  const int32_t dir = bitinv == 0 ? 1 : -1;
  const char* text = q.chaine.data();
  const int32_t end = q.file_size;
  const int32_t c1 = q.cVal1, c2 = q.cVal2;
  std::vector<ErrStruct>& path = st.probe;
  path.clear();
  ErrStruct root;
  root.i = i0;
  root.j = j0;
  root.ErrPosition = l0;
  root.nextChild = 0;
  root.lastChild = 2;
  path.push_back(root);
  while (!path.empty()) {
    ErrStruct& top = path.back();
    if (top.nextChild > top.lastChild) {
      path.pop_back();
      continue;
    }
    const int op = top.nextChild++;
    const int32_t ec = top.ErrCount + (op != 2);
    const int32_t edc = top.ErrDeleteCount + (op == 2);
    int32_t i = top.i, j = top.j, l = top.ErrPosition;
    if (op != 1) j += dir;
    if (op != 2) ++i, ++l;
    const int32_t cost = c1 * ec + c2 * edc;
    if (j < 0 || j >= i) {
      if (l - cost > threshold) return true;
      continue;
    }
    // Matches needed for this node alone to score above the threshold.
    const int32_t needed = threshold + cost - l + 1;
    bool matched = false;
    if (bitinv == 0) {
      const int32_t room = end - i;
      const int32_t run = matchRun(text, i, j, room);
      if (run >= needed) return true;
      matched = run > 0;
      i += run, j += run, l += run;
    } else {
      unsigned char a = bitinv == 1 ? q.complement[q.at(j)] : q.at(j);
      while (i < end && static_cast<unsigned char>(text[i]) == a) {
        matched = true;
        --j, ++i, ++l;
        a = j < 0 ? 0 : bitinv == 1 ? q.complement[q.at(j)] : q.at(j);
      }
    }
    if (l - cost > threshold) return true;
    if (i == end || j == -1) continue;
    // The window rule at this node's mismatch, as in the search itself.
    const size_t depth = path.size();
    if (q.bbb <= 0) continue;
    if (depth >= static_cast<size_t>(q.bbb) && l - path[depth - static_cast<size_t>(q.bbb)].ErrPosition < q.kkk)
      continue;
    ErrStruct child;
    child.i = i;
    child.j = j;
    child.ErrPosition = l;
    child.ErrCount = ec;
    child.ErrDeleteCount = edc;
    if (!matched && op == 1) {
      child.nextChild = child.lastChild = 1;
    } else if (!matched && op == 2) {
      child.nextChild = child.lastChild = 2;
    } else {
      child.nextChild = 0;
      child.lastChild = 2;
    }
    path.push_back(child); // invalidates `top`
  }
  return false;
}
