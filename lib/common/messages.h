// Every text the two programs print to the user, in one table: the fatal
// messages (with their classic "Error #NNN" numbers), the details that follow
// them on standard error, warnings, the help and usage texts and the lines of
// the console reports. Users and scripts read these texts, so each is kept
// byte for byte as the programs have always printed it, misspellings and odd
// spacing included. Texts with values are functions that format them.
#pragma once
#include <cstddef>
#include <string>

#include "lib/common/sink.h"
#include "zor/version.h"

namespace message {

// ---- Both programs ---------------------------------------------------------------

inline std::string warningLine(const char* program, const std::string& warning) {
  // The line break is added here, so `warning` comes without one. It is passed as an argument, not
  // as the format, so a percent sign in it is printed as it stands.
  return formatText("%s: warning: %s\n", program, warning.c_str());
}
// Has neither program name nor line break, which makes it fit as the `warning` of warningLine: for
// "x" the two give "ZorPack: warning: the argument "x" is ignored".
inline std::string ignoredArgument(const char* argument) {
  return formatText("the argument \"%s\" is ignored", argument);
}

// What the entry prints for an exception that carries no message of its own.
inline constexpr const char* outOfMemory = "Can't allocate enough memory!\n";
// The program's name is a parameter because both programs share this text; the details further
// down have "ZorPack" or "ZorUnpack" written into them.
inline std::string outOfMemoryDetail(const char* program) {
  return formatText("%s: the memory ran out; the run is stopped and no output file is written.\n", program);
}
inline constexpr const char* cannotStartThread = "Can't start a thread!\n";
// `reason` stands inside parentheses in the middle of the line, so it must be a short phrase
// without a line break of its own.
inline std::string cannotStartThreadDetail(const char* program, const char* reason) {
  return formatText("%s: a thread could not be started (%s); try fewer threads (-t).\n", program, reason);
}
inline constexpr const char* internalError = "Internal error!\n";
// `what` is the whole message after the program's name; a line break is added, so it needs none.
inline std::string internalErrorDetail(const char* program, const char* what) {
  return formatText("%s: %s\n", program, what);
}

// Written by the signal handler after the program's name (so a plain array).
inline constexpr char stoppedBySignal[] = ": stopped by a signal; its unfinished output files are removed.\n";

// The detail of an output file that could not be written.
inline std::string noPartialFileLeft(const char* program, const std::string& name, const std::string& reason) {
  // The order is program, file, reason: "ZorPack", "a.ZOR" and "disk full" give "ZorPack: a.ZOR:
  // disk full; no partial file is left."
  return formatText("%s: %s: %s; no partial file is left.\n", program, name.c_str(), reason.c_str());
}

// The space between the name and the line break belongs to the text. cannotOpenCompressed words
// the same failure differently, so the two can't be merged without changing output.
inline std::string cannotOpenFile(const std::string& name) {
  return formatText("Can't open the file %s \n", name.c_str());
}
inline constexpr const char* pleaseInputReference = "Please input the reference file!\n";
// A bit stream that cannot be closed where it must end.
inline constexpr const char* streamOverrun = "Error # 222\n";
// A character other than a, c, g, t where DNA complements are taken.
inline constexpr const char* notDnaForComplement = "dkdkd";
// Longer by two letters than the text for complements, which keeps the two failures
// distinguishable. Neither ends its line.
inline constexpr const char* notDnaForSwap = "dkdkddd";

// The end of both programs' --help text: the options they share and the exit
// status. (A macro, so that each help text stays one string literal.)
#define ZOR_HELP_OF_SHARED_OPTIONS                                                       \
  "  --quiet            print nothing on standard output; a failure's message goes\n"   \
  "                     to standard error\n"                                            \
  "  --help             print this text\n"                                              \
  "  --version          print the version\n"                                            \
  "\n"                                                                                  \
  "Exit status: 0 for a complete run, 255 for any failure.\n"

// ---- ZorPack: command line ---------------------------------------------------------

inline constexpr const char* packHelp =
    "Usage: ZorPack  original_file  [-c reference_file] [-o  k  b] [options]\n"
    "       ZorPack  --help | --version\n"
    "\n"
    "Compresses original_file (7-bit text; lower-case acgt is coded as DNA) into\n"
    "STEM.ZOR, with its repeats listed in STEM.LOG, beside the input: STEM is the\n"
    "file's path up to the first '.' of its last component. The scratch file\n"
    "temp.temp is written in the working directory.\n"
    "\n"
    "  -c reference_file  compress against a reference file (ZorUnpack needs it too);\n"
    "                     the last -c counts\n"
    "  -o k b             approximate repeats: any b + 1 consecutive edits of a repeat\n"
    "                     span at least k characters (default 12 3; b = 0: exact\n"
    "                     repeats only); the first -o counts\n"
    "  -t threads         search threads, 1 to 1024 (default: the CPUs the process\n"
    "                     may run on); the output does not depend on it\n"
    "  --effort N         nodes the approximate searches of one position may explore,\n"
    "                     together (default 4000000; 0: no limit)\n"
    "  --fasta            keep a FASTA file's headers and line layout apart and code\n"
    "                     its a/c/g/t letters as DNA, in STEM.ZFA (with -c, the\n"
    "                     reference's a/c/g/t letters are the reference)\n" ZOR_HELP_OF_SHARED_OPTIONS;
// ZOR_VERSION must be a macro that expands to a string literal: the compiler joins adjacent
// literals, which it can't do with a variable.
inline constexpr const char* packVersion = "ZorPack " ZOR_VERSION "\n";
// The defaults 12 and 3 are written out here and again in packHelp, so a change of either default
// has to reach both texts.
inline constexpr const char* packUsage =
    "  Usage: ZorPack  original_file  [-c reference_file] [-o  k  b]\n"
    "  Note : (k,b) must appear together.\n"
    "         Their default values are 12 and 3 , respectively.\n"
    "  FASTA: ZorPack  fasta_file  --fasta  [-c reference_fasta] [-o  k  b] [-t threads]\n";

// `which` is "k" or "b".
inline std::string notANumber(const char* which, const char* argument, int value) {
  // Shows the argument as typed beside the number taken from it: "k", "1x" and 1 give: k "1x" is
  // not a number: it is read as 1. Like ignoredArgument, it leaves the line open for warningLine.
  return formatText("%s \"%s\" is not a number: it is read as %d", which, argument, value);
}
// k and b are strings, so the message can repeat what it is given without a conversion. `why` is a
// clause without end punctuation, since "!" and the line break follow it: "3", "3" and
// windowTooNarrow give "Invalid values k = 3 and b = 3: k must be above b, or the edit search has
// no practical bound!"
inline std::string invalidWindow(const std::string& k, const std::string& b, const char* why) {
  return "Invalid values k = " + k + " and b = " + b + ": " + why + "!\n";
}
// This text and the two after it have no capital, end mark or line break, because they are made to
// fill the `why` of invalidWindow. The bounds are those of a signed 16-bit integer.
inline constexpr const char* windowOutOfRange = "k and b must each lie between -32768 and 32767";
// Read as a rule, k = 0 with b = 0 is allowed, since the demand on k starts only when b is above
// 0; b = -1 is refused for any k.
inline constexpr const char* windowUnbounded = "b must be 0 or more, and k must be above 0 when b is above 0";
// The comparison is strict: k = 4 with b = 3 meets it, k = 3 with b = 3 does not.
inline constexpr const char* windowTooNarrow = "k must be above b, or the edit search has no practical bound";
// A stricter rule than windowTooNarrow, for DNA: k = 12 allows b up to 6, so the default 3 fits,
// while b = 7 breaks this rule although it is still below k.
inline std::string invalidDnaWindow(const std::string& k, const std::string& b) {
  return "Invalid values k = " + k + " and b = " + b +
         " for DNA: b must be at most k / 2, or the edit search has no practical bound!\n";
}
// The range 1 to 1024 is repeated in packHelp; the two texts have to change together.
inline constexpr const char* threadsOutOfRange = "The option -t needs a number of threads from 1 to 1024!\n";
// Zero is a valid value with a meaning of its own, no limit, which the text states so that a user
// does not take it for "no search".
inline constexpr const char* effortNotANumber =
    "The option --effort needs a number of search nodes (0 for no limit)!\n";
// Ends without a line break, so whatever is printed next continues on the same line unless the
// caller adds one.
inline constexpr const char* incompleteWindow = "Arguments k and b must appear together after '-o'!";
// The file about to be written comes first and the input second. Both are strings, so swapped
// arguments would compile and only the message would be wrong.
inline std::string refusingToOverwriteInput(const std::string& written, const std::string& input) {
  return formatText("Refusing to overwrite the input file: %s is the same file as %s!\n", written.c_str(),
                    input.c_str());
}
inline std::string refusingToOverwriteReference(const std::string& written, const std::string& reference) {
  return formatText("Refusing to overwrite the reference file: %s is the same file as %s!\n", written.c_str(),
                    reference.c_str());
}
// One of three differently worded texts about a temporary file; cannotCreateScratchFile and
// cannotCreateTempFile are the others, and those two end their line.
inline constexpr const char* cannotOpenTempFile = "Can't open a temp file!";

// ---- ZorPack: the input -------------------------------------------------------------

inline std::string inputTooLarge(const std::string& name, int limit) {
  // `limit` is an int printed with %d. kMaxTextLength, an int32_t of 165580140, fits it; a wider
  // type would need another specifier here.
  return formatText("The input %s is too large: at most %d bytes can be compressed!\n", name.c_str(), limit);
}
inline std::string referenceTooLarge(const std::string& name) {
  return formatText("The reference %s is too large!\n", name.c_str());
}
// Seven-bit text has 128 possible characters, so the limit of 127 is passed only by an input in
// which each of them counts towards the alphabet.
inline constexpr const char* alphabetTooLarge =
    "The alphabet has 128 characters; the compressed file can record at most 127!\n";
inline constexpr const char* wordsTooLongToKey = "The words of this input are too long to be keyed!\n";
inline constexpr const char* notAscii = "It's not an ACSII file!\n";
// Already carries the program's name and its line break, so it is complete as it stands and must
// not go through warningLine, which would add both again.
inline constexpr const char* fastaSuggestion =
    "ZorPack: the input looks like FASTA; with --fasta its headers and line layout are kept apart "
    "and its bases are compressed as DNA.\n";

// ---- ZorPack: memory ----------------------------------------------------------------

inline constexpr const char* textMemory = "Can't allocate enough memory: Error #12\n";
inline constexpr const char* textMemoryDetail = "ZorPack: not enough memory for the text (input and reference).\n";
// One of two overloads: this one, with the name alone, speaks for ZorPack, the one that also takes
// a byte count speaks for ZorUnpack. Dropping or adding the second argument therefore changes
// which program the message names.
inline std::string fileMemoryDetail(const std::string& name) {
  return formatText("ZorPack: not enough memory to hold the file %s.\n", name.c_str());
}
// The memory messages differ in their number, their first letter and their line break, so they
// stay separate constants although they read alike.
inline constexpr const char* wordTableMemory = "can't allocate enough memory Error #13\n";
inline std::string wordTableMemoryDetail(int entries) {
  return formatText("ZorPack: not enough memory for the word table (%d entries).\n", entries);
}
inline constexpr const char* wordIndexMemory = "can't allocate enough memory Error #14\n";
// Counts positions, whereas wordTableMemoryDetail counts entries; neither is a number of bytes.
inline std::string wordIndexMemoryDetail(int positions) {
  return formatText("ZorPack: not enough memory for the word index (%d positions).\n", positions);
}
// A fixed text without a size. It names the option -t, as do searchMemoryDetail and
// cannotStartThreadDetail, so a renamed option has to be followed up in all of them.
inline constexpr const char* wordIndexSharesMemoryDetail =
    "ZorPack: not enough memory for the word index's thread shares; -t 1 needs less.\n";
// Shares number 15 with searchMemory, which starts with a capital and has no line break. The
// number alone does not tell the two apart; the detail lines do.
inline constexpr const char* streamMemory = "can't allocate enough memory Error #15\n";
inline std::string repeatBufferMemoryDetail(int bytes) {
  return formatText("ZorPack: not enough memory for the repeat stream's buffer (%d bytes).\n", bytes);
}
// Takes a long long where repeatBufferMemoryDetail takes an int, and its specifier is %lld to
// match; type and specifier have to be changed as a pair.
inline std::string repeatStreamGrowthMemoryDetail(long long bytes) {
  return formatText("ZorPack: not enough memory to grow the repeat stream to %lld bytes.\n", bytes);
}
inline std::string literalStreamMemoryDetail(long long bytes) {
  return formatText("ZorPack: not enough memory for the literal stream (%lld bytes).\n", bytes);
}
inline constexpr const char* searchMemory = "Can't allocate enough memory Error #15";
inline constexpr const char* searchMemoryDetail =
    "ZorPack: not enough memory for the tables of the repeat search; fewer threads (-t) need less.\n";
inline constexpr const char* literalMemory = "can't allocate enough memory Error #16\n";
inline constexpr const char* literalMapMemoryDetail = "ZorPack: not enough memory for the map of the literals.\n";
// %zu is the specifier for size_t, whose width depends on the platform. The number is a count of
// literals, not of bytes.
inline std::string literalGatherMemoryDetail(size_t count) {
  return formatText("ZorPack: not enough memory to gather the %zu literals.\n", count);
}
// Leaves its line open, so the detail that follows starts on the same line if both go to the same
// place and nothing is printed between them.
inline constexpr const char* contextModelMemory = "Failure #8: allocating new table";
inline constexpr const char* contextModelMemoryDetail =
    "ZorPack: not enough memory for the context model that codes the literals.\n";
inline constexpr const char* repeatStreamNotClosed = "Must allocate enough memory";

// ---- ZorPack: the streams and the output files ------------------------------------

inline constexpr const char* repeatStreamTooLong = "The repeat stream is too long for the compressed file format!\n";
inline constexpr const char* literalStreamTooLong = "The literal stream is too long!\n";
inline constexpr const char* editCountMismatch = "error#655 \n";
inline constexpr const char* cannotOpenLog = "Can't not open a log file!\n";
// Names any file that can't be written; cannotOpenLog, by contrast, is fixed and leaves the name
// out.
inline std::string cannotWriteTo(const std::string& name) {
  return formatText("Can't write to the file %s\n", name.c_str());
}
inline constexpr const char* cannotCreateScratchFile = "Can't create a temporal file\n";
inline std::string cannotOpenForLength(const std::string& name) {
  return formatText("Can't open file %s\n", name.c_str());
}
// The limit comes first, then the number of searches it cut: 4000000 and 3 give "(--effort
// 4000000) cut 3 repeat searches short". The message is a notice, not a failure, since the text
// says that the file is complete.
inline std::string effortCut(long long effort, long long cut) {
  return formatText("ZorPack: the effort limit (--effort %lld) cut %lld repeat searches short; their repeats may be "
                    "shorter than the full search finds. The file is complete and restores exactly.\n",
                    effort, cut);
}

// ---- ZorPack: the console report ---------------------------------------------------

inline constexpr const char* dnaFound = " It's a DNA sequence in the file!\n";
inline constexpr const char* palindromesSearched = " Complemented palindromes will also be searched!\n";
// The input comes first, the reference second. The leading space here and in the texts around it
// is part of the report's layout.
inline std::string compressingAgainst(const std::string& input, const std::string& reference) {
  return formatText(" Conditionally compress %s with reference to %s.\n", input.c_str(), reference.c_str());
}
inline std::string compressingAlone(const std::string& input) {
  return formatText(" Unconditionally compress %s.\n", input.c_str());
}
// With a reference, the line ends with a space after its line break.
inline constexpr const char* searchingApproximate = " Searching for approximate repeats!\n";
inline constexpr const char* searchingExact = " Searching for exact repeats only!\n";
// The space after the line break becomes the first character of the next line, so a following text
// that begins with its own space is indented by two. This is why the variants with a reference are
// separate constants.
inline constexpr const char* searchingApproximateAgainst = " Searching for approximate repeats!\n ";
inline constexpr const char* searchingExactAgainst = " Searching for exact repeats only!\n ";
inline std::string compressedFileName(const std::string& name) {
  return formatText(" The compressed filename is %s!\n", name.c_str());
}
// Expects a value already scaled to percent: 50.0 prints "50.000000%", 0.5 would print
// "0.500000%". The doubled percent sign in the format prints one.
inline std::string progress(double percent) { return formatText("%f%%\n", percent); }
// Gives two line breaks: the first ends a line that is still open, the second leaves a blank one.
// After a line already ended it leaves two blank lines.
inline constexpr const char* reportStart = "\n\n";
inline constexpr const char* blankLine = "\n";
inline std::string originalSize(long long bytes) {
  return formatText(" The size of original file is %lld bytes.\n", bytes);
}
inline std::string compressedSize(long long bytes) {
  return formatText(" The size of compressed file is %lld bytes.\n", bytes);
}
// Percent saved, by the definition that reportEnd prints: 1000 bytes packed into 250 give 1 -
// 250/1000, passed as 75.0 and printed as 75.000000%. A compressed file larger than the original
// gives a negative number, 1100 bytes for 1000 being -10.000000%.
inline std::string compressionRatio(double percent) { return formatText(" The compression ratio is %f%%.\n", percent); }
// A plain text without values. Its first line explains the ratio, so it belongs straight after
// compressionRatio.
inline constexpr const char* reportEnd =
    "    (defined by 1-|compressed_file|/|original_file|)\n"
    "\n"
    " Note: To verify the correctness of compression, you need follow the next two steps and then "
    "see what happens.\n"
    "       1>  zorunpack  original_file.zor  [-c reference_file] \n"
    "       2>  twincheck  original_file  original_file.out \n";

// The report of --fasta.
inline std::string fastaInput(const std::string& name) {
  return formatText(" FASTA file %s, stored in a FASTA container.\n", name.c_str());
}
inline std::string fastaReference(const std::string& name) {
  return formatText(" The a, c, g, t letters of %s are the reference.\n", name.c_str());
}
// Nothing is computed here; the caller supplies the rate. For 2 records with 1000 letters in 1
// stream of 250 bytes it is 250 * 8 / 1000, printed as 2.0000. With no letters that division has
// no value, so the caller has to choose what to pass.
inline std::string fastaStreams(unsigned long long records, unsigned long long letters, unsigned long long streams,
                                unsigned long long bytes, double bitsPerBase) {
  return formatText(" %llu records, %llu a/c/g/t letters in %llu DNA stream(s) of %llu bytes (%.4f bits per base).\n",
                    records, letters, streams, bytes, bitsPerBase);
}
// Two sizes in bytes, the headers first. Both are unsigned long long, so an exchange of the two
// would go unnoticed by the compiler.
inline std::string fastaSideStreams(unsigned long long headerBytes, unsigned long long otherBytes) {
  return formatText(" Header lines: %llu bytes; layout, case and other letters: %llu bytes.\n", headerBytes,
                    otherBytes);
}
inline constexpr const char* fastaSideStreamsFailed =
    "The side streams of the FASTA container could not be compressed!\n";

// ---- ZorUnpack: command line and loading ---------------------------------------------

inline constexpr const char* unpackHelp =
    "Usage: ZorUnpack  compressed_file  [-c reference_file] [--quiet]\n"
    "       ZorUnpack  --help | --version\n"
    "\n"
    "Restores a file compressed by ZorPack into STEM.OUT beside the compressed file:\n"
    "STEM is the file's path up to the first '.' of its last component. The scratch\n"
    "file temp.temp is created in the working directory and removed at the end.\n"
    "\n"
    "  -c reference_file  the reference the file was compressed against; the last\n"
    "                     -c counts\n" ZOR_HELP_OF_SHARED_OPTIONS;
inline constexpr const char* unpackVersion = "ZorUnpack " ZOR_VERSION "\n";
// A single line with a leading space; unlike unpackHelp it leaves out --quiet, --help and
// --version.
inline constexpr const char* unpackUsage = " Usage: ZorUnpack  compressed_file  [-c reference_file]\n";
inline std::string cannotOpenCompressed(const std::string& name) {
  return formatText("can't open the file: %s \n", name.c_str());
}
// Names the file, while compressedTooLarge further down does not; the two are separate messages
// for a compressed file that is too large.
inline std::string compressedFileTooLarge(const std::string& name) {
  return formatText("The file %s is too large to be a compressed file!\n", name.c_str());
}
inline std::string referenceFileTooLarge(const std::string& name) {
  return formatText("The reference file %s is too large!\n", name.c_str());
}
inline constexpr const char* compressedTooLarge = "The compressed file is too large!\n";
inline constexpr const char* referenceTooLargeInMemory = "The reference file is too large!\n";
// The written file comes first, then the one it coincides with. `read` can be any file the run
// reads, so one text serves where ZorPack has separate ones for input and reference.
inline std::string wouldOverwrite(const std::string& written, const std::string& read) {
  return formatText("%s is the same file as %s: the run would overwrite a file it reads!\n", written.c_str(),
                    read.c_str());
}
inline constexpr const char* cannotCreateTempFile = "Can't create a temp file!\n";
inline std::string cannotRead(const std::string& name) { return formatText("Can't read the file %s!\n", name.c_str()); }

// ---- ZorUnpack: memory ----------------------------------------------------------------

inline constexpr const char* restoredTextMemory = "can't allocate enough memory Error #152\n";
// Ends without a line break and breaks off after "Err"; the text is kept as it stands.
inline constexpr const char* compressedMemory = "can't allocate enough memory Err";
// The ZorUnpack overload, chosen by the second argument, which is a size in bytes.
inline std::string fileMemoryDetail(const std::string& name, long long bytes) {
  return formatText("ZorUnpack: not enough memory to hold the file %s (%lld bytes).\n", name.c_str(), bytes);
}
inline constexpr const char* literalsMemoryDetail =
    "ZorUnpack: not enough memory for the literals of the compressed file.\n";
// The number is how far the text had grown when memory ran out, not the length it would have
// reached.
inline std::string restoredTextMemoryDetail(long long characters) {
  return formatText("ZorUnpack: not enough memory for the restored text (%lld characters so far).\n", characters);
}

// ---- ZorUnpack: a damaged compressed file ---------------------------------------------

// The detail of a terse message: `what` went wrong, and the usual cause.
inline std::string damagedFileDetail(const char* what) {
  // `what` is set between the program's name and a colon, so it should be a clause in lower case
  // without end mark or line break. The cause constants below have that shape: editEndsCause gives
  // "ZorUnpack: the repeat stream ends inside an edit of a repeat record: the compressed file is
  // damaged or truncated, ...".
  return std::string("ZorUnpack: ") + what +
         ": the compressed file is damaged or truncated, or the reference is not the one it was made with.\n";
}
inline constexpr const char* headerEnds = "The compressed file ends inside its header!\n";
// Goes with referenceNotNeeded, as conditional goes with exactReferenceNeeded: one text states how
// the file was made, the other what that means for the reference.
inline constexpr const char* notConditional = " The file is unconditioally compressed!\n";
inline constexpr const char* referenceNotNeeded = " Don't need to input any reference file!\n";
inline constexpr const char* conditional = " The file is conditioally compressed!\n";
inline constexpr const char* exactReferenceNeeded = " Please input the exact reference file!\n";
// The claimed length comes first, then the bytes that are really there: 500 and 120 mean a header
// that promises 380 bytes more than the file holds.
inline std::string repeatStreamTooLongForFile(long long length, long long after) {
  return formatText("The repeat stream length (%lld bytes) exceeds the %lld bytes after the header!\n", length, after);
}
inline constexpr const char* dnaSymbolWidth = "Error #788";

inline constexpr const char* literalsEnd = "The compressed file ends inside its literal stream!\n";
inline constexpr const char* literalStreamPastEnd = "the literal stream runs past the end of the compressed file";
// The count is a long long, so that a damaged file's number can be shown even when it is far above
// the int `limit`.
inline std::string tooManyLiterals(long long count, int limit) {
  return formatText("The literal stream holds %lld literals, more than the largest text of %d!\n", count, limit);
}
// `count` is the number of literals that was promised, not the number that was found.
inline std::string literalsCut(long long count) {
  return formatText("The literal stream ends before its %lld literals!\n", count);
}
// Valid indices run from 0 to symbols - 1. An index can fall outside because its field is a whole
// number of bits: 5 characters need symbolBits(5) = 3 bits, which can also hold 5, 6 and 7. With 4
// characters, 2 bits hold exactly 0 to 3.
inline std::string literalOutsideAlphabet(long long index, int symbols) {
  return formatText("A literal has the symbol index %lld, outside the alphabet of %d characters!\n", index, symbols);
}

inline constexpr const char* recordEnds = "The repeat stream ends inside a record!\n";
// Too terse to explain itself and without a line break; lastRecordPastEndCause is the wording made
// for damagedFileDetail.
inline constexpr const char* lastRecordPastEnd = "Error #345";
inline constexpr const char* lastRecordPastEndCause = "the last repeat record runs past the end of the compressed file";
// Forward and backward repeats have their own numbers, 435 and 434, but literalsTooManyCause is
// worded for both.
inline constexpr const char* forwardLiteralsTooMany = "Error#435\n";
inline constexpr const char* backwardLiteralsTooMany = "Error#434\n";
// 165580140 is kMaxTextLength written out as text, so it does not follow if that constant changes.
inline constexpr const char* literalsTooManyCause =
    "the literals of a repeat record would make the text longer than 165580140 characters";
// `needed` is a long long because it comes from the record and may be far too large, while `left`
// is an int: 7 and 5 mean that the record asks for 2 more than remain.
inline std::string recordNeedsLiterals(long long needed, int left) {
  return formatText("A repeat record needs %lld literals, but only %d are left!\n", needed, left);
}
// `length` is the repeat's own length, not the length of the text after it. A short repeat can
// therefore be reported too, when the text is already near the limit.
inline std::string repeatTooLong(long long length, int limit) {
  return formatText("A repeat of %lld characters would carry the text past %d characters!\n", length, limit);
}
inline constexpr const char* forwardEditEnds = "Error #555";
inline constexpr const char* backwardEditEnds = "Error # 777";
inline constexpr const char* editEndsCause = "the repeat stream ends inside an edit of a repeat record";
// Valid indices run from 0 to length - 1, so index 100 in a text of 100 characters is already
// outside. The index is signed, so one before the start is printed with its minus sign.
inline std::string copyOutsideText(long long index, long long length) {
  return formatText("A repeat copies from index %lld, outside the %lld characters of the text!\n", index, length);
}
// The same bound as in literalOutsideAlphabet, but for the character an edit brings in; the
// separate wording shows which part of the file is damaged.
inline std::string editOutsideAlphabet(long long index, int symbols) {
  return formatText("An edit has the symbol index %lld, outside the alphabet of %d characters!\n", index, symbols);
}
inline constexpr const char* referenceLacksCharacters =
    "ZorUnpack: the reference holds characters the compressed file's alphabet lacks: it is "
    "not the reference this file was made with.\n";
// One number for each kind of repeat, with editsLeftCause as the wording that fits all three. Only
// this text has an exclamation mark before its line break.
inline constexpr const char* forwardEditsLeft = "Error #353!\n";
inline constexpr const char* reversedEditsLeft = "Error #665\n";
inline constexpr const char* palindromeEditsLeft = "Error #666\n";
inline constexpr const char* editsLeftCause = "a repeat record has edits that lie beyond the end of its copy";
inline std::string textTooLong(int limit) {
  return formatText("The decoded text would exceed %d characters!\n", limit);
}

// The literal stream's arithmetic code.
inline constexpr const char* symbolOutsideModel = "error: symbol outside the model\n";
inline constexpr const char* escapeBelowLowestOrder =
    "Error: damaged literal stream (escape below the lowest order)\n";
inline constexpr const char* modelOrderOutOfRange = "error: model order out of range\n";
inline constexpr const char* literalStreamEndsEarly = "Error: the literal stream ends before its end mark\n";
// Joined with std::to_string instead of formatText, with the same result: a limit of 100 gives
// "more than 100 bytes". The unit is decoded bytes, not the size of the compressed stream.
inline std::string literalStreamTooLongToDecode(int limit) {
  return "Error: the literal stream decodes to more than " + std::to_string(limit) + " bytes\n";
}
inline constexpr const char* countOutOfRange = "Error: damaged literal stream (count out of range)\n";

// ---- ZorUnpack: the output ------------------------------------------------------------

inline std::string cannotOpenOutput(const std::string& name) {
  // Ends with an exclamation mark but no line break, unlike cannotWrite.
  return formatText("Can't open the file %s!", name.c_str());
}
inline std::string cannotWrite(const std::string& name) { return formatText("Can't write the file %s!\n", name.c_str()); }
// The line break in front closes a line still open on the console, or leaves a blank line when
// there is none.
inline std::string decodedFileName(const std::string& name) {
  return formatText("\n The decoding filename is %s!\n", name.c_str());
}

// ---- ZorUnpack: a FASTA container -----------------------------------------------------

inline constexpr const char* damagedContainer = "The FASTA container is damaged!\n";
// Kept apart from damagedContainer because the user can act on it: an unknown version calls for a
// newer program, not for another copy of the file.
inline constexpr const char* newerContainer =
    "The FASTA container was written by a newer version of ZorPack (unknown version)!\n";
// Covers a reference that was not given; containerReferenceDiffers covers one that was given but
// does not match.
inline constexpr const char* containerNeedsReference =
    "The FASTA container was compressed against a reference: give the same reference with -c!\n";
inline constexpr const char* containerReferenceDiffers =
    "The reference is not the one the FASTA container was compressed against!\n";
inline constexpr const char* checksumMemory = "can't allocate enough memory\n";
// Speaks of the restored file, so the checksum covers the result of decoding and not the
// container's own bytes.
inline constexpr const char* containerChecksumDiffers =
    "The FASTA container is damaged: the restored file does not match its checksum!\n";

}  // namespace message
