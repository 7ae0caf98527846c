#include "Sweeper.h"
#include "util/ProcessSignals.h"

#include <spdlog/spdlog.h>

int main(int argc, char* argv[])
{
    zl::abap::util::ignoreSigpipe();
    const int exitCode = zl::abap::runSweeper(argc, argv);
    spdlog::shutdown();
    return exitCode;
}
