/*
 * Encodes text for the locale and flushes each line at once.
 */
#include "workspace/console.h"

#include <cstdio>

void print_console(const QString& line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
