// The platform layer under the foundation: thread identity, yielding and a
// thread-local slot with a thread-exit hook, over POSIX threads.
#pragma once

#include <atomic>

namespace orvex::platform {

// The operating system's identifier of the calling thread.
int currentThreadId();

// Gives up the rest of the calling thread's time slice.
void yieldThread();

// One thread-local slot whose value, when not null at thread exit, is handed
// to the destructor given at creation. create() may be called again after
// destroy(); values stored before destroy() are forgotten, not destroyed.
class ThreadSlot {
public:
    using Destructor = void (*)(void *);
    bool create(Destructor onThreadExit);
    void destroy();
    bool exists() const;
    void *get() const;
    void set(void *value);

private:
    // Created under the caller's lock but read by every thread without
    // one: the key is published by the release store of exists_.
    std::atomic<unsigned> key_{0};
    std::atomic<bool> exists_{false};
};

}  // namespace orvex::platform
