// vornu-test-bridge: the stand-in bridge server, run until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "FakeBridge.h"

namespace {

const char kUsage[] = "usage: vornu-test-bridge --target HOST:PORT [--listen [ADDRESS:]PORT] [--accept-id ID]... "
                      "[--route ID=HOST:PORT]... [--password PASSWORD]\n"
                      "  Answers REQ_CONNECT|<id>|<password> with OK and relays to the target, or for an ID of --route "
                      "to its own.\n  Without --accept-id and --route every ID is accepted, without --password every "
                      "password.\n  Listens on 127.0.0.1:7500 by default; prints the port once listening.\n";

// Options apply in order: a repeated --accept-id or --route adds an entry, while a repeated
// --listen port, --target or --password replaces the earlier value. Bad input throws, and main
// prints the message with the usage.
TTestBridgeConfig ParseArguments(int argc, char **argv) {
    TTestBridgeConfig config;
    bool haveTarget = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Tested before the check for a value because it takes none. The text goes to stdout with
        // exit code 0, as asking for help is no error.
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc)
            throw std::runtime_error("missing value after " + option);
        std::string value = argv[++i];
        if (option == "--target") {
            SplitHostPort(value, config.TargetHost, config.TargetPort);
            haveTarget = true;
        } else if (option == "--listen") {
            if (value.find(':') == std::string::npos)
                config.ListenPort = std::stoi(value);
            else
                SplitHostPort(value, config.ListenAddress, config.ListenPort);
        } else if (option == "--accept-id") {
            config.AcceptIds.push_back(value);
        } else if (option == "--route") {
            // The target follows the last "=", so that an ID may hold one.
            const std::size_t equals = value.rfind('=');
            if (equals == std::string::npos || equals == 0)
                throw std::runtime_error("--route needs ID=HOST:PORT, not " + value);
            TTestBridgeTarget target;
            SplitHostPort(value.substr(equals + 1), target.Host, target.Port);
            config.Routes.emplace_back(value.substr(0, equals), target);
        } else if (option == "--password") {
            config.Password = value;
        } else {
            throw std::runtime_error("unknown option " + option);
        }
    }
    if (!haveTarget)
        throw std::runtime_error("--target is required");
    return config;
}

} // namespace

int main(int argc, char **argv) {
    try {
        TTestBridgeConfig config = ParseArguments(argc, argv);
        // sigwait needs these signals blocked: otherwise SIGTERM would by default end the process
        // before bridge.Stop could run.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); // before any thread starts, so all inherit it
        std::signal(SIGPIPE, SIG_IGN);
        TTestBridge bridge(config);
        // Prints what Start returns and not the configured port, because with port 0 the system
        // picks one.
        std::printf("vornu-test-bridge listening on %s:%d\n", config.ListenAddress.c_str(), bridge.Start());
        // Stdout to a pipe or file is normally buffered in blocks, so without the flush a program
        // waiting for this line wouldn't see it while the bridge runs.
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        bridge.Stop();
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "vornu-test-bridge: %s\n%s", error.what(), kUsage);
        return 2;
    }
}
