// Placeholder until this layer lands: the commands say so and fail.
#include "Commands.h"

#include <cstdio>

int CmdExport(const Args&)
{
    std::fprintf(stderr, "kora: this command is not available in this build yet\n");
    return 3;
}

