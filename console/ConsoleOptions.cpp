/*
 * Turns the command line into a TConsoleOptions in one pass, stopping at the first argument it
 * refuses and returning the reason as text. Fields filled before a refusal stay filled, so the
 * caller has to look at the returned text before using AOptions. main does so, then lays the
 * accepted values over those of the settings file.
 */
#include "ConsoleOptions.h"
#include "SettingsValues.h"

namespace {

constexpr char kUsage[] =
    "usage: vornutunel-console [--config PATH] [--id KASSA_ID] [--port LOCAL_PORT] [--bind ADDRESS] "
    "[--stats SECONDS] [--sessions] [--tunnel KASSA_ID:LOCAL_PORT]... [--log-folder PATH]";
// main passes the seconds times 1000 to WaitForStopRequest, which takes an int: 86400 gives
// 86,400,000, well inside 32 bits.
constexpr int kMostStatsSeconds = 86400;

} // namespace

std::string ParseArguments(int argc, const char *const *argv, TConsoleOptions &AOptions) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--sessions") {
            AOptions.Sessions = true;
            continue;
        }
        // The name is checked before its value is fetched, so an unknown last argument is reported
        // as unknown and not as lacking a value.
        if (option != "--config" && option != "--id" && option != "--port" && option != "--bind" &&
            option != "--stats" && option != "--tunnel" && option != "--log-folder")
            return "unknown argument \"" + option + "\"; " + kUsage;
        if (i + 1 >= argc)
            return option + " needs a value; " + kUsage;
        // The next argument is taken as it stands, even when it looks like an option: "--id
        // --port" gives the ID "--port".
        std::string value = argv[++i];
        if (option == "--config")
            AOptions.ConfigPath = value;
        else if (option == "--log-folder") {
            if ((AOptions.LogFolder = TrimBlanks(value)).empty())
                return "--log-folder needs a folder";
        } else if (option == "--id") {
            // The ID goes into the bridge's request line, which a line break would split into two requests.
            if (value.find_first_of("\r\n") != std::string::npos)
                return "--id must not contain a line break (CR or LF)";
            // Kept apart from the text, so that a blank --id still counts as given: main then
            // refuses it instead of falling back to the file's ID.
            AOptions.HasId = true;
            AOptions.KassaId = value;
        } else if (option == "--bind") {
            if ((AOptions.LocalBind = TrimBlanks(value)).empty())
                return "--bind needs an address, such as 127.0.0.1 or 0.0.0.0";
        } else if (option == "--tunnel") {
            // The port follows the last colon, so that an ID may hold one.
            std::size_t colon = value.rfind(':');
            std::string id = colon == std::string::npos ? std::string() : TrimBlanks(value.substr(0, colon));
            // "shop:7:4000" gives the ID "shop:7" and port 4000. Without a colon the ID is empty
            // and the port 0, which the check below refuses.
            int port = colon == std::string::npos ? 0 : WholeNumberUpTo(value.substr(colon + 1), 65535);
            if (id.find_first_of("\r\n") != std::string::npos)
                return "--tunnel: the ID must not contain a line break (CR or LF)";
            if (id.empty() || port == 0)
                return "--tunnel needs KASSA_ID:LOCAL_PORT (a port from 1 to 65535), "
                       "not \"" +
                       value + "\"";
            for (const auto &tunnel : AOptions.Tunnels)
                if (tunnel.second == port)
                    return "--tunnel: port " + std::to_string(port) + " is given to two tunnels";
            AOptions.Tunnels.emplace_back(id, port);
        } else if (option == "--port") {
            if ((AOptions.LocalPort = WholeNumberUpTo(value, 65535)) == 0)
                return "--port needs a number from 1 to 65535, not \"" + value + "\"";
        } else if ((AOptions.StatsSeconds = WholeNumberUpTo(value, kMostStatsSeconds)) == 0)
            return "--stats needs a number of seconds from 1 to " + std::to_string(kMostStatsSeconds) + ", not \"" +
                   value + "\"";
    }
    return std::string();
}
