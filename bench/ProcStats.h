// What the benchmark reads about a forwarder process from /proc. A process tree is summed, because some
// forwarders serve each connection in a child process of their own.
#pragma once
#include <vector>

namespace bench {

std::vector<int> ProcessTree(int pid);    // the process and all its descendants
double TreeCpuSeconds(int pid);           // user plus system time used so far
double TreeMemoryMiB(int pid, bool peak); // VmRSS, or VmHWM with peak set
void ResetPeakMemory(int pid);            // starts VmHWM afresh at the current size

} // namespace bench
