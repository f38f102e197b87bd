/*
 * Measures a process and its descendants by reading Linux's /proc files. The CPU, memory and
 * peak-reset functions each call ProcessTree afresh, so children that came or went since the last
 * call are taken into account. Nothing is kept between calls but the clock tick rate.
 */
#include "ProcStats.h"

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace bench {

namespace {

// The kernel lists children under the thread that created them, so the entries of all threads are
// read. A process that is gone yields an empty list.
std::vector<int> ChildrenOf(int pid) {
    std::vector<int> children;
    std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(taskDir.c_str());
    if (!dir)
        return children;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream list(taskDir + "/" + entry->d_name + "/children");
        int child;
        while (list >> child)
            children.push_back(child);
    }
    closedir(dir);
    return children;
}

// The key carries its colon. For "VmRSS:   5120 kB", stod skips the blanks and stops at the unit,
// giving 5120.
double StatusKiB(int pid, const std::string &key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stod(line.substr(key.size()));
    return 0;
}

} // namespace

std::vector<int> ProcessTree(int pid) {
    std::vector<int> tree{pid};
    // The vector grows inside the loop, so an index is used: push_back could invalidate iterators.
    for (size_t i = 0; i < tree.size(); ++i)
        for (int child : ChildrenOf(tree[i]))
            tree.push_back(child);
    return tree;
}

double TreeCpuSeconds(int pid) {
    static const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    double ticks = 0;
    for (int member : ProcessTree(pid)) {
        std::ifstream stat("/proc/" + std::to_string(member) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t nameEnd = text.rfind(')'); // the command name may contain spaces
        if (nameEnd == std::string::npos)
            continue;
        // Skips the ")" and the space after it: "12 (my app) S 1" is read from "S".
        std::istringstream fields(text.substr(nameEnd + 2));
        std::string field;
        // after the name: state is field 3; utime and stime are fields 14 and 15
        for (int index = 3; index <= 15 && fields >> field; ++index)
            if (index >= 14)
                ticks += std::stod(field);
    }
    return ticks / ticksPerSecond;
}

// With peak set, this adds up each process's own peak, even if they fell at different moments.
double TreeMemoryMiB(int pid, bool peak) {
    double kib = 0;
    for (int member : ProcessTree(pid))
        kib += StatusKiB(member, peak ? "VmHWM:" : "VmRSS:");
    return kib / 1024;
}

void ResetPeakMemory(int pid) {
    for (int member : ProcessTree(pid))
        std::ofstream("/proc/" + std::to_string(member) + "/clear_refs") << "5";
}

} // namespace bench
