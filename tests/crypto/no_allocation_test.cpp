// hash::md5 and rc4Cipher are used on the password path and must never allocate: this
// binary replaces the global allocation functions with counting ones and checks that
// the count does not move across every operation of both objects.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "crypto/md5.h"
#include "crypto/rc4.h"

namespace {
std::atomic<long> g_allocations{0};

// Kept out of line so the compiler does not pair the inlined free() with operator new
// and warn about a mismatch: in this binary both sides use malloc and free.
__attribute__((noinline)) void release(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

TEST(NoAllocation, CountingAllocatorSeesAVector) {
    // Guards the check below: if the replacement were not in effect it would pass vacuously.
    const long before = g_allocations.load();
    std::vector<int>* v = new std::vector<int>(10);
    delete v;
    EXPECT_GE(g_allocations.load() - before, 2);
}

TEST(NoAllocation, Md5AndRc4AllocateNothing) {
    static uint8_t data[10000];
    for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i);
    const char key[] = "a key of some length, zero byte:\0 end";

    const long before = g_allocations.load();
    {
        hash::md5 h;
        h.update(data, 0);
        h.update(data, 3);
        h.update(data + 3, 61);
        h.update(data + 64, sizeof data - 64);
        const hash::md5::result r = h.finish();
        EXPECT_TRUE(r.is_same(r.begin(), r.size()));

        rc4Cipher cipher;
        cipher.setKey("text key");
        cipher.setKey(key, static_cast<int>(sizeof key));
        cipher.crypt(data, 100, 1);
        cipher.crypt(data, 5000, 1);
        cipher.crypt(data, static_cast<int>(sizeof data), 0);
        cipher.crypt(data, 0, 0);
        data[0] = cipher.crypt(data[0]);
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
}

}  // namespace
