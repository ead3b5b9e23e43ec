// The platform layer under the foundation: thread identity, yielding and a
// thread-local slot with a thread-exit hook, over POSIX threads.
#pragma once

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
    unsigned key_ = 0;
    bool exists_ = false;
};

}  // namespace orvex::platform
