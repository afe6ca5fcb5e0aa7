#include "lib/common/fasta_layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "lib/common/byte_codec.h"

namespace {
enum LineEnd : unsigned char { lineEndLf = 0, lineEndCrlf = 1 };
enum LayoutFlags : unsigned char { finalNewlineFlag = 1, crlfUsualFlag = 2 };

constexpr std::array<bool, 256> baseTable() {
  std::array<bool, 256> t{};
  for (char c : std::string_view("acgtACGT")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kIsBase = baseTable();

// The line lengths of one record: all lines but the last are `width` long,
// except those listed; the last takes what remains of the record's letters.
struct RecordLines {
  uint64_t lines = 0;
  uint64_t letters = 0;
  uint64_t width = 0;   // length of the first line
  uint64_t pending = 0; // length of the latest line, not yet known to be the last
  std::vector<std::pair<uint64_t, uint64_t>> exceptions; // line index, length

  void add(uint64_t length) {
    if (lines == 0) width = length;
    else if (lines >= 2 && pending != width) exceptions.emplace_back(lines - 1, pending);
    pending = length;
    ++lines;
    letters += length;
  }
  void write(ByteWriter& out) const {
    out.varint(lines);
    out.varint(letters);
    if (lines < 2) return;
    out.varint(width);
    out.varint(exceptions.size());
    uint64_t previous = 0;
    for (auto [index, length] : exceptions) {
      out.varint(index - previous);
      out.varint(length);
      previous = index;
    }
  }
};

bool allBasesOfCase(std::string_view line, bool upper) {
  for (char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (!kIsBase[c] || (c < 'a') != upper) return false;
  }
  return true;
}

// Collects the letters of the sequence lines.
struct ResidueWriter {
  explicit ResidueWriter(FastaParts& p) : parts(p) {}
  FastaParts& parts;
  ByteWriter runs, cases;
  uint64_t basesSinceRun = 0;
  int runByte = -1;
  uint64_t runLength = 0;
  bool upper = false; // case of the current case run
  uint64_t caseRun = 0;

  void flushRun() {
    if (runByte < 0) return;
    runs.varint(basesSinceRun);
    runs.varint(runLength);
    parts.otherBytes.push_back(static_cast<char>(runByte));
    basesSinceRun = 0;
    runByte = -1;
  }
  void add(std::string_view line) {
    // Most lines are bases of one case: taken whole when the case goes on.
    if (runByte < 0 && allBasesOfCase(line, upper)) {
      const size_t at = parts.dna.size();
      parts.dna.append(line);
      if (upper)
        for (size_t i = at; i < parts.dna.size(); ++i) parts.dna[i] = static_cast<char>(parts.dna[i] | 0x20);
      basesSinceRun += line.size();
      caseRun += line.size();
      return;
    }
    for (char ch : line) {
      const auto c = static_cast<unsigned char>(ch);
      if (kIsBase[c]) {
        if (runByte >= 0) flushRun();
        ++basesSinceRun;
        const bool isUpper = c < 'a';
        if (isUpper != upper) {
          cases.varint(caseRun);
          caseRun = 0;
          upper = isUpper;
        }
        ++caseRun;
        parts.dna.push_back(static_cast<char>(c | 0x20));
      } else if (c == runByte) {
        ++runLength;
      } else {
        flushRun();
        runByte = c;
        runLength = 1;
      }
    }
  }
  void finish() {
    flushRun();
    cases.varint(caseRun);
    parts.otherRuns = runs.take();
    parts.caseRuns = cases.take();
  }
};

// Replays the letters of the sequence lines from their parts.
class ResidueReader {
 public:
  ResidueReader(const FastaParts& parts, const char* damaged)
      : dna_(parts.dna), runs_(parts.otherRuns, damaged), cases_(parts.caseRuns, damaged),
        bytes_(parts.otherBytes), damaged_(damaged) {
    caseLeft_ = cases_.count(dna_.size());
  }

  // Appends the next `n` letters to `out`, handing `out` to `flush` whenever
  // it has grown large.
  template <typename Flush>
  void take(uint64_t n, std::string& out, const Flush& flush) {
    while (n > 0) {
      if (gap_ > 0) {
        const uint64_t k = std::min({n, gap_, kChunk});
        bases(k, out);
        gap_ -= k;
        n -= k;
      } else if (runLeft_ > 0) {
        const uint64_t k = std::min({n, runLeft_, kChunk});
        out.append(k, runByte_);
        runLeft_ -= k;
        n -= k;
      } else {
        nextRun();
      }
      if (out.size() >= kChunk) flush();
    }
  }
  // Every part used up, to the last letter.
  bool complete() const {
    return at_ == dna_.size() && gap_ == 0 && runLeft_ == 0 && caseLeft_ == 0 && runs_.atEnd() &&
           cases_.atEnd() && byteAt_ == bytes_.size();
  }
  static constexpr uint64_t kChunk = 1 << 20;

 private:
  void nextRun() {
    if (runs_.atEnd()) {
      gap_ = dna_.size() - at_;
      if (gap_ == 0) fail(); // more letters wanted than the parts hold
      return;
    }
    gap_ = runs_.count(dna_.size() - at_);
    runLeft_ = runs_.varint();
    if (runLeft_ == 0 || byteAt_ >= bytes_.size()) fail();
    runByte_ = bytes_[byteAt_++];
  }
  void bases(uint64_t k, std::string& out) {
    while (k > 0) {
      if (caseLeft_ == 0) {
        caseLeft_ = cases_.count(dna_.size() - at_);
        if (caseLeft_ == 0) fail();
        upper_ = !upper_;
      }
      const uint64_t m = std::min(k, caseLeft_);
      const size_t start = out.size();
      out.append(dna_.substr(at_, m));
      if (upper_)
        for (size_t i = start; i < out.size(); ++i) out[i] = static_cast<char>(out[i] & ~0x20);
      at_ += m;
      caseLeft_ -= m;
      k -= m;
    }
  }
  [[noreturn]] void fail() const { error(damaged_); }

  std::string_view dna_;
  ByteReader runs_, cases_;
  std::string_view bytes_;
  const char* damaged_;
  size_t at_ = 0, byteAt_ = 0;
  uint64_t gap_ = 0, runLeft_ = 0, caseLeft_ = 0;
  char runByte_ = 0;
  bool upper_ = false;
};

struct ParsedRecord {
  uint64_t lines, letters, width;
  size_t firstException, exceptionCount;
};
}  // namespace

bool looksLikeFasta(std::string_view text) { return !text.empty() && text[0] == '>'; }

FastaParts splitFasta(std::string_view text) {
  FastaParts parts;
  // The usual line end is the one most lines have.
  uint64_t crlf = 0, lf = 0;
  for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)));
       ++p)
    (p > text.data() && p[-1] == '\r' ? crlf : lf)++;
  const LineEnd usual = crlf > lf ? lineEndCrlf : lineEndLf;
  const bool finalNewline = text.empty() || text.back() == '\n';

  parts.dna.reserve(text.size()); // untouched pages cost no memory
  ByteWriter ends, records;
  ResidueWriter residue(parts);
  RecordLines record;
  uint64_t line = 0, previousOddEnd = 0;
  size_t at = 0;
  while (at < text.size()) {
    const char* nl = static_cast<const char*>(std::memchr(text.data() + at, '\n', text.size() - at));
    size_t end = nl ? static_cast<size_t>(nl - text.data()) : text.size();
    const size_t next = nl ? end + 1 : end;
    if (nl) {
      const LineEnd kind = end > at && text[end - 1] == '\r' ? lineEndCrlf : lineEndLf;
      if (kind == lineEndCrlf) --end;
      if (kind != usual) {
        ends.varint(line - previousOddEnd);
        previousOddEnd = line;
      }
    }
    const std::string_view content = text.substr(at, end - at);
    if (!content.empty() && content[0] == '>') {
      record.write(records);
      record = RecordLines{};
      parts.headers.append(content.substr(1));
      parts.headers.push_back('\n');
      ++parts.records;
    } else {
      record.add(content.size());
      residue.add(content);
    }
    ++line;
    at = next;
  }
  record.write(records);
  residue.finish();

  ByteWriter layout;
  layout.byte(static_cast<unsigned char>((finalNewline ? finalNewlineFlag : 0) | (usual == lineEndCrlf ? crlfUsualFlag : 0)));
  layout.block(ends.bytes());
  layout.raw(records.bytes());
  parts.layout = layout.take();
  return parts;
}

uint64_t joinFasta(const FastaParts& parts, uint64_t length, const Emit& emit, const char* damaged) {
  ByteReader layout(parts.layout, damaged);
  const unsigned char flags = layout.byte();
  if (flags > (finalNewlineFlag | crlfUsualFlag)) layout.fail();
  const std::string_view usualEnd = flags & crlfUsualFlag ? "\r\n" : "\n";
  const std::string_view oddEnd = flags & crlfUsualFlag ? "\n" : "\r\n";
  ByteReader ends(layout.block(), damaged);

  // Every record's line lengths, to know the number of lines (the last has
  // its own end) before anything is emitted.
  std::vector<ParsedRecord> records;
  std::vector<std::pair<uint64_t, uint64_t>> exceptions;
  uint64_t lines = parts.records;
  for (uint64_t r = 0; r <= parts.records; ++r) {
    ParsedRecord rec{};
    rec.lines = layout.count(length);
    rec.letters = layout.count(length);
    rec.firstException = exceptions.size();
    if (rec.lines >= 2) {
      rec.width = layout.count(length);
      rec.exceptionCount = layout.count(rec.lines);
      uint64_t index = 0;
      for (size_t e = 0; e < rec.exceptionCount; ++e) {
        index += layout.count(rec.lines);
        const uint64_t len = layout.count(length);
        if (index == 0 || index >= rec.lines - 1 || (e > 0 && index <= exceptions.back().first)) layout.fail();
        exceptions.emplace_back(index, len);
      }
    }
    if (rec.lines > length - std::min(lines, length)) layout.fail();
    lines += rec.lines;
    records.push_back(rec);
  }
  if (!layout.atEnd()) layout.fail();

  ResidueReader residue(parts, damaged);
  uint64_t nextOdd = ends.atEnd() ? UINT64_MAX : ends.varint();
  uint64_t line = 0, total = 0;
  std::string piece;
  const auto flush = [&] {
    total += piece.size();
    if (total > length) layout.fail();
    emit(piece);
    piece.clear();
  };
  const auto endLine = [&] {
    const bool last = line + 1 == lines;
    if (line == nextOdd) {
      if (last && !(flags & finalNewlineFlag)) layout.fail();
      piece.append(oddEnd);
      if (ends.atEnd()) {
        nextOdd = UINT64_MAX;
      } else {
        const uint64_t step = ends.count(lines);
        if (step == 0) ends.fail();
        nextOdd += step;
      }
    } else if (!last || (flags & finalNewlineFlag)) {
      piece.append(usualEnd);
    }
    ++line;
    if (piece.size() >= ResidueReader::kChunk || last) flush();
  };
  size_t headerAt = 0;
  for (uint64_t r = 0; r <= parts.records; ++r) {
    if (r > 0) {
      const size_t nl = parts.headers.find('\n', headerAt);
      if (nl == std::string::npos) layout.fail();
      piece.push_back('>');
      piece.append(parts.headers, headerAt, nl - headerAt);
      headerAt = nl + 1;
      endLine();
    }
    const ParsedRecord& rec = records[r];
    uint64_t left = rec.letters;
    size_t e = rec.firstException;
    for (uint64_t i = 0; i < rec.lines; ++i) {
      uint64_t len = rec.width;
      if (i + 1 == rec.lines) len = left;
      else if (e < rec.firstException + rec.exceptionCount && exceptions[e].first == i) len = exceptions[e++].second;
      if (len > left) layout.fail();
      residue.take(len, piece, flush);
      left -= len;
      endLine();
    }
  }
  if (headerAt != parts.headers.size() || nextOdd != UINT64_MAX || !residue.complete() || !piece.empty())
    layout.fail();
  return total;
}
