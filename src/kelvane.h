// The command-line front end and the helpers it shares with the generator.
#pragma once

#include <cstdint>

struct Unroller;

// Turns two hexadecimal digit characters into 0..255. Only '0'-'9' and
// upper-case 'A'-'F' count; any other character contributes 0.
int hexdec8(char high, char low);

// Prints the usage text to standard output.
void printHelp();

// Sets optLevel to the first level from firstLevel to 7 whose pass stays
// within cycleBudget cycles; false when none does. Ends the process when it
// reaches level 0's copy loop with more bytes than it takes.
bool chooseLevel(Unroller& unroller, int32_t cycleBudget, int firstLevel);

// The whole program run: options, input, generation, report. Returns the
// exit status (the copy-loop limit ends the process from inside the pass);
// running out of memory is an error like the others, with status 1.
int kelvaneMain(int argc, char** argv);
