// vornu-bench-engine: runs one tunnel of the engine library in this process until SIGTERM, then times its Stop.
//   vornu-bench-engine --port PORT --bridge HOST:PORT --id ID --password PASSWORD
// Log lines are counted, not printed, so the figures show the relay rather than a terminal.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "TestPeer.h"
#include "VornuAdminTunel.h"

int main(int argc, char **argv) {
    try {
        int port = 3535, bridgePort = 7500;
        std::string bridgeHost = "127.0.0.1", id, password;
        for (int i = 1; i + 1 < argc; i += 2) {
            std::string option = argv[i], value = argv[i + 1];
            if (option == "--port")
                port = std::stoi(value);
            else if (option == "--bridge")
                SplitHostPort(value, bridgeHost, bridgePort);
            else if (option == "--id")
                id = value;
            else if (option == "--password")
                password = value;
            else
                throw std::runtime_error("unknown option " + option);
        }
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        std::signal(SIGPIPE, SIG_IGN);
        std::atomic<long> lines{0};
        TVornuAdminTunelServer tunnel({port, bridgeHost, bridgePort, id, password});
        tunnel.OnLog = [&lines](const std::string &) { ++lines; };
        tunnel.Start();
        std::printf("vornu-bench-engine listening on port %d\n", port);
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        auto start = std::chrono::steady_clock::now();
        tunnel.Stop();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("Stop returned after %.1f ms; %ld log lines\n", ms, lines.load());
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "vornu-bench-engine: %s\n", error.what());
        return 2;
    }
}
