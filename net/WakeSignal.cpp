#include "WakeSignal.h"

namespace {
thread_local TWakeSignalStore *ThisThreadsStore = nullptr;
} // namespace

TWakeSignalStore::TWakeSignalStore() : FOuter(ThisThreadsStore) {
    ThisThreadsStore = this;
}

TWakeSignalStore::~TWakeSignalStore() {
    ThisThreadsStore = FOuter;
}

TThreadWakeSignal::TThreadWakeSignal() {
    TWakeSignalStore *store = ThisThreadsStore;
    if (!store || store->FSpares.empty()) {
        FSignal = std::make_unique<TWakeSignal>();
        return;
    }
    FSignal = std::move(store->FSpares.back());
    store->FSpares.pop_back();
    FSignal->Lower();
}

TThreadWakeSignal::~TThreadWakeSignal() {
    TWakeSignalStore *store = ThisThreadsStore;
    if (!store || FSignal->Handle() == invalid_socket)
        return; // closed here; one that could not be made is tried afresh next time
    try {
        store->FSpares.push_back(std::move(FSignal));
    } catch (const std::bad_alloc &) {
        // closed here instead
    }
}
