// POSIX implementation of the platform thread layer.
#include "foundation/platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvex::platform {

// Wraps Linux's thread id call, the scheduler yield and one pthread key per ThreadSlot. create()
// makes the key and then raises exists_, which get(), set() and destroy() check before touching
// the key. Without a key, get() returns null and set() drops the value.
int currentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

void yieldThread() { ::sched_yield(); }

bool ThreadSlot::create(Destructor onThreadExit) {
    pthread_key_t key;
    if (::pthread_key_create(&key, onThreadExit) != 0) return false;
    key_.store(static_cast<unsigned>(key), std::memory_order_relaxed);
    exists_.store(true, std::memory_order_release);
    return true;
}

void ThreadSlot::destroy() {
    if (!exists_.load(std::memory_order_acquire)) return;
    // The flag falls before the key is deleted, so calls that see it cleared leave the deleted key
    // alone.
    exists_.store(false, std::memory_order_release);
    ::pthread_key_delete(static_cast<pthread_key_t>(key_.load(std::memory_order_relaxed)));
}

bool ThreadSlot::exists() const { return exists_.load(std::memory_order_acquire); }

void *ThreadSlot::get() const {
    if (!exists_.load(std::memory_order_acquire)) return nullptr;
    return ::pthread_getspecific(static_cast<pthread_key_t>(key_.load(std::memory_order_relaxed)));
}

void ThreadSlot::set(void *value) {
    if (exists_.load(std::memory_order_acquire))
        ::pthread_setspecific(static_cast<pthread_key_t>(key_.load(std::memory_order_relaxed)), value);
}

}  // namespace orvex::platform
