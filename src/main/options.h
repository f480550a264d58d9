// The command line: the only source of settings.
#pragma once

#include "common/args.h"

// The nine help words, null-terminated, in the order they are tested.
extern const char* const helpStrs[];

// Asks for the version line; tested together with the help words, the first of them wins.
inline constexpr const char* kVersionWord = "--version";

// Parses argv[1..argc-1]. Prints the help text, the version line or warnings to standard
// output; never fails.
Args parseArgs(int argc, const char* const* argv);

// Writes the help text, then the lines of the options added after it, to standard output.
void print_help();
