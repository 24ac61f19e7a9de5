// The observer of the reads of files.
#include "platform/rtl/FileReadObserver.h"

#include <atomic>

namespace {

std::atomic<TFileReadObserver> Observer{nullptr};

} // namespace

void SetFileReadObserver(TFileReadObserver Value) {
    Observer.store(Value);
}

void ObserveFileRead(int64_t Count) {
    if (const TFileReadObserver observer = Observer.load(std::memory_order_relaxed))
        observer(Count);
}
