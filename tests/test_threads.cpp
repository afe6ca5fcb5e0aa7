// The compressed file, the log and the console output do not depend on the
// number of search threads.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli_support.h"
#include "one_processor.h"
#include "lib/common/command_line.h"
#include "lib/compress/compressor.h"
#include "lib/compress/search_threads.h"
#include "lib/compress/word_index.h"
#include "lib/decompress/decompressor.h"
#include "pack_fixtures.h"
#include "lib/common/failure.h"

namespace {

std::string plantedRepeats(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s = randomDna(n, seed);
  for (size_t pos = 500; pos + 700 < n; pos += 300 + gen() % 1500) {
    size_t len = 30 + gen() % 600, src = gen() % pos;
    len = std::min(len, pos - src);
    std::string piece = s.substr(src, len);
    if (gen() % 3 == 1) piece = complementReversed(piece);
    if (gen() % 3 == 2) std::reverse(piece.begin(), piece.end());
    for (size_t k = 0; k < piece.size(); k += 40 + gen() % 60) piece[k] = "acgt"[gen() % 4];
    if (piece.size() > 50 && gen() % 2) piece.erase(piece.size() / 2, 1);
    s.replace(pos, piece.size(), piece);
  }
  return s;
}

TEST(Threads, SameFilesLogsAndConsoleForAnyThreadCount) {
  struct Case {
    std::string name, input, reference;
    int k, b;
  };
  const std::string dna = plantedRepeats(40000, 3);
  std::string text;
  for (int k = 0; k < 200; ++k) text += "A line of text, " + std::to_string(k % 17) + " more.\n";
  // Uniform random symbols: the fixed-width literal form beats the arithmetic one.
  std::string noise(30000, ' ');
  std::mt19937 gen(5);
  for (char& c : noise) c = static_cast<char>(' ' + gen() % 90);
  const std::vector<Case> cases = {
      {"DNA", dna, "", 12, 3},
      {"DNA exact", dna, "", 12, 0},
      {"DNA k 8 b 2", dna, "", 8, 2},
      {"DNA against a reference", dna.substr(20000), dna.substr(0, 20000), 12, 3},
      {"text", text, "", 12, 3},
      {"text against a reference", text.substr(2000), text.substr(0, 2000), 12, 0},
      {"short", "acgtgt", "", 12, 3},
      {"fixed-width literals", noise, "", 12, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string* ref = c.reference.empty() ? nullptr : &c.reference;
    std::string console1;
    Sink sink1{nullptr, &console1};
    PackedFile one = packInMemory(c.input, ref, c.k, c.b, sink1, "in.txt", "ref.txt", 1);
    for (int threads : {2, 5, 16}) {
      std::string console;
      Sink sink{nullptr, &console};
      PackedFile many = packInMemory(c.input, ref, c.k, c.b, sink, "in.txt", "ref.txt", threads);
      EXPECT_TRUE(many.bytes == one.bytes) << threads;
      EXPECT_EQ(many.log, one.log) << threads;
      EXPECT_EQ(console, console1) << threads;
    }
  }
}

// Real DNA has few repeats, many of them weak: a segment's walk, which starts
// after as many literals as there can be, passes over repeats that the walk,
// after fewer literals, takes. The files must still equal the one-thread file
// and decode.
TEST(Threads, BacterialDnaSameFilesAsOneThreadAndRoundTrip) {
  std::ifstream in(ZOR_SOURCE_DIR "/samples/ecoli_300k.dna", std::ios::binary);
  ASSERT_TRUE(in) << "samples/ecoli_300k.dna";
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string dna = buffer.str();
  ASSERT_EQ(dna.size(), 300000u);
  auto restored = [](const PackedFile& f) -> std::string {
    std::string console;
    Sink sink{nullptr, &console};
    try {
      return unpackInMemory(f.bytes, nullptr, sink);
    } catch (const Failure& failure) {
      return "failure: " + failure.message;
    }
  };
  std::string console1;
  Sink sink1{nullptr, &console1};
  const PackedFile one = packInMemory(dna, nullptr, 12, 3, sink1, "in.txt", "ref.txt", 1);
  EXPECT_GE(logRecords(one.log).size(), 5u);
  EXPECT_TRUE(restored(one) == dna);
  for (int threads : {2, 4, 7}) {
    std::string console;
    Sink sink{nullptr, &console};
    const PackedFile many = packInMemory(dna, nullptr, 12, 3, sink, "in.txt", "ref.txt", threads);
    EXPECT_TRUE(many.bytes == one.bytes) << threads;
    EXPECT_EQ(many.log, one.log) << threads;
    EXPECT_EQ(console, console1) << threads;
    const std::string back = restored(many);
    EXPECT_TRUE(back == dna) << threads << ": " << back.substr(0, 80);
  }
}

TEST(Threads, CommandLineOption) {
  ScratchDir dir;
  dir.write("seq.txt", plantedRepeats(20000, 8));
  RunResult one = runIn(dir, ZORPACK_BIN, "seq.txt -t 1");
  ASSERT_EQ(one.status, 0);
  const std::string zor = dir.read("seq.ZOR"), log = dir.read("seq.LOG");
  RunResult many = runIn(dir, ZORPACK_BIN, "-t 7 seq.txt");
  // "-t" before the input name: the first argument is the input, so this fails.
  EXPECT_EQ(many.status, 255);
  many = runIn(dir, ZORPACK_BIN, "seq.txt -t 7");
  ASSERT_EQ(many.status, 0);
  EXPECT_EQ(many.out, one.out);
  EXPECT_EQ(dir.read("seq.ZOR"), zor);
  EXPECT_EQ(dir.read("seq.LOG"), log);
  for (const char* bad : {"seq.txt -t", "seq.txt -t 0", "seq.txt -t x"}) {
    RunResult r = runIn(dir, ZORPACK_BIN, bad);
    EXPECT_EQ(r.status, 255) << bad;
    EXPECT_EQ(r.out, "The option -t needs a number of threads from 1 to 1024!\n") << bad;
  }
}

}  // namespace

namespace {

// Whatever path the walk takes and however many literals it has seen, the
// pool gives each position's own search: the gain always, the repeat whenever
// the walk takes it. Short segments make the walk join many segment paths.
TEST(Threads, PoolGivesEachPositionsOwnSearch) {
  std::string text = plantedRepeats(30000, 12);
  // Overlapping copies: repeats found inside others.
  for (size_t pos = 2000; pos + 900 < text.size(); pos += 997) text.replace(pos + 300, 400, text.substr(pos - 1500, 400));
  Sequence q = loadSequence(text);
  WordIndex w = indexOf(q);
  SearchState single;
  std::mt19937 gen(4);
  struct Path {
    const char* name;
    int threads;
    int32_t segment;
    bool realWalk; // else random steps and literal counts
  };
  for (const Path& p : {Path{"walk, segments of 1", 3, 1, true}, Path{"walk, segments of 37", 4, 37, true},
                        Path{"walk, segments of 3000", 2, 3000, true}, Path{"walk, default segments", 6, 0, true},
                        Path{"random path, segments of 50", 5, 50, false}}) {
    SCOPED_TRACE(p.name);
    SearchPool pool(q, w, p.threads, p.segment);
    int32_t d = 0, taken = 0;
    for (int32_t g = 0; g < q.textLength;) {
      if (!p.realWalk) d = static_cast<int32_t>(gen() % 3 == 0 ? gen() % 4 : gen() % 100000);
      const PositionResult& r = pool.result(g, d);
      PositionResult fresh;
      searchAhead(single, q, w, g, fresh);
      ASSERT_EQ(r.gain, fresh.gain) << g;
      const bool take = repeatTaken(r.gain, d);
      if (take) {
        ++taken;
        EXPECT_EQ(r.info.currentPosition, g);
        expectSameRepeat(r, fresh, g);
      }
      if (p.realWalk) {
        const int32_t next = take ? g + r.info.repeatLength + q.minRepeatLength : g + 1;
        d = take ? 0 : d + 1;
        g = next;
      } else {
        g += 1 + static_cast<int32_t>(gen() % 3 == 0 ? gen() % 200 : 0);
      }
    }
    EXPECT_GT(taken, 20);
    // Off the segments' paths the pool searches itself.
    if (!p.realWalk) {
      EXPECT_GT(pool.searchedByWalk(), 100);
    }
  }
}

}  // namespace

TEST(Threads, DefaultCountFollowsTheAffinityMask) {
  cpu_set_t saved;
  int pinned = 0;
  {
    const OneProcessor one;
    saved = one.saved();
    pinned = availableCpus();
  }
  EXPECT_EQ(pinned, 1);
  EXPECT_EQ(availableCpus(), CPU_COUNT(&saved));
}
