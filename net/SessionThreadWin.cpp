/*
 * Runs a caller's function on a new thread with a small reserved stack, handing it over as a heap
 * pointer that RunBody takes over and deletes.
 */
#include <cerrno>
#include <memory>
#include <process.h>
#include <system_error>
#include <windows.h>

#include "SessionThread.h"

namespace {
unsigned __stdcall RunBody(void *ABody) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()> *>(ABody));
    (*body)();
    return 0;
}
} // namespace

void StartSessionThread(std::function<void()> ABody) {
    auto body = std::make_unique<std::function<void()>>(std::move(ABody));
    // Without the flag the size would be the stack's initial commit, not its reservation.
    const uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(kSessionThreadStack), RunBody, body.get(),
                                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0)
        throw std::system_error(errno, std::generic_category(), "no thread for a session");
    body.release();
    // Closing the handle does not stop the thread; it only gives up the means to wait for it.
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}
