/*
 * Passes the command line to run_boxwright, whose result becomes the exit code.
 */
#include "app/app_main.h"

int main(int argc, char** argv)
{
    return run_boxwright(argc, argv);
}
