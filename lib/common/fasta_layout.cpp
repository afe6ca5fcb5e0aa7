/*
 * Splits a text into parts kept separately and merges them back. After counting line ends,
 * splitFasta() walks the lines: header text is set aside, while other lines give their lengths to
 * RecordLines and their letters to ResidueWriter, which carries its runs across line boundaries.
 * FastaJoiner checks the line lengths in its constructor, then advance() rebuilds lines, pulling
 * letters from FastaResidueReader and pausing where a base has not arrived yet. Its position lives
 * in members, so a later call resumes in the middle of a line. finish() has to be the last call,
 * as it checks that the parts are used up.
 */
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
  // Exception indices are written as steps from the one before. Below two lines nothing more is
  // needed, since a single line's length equals the letter count.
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

  // Writes the open run of one other byte, preceded by the bases since the run before. "acNNNgt"
  // gives the pair 2, 3 and the byte N; the trailing two bases need no entry. With no run open it
  // does nothing.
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
        // Case runs alternate from lower case, so "ACgt" writes 0 at the A, 2 at the g and a final
        // 2 in finish().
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

}  // namespace

// Replays the letters of the sequence lines from their parts. The a/c/g/t
// letters may arrive in steps: see() shows those there so far, of
// `letters` in all.
class FastaResidueReader {
 public:
  FastaResidueReader(const FastaParts& parts, uint64_t letters, const char* damaged)
      : letters_(letters), runs_(parts.otherRuns, damaged), cases_(parts.caseRuns, damaged),
        bytes_(parts.otherBytes), damaged_(damaged) {
    // Reads the first, lower-case run, where zero is allowed; bases() treats a zero in later runs
    // as damage.
    caseLeft_ = cases_.count(letters_);
  }

  void see(std::string_view dna) { dna_ = dna; }

  // Appends up to `n` more letters to `out`, handing `out` to `flush`
  // whenever it has grown large; stops early where the next a/c/g/t letter
  // is not there yet. Returns how many were appended.
  template <typename Flush>
  uint64_t take(uint64_t n, std::string& out, const Flush& flush) {
    const uint64_t wanted = n;
    while (n > 0) {
      if (gap_ > 0) {
        // Letters not yet there make k zero, which ends the step with the gap kept for the next
        // one. The kChunk cap lets a very long line reach `flush` in bounded portions.
        const uint64_t k = std::min({n, gap_, kChunk, dna_.size() - at_});
        if (k == 0) break;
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
    return wanted - n;
  }
  // Every part used up, to the last letter.
  bool complete() const {
    return at_ == letters_ && gap_ == 0 && runLeft_ == 0 && caseLeft_ == 0 && runs_.atEnd() && cases_.atEnd() &&
           byteAt_ == bytes_.size();
  }
  static constexpr uint64_t kChunk = 1 << 18;

 private:
  void nextRun() {
    // After the last pair the remaining bases form one final gap, for which the splitter writes no
    // entry.
    if (runs_.atEnd()) {
      gap_ = letters_ - at_;
      if (gap_ == 0) fail(); // more letters wanted than the parts hold
      return;
    }
    // A gap of zero is valid, as where a run opens the sequence or follows a run of another byte;
    // a run length of zero is not.
    gap_ = runs_.count(letters_ - at_);
    runLeft_ = runs_.varint();
    if (runLeft_ == 0 || byteAt_ >= bytes_.size()) fail();
    runByte_ = bytes_[byteAt_++];
  }
  // `k` letters, all there.
  void bases(uint64_t k, std::string& out) {
    while (k > 0) {
      if (caseLeft_ == 0) {
        caseLeft_ = cases_.count(letters_ - at_);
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

  uint64_t letters_;
  std::string_view dna_;
  ByteReader runs_, cases_;
  std::string_view bytes_;
  const char* damaged_;
  size_t at_ = 0, byteAt_ = 0;
  uint64_t gap_ = 0, runLeft_ = 0, caseLeft_ = 0;
  char runByte_ = 0;
  bool upper_ = false;
};

namespace {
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
    // Without a "\n" the last line has no end to classify, and a trailing "\r" there stays part of
    // its content.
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
      // A header closes the record before it. The lines ahead of the first header form record 0,
      // written even when empty, so the layout holds records + 1 entries.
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

struct FastaJoiner::Records {
  std::vector<ParsedRecord> records;
  std::vector<std::pair<uint64_t, uint64_t>> exceptions;
};

FastaJoiner::FastaJoiner(const FastaParts& parts, uint64_t letters, uint64_t length, Emit emit, const char* damaged)
    : parts_(parts), length_(length), emit_(std::move(emit)), layout_(parts.layout, damaged),
      records_(std::make_unique<Records>()) {
  flags_ = layout_.byte();
  if (flags_ > (finalNewlineFlag | crlfUsualFlag)) layout_.fail();
  ends_ = ByteReader(layout_.block(), damaged);

  // Every record's line lengths, to know the number of lines (the last has
  // its own end) before anything is emitted.
  std::vector<ParsedRecord>& records = records_->records;
  std::vector<std::pair<uint64_t, uint64_t>>& exceptions = records_->exceptions;
  lines_ = parts.records;
  for (uint64_t r = 0; r <= parts.records; ++r) {
    ParsedRecord rec{};
    rec.lines = layout_.count(length);
    rec.letters = layout_.count(length);
    rec.firstException = exceptions.size();
    if (rec.lines >= 2) {
      rec.width = layout_.count(length);
      rec.exceptionCount = layout_.count(rec.lines);
      uint64_t index = 0;
      for (size_t e = 0; e < rec.exceptionCount; ++e) {
        index += layout_.count(rec.lines);
        const uint64_t len = layout_.count(length);
        // Exceptions must climb strictly and avoid the first line, which sets the width, and the
        // last, which takes the remainder: with 5 lines, indices 1 to 3 are valid.
        if (index == 0 || index >= rec.lines - 1 || (e > 0 && index <= exceptions.back().first)) layout_.fail();
        exceptions.emplace_back(index, len);
      }
    }
    // min() keeps the subtraction from wrapping when the lines counted so far exceed `length`.
    if (rec.lines > length - std::min(lines_, length)) layout_.fail();
    lines_ += rec.lines;
    records.push_back(rec);
  }
  if (!layout_.atEnd()) layout_.fail();

  residue_ = std::make_unique<FastaResidueReader>(parts, letters, damaged);
  // UINT64_MAX stands for no differing line left, a state finish() insists on.
  nextOdd_ = ends_.atEnd() ? UINT64_MAX : ends_.varint();
  piece_.reserve(FastaResidueReader::kChunk + 64);
}

FastaJoiner::~FastaJoiner() = default;

void FastaJoiner::flush() {
  total_ += piece_.size();
  // The check comes before emit_, so a piece that would pass the expected length is not handed
  // out.
  if (total_ > length_) layout_.fail();
  emit_(piece_);
  piece_.clear();
}

void FastaJoiner::endLine() {
  const bool last = line_ + 1 == lines_;
  if (line_ == nextOdd_) {
    // A last line without a final newline has no end that could differ.
    if (last && !(flags_ & finalNewlineFlag)) layout_.fail();
    piece_.append(flags_ & crlfUsualFlag ? "\n" : "\r\n");
    if (ends_.atEnd()) {
      nextOdd_ = UINT64_MAX;
    } else {
      // A step of 0 would leave nextOdd_ behind line_, and the rest of the list would not be
      // reached.
      const uint64_t step = ends_.count(lines_);
      if (step == 0) ends_.fail();
      nextOdd_ += step;
    }
  } else if (!last || (flags_ & finalNewlineFlag)) {
    piece_.append(flags_ & crlfUsualFlag ? "\r\n" : "\n");
  }
  ++line_;
  // Flushing at the last line leaves piece_ empty, which finish() checks.
  if (piece_.size() >= FastaResidueReader::kChunk || last) flush();
}

void FastaJoiner::advance(std::string_view letters) {
  // The reader keeps an index between calls, not a pointer, so the buffer holding the letters may
  // move from one step to the next.
  residue_->see(letters);
  const auto flushPiece = [this] { flush(); };
  const std::vector<ParsedRecord>& records = records_->records;
  const std::vector<std::pair<uint64_t, uint64_t>>& exceptions = records_->exceptions;
  for (; record_ <= parts_.records; ++record_, lineInRecord_ = 0, headerDone_ = false) {
    if (record_ > 0 && !headerDone_) {
      const size_t nl = parts_.headers.find('\n', headerAt_);
      if (nl == std::string::npos) layout_.fail();
      piece_.push_back('>');
      piece_.append(parts_.headers, headerAt_, nl - headerAt_);
      headerAt_ = nl + 1;
      endLine();
    }
    headerDone_ = true;
    const ParsedRecord& rec = records[record_];
    // Skipped when resuming within the first line, where a reset would give back letters already
    // assigned to it.
    if (lineInRecord_ == 0 && !lineOpen_) {
      recordLeft_ = rec.letters;
      exception_ = rec.firstException;
    }
    for (; lineInRecord_ < rec.lines; ++lineInRecord_) {
      if (!lineOpen_) {
        uint64_t len = rec.width;
        // The last line takes the remainder: 130 letters in 3 lines of width 60 give 60, 60 and
        // 10. Testing this first also serves a single-line record, whose width is not stored.
        if (lineInRecord_ + 1 == rec.lines) len = recordLeft_;
        else if (exception_ < rec.firstException + rec.exceptionCount && exceptions[exception_].first == lineInRecord_)
          len = exceptions[exception_++].second;
        if (len > recordLeft_) layout_.fail();
        recordLeft_ -= len;
        lineLeft_ = len;
        lineOpen_ = true;
      }
      lineLeft_ -= residue_->take(lineLeft_, piece_, flushPiece);
      if (lineLeft_ > 0) return; // the rest of the line waits for its letters
      lineOpen_ = false;
      endLine();
    }
  }
}

uint64_t FastaJoiner::finish(std::string_view letters) {
  advance(letters);
  if (lineOpen_) layout_.fail(); // wants letters beyond the last
  // Unused headers, line ends or letters mean parts that do not belong together.
  if (headerAt_ != parts_.headers.size() || nextOdd_ != UINT64_MAX || !residue_->complete() || !piece_.empty())
    layout_.fail();
  return total_;
}

uint64_t joinFasta(const FastaParts& parts, uint64_t length, const Emit& emit, const char* damaged) {
  // With the letters at hand one finish() call does the whole rebuild, since it runs advance()
  // itself.
  FastaJoiner joiner(parts, parts.dna.size(), length, emit, damaged);
  return joiner.finish(parts.dna);
}
