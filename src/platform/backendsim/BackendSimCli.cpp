#include "backendsim/BackendSimCli.h"

#include "backendsim/BackendServer.h"

#include <charconv>
#include <csignal>
#include <fstream>
#include <optional>
#include <ostream>
#include <pthread.h>
#include <stdexcept>

namespace zl::platform::backendsim {

namespace {

constexpr const char* usage =
    "usage: backendsim [--host 127.0.0.1|::1] [--port N] [--cert-file PATH] [--token-file PATH]\n"
    "                  [--customer NAME] [--clock-offset-ms N]\n"
    "Serves the backend stand-in over HTTPS until SIGINT or SIGTERM. The certificate is\n"
    "generated at start; --cert-file writes it (PEM) for clients to trust, --token-file\n"
    "writes a bearer token the stand-in accepts. Prints one line when ready:\n"
    "backendsim ready port=<port>\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <class Int>
Int number(const std::string& option, const std::string& value)
{
    Int result{};
    // from_chars stops at the first character it can't use and still reports success, so "80x" is
    // refused only by the comparison of end. An empty value, or one too large for Int, sets ec
    // instead.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), result);
    if (ec != std::errc() || end != value.data() + value.size())
        throw UsageError(option + " needs a number, not '" + value + "'");
    return result;
}

struct CliOptions {
    ServerOptions server;
    std::string certFile;
    std::string tokenFile;
    bool help = false;
};

CliOptions parse(const std::vector<std::string>& args)
{
    CliOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
            continue;
        }
        // Options other than help need a value, so a last argument standing alone fails here
        // before its name is looked up. That is why the message names both causes.
        if (i + 1 >= args.size())
            throw UsageError("unknown option or missing value: " + option);
        const std::string& value = args[++i];
        if (option == "--host")
            options.server.host = value;
        else if (option == "--port")
            options.server.port = number<int>(option, value);
        else if (option == "--cert-file")
            options.certFile = value;
        else if (option == "--token-file")
            options.tokenFile = value;
        else if (option == "--customer")
            options.server.customer = value;
        else if (option == "--clock-offset-ms")
            options.server.clockOffsetMs = number<std::int64_t>(option, value);
        else
            throw UsageError("unknown option: " + option);
    }
    return options;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // The stream buffers the text, so a write error may only show on flush. A failed open leaves
    // the stream in a failed state and is caught here too.
    if (!file.flush())
        throw std::runtime_error("cannot write " + path);
}

} // namespace

int runBackendsim(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    CliOptions options;
    try {
        options = parse(args);
    } catch (const UsageError& e) {
        err << "backendsim: " << e.what() << "\n" << usage;
        return 2;
    }
    if (options.help) {
        out << usage;
        return 0;
    }
    // The server writes without MSG_NOSIGNAL; a client that goes away must not end us.
    std::signal(SIGPIPE, SIG_IGN);
    // Stop signals are taken by sigwait below; threads started later inherit the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        BackendServer server(options.server);
        if (!options.certFile.empty())
            writeCertificatePem(server.certificate(), options.certFile);
        if (!options.tokenFile.empty())
            writeFile(options.tokenFile, server.token() + "\n");
        server.start();
        // std::endl flushes, which matters because this thread blocks next: a parent process
        // reading a pipe would otherwise wait for a line still held in the buffer.
        out << "backendsim ready port=" << server.port() << std::endl;
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
        return 0;
    } catch (const std::exception& e) {
        err << "backendsim: " << e.what() << "\n";
        return 1;
    }
}

} // namespace zl::platform::backendsim
