#include "MainLogger.h"
#include "WatcherMain.h"
#include "util/ProcessSignals.h"

namespace {

// The main log exists before main runs; its file opens with the first message.
[[maybe_unused]] const bool mainLoggerInstalled =
    (zl::abap::installMainLogger(zl::abap::createMainLogger()), true);

} // namespace

int main(int argc, char* argv[])
{
    zl::abap::util::ignoreSigpipe();
    return zl::abap::runWatcher(argc, argv);
}
