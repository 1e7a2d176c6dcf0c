// The start-up sequence of the program; main() only calls RunTarnix.
#pragma once

int RunTarnix(int argc, char **argv);
