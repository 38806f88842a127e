#pragma once

#include <cstdio>

// The command line's help, to `out`: standard output when asked for, standard error after
// a command line that could not be used.
void print_usage(FILE* out);
