// Linked into every test program: it starts with the signals its tests send at
// their defaults and none blocked, whatever it inherited. Under nohup SIGHUP
// comes ignored, in a shell's background job SIGINT and SIGQUIT do, and the
// agent keeps an ignored SIGHUP ignored; the children and programs the tests
// start inherit what is set here.
#include <csignal>
#include <initializer_list>

namespace {

const bool signalsAtDefaults = [] {
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        std::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    return ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}();

} // namespace
