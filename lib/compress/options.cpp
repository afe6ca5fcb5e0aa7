/*
 * Turns the packer's argument list into checked settings in two steps. The first,
 * readPackCommandLine, records where each option stands and which arguments nothing reads, and
 * leaves bad values to be refused later. From those positions readOptions takes the values,
 * derives the output names and throws on what it refuses. The tighter DNA window rule is a
 * function of its own because it can be applied only once the text's alphabet is known. In
 * readOptions the order matters: the scratch file is opened for writing only after the names to be
 * written have been compared with the files to be read.
 */
#include "lib/compress/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/common/command_line.h"
#include "lib/common/files.h"
#include "lib/common/failure.h"
#include "lib/common/messages.h"

std::string nameStem(const std::string& name) { return pathStem(name); }

PackCommandLine readPackCommandLine(int argc, char** argv) {
  PackCommandLine c;
  // Flags the arguments already taken as program name, input name, option or option value;
  // whatever stays false becomes a warning.
  std::vector<bool> read(static_cast<size_t>(std::max(argc, 0)), false);
  // Stops at argc, so an option that stands last without its value marks only itself.
  auto mark = [&](int from, int count) {
    for (int a = from; a < from + count && a < argc; ++a) read[static_cast<size_t>(a)] = true;
  };
  mark(0, 2);
  auto is = [&](int a, const char* option) { return std::strcmp(argv[a], option) == 0; };
  // Scanned from the end, so the last one wins; the loops after it run forwards and keep the
  // first.
  for (int a = argc - 1; a >= 1 && c.reference < 0; --a)
    if (is(a, "-c")) c.reference = a;
  for (int a = 1; a < argc && c.parameters < 0; ++a)
    if (is(a, "-o")) c.parameters = a;
  for (int a = 1; a < argc && c.threads < 0; ++a)
    if (is(a, "-t")) c.threads = a;
  for (int a = 1; a < argc && c.effort < 0; ++a)
    if (is(a, "--effort")) c.effort = a;
  if (c.reference >= 0) mark(c.reference, 2);
  if (c.parameters >= 0) mark(c.parameters, 3);
  if (c.threads >= 0) mark(c.threads, 2);
  if (c.effort >= 0) mark(c.effort, 2);
  // "--quiet" and "--fasta" count wherever no option above reads them as its value.
  for (int a = 2; a < argc; ++a) {
    if (read[static_cast<size_t>(a)]) continue;
    if (is(a, "--quiet")) c.quiet = read[static_cast<size_t>(a)] = true;
    else if (is(a, "--fasta")) c.fasta = read[static_cast<size_t>(a)] = true;
  }
  // An option given again but not chosen lands here too, such as the second of two "-t" together
  // with its number.
  for (int a = 2; a < argc; ++a)
    if (!read[static_cast<size_t>(a)]) c.warnings.push_back(message::ignoredArgument(argv[a]));
  // Passed over when k or b is missing, which readOptions refuses.
  if (c.parameters >= 0 && c.parameters + 2 < argc)
    for (int a = c.parameters + 1, n = 0; n < 2; ++a, ++n)
      if (!isDecimalNumber(argv[a]))
        c.warnings.push_back(message::notANumber(n == 0 ? "k" : "b", argv[a], decimalArgument(argv[a])));
  return c;
}

int32_t decimalArgument(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  while (std::isdigit(static_cast<unsigned char>(*text))) {
    value = value * 10 + (*text++ - '0');
    // Held at 2^31, the value cannot overflow however many digits follow, and negated it is
    // exactly INT32_MIN: "-99999999999" gives -2147483648, while "99999999999" is cut to
    // 2147483647 below.
    if (value > INT32_MAX) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  value = negative ? -value : value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// k = 12 with b = 3 passes, k = 3 with b = 3 is too narrow, and b = 0 passes with any k of 16
// bits.
void checkWindowParameters(int64_t k, int64_t b, const std::string& kGiven, const std::string& bGiven) {
  auto refuse = [&](const char* why) {
    const std::string kShown = kGiven.empty() ? std::to_string(k) : kGiven;
    const std::string bShown = bGiven.empty() ? std::to_string(b) : bGiven;
    error(message::invalidWindow(kShown, bShown, why));
  };
  if (k < INT16_MIN || k > INT16_MAX || b < INT16_MIN || b > INT16_MAX)
    refuse(message::windowOutOfRange);
  // With b < 0, or k <= 0 and b > 0, no edit is ever refused and the
  // approximate search has no practical end.
  if (b < 0 || (b > 0 && k <= 0)) refuse(message::windowUnbounded);
  // With 0 < k <= b, b + 1 substitutions in a row already span k characters:
  // the rule refuses none, and only the effort limit ends a search.
  if (b > 0 && k <= b) refuse(message::windowTooNarrow);
}

// With k = 12, b = 6 is the largest that passes.
void checkDnaWindowParameters(const Options& o) {
  if (o.windowEdits > 0 && 2 * o.windowEdits > o.windowLength)
    error(message::invalidDnaWindow(o.kGiven, o.bGiven));
}

Options readOptions(int argc, char** argv, const PackCommandLine& c) {
  if (argc < 2)
    error(message::packUsage);
  Options o;
  if (!canOpenForReading(argv[1])) fileError(message::cannotOpenFile(argv[1]), false);
  o.inputName = argv[1];

  o.quiet = c.quiet;

  // Reference: the last "-c" counts.
  if (const int a = c.reference; a >= 0) {
    if (a + 1 >= argc) error(message::pleaseInputReference);
    if (!canOpenForReading(argv[a + 1])) fileError(message::cannotOpenFile(argv[a + 1]), false);
    o.referenceName = argv[a + 1];
    o.withReference = 1;
  }

  o.fasta = c.fasta;
  std::string stem = nameStem(o.inputName);
  o.compressedName = stem + (o.fasta ? ".ZFA" : ".ZOR");
  o.logName = stem + ".LOG";

  // Parameters: the first "-o" counts.
  bool incompleteParameters = false;
  int32_t k = o.windowLength, b = o.windowEdits;
  if (const int a = c.parameters; a >= 0) {
    if (a + 2 >= argc) {
      incompleteParameters = true;
    } else {
      k = decimalArgument(argv[a + 1]);
      b = decimalArgument(argv[a + 2]);
      o.kGiven = argv[a + 1];
      o.bGiven = argv[a + 2];
      // The narrowing may wrap, 65548 becoming 12, so the check gets the unnarrowed k and b
      // instead of these fields.
      o.windowLength = static_cast<int16_t>(k); // checked below
      o.windowEdits = static_cast<int16_t>(b);
      o.approximate = o.windowEdits == 0 ? 0 : 1;
    }
  }
  // Search threads: the first "-t" counts. The files written do not depend on it.
  o.threads = std::clamp(availableCpus(), 1, 1024);
  if (const int a = c.threads; a >= 0) {
    // A missing or non-numeric value becomes 0 and is refused with the numbers out of range.
    int32_t n = a + 1 < argc ? decimalArgument(argv[a + 1]) : 0;
    if (n < 1 || n > 1024) error(message::threadsOutOfRange);
    o.threads = n;
  }

  // Effort limit of an edit search: the first "--effort" counts.
  if (const int a = c.effort; a >= 0) {
    const char* text = a + 1 < argc ? argv[a + 1] : "";
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    // strtoll by itself would accept leading blanks and a sign; the test of the first character
    // refuses both. errno is cleared beforehand because strtoll sets it on overflow but never
    // resets it.
    if (!std::isdigit(static_cast<unsigned char>(*text)) || *end != '\0' || errno == ERANGE)
      error(message::effortNotANumber);
    o.effort = n;
  }

  checkWindowParameters(k, b, o.kGiven, o.bGiven);

  // No run may overwrite a file it reads.
  const std::string written[] = {o.compressedName, o.logName, kScratchFileName};
  for (const std::string& w : written) {
    if (sameFile(w, o.inputName))
      error(message::refusingToOverwriteInput(w, o.inputName));
    if (o.withReference && sameFile(w, o.referenceName))
      error(message::refusingToOverwriteReference(w, o.referenceName));
  }

  if (!o.withReference && !o.fasta) {
    // Mode "wb" empties an existing file, hence its place after the overwrite checks.
    // withReference stays 0 although referenceName is now set.
    if (!openFile(kScratchFileName, "wb")) error(message::cannotOpenTempFile);
    o.referenceName = kScratchFileName;
  }
  // Reported last, so any other refusal comes first; until here k and b kept their defaults.
  if (incompleteParameters) error(message::incompleteWindow);
  return o;
}
