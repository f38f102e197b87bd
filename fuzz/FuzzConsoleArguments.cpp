// The console runner's command line from arbitrary bytes, NUL-separated into arguments: nothing may crash, and what
// is accepted must be what the runner can use.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConsoleOptions.h"
#include "SettingsValues.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *AData, std::size_t ASize) {
    std::vector<std::string> arguments{"vornutunel-console"};
    std::string current;
    for (std::size_t i = 0; i < ASize; ++i) {
        if (AData[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(AData[i]);
        }
    }
    arguments.push_back(current);
    std::vector<const char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(argument.c_str());

    TConsoleOptions options;
    if (!ParseArguments(static_cast<int>(argv.size()), argv.data(), options).empty())
        return 0;
    const bool bindSound = options.LocalBind.empty() || !TrimBlanks(options.LocalBind).empty();
    if (options.LocalPort < 0 || options.LocalPort > 65535 || options.StatsSeconds < 0 ||
        options.KassaId.find_first_of("\r\n") != std::string::npos || !bindSound)
        std::abort();
    return 0;
}
