// The values of an energy stack: a float buffer that owns heap memory or a memory map, so that a
// stack read by another process can be used in place and a big stack need not be zero-filled.
// Header-only: every library that holds a stack uses it, whatever else it links.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <new>
#include <utility>

class StackBuffer {
public:
    StackBuffer() = default;
    StackBuffer(std::initializer_list<float> values) { *this = values; }
    StackBuffer(const StackBuffer& other) { *this = other; }
    StackBuffer(StackBuffer&& other) noexcept { *this = std::move(other); }
    StackBuffer& operator=(const StackBuffer& other) {
        if (this == &other) return *this;
        allocateUninitialised(other.size_);
        if (size_) std::memcpy(data_, other.data_, size_ * sizeof(float));
        return *this;
    }
    StackBuffer& operator=(StackBuffer&& other) noexcept {
        if (this == &other) return *this;
        const bool own = std::exchange(other.ownHeap_, false);
        take(std::exchange(other.data_, nullptr), std::exchange(other.size_, 0),
             std::exchange(other.release_, nullptr));
        ownHeap_ = own;
        return *this;
    }
    StackBuffer& operator=(std::initializer_list<float> values) {
        allocateUninitialised(values.size());
        std::copy(values.begin(), values.end(), data_);
        return *this;
    }
    ~StackBuffer() { clear(); }

    // n values, those past the old size set to 0, as std::vector::resize.
    void resize(size_t n) {
        if (n == size_) return;
        float* p = allocate(n);
        const size_t kept = std::min(n, size_);
        if (kept) std::memcpy(p, data_, kept * sizeof(float));
        std::fill(p + kept, p + n, 0.0f);
        take(p, n, [p] { std::free(p); });
        ownHeap_ = true;
    }
    void assign(size_t n, float value) {
        allocateUninitialised(n);
        std::fill(data_, data_ + n, value);
    }
    // n values left unset, for a reader that writes every one (first touched by the threads that
    // fill them, so that the pages are spread over them). 64-byte aligned, big buffers on 2 MiB.
    void allocateUninitialised(size_t n) {
        if (n == size_ && ownHeap_) return;
        float* p = allocate(n);
        take(p, n, [p] { std::free(p); });
        ownHeap_ = true;
    }
    // Takes n floats at p that `release` gives back (a memory map, say); the buffer owns them.
    void adopt(float* p, size_t n, std::function<void()> release) {
        take(p, n, std::move(release));
    }
    void clear() { take(nullptr, 0, nullptr); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    float* data() { return data_; }
    const float* data() const { return data_; }
    float* begin() { return data_; }
    float* end() { return data_ + size_; }
    const float* begin() const { return data_; }
    const float* end() const { return data_ + size_; }
    float& operator[](size_t i) { return data_[i]; }
    const float& operator[](size_t i) const { return data_[i]; }

    // The same values bit for bit (NaNs compare by their bits, unlike std::vector's ==).
    bool operator==(const StackBuffer& other) const {
        return size_ == other.size_ &&
               (size_ == 0 || std::memcmp(data_, other.data_, size_ * sizeof(float)) == 0);
    }
    bool operator!=(const StackBuffer& other) const { return !(*this == other); }

private:
    static float* allocate(size_t n) {
        if (n == 0) return nullptr;
        constexpr size_t big = size_t(8) << 20, page = size_t(2) << 20;
        if (n > (size_t(-1) - page) / sizeof(float)) throw std::bad_alloc();
        const size_t bytes = n * sizeof(float);
        const size_t align = bytes >= big ? page : 64;
        void* p = std::aligned_alloc(align, (bytes + align - 1) / align * align);
        if (!p) throw std::bad_alloc();
        return static_cast<float*>(p);
    }
    void take(float* p, size_t n, std::function<void()> release) {
        if (release_) release_();
        data_ = p;
        size_ = n;
        release_ = std::move(release);
        ownHeap_ = false;
    }

    float* data_ = nullptr;
    size_t size_ = 0;
    std::function<void()> release_; // gives data_ back; empty when there is none
    bool ownHeap_ = false;          // data_ came from allocate
};
