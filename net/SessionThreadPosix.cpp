/*
 * Runs a caller's function on a new detached thread with a stack of kSessionThreadStack bytes: the
 * function moves to the heap, and RunBody takes it over and deletes it when it is done.
 */
#include <memory>
#include <pthread.h>
#include <system_error>

#include "SessionThread.h"

namespace {
void *RunBody(void *ABody) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()> *>(ABody));
    (*body)();
    return nullptr;
}
} // namespace

void StartSessionThread(std::function<void()> ABody) {
    auto body = std::make_unique<std::function<void()>>(std::move(ABody));
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kSessionThreadStack);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, RunBody, body.get());
    pthread_attr_destroy(&attributes);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "no thread for a session");
    // Once the create has succeeded the new thread owns the function; keeping it here too would
    // delete it twice.
    body.release();
}
