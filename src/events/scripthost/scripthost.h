// The Lua 5.1 host of the play-script import, run in a child process of its
// own (the program tarnix_leadin), so that nothing a script does can crash
// the program, outlast a press of "停止" or cost it memory: the owner ends
// the child whenever it wants. The child takes what the run needs from its
// owner (scriptchannel.h), opens base, table, math and string only (without
// string.dump; loadstring and load refuse a precompiled chunk, and the
// pattern functions a pattern that would nest too deep), registers the 38
// host functions, runs the script and calls its TXTLeadIn. showmessage waits
// for the owner's box. Files the script writes are kept in the child; when
// the whole run succeeds they go to the owner, which commits them. Reading is
// limited to the game folder, the base folder and the play text, writing to
// the game folder, both to regular files, opened without waiting, each the
// very file its name first led to (a name that leads elsewhere now, as a
// folder on its way swapped for a link meanwhile makes it, ends the run,
// named). The run's memory is counted (the Lua state, the staged files and
// the host functions' own copies) against its cap, and the child's address
// space is bounded too.
#pragma once

// The child's whole life: its socket at fd, its owner's id as given on its
// command line. Never returns.
[[noreturn]] void RunLeadInChild(int fd, const char *ownerArgument);

// The deepest pattern the string library's matcher is given: each capture
// and each repeated or optional item nests it once more.
constexpr int MaxPatternDepth = 200;
