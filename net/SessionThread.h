#pragma once
// Threads with a small stack for the listener's sessions and their forward halves: with the default 2 MiB each, the
// two threads of a session fill the 2 GiB address space of a 32-bit process at about 300 sessions. The stack is
// reserved, not committed, so it costs address space only.
#include <cstddef>
#include <functional>

// The stack each session thread reserves; sanitizers need more for their bookkeeping.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSessionThreadStack = 4u << 20;
#else
constexpr std::size_t kSessionThreadStack = 256u << 10;
#endif

// Runs ABody on a new detached thread with a kSessionThreadStack stack; throws std::system_error when no thread can
// be made.
void StartSessionThread(std::function<void()> ABody);
