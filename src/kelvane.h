// The command-line front end and the helpers it shares with the generator.
#pragma once

#include <cstdint>

// "kelvane" and "1.0": in the help text, --version and every message.
extern const char PROGRAM_NAME[];
extern const char PROGRAM_VERSION[];

// Turns two hexadecimal digit characters into 0..255. Only '0'-'9' and
// upper-case 'A'-'F' count; any other character contributes 0.
int hexdec8(char high, char low);

// Prints the usage text to standard output.
void printHelp();

// The whole program run: options, input, generation, report. Returns the
// exit status; running out of memory is an error like the others, with status 1.
int kelvaneMain(int argc, char** argv);
