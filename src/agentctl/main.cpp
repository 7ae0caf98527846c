#include "AgentCtl.h"
#include "util/ConsoleInput.h"
#include "util/ProcessSignals.h"

#include <exception>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

int main(int argc, char* argv[])
{
    zl::abap::util::ignoreSigpipe();
    // Files made in the agent's folders stay writable for its group and are never
    // world-readable.
    ::umask(007);
    zl::abap::util::saveConsoleInputMode();
    std::set_terminate(zl::abap::cli::onTerminate);
    const int exitCode = zl::abap::cli::runAgentCtl(argc, argv);
    spdlog::shutdown();
    return exitCode;
}
