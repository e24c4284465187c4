// The command line, on the built binary: exact standard output, standard
// error and status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "checker.h"
#include "run_binary.h"
#include "test_util.h"

namespace {

// Compared whole with standard output, so a changed word, space or line break in the binary's help
// must be changed here too. The same text is expected with status 1 from an empty command line and
// from -h, and with status 0 from --help. Its first line also has to equal what --version prints.
const std::string HELP =
    "kelvane V1.0\n"
    "usage: kelvane [options] infile\n"
    "  -O0 to -O7    optimization level (default: -O7; fastest, largest code size)\n"
    "                -O0, the copy loop, is reported at 15n+24 cycles for n bytes;\n"
    "                the runtime's copy can take up to 15n+43 (a warning says so),\n"
    "                which --optimal reports and keeps -Oc budgets to\n"
    "  -Oc n         automatically choose optimization with lowest size that stays\n"
    "                below <n> cpu cycles\n"
    "  -Ocx n        same as -Oc, but exclude -O0 (copy) as an optimization choice\n"
    "  -R<regs>      specify which 6502 registers the code may use (default: -Raxy)\n"
    "  --optimal     exact: fewest cycles at -O7; fewest bytes at -O1 to -O6, each\n"
    "                run folded freely into calls of level+1 to 8 stores; with\n"
    "                -Oc/-Ocx the fewest bytes of any straight-line code within\n"
    "                <n> cycles\n"
    "  --label NAME  make the code a routine: NAME:, the code, rts; the report and\n"
    "                -Oc/-Ocx count the whole call (jsr NAME included)\n"
    "  --output FILE write code and report to FILE, only if all succeeds; messages\n"
    "                to standard error\n"
    "  --depfile FILE\n"
    "                with --output: also write to FILE a make rule that the output\n"
    "                depends on every file the run read (the input, OLD, ranges,\n"
    "                the batch file and its inputs), only if all succeeds\n"
    "  --fatal-warnings\n"
    "                make every warning an error: all are told, then nothing is\n"
    "                written and the status is 1\n"
    "  --prefix P    put P before every routine name the code calls (Psta2, Pcopy)\n"
    "  --levels      print size and cycles of every level instead of the code\n"
    "  --frame-cycles n\n"
    "                split the upload over frames: routines NAME_0, NAME_1, ... (NAME\n"
    "                from --label, else upload), each setting its PPU address and\n"
    "                taking at most <n> cycles from jsr to return; the fewest\n"
    "                routines, then the fewest bytes (exact up to 4096 bytes); their\n"
    "                addresses in NAME_table, NAME_count of them\n"
    "  --video ntsc|pal|dendy\n"
    "                as --frame-cycles, with <n> worked out from the vblank (NTSC and\n"
    "                Dendy 2273 cycles, PAL 7459): vblank - H + 6, H the handler's\n"
    "                cycles before its jsr, --nmi-cycles plus those below\n"
    "  --nmi-cycles H\n"
    "                for --video: the handler's most cycles from the start of vblank\n"
    "                to its jsr, the NMI's latency and 7-cycle entry included\n"
    "  --sprite-dma  for --video: the handler copies the sprites first (514 cycles)\n"
    "  --queued      for --video: the handler calls them through the runtime's\n"
    "                queue_nmi (11 cycles)\n"
    "  --address HHHH\n"
    "                the PPU address of the first byte (HHHH, $HHHH or 0xHHHH): the\n"
    "                code sets it first, and the report and -Oc/-Ocx count that;\n"
    "                with --optimal, and in every frame, its two writes to $2006\n"
    "                are planned with the bytes; needed by --frame-cycles and\n"
    "                --from; in a batch, for lines without one\n"
    "  --from OLD    with --address: write only what changed from OLD (a file or\n"
    "                :hex, what the PPU holds there, as long as the input; or\n"
    "                fill:HH, the byte HH throughout, a cleared screen) to the\n"
    "                input, writing the unchanged bytes between two changes through\n"
    "                or pointing the PPU anew, whichever costs less; with\n"
    "                --frame-cycles, the fewest frames, then the fewest bytes,\n"
    "                each pointing the PPU at its first change\n"
    "  --unknown FIRST-LAST\n"
    "                with --from: OLD is not known from PPU address FIRST to LAST\n"
    "                (or at one ADDRESS; repeated for more), so the code never\n"
    "                writes there, neither a change nor a gap written through, and\n"
    "                points the PPU anew past it: the input's bytes there are not\n"
    "                written\n"
    "  --range ADDRESS=INPUT\n"
    "                bytes for the PPU from ADDRESS on (INPUT a file or :hex),\n"
    "                instead of infile and --address; repeated, one routine writes\n"
    "                the ranges in the order given, pointing the PPU at each that\n"
    "                does not go on from the one before; with --frame-cycles, over\n"
    "                frames as one upload\n"
    "                --from and --range are exact at every level: fewest cycles at\n"
    "                -O7, fewest bytes at -O1 to -O6 with calls of level+1 to 8\n"
    "                stores (-O0 is -O1), fewest bytes within <n> cycles with\n"
    "                --optimal -Oc/-Ocx (without it, the first level that fits)\n"
    "  --batch FILE  a routine NAME for each line NAME [ADDRESS] INPUT of FILE\n"
    "                (INPUT a file in FILE's folder, or :hex; NAME ADDRESS INPUT\n"
    "                ADDRESS INPUT ... for several ranges), made with the options\n"
    "                given, or with --frame-cycles its frame routines; their\n"
    "                addresses in TABLE_table, TABLE_count of them (TABLE from\n"
    "                --label, else upload); the report gives the totals; a line\n"
    "                NAME [ADDRESS] INPUT may go on with from OLD, or after LINE\n"
    "                (OLD is that line's input), and unknown FIRST-LAST: the\n"
    "                change from OLD, as --from makes it\n"
    "  --table       with --label: the routine's NAME_count = 1 and NAME_table\n"
    "                after it, as a frame split or a batch has its own\n"
    "  --runtime DIR write the runtime's sources into DIR, with --prefix and the\n"
    "                segments fixed in them, for ca65 to assemble as they are\n"
    "  --code-segment NAME\n"
    "                the segment of the routines, for --runtime (default: CODE)\n"
    "  --zeropage-segment NAME\n"
    "                the segment of copy's pointer and the queue's variables,\n"
    "                for --runtime (default: ZEROPAGE)\n"
    "  --runtime-path\n"
    "                print the directory of the installed runtime\n"
    "  FILE@OFFSET,LENGTH\n"
    "                wherever an input or OLD is a file: LENGTH bytes of it (else\n"
    "                all the rest) from OFFSET on, each decimal, $hex or 0xhex\n"
    "  --name=VALUE  the same as --name VALUE, for every long option with a value\n"
    "  -h            print this text\n"
    "  --help        print this text and exit with status 0\n"
    "  --version     print the program name and version\n"
    "\n"
    "Instead of infile, a string of hexadecimal bytes may be supplied, starting with a colon.\n";

// The 11-byte example: one input whose cost differs at almost every level.
const std::string ELEVEN = ":000000010203030303100F";

// Shared by the four instantiations below, which run as HelpAndMessages/CommandLine,
// Reports/CommandLine and so on. The plain TEST(CommandLine, ...) cases further down belong to a
// separate suite called just CommandLine, so a test filter has to match both forms to run them
// together.
class CommandLine : public ::testing::TestWithParam<Case> {};

// No name generator is given to the instantiations, so a row is known by its index in its list,
// and inserting one renumbers those after it.
TEST_P(CommandLine, PrintsExactlyAndExits) { expectRun(GetParam()); }

// Ends without a newline, unlike the next two messages. The comparison is exact, so the difference
// counts.
const std::string UNKNOWN_ONE = "-R: unknown register 'q'";
// The standard output form is the short one. The copy on standard error adds the registers to
// choose from, which is why the rows spell both out.
const std::string NO_REGISTER = "-R: must specify at least one register\n";
// Shared by -Oc and -Ocx. Only the copy on standard error tells which of the two was left without
// its number.
const std::string NO_BUDGET = "-Oc/-Ocx: number of cycles expected\n";

// Standard output gets two lines, the second with the hint about -h. Standard error has the hint
// in parentheses on a single line, with a suggestion when the argument is close to a known option,
// so that text is written out row by row instead of being built here.
std::string unknownOption(const std::string& arg) {
  return "Unknown option: " + arg + "\nType kelvane -h for help\n";
}

// Standard output is a file here, so every error has its copy on standard
// error.
INSTANTIATE_TEST_SUITE_P(
    HelpAndMessages, CommandLine,
    ::testing::Values(
        Case{{}, HELP, 1}, Case{{"-h"}, HELP, 1}, Case{{"-O3", "-h", "-Rq", ":00"}, HELP, 1},
        Case{{"-R"}, NO_REGISTER, 1, "kelvane: -R: must specify at least one register (a, x or y)\n"},
        Case{{"-R", ":00"}, NO_REGISTER, 1, errorLine("-R: must specify at least one register (a, x or y)")},
        Case{{"-Rq", ":00"}, UNKNOWN_ONE, 1, "kelvane: -R: unknown register 'q' in '-Rq' (the registers are a, x and y)\n"},
        Case{{"-Raxyb"}, "-R: unknown register 'b'", 1,
             errorLine("-R: unknown register 'b' in '-Raxyb' (the registers are a, x and y)")},
        Case{{"-Rq", "-h"}, UNKNOWN_ONE, 1, errorLine("-R: unknown register 'q' in '-Rq' (the registers are a, x and y)")},
        Case{{"-Oc"}, NO_BUDGET, 1, "kelvane: -Oc/-Ocx: number of cycles expected after '-Oc'\n"},
        Case{{"-O1", "-Ocx"}, NO_BUDGET, 1, errorLine("-Oc/-Ocx: number of cycles expected after '-Ocx'")},
        Case{{"-"}, unknownOption("-"), 1, "kelvane: Unknown option: - (type kelvane -h for help)\n"},
        Case{{"-q7", ":00"}, unknownOption("-q7"), 1, errorLine("Unknown option: -q7 (type kelvane -h for help)")},
        // Long options are whole words.
        Case{{"--"}, unknownOption("--"), 1, errorLine("Unknown option: -- (type kelvane -h for help)")},
        Case{{"--hel"}, unknownOption("--hel"), 1,
             errorLine("Unknown option: --hel (did you mean --help? type kelvane -h for help)")},
        Case{{"--versions", ":00"}, unknownOption("--versions"), 1,
             errorLine("Unknown option: --versions (did you mean --version? type kelvane -h for help)")},
        Case{{"--OPTIMAL", ":00"}, unknownOption("--OPTIMAL"), 1,
             errorLine("Unknown option: --OPTIMAL (did you mean --optimal? type kelvane -h for help)")},
        Case{{"no-such-file.bin"}, "could not open input file\n", 1,
             "kelvane: could not open input file 'no-such-file.bin': No such file or directory\n"},
        Case{{""}, "could not open input file\n", 1, errorLine("could not open input file '': No such file or directory")},
        Case{{"."}, "could not read input file\n", 1, "kelvane: could not read input file '.': Is a directory\n"},
        Case{{"-Oc", "-5", ":00"}, "Could not find optimization <= -5 cycles", 1,
             "kelvane: Could not find optimization <= -5 cycles (the fastest, -O7, takes 6)\n"},
        Case{{"-Ocx", "0", ELEVEN}, "Could not find optimization <= 0 cycles", 1, notFoundCopy("0", 56)},
        Case{{"-Oc", "-99999999999", ":00"}, "Could not find optimization <= -2147483648 cycles", 1,
             notFoundCopy("-2147483648", 6)}));

// A load costs 2 bytes and 2 cycles, a plain store 3 and 4, a call of k stores 3 and 12 + 4k. So
// three 00 and two 01 at -O1 take 2 + 3 + 2 + 3 = 10 bytes and 2 + 24 + 2 + 20 = 48 cycles. The
// copy loop takes 5 + n bytes and is reported at 15n + 24 cycles, even for n = 0. That is why a
// budget of 0 with no input passes over level 0 and ends at level 1. The rows also fix that -Oc
// after -Ocx does not bring level 0 back, and that a budget of -1 leaves the chosen level in
// force.
INSTANTIATE_TEST_SUITE_P(
    Reports, CommandLine,
    ::testing::Values(
        Case{{"-O1", ":0000000101"},
             "ldx #$00\njsr stx3  ;00 00 00 \nldy #$01\njsr sty2  ;01 01 \n" + report(1, 10, 48), 0},
        Case{{"-O3"}, report(3, 0, 0), 0, noInputWarning("-O3")},
        Case{{"-O0"}, "ldy #0\njsr copy\n" + report(0, 5, 24), 0, noInputWarning("-O0")},
        Case{{":"}, report(7, 0, 0), 0},
        Case{{":0a0B"}, "ldx #$0A\nstx $2007 ;0A\nldy #$0B\nsty $2007 ;0B\n" + report(7, 10, 12), 0},
        Case{{":ABC"}, "ldx #$AB\nstx $2007 ;AB\n" + report(7, 5, 6), 0, hexWarnings(":ABC")},
        Case{{":G1"}, "ldx #$01\nstx $2007 ;01\n" + report(7, 5, 6), 0, hexWarnings(":G1")},
        Case{{":zz"}, "ldx #$00\nstx $2007 ;00\n" + report(7, 5, 6), 0, hexWarnings(":zz")},
        Case{{"-O0", ":000102"}, "ldy #3\njsr copy\n.byte $02,$01,$00\n" + report(0, 8, 69), 0, copyWarnings(3)},
        Case{{"-O0", "-Rxy", ":000000"}, "ldx #$00\njsr stx3  ;00 00 00 \n" + report(0, 5, 26), 0},
        Case{{"-Ray", "-Rx", ":0102"}, "ldx #$01\nstx $2007 ;01\ninx\nstx $2007 ;02\n" + report(7, 9, 12), 0},
        Case{{"-Ryxa", "-O1", ":0000"}, "ldx #$00\njsr stx2  ;00 00 \n" + report(1, 5, 22), 0},
        Case{{"-O2", "-O9", "-O", "-Oz", ":00"}, "ldx #$00\nstx $2007 ;00\n" + report(2, 5, 6), 0,
             noLevelWarning("-O9") + noLevelWarning("-O") + noLevelWarning("-Oz")},
        Case{{"-O15", ":00"}, "ldx #$00\nstx $2007 ;00\n" + report(1, 5, 6), 0, extraCharactersWarning("-O15", "-O1")},
        Case{{"no-such-file.bin", ":00"}, "ldx #$00\nstx $2007 ;00\n" + report(7, 5, 6), 0,
             ignoredWarning("no-such-file.bin")},
        Case{{"-Oc", "100"}, "ldy #0\njsr copy\n" + report(0, 5, 24), 0, noInputWarning("100", "-Oc")},
        Case{{"-Oc", ":00"}, report(1, 0, 0), 0, budgetWarning(":00", "-Oc") + noInputWarning(":00", "-Oc")},
        Case{{"-Ocq", ":00"}, report(1, 0, 0), 0,
             extraCharactersWarning("-Ocq", "-Oc") + budgetWarning(":00", "-Oc") + noInputWarning(":00", "-Oc")},
        Case{{"-Ocxq", "100"}, report(1, 0, 0), 0, extraCharactersWarning("-Ocxq", "-Ocx") + noInputWarning("100", "-Ocx")},
        Case{{"-Ocx", "100", "-Oc", "100"}, report(1, 0, 0), 0, noInputWarning("100", "-Oc")},
        Case{{"-O2", "-Oc", "-1", ":00"}, "ldx #$00\nstx $2007 ;00\n" + report(2, 5, 6), 0},
        Case{{"-Oc", "  +40x", ":00"}, "ldy #1\njsr copy\n.byte $00\n" + report(0, 6, 39), 0, copyWarnings(1, false, 40)},
        Case{{"-Ocx", "99999999999", ":00"}, "ldx #$00\nstx $2007 ;00\n" + report(1, 5, 6), 0},
        Case{{"-O0", std::string(":") + std::string(510, '0')},
             "ldy #255\njsr copy\n.byte $00" + [] {
               // The first $00 stands in the literal before this, so 254 more make the 255 bytes
               // that 510 digits give. This is the largest table the loop takes: 5 + 255 = 260
               // bytes and 15 * 255 + 24 = 3849 cycles.
               std::string s;
               for (int i = 0; i < 254; i++) s += ",$00";
               return s;
             }() + "\n" + report(0, 260, 3849),
             0, copyWarnings(255)}));

// 512 digits are 256 bytes, one more than the copy loop takes. With -Oc the run is then refused
// outright, although level 1 would keep to the budget; -Ocx never considers the loop and goes
// straight there. Without a or y, level 0 is made of loads and calls and has no such limit: 256
// bytes are 32 calls of 8 stores, so 2 + 32 * 3 = 98 bytes and 2 + 32 * 44 = 1410 cycles.
INSTANTIATE_TEST_SUITE_P(CopyLimit, CommandLine,
                         ::testing::Values(Case{{"-O0", std::string(":") + std::string(512, '0')}, TOO_LARGE, 1,
                                                "kelvane: input data too large for -O0 (256 bytes, at most 255)\n"
                                                "kelvane: Use -O1 to -O7; Or use -Ocx instead of -Oc\n"},
                                           Case{{"-Oc", "100000", std::string(":") + std::string(512, '0')},
                                                TOO_LARGE, 1, tooLargeCopy(256)},
                                           // No copy loop without a or y, nor from -Ocx: no limit.
                                           Case{{"-O0", "-Rxy", std::string(":") + std::string(512, '0')},
                                                "ldx #$00\n" + repeat("jsr stx8  ;" + repeat("00 ", 8) + "\n", 32) +
                                                    report(0, 98, 1410),
                                                0},
                                           Case{{"-Oc", "100000", "-Ry", std::string(":") + std::string(512, '0')},
                                                "ldy #$00\n" + repeat("jsr sty8  ;" + repeat("00 ", 8) + "\n", 32) +
                                                    report(0, 98, 1410),
                                                0},
                                           Case{{"-Ocx", "100000", std::string(":") + std::string(512, '0')},
                                                "ldx #$00\n" + repeat("jsr stx8  ;" + repeat("00 ", 8) + "\n", 32) +
                                                    report(1, 98, 1410),
                                                0}));

// Command lines that follow the rules but most likely do not say what was
// meant: standard output and status stay as they were, and each cause gets
// one warning naming its argument.
INSTANTIATE_TEST_SUITE_P(
    SilentMistakes, CommandLine,
    ::testing::Values(
        Case{{":00", ":01"}, "ldx #$01\nstx $2007 ;01\n" + report(7, 5, 6), 0,
             "kelvane: warning: ':00' is ignored: only the last argument is the input\n"},
        Case{{"three.bin", "-O3"}, report(3, 0, 0), 0,
             "kelvane: warning: 'three.bin' is ignored: only the last argument is the input\n"
             "kelvane: warning: no input: the last argument, '-O3', is an option, so the code is empty\n"},
        Case{{"-O3"}, report(3, 0, 0), 0,
             "kelvane: warning: no input: the last argument, '-O3', is an option, so the code is empty\n"},
        // The input taken as the budget, and what was meant as the budget
        // left behind.
        Case{{"-Oc5000", "three.bin"}, report(1, 0, 0), 0,
             "kelvane: warning: '-Oc5000': the characters after -Oc are ignored; its budget is the next argument\n"
             "kelvane: warning: budget 'three.bin' of -Oc is not a number; read as 0\n"
             "kelvane: warning: no input: the last argument, 'three.bin', is the budget of -Oc, so the code is empty\n"},
        Case{{"-Ocx", "fast", ":"}, report(1, 0, 0), 0,
             "kelvane: warning: budget 'fast' of -Ocx is not a number; read as 0\n"},
        Case{{"-Ocx7", "100", ":00"}, "ldx #$00\nstx $2007 ;00\n" + report(1, 5, 6), 0,
             "kelvane: warning: '-Ocx7': the characters after -Ocx are ignored; its budget is the next argument\n"},
        Case{{"-O12", ":0000"}, "ldx #$00\njsr stx2  ;00 00 \n" + report(1, 5, 22), 0,
             "kelvane: warning: '-O12': the characters after -O1 are ignored\n"},
        Case{{"-O8", ":00"}, "ldx #$00\nstx $2007 ;00\n" + report(7, 5, 6), 0,
             "kelvane: warning: '-O8': no level 0 to 7 after -O; the option is ignored\n"},
        Case{{"-O1", "-Oz", ":0000"}, "ldx #$00\njsr stx2  ;00 00 \n" + report(1, 5, 22), 0,
             "kelvane: warning: '-Oz': no level 0 to 7 after -O; the option is ignored\n"},
        Case{{"-O", ":00"}, "ldx #$00\nstx $2007 ;00\n" + report(7, 5, 6), 0,
             "kelvane: warning: '-O': no level 0 to 7 after -O; the option is ignored\n"},
        Case{{"-Rx", "--optimal"}, report(7, 0, 0), 0,
             "kelvane: warning: no input: the last argument, '--optimal', is an option, so the code is empty\n"},
        // Not mistakes: an empty input given as such, a budget with a sign,
        // blanks and a tail, no budget, options repeated.
        Case{{"-O3", ":"}, report(3, 0, 0), 0}, Case{{"-Oc", " +12x", "-Oc", "-1", ":00"}, "ldx #$00\nstx $2007 ;00\n" + report(7, 5, 6), 0},
        Case{{"-O1", "-O7", "-Rx", "-Raxy", "-Oc", "100", ":00"}, "ldy #1\njsr copy\n.byte $00\n" + report(0, 6, 39), 0,
             copyWarnings(1, false, 100)}));

// The status is what tells --help from -h: the text is the same, but -h exits with 1.
TEST(LongOptions, HelpAndVersionExitWithStatus0) {
  expectRun({{"--help"}, HELP, 0});
  // Wherever it stands, as -h; nothing after it is looked at.
  expectRun({{"-O3", "--help", "-Rq", "-q", ":00"}, HELP, 0});
  // The version as the help's first line gives it.
  expectRun({{"--version"}, "kelvane V1.0\n", 0});
  // The 5 is taken as the budget, then --version ends the run before the input is opened, so the
  // missing file causes no error.
  expectRun({{"-Oc", "5", "--version", "no-such-file"}, "kelvane V1.0\n", 0});
  // Ties the version line to the help's first line; the + 1 keeps the newline in the comparison. A
  // new version number has to be put into HELP and into the two literals above.
  EXPECT_EQ(runKelvane({"--version"}).out, HELP.substr(0, HELP.find('\n') + 1));
}

// --optimal is taken anywhere before the input and the output stays right:
// the input's bytes, in order, with the registers and the level asked for,
// reported as it runs.
TEST(LongOptions, OptimalIsAnOption) {
  // One command line and the limits its output must keep to. The mask has the same bit order as
  // Checked::registersUsed, so the two can be combined directly.
  struct Run {
    std::vector<std::string> args;
    unsigned registers;  // bit 0, 1, 2 for a, x, y
    int level;           // -1: a budget of 100 cycles instead
  };
  // The masks follow the -R options: all three registers by default is 7, x and y are 2 + 4 = 6, y
  // alone is 4. The option stands first, between others and last before the input, to show that
  // its place does not matter.
  const Run runs[] = {{{"--optimal", "-O1", ELEVEN}, 7, 1},
                      {{"-O1", "--optimal", "-Rxy", ELEVEN}, 6, 1},
                      {{"-Ocx", "100", "-Ry", "--optimal", ELEVEN}, 4, -1}};
  for (const Run& run : runs) {
    // The Case is built only to be printed with a failure; its empty output and status 0 are not
    // compared with anything.
    SCOPED_TRACE(testing::PrintToString(Case{run.args, "", 0}));
    RunResult r = runKelvane(run.args);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    Checked c = checkOutput(r.out);
    // Must come before the checks below, since the other fields mean nothing once a line is
    // malformed.
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.bytes, std::vector<uint8_t>({0, 0, 0, 1, 2, 3, 3, 3, 3, 0x10, 0x0f}));
    // Clearing the allowed bits leaves those of registers the code should not have touched. With
    // the mask 6, for example, only a use of a, bit 0, would remain.
    EXPECT_EQ(c.registersUsed & ~run.registers, 0u);
    if (run.level >= 0) {
      EXPECT_EQ(c.level, run.level);
    } else {
      // The search is free to settle on any level, so only the bound of 100 cycles is held against
      // it.
      EXPECT_LE(c.reportCycles, 100);
    }
    EXPECT_EQ(c.reportSize, c.size);
    // Plain cycles are enough here: neither level 1 nor -Ocx yields the copy loop, the one form
    // whose slowest run differs from its recount.
    EXPECT_EQ(c.reportCycles, c.cycles);
  }
}

// The example that the register-choice rule loses most on: a byte that
// starts no chain goes to a whatever a's value is still worth.
TEST(Optimal, BeatsTheRuleWhereItLosesMost) {
  // The input is 3 + 50 * 3 + 1 = 154 bytes with no two equal neighbours. Once 00, 40 and 20 each
  // sit in a register of their own, the fifty rounds in the middle need no further load.
  std::string hex = ":008010";
  for (int i = 0; i < 50; i++) hex += "004020";
  hex += "80";
  Checked rule = checkOutput(runKelvane({hex}).out);
  Checked best = checkOutput(runKelvane({"--optimal", hex}).out);
  ASSERT_EQ(best.error, "");
  // The 154 stores take 616 cycles in both outputs, so the rule spends 204 on bringing values into
  // registers and the exact search only 12, that is six loads of 2 cycles.
  EXPECT_EQ(rule.reportCycles, 820);
  EXPECT_EQ(best.reportCycles, 628);  // 1 + 50 * 3 + 2 bytes: 4 loads, then stores only
  EXPECT_EQ(best.cycles, best.reportCycles);
  // Guards against a saving that comes from writing something else.
  EXPECT_EQ(best.bytes, rule.bytes);
}

// Every --optimal output read back on seeded inputs, levels and register
// sets: the right bytes, only the registers allowed, the level asked for,
// figures that are the code's own, and never worse than the rule's code in
// the level's own order (cycles first at -O7, bytes first below it). With a
// budget: no more bytes, or as many and no more cycles, than any level's
// own --optimal code within it and than the same search without
// --optimal, and the level the code keeps to: 0 for the copy loop, 7
// without calls, else the shortest call's stores less one, at most 6.
TEST(Optimal, ReadBackAndNeverWorse) {
  // A fixed seed makes every run test the same inputs. All random choices come from this one
  // sequence, so adding, removing or reordering a call of next changes the cases after it.
  uint32_t seed = 7;
  // Gives a number from 0 to n - 1, so n must not be 0. The multiplication wraps modulo 2 to the
  // 32nd, and the lowest 8 bits are dropped because in a generator of this kind they repeat after
  // few steps.
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525 + 1013904223;
    return (seed >> 8) % n;
  };
  // Taken in turn by round number. Seven sets against the two alternating alphabet sizes below
  // mean that each set meets both kinds within the 40 rounds.
  const char* const SETS[] = {"axy", "a", "x", "y", "xy", "ay", "ax"};
  for (int round = 0; round < 40; round++) {
    // About one round in five has 300 to 499 bytes, which the copy loop must refuse. The others
    // have 0 to 59, so an empty input is possible.
    size_t n = next(5) == 0 ? 300 + next(200) : next(60);
    // Odd rounds draw from up to 256 values, even ones from at most 6, where values come back
    // often enough for keeping them in registers to pay. An alphabet of 1 gives a single repeated
    // byte.
    uint32_t alphabet = 1 + next(round % 2 ? 256 : 6);
    uint32_t base = next(256);
    std::string hex = ":";
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < n; i++) {
      // The cast wraps past 255, so a base of 250 and a draw of 10 give 4, and ranges across the
      // wrap are tested too.
      uint8_t b = (uint8_t)(base + next(alphabet));
      // Repeats the last byte about one time in four, so that runs long enough for calls turn up
      // in wide alphabets as well.
      if (i > 0 && next(4) == 0) b = bytes.back();
      bytes.push_back(b);
      static const char DIGITS[] = "0123456789ABCDEF";
      hex += DIGITS[b >> 4];
      hex += DIGITS[b & 15];
    }
    std::string regs = SETS[round % 7];
    // The copy loop needs both a and y, so only the sets axy and ay can have it. For the others
    // level 0 gives ordinary loads, stores and calls.
    bool copyLoop = regs.find('a') != std::string::npos && regs.find('y') != std::string::npos;
    // Filled by the loop over the levels and read again by the budget searches after it, so that
    // loop has to finish first.
    int64_t size[8], cycles[8];
    for (int level = 0; level <= 7; level++) {
      std::vector<std::string> args = {"--optimal", "-O" + std::to_string(level), "-R" + regs, hex};
      SCOPED_TRACE(testing::PrintToString(Case{args, "", 0}));
      RunResult r = runKelvane(args);
      if (level == 0 && copyLoop && n > 255) {
        EXPECT_EQ(r.out, TOO_LARGE);
        // There is no code to measure, and the largest value keeps level 0 out of reach of any
        // budget.
        size[0] = cycles[0] = INT64_MAX;
        continue;
      }
      ASSERT_EQ(r.status, 0);
      Checked c = checkOutput(r.out);
      ASSERT_EQ(c.error, "");
      EXPECT_EQ(c.bytes, bytes);
      // Rebuilds the allowed mask from the letters in regs, in the bit order of registersUsed, and
      // checks that no other bit is set.
      EXPECT_EQ(c.registersUsed & ~(unsigned)((regs.find('a') != std::string::npos) |
                                              (regs.find('x') != std::string::npos) << 1 |
                                              (regs.find('y') != std::string::npos) << 2),
                0u);
      EXPECT_EQ(c.level, level);
      EXPECT_EQ(c.reportSize, c.size);
      // With --optimal the copy loop is reported at its worst case, not at the usual model: 3
      // bytes are 15 * 3 + 43 = 88 cycles instead of 69. For other code slowest equals cycles.
      EXPECT_EQ(c.reportCycles, c.slowest);
      size[level] = c.size;
      cycles[level] = c.slowest;
      // The loop's text follows from the bytes alone, with no registers or calls to choose, so
      // there is nothing to compare with the rule's output.
      if (level == 0 && copyLoop) continue;
      Checked rule = checkOutput(runKelvane({"-O" + std::to_string(level), "-R" + regs, hex}).out);
      // Pairs compare by their first member and by the second only on a tie. At level 7 more bytes
      // are accepted if cycles are saved, while below it more cycles are accepted if bytes are
      // saved.
      if (level == 7) {
        EXPECT_LE(std::make_pair(c.cycles, c.size), std::make_pair(rule.cycles, rule.size));
      } else {
        EXPECT_LE(std::make_pair(c.size, c.cycles), std::make_pair(rule.size, rule.cycles));
      }
    }
    // A budget at a level's cycles, or just below.
    int64_t budget = cycles[1 + next(7)] - next(2);
    // Both options get the same budget. It comes from one of the levels 1 to 7, never from level
    // 0, whose figure may be the placeholder above. One cycle less than a level's own figure shuts
    // that level out and makes the search find another or fail.
    for (const char* option : {"-Oc", "-Ocx"}) {
      // For "-Oc" index 3 is the terminating NUL, so the read stays within the string.
      int first = option[3] == 'x' ? 1 : 0;
      // Stays -1 when no level keeps to the budget, in which case the run is expected to fail.
      int expected = -1;
      for (int level = first; level <= 7; level++) {
        // Level 0 competes only as a copy loop that takes the input.
        if (level == 0 && (!copyLoop || n > 255)) continue;
        if (cycles[level] > budget) continue;
        // The best level within the budget, by bytes and then by cycles. The strict comparison
        // keeps the lower level on a full tie, which does not matter below, as only the figures
        // are used.
        if (expected < 0 || std::make_pair(size[level], cycles[level]) <
                                std::make_pair(size[expected], cycles[expected])) {
          expected = level;
        }
      }
      // --optimal has to stay the first element: the comparison run further down drops exactly
      // that one to get the same command without it.
      std::vector<std::string> args = {"--optimal", option, std::to_string(budget), "-R" + regs, hex};
      SCOPED_TRACE(testing::PrintToString(Case{args, "", 0}));
      RunResult r = runKelvane(args);
      // Level 7 with --optimal already has the fewest cycles of any straight-line code, so when it
      // does not fit, a free mix of calls and stores cannot fit either.
      if (expected < 0) {
        EXPECT_EQ(r.out, "Could not find optimization <= " + std::to_string(budget) + " cycles");
        EXPECT_EQ(r.status, 1);
        continue;
      }
      ASSERT_EQ(r.status, 0);
      Checked c = checkOutput(r.out);
      ASSERT_EQ(c.error, "");
      EXPECT_EQ(c.bytes, bytes);
      EXPECT_EQ(c.reportSize, c.size);
      EXPECT_EQ(c.reportCycles, c.slowest);
      // Holds the copy loop to its slowest run. With 3 bytes and a budget of 80, its 69 modelled
      // cycles would fit, but its 88 do not.
      EXPECT_LE(c.slowest, budget);
      // The level is worked out from the code itself. A shortest call of 2 stores gives level 1
      // and one of 3 gives level 2; 7 and 8 both give 6, since level 7 is kept for code without
      // calls.
      EXPECT_EQ(c.level, c.copyLoop ? 0 : c.shortestCall == 0 ? 7 : std::min(6, c.shortestCall - 1));
      // A bound and not an equality: the budget search may mix plain stores and calls more freely
      // than any single level, and so come out smaller.
      EXPECT_LE(std::make_pair(c.size, c.slowest), std::make_pair(size[expected], cycles[expected]));
      // The search without --optimal chooses by the report's model; its
      // code is a bound where it keeps to the budget at its slowest.
      RunResult plain = runKelvane(std::vector<std::string>(args.begin() + 1, args.end()));
      Checked rule = checkOutput(plain.out);
      // The plain search may also fail where the exact one succeeds, for instance when -Oc refuses
      // an input of more than 255 bytes, and then there is no code to compare with.
      if (plain.status == 0 && rule.slowest <= budget) {
        EXPECT_LE(std::make_pair(c.size, c.slowest), std::make_pair(rule.size, rule.slowest));
      }
    }
  }
}

// On a terminal the errors are seen where they are printed, so standard
// error gets no copy; warnings go there all the same.
TEST(CommandLine, NoErrorCopiesOnATerminal) {
  // The error rows give no standard error text, where the same errors written to a file expect a
  // copy. The last row succeeds and still expects both of its warnings, in the order of the
  // arguments.
  const Case cases[] = {
      {{"-Rq", ":00"}, UNKNOWN_ONE, 1},
      {{"-q"}, unknownOption("-q"), 1},
      {{"-Oc"}, NO_BUDGET, 1},
      {{"no-such-file.bin"}, "could not open input file\n", 1},
      {{"-Oc", "-5", ":00"}, "Could not find optimization <= -5 cycles", 1},
      {{"-O0", std::string(":") + std::string(512, '0')}, TOO_LARGE, 1},
      {{"-O8", ":00", ":01"}, "ldx #$01\nstx $2007 ;01\n" + report(7, 5, 6), 0,
       noLevelWarning("-O8") + ignoredWarning(":00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = runKelvane(c.args, Stdout::TERMINAL);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

// The 11-byte example's size and cycles at every level.
TEST(CommandLine, ElevenBytesAtEveryLevel) {
  // Level 0 is the copy loop: 5 + 11 bytes and 15 * 11 + 24 = 189 cycles. From level 4 on a call
  // needs at least 5 stores and no run is that long, so 11 plain stores and 12 bytes and 12 cycles
  // for the values make 45 and 56. Level 3 folds the four 03 into a call, 9 bytes less and 12
  // cycles more: 36 and 68. Levels 1 and 2 fold the three 00 as well, 6 bytes less and 12 cycles
  // more: 30 and 80.
  const int size[8] = {16, 30, 30, 36, 45, 45, 45, 45};
  const int cycles[8] = {189, 80, 80, 68, 56, 56, 56, 56};
  for (int level = 0; level <= 7; level++) {
    RunResult r = runKelvane({"-O" + std::to_string(level), ELEVEN});
    // Compares the report alone, so the test does not depend on which registers the code uses.
    EXPECT_EQ(tail(r.out), report(level, size[level], cycles[level])) << "level " << level;
    EXPECT_EQ(r.status, 0);
  }
}

// Levels are tried from the lowest up, and the first whose reported cycles keep to the budget is
// taken. For this input the size never falls as the level rises, so the first that fits is also
// among the smallest.
TEST(CommandLine, BudgetSearchTakesTheFirstLevelWithinIt) {
  struct Search {
    std::vector<std::string> args;
    std::string report;
  };
  // For 60, levels 0 to 3 take 189, 80, 80 and 68, so level 4 with 56 is the first to fit. The
  // pair 189 and 188 shows that the budget itself is still allowed, and the last row that an -O0
  // before -Oc does not fix the level. Without --optimal the copy loop counts at 15n + 24, so 189
  // is enough for it here.
  const Search searches[] = {
      {{"-Oc", "60", ELEVEN}, report(4, 45, 56)},
      {{"-Ocx", "100", ELEVEN}, report(1, 30, 80)},
      {{"-Oc", "200", ELEVEN}, report(0, 16, 189)},
      {{"-Oc", "189", ELEVEN}, report(0, 16, 189)},
      {{"-Oc", "188", ELEVEN}, report(1, 30, 80)},
      {{"-O0", "-Oc", "56", ELEVEN}, report(4, 45, 56)},
  };
  for (const Search& s : searches) {
    RunResult r = runKelvane(s.args);
    EXPECT_EQ(tail(r.out), s.report) << s.args[0] << " " << s.args[1];
    EXPECT_EQ(r.status, 0);
  }
}

TEST(CommandLine, ReadsFilesAsRawBytes) {
  // mkstemp writes the final name into this string's own buffer, so name stays good only while
  // path is alive and unchanged.
  std::string path = tempTemplate("kelvane-input");
  char* name = path.data();
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // A NUL, a CR/LF pair and a byte with the top bit set must all survive.
  const unsigned char bytes[] = {0x00, 0x0D, 0x0A, 0xFF};
  // Written and closed before the binary starts, so that it finds the four bytes in the file.
  ASSERT_EQ(write(fd, bytes, sizeof bytes), (ssize_t)sizeof bytes);
  close(fd);
  RunResult r = runKelvane({"-O0", "ignored-first-name", name});
  // The table holds the bytes in reverse, last one first, because the loop counts y down. Four
  // bytes make 5 + 4 = 9 in size and 15 * 4 + 24 = 84 cycles.
  EXPECT_EQ(r.out, "ldy #4\njsr copy\n.byte $FF,$0A,$0D,$00\n" + report(0, 9, 84));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, ignoredWarning("ignored-first-name") + copyWarnings(4));

  // An empty file is no input at all.
  FILE* f = fopen(name, "wb");
  // Opening for writing has already cut the file to no bytes, so closing it at once leaves it
  // empty under the same name.
  fclose(f);
  r = runKelvane({name});
  EXPECT_EQ(r.out, report(7, 0, 0));
  EXPECT_EQ(r.status, 0);
  // mkstemp leaves its file behind, so the test has to remove it, and only after the second run
  // has read it.
  unlink(name);
}

}  // namespace
