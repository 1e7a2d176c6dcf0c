// tarnix_leadin: the child process in which the play-script import runs the
// user's Lua script; started by the import, never by the user.
#include "events/scripthost/scripthost.h"
#include "platform/childprocess.h"

int main(int argc, char **argv)
{
    RunLeadInChild(ChildChannelDescriptor, argc > 1 ? argv[1] : nullptr);
}
