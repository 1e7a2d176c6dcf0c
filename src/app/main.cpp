/*
 * Hands the command line to RunTarnix, whose result becomes the exit code.
 */
#include "shell/startup.h"

int main(int argc, char **argv)
{
    return RunTarnix(argc, argv);
}
