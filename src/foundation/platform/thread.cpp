// POSIX implementation of the platform thread layer.
#include "foundation/platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvex::platform {

int currentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

void yieldThread() { ::sched_yield(); }

bool ThreadSlot::create(Destructor onThreadExit) {
    pthread_key_t key;
    if (::pthread_key_create(&key, onThreadExit) != 0) return false;
    key_ = static_cast<unsigned>(key);
    exists_ = true;
    return true;
}

void ThreadSlot::destroy() {
    if (!exists_) return;
    ::pthread_key_delete(static_cast<pthread_key_t>(key_));
    exists_ = false;
}

bool ThreadSlot::exists() const { return exists_; }

void *ThreadSlot::get() const {
    return exists_ ? ::pthread_getspecific(static_cast<pthread_key_t>(key_)) : nullptr;
}

void ThreadSlot::set(void *value) {
    if (exists_) ::pthread_setspecific(static_cast<pthread_key_t>(key_), value);
}

}  // namespace orvex::platform
