// A long arithmetic-coded literal stream is decoded on a second thread while
// the records are read: the outcome of every file, damaged or not (the text,
// the failure, the console output) is the one of a run on one processor,
// which decodes the literal stream before the records.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "one_processor.h"
#include "lib/common/arithmetic_coder.h"
#include "lib/common/bit_buffer.h"
#include "lib/common/command_line.h"
#include "lib/common/failure.h"
#include "lib/compress/compressor.h"
#include "lib/decompress/decoder.h"
#include "lib/decompress/decompressor.h"

namespace {

// 1.2 million bases, a and t four times as frequent as c and g (the
// arithmetic form codes them best), with a forward copy of 300 earlier bases
// every 20,000: a literal stream of some 250 kB and its literals spread over
// the whole text, so that the records need literals still being decoded.
std::string skewedDnaWithCopies() {
  std::mt19937 gen(31);
  std::string dna(1'200'000, 'a');
  for (char& c : dna) c = "aaaattttcg"[gen() % 10];
  for (size_t at = 20'000; at + 300 < dna.size(); at += 20'000) dna.replace(at, 300, dna, gen() % (at - 300), 300);
  return dna;
}

struct Packed {
  std::string input;
  std::vector<unsigned char> bytes;
  int64_t literalStart = 0; // the literal stream's first byte
  int64_t recordStart = 0;  // the repeat stream's first byte
};

const Packed& packed() {
  static const Packed p = [] {
    Packed made;
    made.input = skewedDnaWithCopies();
    std::string console;
    Sink sink{nullptr, &console};
    made.bytes = packInMemory(made.input, nullptr, 12, 0, sink).bytes;
    Decoder d;
    d.console = &sink;
    d.compressedBytes = made.bytes;
    d.compressedLength = static_cast<int32_t>(made.bytes.size());
    readHeader(d);
    made.literalStart = d.headerLength;
    made.recordStart = d.compressedLength - d.repeatStreamLength;
    return made;
  }();
  return p;
}

struct Result {
  std::string text;    // the restored text, or the failure's message
  std::string detail;  // the failure's detail
  int status = 0;      // 0 for a restored text
  std::string console; // dots and messages
  bool operator==(const Result&) const = default;
};

Result unpack(const std::vector<unsigned char>& file) {
  Result r;
  Sink sink{nullptr, &r.console};
  try {
    r.text = unpackInMemory(file, nullptr, sink);
  } catch (const Failure& failure) {
    r.text = failure.message;
    r.detail = failure.detail;
    r.status = failure.status;
  }
  return r;
}

// `run()` on the first processor of the affinity mask only (programs it
// starts inherit the mask).
template <class Run>
auto onOneProcessor(Run run) {
  const OneProcessor pinned;
  EXPECT_EQ(availableCpus(), 1);
  return run();
}

Result unpackOnOneProcessor(const std::vector<unsigned char>& file) {
  return onOneProcessor([&] { return unpack(file); });
}

// What ZorUnpack prints, its status and the files it leaves, for `file`
// under a write limit of `kib` KiB.
struct ProgramRun {
  RunResult run;
  std::set<std::string> files;
  std::string restored;
  bool operator==(const ProgramRun& o) const {
    return run.status == o.run.status && run.out == o.run.out && run.err == o.run.err && files == o.files &&
           restored == o.restored;
  }
};

ProgramRun unpackProgram(const std::vector<unsigned char>& file, int kib) {
  ScratchDir dir;
  dir.write("big.ZOR", std::string(file.begin(), file.end()));
  ProgramRun r;
  r.run = runIn(dir, "sh", "-c \"ulimit -f " + std::to_string(kib) + "; exec '" ZORUNPACK_BIN "' big.ZOR\"");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) r.files.insert(entry.path().filename());
  if (dir.exists("big.OUT")) r.restored = dir.read("big.OUT");
  return r;
}

}  // namespace

TEST(LiteralThread, FixtureSpansSeveralPublications) {
  // A literal stream long enough for a thread of its own, arithmetic-coded,
  // and records after it.
  const Packed& p = packed();
  EXPECT_GE(p.recordStart - p.literalStart, 200'000);
  EXPECT_NE(p.bytes[static_cast<size_t>(p.literalStart)] & 0x80, 0);
  EXPECT_GT(p.bytes.size() - static_cast<size_t>(p.recordStart), 50u);
}

TEST(LiteralThread, FeedHandsOverLiteralsThatMoveWhileDecoded) {
  // A long run first (a tiny code: the literals outgrow the room first
  // reserved, where this thread maps pages in ahead of the decoder, and
  // move), then varied bytes; taken in pieces of odd sizes as they come.
  std::mt19937 gen(5);
  std::string data(700'000, 'a');
  for (int i = 0; i < 400'000; ++i) data += "acgtn"[gen() % 5];
  std::vector<unsigned char> code(data.size() + 64);
  BitBuffer w = openBitWriter(code.data(), static_cast<int32_t>(code.size()));
  compressBlock(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int32_t>(data.size()), w, 2);
  code.resize(static_cast<size_t>(closeBitWriter(w)));
  ASSERT_LT(6 * code.size(), data.size());

  HugePageBytes literals;
  std::string taken;
  {
    LiteralFeed feed(openBitReader(code.data(), static_cast<int32_t>(code.size())), literals);
    bool complete = false;
    while (!complete) {
      const int64_t wanted = 1 + static_cast<int64_t>(gen() % 70'000);
      const int64_t left = feed.ready(static_cast<int64_t>(taken.size()), wanted, complete);
      ASSERT_TRUE(complete || left >= wanted);
      feed.copy(static_cast<int64_t>(taken.size()), complete ? left : wanted, taken);
    }
    feed.finish();
    EXPECT_FALSE(feed.failure());
  }
  EXPECT_EQ(taken, data);
  EXPECT_EQ(std::string(literals.begin(), literals.end()), data);
}

TEST(LiteralThread, SameOutcomeAsOnOneProcessor) {
  if (availableCpus() < 2) GTEST_SKIP() << "one processor: every run decodes in turn";
  const Packed& p = packed();
  const int64_t literals = p.recordStart - p.literalStart;
  const int64_t records = static_cast<int64_t>(p.bytes.size()) - p.recordStart;
  struct Damage {
    const char* name;
    std::vector<int64_t> flipped; // bytes inverted
    int64_t keep = -1;            // bytes kept; -1: all
  };
  const std::vector<Damage> damages = {
      {"intact", {}},
      {"literal stream, first tenth", {p.literalStart + literals / 10}},
      {"literal stream, middle", {p.literalStart + literals / 2}},
      {"literal stream, near its end", {p.recordStart - 40}},
      {"literal stream, last byte", {p.recordStart - 1}},
      {"first record", {p.recordStart + 1}},
      {"a middle record", {p.recordStart + records / 2}},
      {"last record", {static_cast<int64_t>(p.bytes.size()) - 2}},
      {"first record and the literal stream near its end", {p.recordStart + 1, p.recordStart - 40}},
      {"a middle record and the literal stream's middle", {p.recordStart + records / 2, p.literalStart + literals / 2}},
      {"cut in the literal stream", {}, p.literalStart + literals / 2},
      {"cut in the records", {}, p.recordStart + records / 2},
      {"last byte cut", {}, static_cast<int64_t>(p.bytes.size()) - 1},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    std::vector<unsigned char> file = p.bytes;
    for (int64_t at : damage.flipped) file[static_cast<size_t>(at)] ^= 0xFF;
    if (damage.keep >= 0) file.resize(static_cast<size_t>(damage.keep));
    const Result one = unpackOnOneProcessor(file);
    const Result several = unpack(file);
    EXPECT_EQ(several, one) << "one processor: " << one.text << "several: " << several.text;
    if (damage.flipped.empty() && damage.keep < 0) {
      EXPECT_EQ(one.text, p.input);
    }
  }
}

TEST(LiteralThread, LiteralFailureOutranksAnEarlierRecordFailure) {
  // The first record fails long before the literal stream's damage near its
  // end is decoded: the literal stream's failure is reported, with its dots,
  // and nothing of the records.
  const Packed& p = packed();
  std::vector<unsigned char> literalDamage = p.bytes;
  literalDamage[static_cast<size_t>(p.recordStart - 40)] ^= 0xFF;
  std::vector<unsigned char> recordDamage = p.bytes;
  recordDamage[static_cast<size_t>(p.recordStart + 1)] ^= 0xFF;
  std::vector<unsigned char> both = literalDamage;
  both[static_cast<size_t>(p.recordStart + 1)] ^= 0xFF;

  const Result literalFailure = unpack(literalDamage);
  const Result recordFailure = unpack(recordDamage);
  ASSERT_NE(literalFailure.status, 0) << literalFailure.text.substr(0, 100);
  ASSERT_NE(recordFailure.status, 0) << recordFailure.text.substr(0, 100);
  ASSERT_NE(literalFailure.text, recordFailure.text);
  EXPECT_EQ(unpack(both), literalFailure);
}

TEST(LiteralThread, ManyRunsInOneProcess) {
  // Runs that fail on either side, one after the other and from several
  // threads at once: each ends with its own outcome (a thread left behind or
  // a lock left held would hang or cross them).
  const Packed& p = packed();
  std::vector<unsigned char> literalDamage = p.bytes;
  literalDamage[static_cast<size_t>(p.literalStart + 1000)] ^= 0xFF;
  std::vector<unsigned char> recordDamage = p.bytes;
  recordDamage[static_cast<size_t>(p.recordStart + 1)] ^= 0xFF;
  const Result literalFailure = unpack(literalDamage);
  const Result recordFailure = unpack(recordDamage);
  ASSERT_NE(literalFailure.status, 0);
  ASSERT_NE(recordFailure.status, 0);

  std::vector<std::thread> runs;
  std::vector<Result> results(6);
  for (size_t i = 0; i < results.size(); ++i)
    runs.emplace_back([&, i] {
      results[i] = unpack(i % 3 == 0 ? p.bytes : i % 3 == 1 ? literalDamage : recordDamage);
    });
  for (std::thread& t : runs) t.join();
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 3 == 0)
      EXPECT_EQ(results[i].text, p.input);
    else
      EXPECT_EQ(results[i], i % 3 == 1 ? literalFailure : recordFailure);
  }
}

TEST(LiteralThread, WriteFailuresAreReportedAfterTheDecoding) {
  // The output is written while the literals are still decoded. A write
  // that fails then (a write limit below the output's size) is reported only
  // where the decoding succeeds, and a damaged file's own failure where it
  // does not; no partial file is left. All as on one processor, where the
  // output is written after the decoding.
  if (availableCpus() < 2) GTEST_SKIP() << "one processor: every run decodes in turn";
  const Packed& p = packed();
  std::vector<unsigned char> literalDamage = p.bytes;
  literalDamage[static_cast<size_t>(p.recordStart - 40)] ^= 0xFF;
  std::vector<unsigned char> recordDamage = p.bytes;
  recordDamage[static_cast<size_t>(p.recordStart + 1)] ^= 0xFF;
  struct Case {
    const char* name;
    const std::vector<unsigned char>* file;
    int kib;
    bool cannotWrite; // the run reports the failed write
  };
  const Case cases[] = {
      {"intact, output fits", &p.bytes, 4000, false},
      {"intact, output over the limit", &p.bytes, 300, true},
      {"damaged literal stream, output over the limit", &literalDamage, 300, false},
      {"damaged record, output over the limit", &recordDamage, 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun one = onOneProcessor([&] { return unpackProgram(*c.file, c.kib); });
    const ProgramRun several = unpackProgram(*c.file, c.kib);
    EXPECT_TRUE(several == one) << "one processor: " << one.run.status << " " << one.run.out.substr(one.run.out.rfind('.') + 1)
                                << "several: " << several.run.status << " "
                                << several.run.out.substr(several.run.out.rfind('.') + 1);
    EXPECT_EQ(several.run.out.find("Can't write the file big.OUT!") != std::string::npos, c.cannotWrite)
        << several.run.out.substr(several.run.out.rfind('.') + 1);
    EXPECT_EQ(several.run.status == 0, c.kib == 4000 && c.file == &p.bytes);
    EXPECT_EQ(several.files.count("big.OUT"), several.run.status == 0 ? 1u : 0u);
    if (several.run.status == 0) {
      EXPECT_EQ(several.restored, p.input);
    }
  }
}
