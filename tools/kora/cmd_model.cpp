// Placeholder until this layer lands: the commands say so and fail.
#include "Commands.h"

#include <cstdio>

int CmdInfo(const Args&)
{
    std::fprintf(stderr, "kora: this command is not available in this build yet\n");
    return 3;
}

int CmdConvert(const Args&)
{
    std::fprintf(stderr, "kora: this command is not available in this build yet\n");
    return 3;
}

int CmdImage(const Args&)
{
    std::fprintf(stderr, "kora: this command is not available in this build yet\n");
    return 3;
}

