/*
 * Turns the command line into a checked Options record and derives the output names from the input
 * name. Each option is found by its own scan of the arguments, so their order is free. The output
 * suffix depends on --fasta, and the overwrite checks need all names, so these steps follow the
 * scans. Only after those checks is the scratch file created, since opening it for writing empties
 * it. Bad input ends in an error instead of a partly filled record.
 */
#include "Code/initialization.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

#include "shared/error.h"
#include "shared/files.h"

// Cuts at the first dot, so "genome.part1.txt" gives "genome"; a name without a dot is returned
// whole.
std::string nameStem(const std::string& name) { return name.substr(0, name.find('.')); }

// Reads leading digits and ignores what follows them; text without digits gives 0. Values out of
// range saturate instead of wrapping.
int32_t decimalArgument(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  while (std::isdigit(static_cast<unsigned char>(*text))) {
    value = value * 10 + (*text++ - '0');
    // Holding the value at 2147483648 keeps the next multiplication within 64 bits. It is one
    // above INT32_MAX so that the negated value can still reach INT32_MIN.
    if (value > INT32_MAX) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  value = negative ? -value : value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// b = 0 passes with any k, as the search then ends each branch at its first mismatch.
void checkWindowParameters(int16_t kkk, int16_t bbb) {
  // With b < 0, or k <= 0 and b > 0, no edit is ever refused and the
  // approximate search has no practical end.
  if (bbb < 0 || (bbb > 0 && kkk <= 0))
    error(formatText("Invalid values k = %d and b = %d: b must be 0 or more, and k must be above 0 "
                     "when b is above 0!\n",
                     kkk, bbb));
}

Options initialization(int argc, char** argv) {
  if (argc < 2)
    throw Failure("  Usage: ZorPack  original_file  [-c reference_file] [-o  k  b]\n"
                  "  Note : (k,b) must appear together.\n"
                  "         Their default values are 12 and 3 , respectively.\n"
                  "  FASTA: ZorPack  fasta_file  --fasta  [-c reference_fasta] [-o  k  b] [-t threads]\n",
                  255, false);
  Options o;
  if (!canOpenForReading(argv[1])) fileError(formatText("Can't open the file %s \n", argv[1]), false);
  o.r = argv[1];

  // Reference: the last "-c" counts.
  for (int a = argc - 1; a >= 1; --a) {
    if (std::strcmp(argv[a], "-c") != 0) continue;
    if (a + 1 >= argc) error("Please input the reference file!\n");
    if (!canOpenForReading(argv[a + 1])) fileError(formatText("Can't open the file %s \n", argv[a + 1]), false);
    o.u = argv[a + 1];
    o.CompMethod1 = 1;
    break;
  }

  for (int a = 1; a < argc; ++a)
    if (std::strcmp(argv[a], "--fasta") == 0) o.fasta = true;
  std::string stem = nameStem(o.r);
  o.s = stem + (o.fasta ? ".ZFA" : ".ZOR");
  o.v = stem + ".LOG";

  // Parameters: the first "-o" counts.
  bool incompleteParameters = false;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "-o") != 0) continue;
    if (a + 2 >= argc) {
      // Only noted here and raised at the end, so errors found in between are reported first.
      incompleteParameters = true;
    } else {
      o.kkk = static_cast<int16_t>(decimalArgument(argv[a + 1]));
      o.bbb = static_cast<int16_t>(decimalArgument(argv[a + 2]));
      o.CompMethod2 = o.bbb == 0 ? 0 : 1;
    }
    break;
  }
  // Search threads: the first "-t" counts. The files written do not depend on it.
  o.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "-t") != 0) continue;
    // A missing number becomes 0 and fails the range test below.
    int32_t n = a + 1 < argc ? decimalArgument(argv[a + 1]) : 0;
    if (n < 1 || n > 1024) error("The option -t needs a number of threads from 1 to 1024!\n");
    o.threads = n;
    break;
  }

  // Effort limit of an edit search: the first "--effort" counts.
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--effort") != 0) continue;
    const char* text = a + 1 < argc ? argv[a + 1] : "";
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    // strtoll alone would accept blanks, a sign or trailing text; the digit test and the end test
    // refuse them, and errno reveals overflow.
    if (!std::isdigit(static_cast<unsigned char>(*text)) || *end != '\0' || errno == ERANGE)
      error("The option --effort needs a number of search nodes (0 for no limit)!\n");
    o.effort = n;
    break;
  }

  checkWindowParameters(o.kkk, o.bbb);

  // No run may overwrite a file it reads.
  const std::string written[] = {o.s, o.v, TEMP_FILE_NAME};
  for (const std::string& w : written) {
    if (sameFile(w, o.r))
      error(formatText("Refusing to overwrite the input file: %s is the same file as %s!\n", w.c_str(),
                       o.r.c_str()));
    if (o.CompMethod1 && sameFile(w, o.u))
      error(formatText("Refusing to overwrite the reference file: %s is the same file as %s!\n", w.c_str(),
                       o.u.c_str()));
  }

  // Without a reference the empty scratch file takes its place in o.u.
  if (!o.CompMethod1 && !o.fasta) {
    std::FILE* f = std::fopen(TEMP_FILE_NAME, "wb");
    if (!f) error("Can't open a temp file!");
    std::fclose(f);
    o.u = TEMP_FILE_NAME;
  }
  if (incompleteParameters) error("Arguments k and b must appear together after '-o'!");
  return o;
}
