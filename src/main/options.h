// The command line: the only source of settings.
#pragma once

#include "common/args.h"

// The nine help words, null-terminated, in the order they are tested.
extern const char* const helpStrs[];

// Parses argv[1..argc-1]. Prints the help text or warnings to standard output; never fails.
Args parseArgs(int argc, const char* const* argv);

// Writes the help text and one line feed to standard output.
void print_help();
