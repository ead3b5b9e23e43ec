// An explicit stack for the walks over content models, which must not
// recurse: models nest as deep as their text does. The first frames live in
// the object; more come from the allocator hooks, and push() reports a
// failure to grow by returning false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <orvex/xmlmemory.h>

namespace orvex::valid {

template <class T, size_t Inline = 32>
class FrameStack {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    FrameStack() = default;
    ~FrameStack() {
        if (data_ != inline_) xmlFree(data_);
    }
    FrameStack(const FrameStack &) = delete;
    FrameStack &operator=(const FrameStack &) = delete;

    bool push(const T &value) {
        if (size_ == capacity_ && !grow()) return false;
        data_[size_++] = value;
        return true;
    }
    void pop() { size_--; }
    bool empty() const { return size_ == 0; }
    // Valid until the next push.
    T &top() { return data_[size_ - 1]; }

private:
    bool grow() {
        if (capacity_ > SIZE_MAX / 2 / sizeof(T)) return false;
        size_t cap = capacity_ * 2;
        T *bigger;
        if (data_ == inline_) {
            bigger = static_cast<T *>(xmlMalloc(cap * sizeof(T)));
            if (bigger != nullptr)
                std::memcpy(static_cast<void *>(bigger), inline_, sizeof(inline_));
        } else {
            bigger = static_cast<T *>(xmlRealloc(data_, cap * sizeof(T)));
        }
        if (bigger == nullptr) return false;
        data_ = bigger;
        capacity_ = cap;
        return true;
    }

    T inline_[Inline];
    T *data_ = inline_;
    size_t size_ = 0;
    size_t capacity_ = Inline;
};

}  // namespace orvex::valid
