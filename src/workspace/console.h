#pragma once

#include <QString>

// Writes one diagnostic line to standard output (the program has no log file).
void print_console(const QString& line);
