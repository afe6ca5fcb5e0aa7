// The FASTA container: file shapes round-tripping through the programs and in
// memory, DNA blocks, references, and damaged containers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.h"
#include "lib/compress/compressor.h"
#include "lib/compress/fasta_pack.h"
#include "lib/decompress/fasta_unpack.h"
#include "pack_fixtures.h"
#include "lib/common/failure.h"
#include "lib/common/fasta_header_model.h"
#include "lib/common/messages.h"

namespace {

std::string lines(const std::string& sequence, size_t width, const char* end = "\n") {
  std::string out;
  for (size_t at = 0; at < sequence.size(); at += width) out += sequence.substr(at, width) + end;
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Shape {
  const char* name;
  std::string text;
};

// Every oddity the container must keep, alone or together.
std::vector<Shape> shapes() {
  const std::string dna = randomDna(700, 11);
  std::string soft = upper(dna);
  for (size_t i = 100; i < 250; ++i) soft[i] = static_cast<char>(std::tolower(soft[i]));
  std::string withN = upper(dna);
  withN.replace(300, 120, std::string(120, 'N'));
  withN[20] = 'R';
  withN[21] = 'y';
  std::string many;
  for (int r = 0; r < 30; ++r) many += ">seq" + std::to_string(r) + " len=70\n" + lines(dna.substr(r * 20, 70), 60);
  return {
      {"empty file", ""},
      {"one record", ">chr1 test\n" + lines(upper(dna), 60)},
      {"many records", many},
      {"soft-masked", ">masked\n" + lines(soft, 80)},
      {"mixed case in one line", ">m\nacGTaCgTTTggaACGTnnNNac\n"},
      {"N runs and IUPAC letters", ">n\n" + lines(withN, 70)},
      {"N only", ">n\nNNNNNNNNNN\nNNNNNNNNNN\nNNNNN\n"},
      {"empty records", ">a\n>b\n\n>c\nACGT\n>d\n"},
      {"header alone, no newline", ">only a header"},
      {"'>' alone", ">\nACGT\n>\n"},
      {"no final newline", ">x\n" + lines(dna.substr(0, 130), 60).substr(0, 131)},
      {"CRLF line ends", ">x\r\n" + lines(dna.substr(0, 200), 60, "\r\n")},
      {"mixed line ends", ">x\r\nACGT\nACGT\r\n\r\nAC\n"},
      {"CR at the end", ">x\nACGT\r"},
      {"empty lines and spaces", "\n\n>x y  \n\nAC GT \n\n\nACGT\n \n"},
      {"irregular line widths", ">x\n" + dna.substr(0, 60) + "\n" + dna.substr(60, 30) + "\n" + dna.substr(90, 60) +
                                    "\n" + dna.substr(150, 61) + "\n" + dna.substr(211, 5) + "\n"},
      {"numbers in headers",
       ">NM_000123_up_2000_chr2L_16764737_f chr2L:16764737-16766736\nACGT\n>NM_000124_up_2000 000 0 007\n"
       ">999999999999999999 1000000000000000000 12345678901234567890\n>x5 x4 x3 9\n>\n>5\n>4 3 2 1 0 00\n"},
      {"8-bit bytes in headers", ">caf\xe9 \x80\xff\x01\n" + lines(dna.substr(0, 100), 50)},
      {"bytes before the first header", "; a comment\n\n>x\nACGT\n"},
      {"no '>' at all", lines(dna, 60)},
      {"plain text", "Line one, not FASTA.\nLine >two\n\t\x01\x02\n"},
      {"lines of one letter", ">x\na\nc\ng\nt\nn\n"},
  };
}

TEST(Fasta, ShapesRoundTripInMemory) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const PackedFasta packed = packFasta(shape.text, nullptr, FastaPackSettings{});
    std::string console;
    Sink sink{nullptr, &console};
    EXPECT_EQ(unpackFastaInMemory(packed.container, nullptr, sink), shape.text);
  }
}

TEST(Fasta, ShapesRoundTripThroughThePrograms) {
  ScratchDir dir;
  int n = 0;
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    std::string stem = "s";
    stem += std::to_string(n++);
    dir.write(stem + ".fa", shape.text);
    const RunResult pack = runIn(dir, ZORPACK_BIN, stem + ".fa --fasta -t 2");
    ASSERT_EQ(pack.status, 0) << pack.out;
    EXPECT_TRUE(dir.exists(stem + ".ZFA"));
    EXPECT_TRUE(dir.exists(stem + ".LOG"));
    EXPECT_FALSE(dir.exists(stem + ".ZOR"));
    const RunResult unpack = runIn(dir, ZORUNPACK_BIN, stem + ".ZFA");
    ASSERT_EQ(unpack.status, 0) << unpack.out;
    EXPECT_EQ(dir.read(stem + ".OUT"), shape.text);
  }
  EXPECT_FALSE(dir.exists("temp.temp"));
}

TEST(Fasta, LettersAreOneDnaStreamAndLayoutIsCheap) {
  const std::string dna = randomDna(20000, 5);
  std::string text;
  for (int r = 0; r < 4; ++r) text += ">record " + std::to_string(r) + "\n" + lines(upper(dna.substr(r * 5000, 5000)), 60);
  const PackedFasta packed = packFasta(text, nullptr, FastaPackSettings{});
  EXPECT_EQ(packed.bases, 20000u);
  EXPECT_EQ(packed.blocks, 1u);
  std::string console;
  Sink sink{nullptr, &console};
  const PackedFile bare = packInMemory(dna, nullptr, 12, 3, sink);
  EXPECT_EQ(packed.dnaBytes, bare.bytes.size()); // the same stream as the bare sequence's .ZOR
  EXPECT_LT(packed.container.size(), bare.bytes.size() + 100);
}

// Long sequence is cut into blocks; a block takes the one before it as its
// reference, so a copy across the cut costs next to nothing.
TEST(Fasta, BlocksTakeThePreviousBlockAsReference) {
  const std::string half = randomDna(3000, 7);
  const std::string text = ">two halves\n" + lines(half + half + half.substr(0, 1000), 70);
  FastaPackSettings s;
  s.blockLetters = 3000;
  s.threads = 3;
  const PackedFasta packed = packFasta(text, nullptr, s);
  EXPECT_EQ(packed.blocks, 3u);
  EXPECT_LT(packed.dnaBytes, 3000 * 2 / 8 + 200); // the second and third blocks are copies
  std::string console;
  Sink sink{nullptr, &console};
  EXPECT_EQ(unpackFastaInMemory(packed.container, nullptr, sink), text);
  s.threads = 1;
  EXPECT_EQ(packFasta(text, nullptr, s).container, packed.container); // the same for every thread count
}

TEST(Fasta, ReferenceFastaGivesItsLetters) {
  ScratchDir dir;
  const std::string dna = randomDna(4000, 9);
  dir.write("ref.fa", ">ref\n" + lines(upper(dna), 60));
  dir.write("in.fa", ">in\n" + lines(dna.substr(500, 3000), 80));
  dir.write("other.fa", ">other\n" + lines(randomDna(4000, 10), 60));
  ASSERT_EQ(runIn(dir, ZORPACK_BIN, "in.fa --fasta -c ref.fa -t 1").status, 0);
  EXPECT_LT(dir.read("in.ZFA").size(), 200u); // the input is a copy of part of the reference

  const RunResult missing = runIn(dir, ZORUNPACK_BIN, "in.ZFA");
  EXPECT_EQ(missing.status, 255);
  EXPECT_NE(missing.out.find("give the same reference with -c"), std::string::npos) << missing.out;
  const RunResult wrong = runIn(dir, ZORUNPACK_BIN, "in.ZFA -c other.fa");
  EXPECT_EQ(wrong.status, 255);
  EXPECT_NE(wrong.out.find("not the one"), std::string::npos) << wrong.out;
  EXPECT_FALSE(dir.exists("in.OUT"));
  ASSERT_EQ(runIn(dir, ZORUNPACK_BIN, "in.ZFA -c ref.fa").status, 0);
  EXPECT_EQ(dir.read("in.OUT"), dir.read("in.fa"));
}

// Every truncation and every byte changed: a Failure with status 255, or the
// same file again (the padding of a DNA stream's last byte is never read).
// The header model codes what the container gives it, every header ended by
// "\n"; a last header without it (a caller's slip) is coded as if it had one,
// where it used to start the headers over without end.
TEST(Fasta, HeadersCodedWithOrWithoutTheLastNewline) {
  for (const std::string headers : {"chr1 len=100 x\nchr2 len=200 x\n", "chr1 len=100 x\nchr2 len=200 x"}) {
    const HeaderStreams streams = encodeHeaders(headers);
    EXPECT_EQ(decodeHeaders(streams, 2, 1000, "damaged"), "chr1 len=100 x\nchr2 len=200 x\n") << headers;
  }
}

TEST(Fasta, DamagedContainersFailCleanly) {
  const std::string text = ">a b\nACGTTGCAacgtNNNNacgtACGATCGATCGACTAGCTAGCATCGACTAC\n>c\r\nGGCCRYAT\r\n";
  const std::string good = packFasta(text, nullptr, FastaPackSettings{}).container;
  std::string console;
  Sink sink{nullptr, &console};
  const auto check = [&](const std::string& bytes) {
    try {
      EXPECT_EQ(unpackFastaInMemory(bytes, nullptr, sink), text);
    } catch (const Failure& f) {
      EXPECT_EQ(f.status, 255);
      EXPECT_FALSE(f.message.empty());
    }
  };
  for (size_t n = 0; n < good.size(); ++n) check(good.substr(0, n));
  for (size_t i = 0; i < good.size(); ++i)
    for (int bit = 0; bit < 8; ++bit) {
      std::string bad = good;
      bad[i] = static_cast<char>(bad[i] ^ (1 << bit));
      check(bad);
    }
  check(good + "x");
}

TEST(Fasta, DamagedContainerThroughTheProgram) {
  ScratchDir dir;
  dir.write("x.fa", ">x\nACGTACGTTTGACNNNACG\n");
  ASSERT_EQ(runIn(dir, ZORPACK_BIN, "x.fa --fasta").status, 0);
  std::string bytes = dir.read("x.ZFA");
  bytes[8] ^= 0x10; // in the checksum
  dir.write("x.ZFA", bytes);
  const RunResult r = runIn(dir, ZORUNPACK_BIN, "x.ZFA");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("damaged"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.exists("x.OUT"));
}

// Without --fasta nothing changes: a FASTA input is text, the hint goes to
// standard error only.
TEST(Fasta, WithoutTheOptionOnlyAHintOnStandardError) {
  ScratchDir dir;
  dir.write("x.fa", ">x\nACGTACGTTTGACNNNACG\n");
  const std::string command = "cd '" + dir.path.string() + "' && '" + ZORPACK_BIN + "' x.fa 2>err.txt >out.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_NE(dir.read("err.txt").find("--fasta"), std::string::npos);
  EXPECT_EQ(dir.read("out.txt").find("--fasta"), std::string::npos);
  EXPECT_NE(dir.read("out.txt").find(" The compressed filename is x.ZOR!\n"), std::string::npos);
  EXPECT_FALSE(dir.exists("x.ZFA"));
}

}  // namespace

// ZorUnpack rebuilds a container of one block while its letters are still
// decoded (a literal stream long enough for the second thread), and decodes
// large side streams (the headers of many records) beside them: records,
// lines and runs cross the steps, and damage met on the way, in the side
// streams or the letters, is reported as where everything is decoded in
// turn, with the same console output.
TEST(Fasta, RebuiltWhileDecodedAsAfterIt) {
  // Skewed letters (an arithmetic-coded stream) and repeats throughout (the
  // output grows record by record as it is decoded).
  std::string dna = randomDna(800000, 21);
  for (size_t i = 0; i < dna.size(); ++i)
    if (dna[i] == 'c' && i % 4 != 0) dna[i] = 'a';
  for (size_t at = 6000; at < dna.size(); at += 4000) dna.replace(at, 200, dna, at - 5000, 200);
  const std::string noise = randomDna(200000, 22);
  const auto fasta = [&](size_t smallest, size_t spread, bool longHeaders) {
    std::string text;
    for (size_t at = 0, r = 0; at < dna.size(); ++r) {
      const size_t size = smallest + (r * 7919) % spread, width = 50 + r % 31;
      std::string sequence = dna.substr(at, size);
      at += size;
      for (size_t i = r % 5; i + 200 < sequence.size(); i += 9000) {
        for (size_t k = i; k < i + 150; ++k) sequence[k] = static_cast<char>(std::toupper(sequence[k]));
        sequence.replace(i + 160, 30, std::string(30, 'N'));
      }
      text += ">rec" + std::to_string(r) + " pos=" + std::to_string(at);
      if (longHeaders) text += " " + noise.substr(r * 120 % (noise.size() - 120), 120);
      text += "\n" + lines(sequence, width);
    }
    return text;
  };

  struct Damage {
    const char* name;
    void (*apply)(FastaContainer&);
  };
  const Damage damages[] = {
      {"none", [](FastaContainer&) {}},
      {"a case run longer", [](FastaContainer& c) { c.parts.caseRuns[c.parts.caseRuns.size() / 2] ^= 0x01; }},
      {"the last case run gone", [](FastaContainer& c) { c.parts.caseRuns.pop_back(); }},
      {"a run of other bytes moved", [](FastaContainer& c) { c.parts.otherRuns[c.parts.otherRuns.size() / 2] ^= 0x02; }},
      {"a line width changed", [](FastaContainer& c) { c.parts.layout[c.parts.layout.size() / 2] ^= 0x04; }},
      {"the last record's letters", [](FastaContainer& c) { c.parts.layout.back() ^= 0x01; }},
      {"the checksum", [](FastaContainer& c) { c.checksum ^= 1; }},
      {"the layout and the letters", [](FastaContainer& c) {
         c.parts.layout[c.parts.layout.size() / 2] ^= 0x04;
         c.blocks[0].zor.resize(c.blocks[0].zor.size() / 2);
       }},
  };
  const auto compare = [](const std::string& bytes, const std::string* original) {
    std::string memoryConsole, fileConsole;
    Sink memorySink{nullptr, &memoryConsole}, fileSink{nullptr, &fileConsole};
    std::string expected;
    try {
      expected = unpackFastaInMemory(bytes, nullptr, memorySink);
    } catch (const Failure& f) {
      expected = "failure: " + f.message;
    }
    ScratchDir dir;
    const std::string output = (dir / "x.OUT").string();
    std::string outcome;
    try {
      ASSERT_EQ(unpackFastaFile(std::vector<unsigned char>(bytes.begin(), bytes.end()), nullptr, output, fileSink), 0);
      outcome = dir.read("x.OUT");
      memoryConsole += message::decodedFileName(output);
    } catch (const Failure& f) {
      outcome = "failure: " + f.message;
      EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    }
    EXPECT_TRUE(outcome == expected) << outcome.substr(0, 100) << " against " << expected.substr(0, 100);
    EXPECT_EQ(fileConsole, memoryConsole);
    if (original) {
      EXPECT_TRUE(outcome == *original);
    }
  };

  for (const bool manyHeaders : {false, true}) {
    SCOPED_TRACE(manyHeaders ? "many long headers" : "few records");
    const std::string text = manyHeaders ? fasta(200, 600, true) : fasta(3000, 40000, false);
    const std::string packed = packFasta(text, nullptr, FastaPackSettings{}).container;
    const FastaContainer good = readContainer(packed);
    ASSERT_EQ(good.blocks.size(), 1u);
    PackedParts sides;
    readContainerFrame(packed, kMaxFastaLength, sides);
    size_t sideBytes = 0;
    for (const PackedSideStream& side : sides) sideBytes += side.bytes.size();
    // Above 32 kB the side streams are decoded beside the letters.
    EXPECT_EQ(sideBytes >= 32 * 1024, manyHeaders) << sideBytes;

    for (const Damage& damage : damages) {
      SCOPED_TRACE(damage.name);
      FastaContainer c = good;
      damage.apply(c);
      compare(writeContainer(c), damage.apply == damages[0].apply ? &text : nullptr);
    }
    // A byte of the headers' text stream changed, alone and with one of the
    // letters' stream: the side streams' failure comes first, with no dots.
    const size_t at = static_cast<size_t>(sides[2].bytes.data() - packed.data()) + sides[2].bytes.size() / 2;
    std::string bad = packed;
    bad[at] ^= 0x10;
    SCOPED_TRACE("a side stream byte");
    compare(bad, nullptr);
    bad[bad.size() - good.blocks[0].zor.size() / 2] ^= 0x10;
    compare(bad, nullptr);
  }
}
