// Our MD5 and RC4 next to libcrypto's on the same buffers. Each "ours" benchmark has a
// "libcrypto" twin with the same argument, so bench/run can print the ratio per case.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>
#include <openssl/rc4.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "crypto/md5.h"
#include "crypto/rc4.h"

namespace {

// A cache-line aligned buffer of pseudo-random bytes. The alignment is fixed because
// malloc's placement of a 1 MiB block changes with what ran before (mmap or heap), and
// libcrypto's RC4 runs up to a third faster on some placements than on others.
class buffer {
  public:
    explicit buffer(size_t len)
        : _len(len), _data(static_cast<uint8_t*>(std::aligned_alloc(64, round_up(len)))) {
        if (_data == nullptr) throw std::bad_alloc();
        uint32_t x = 0x12345678;
        for (size_t i = 0; i < len; ++i) {
            x = x * 1664525u + 1013904223u;
            _data[i] = static_cast<uint8_t>(x >> 24);
        }
    }
    ~buffer() { std::free(_data); }
    buffer(const buffer&) = delete;
    buffer& operator=(const buffer&) = delete;

    uint8_t* data() { return _data; }
    size_t size() const { return _len; }

  private:
    static size_t round_up(size_t len) { return (len + 63) / 64 * 64; }
    size_t _len;
    uint8_t* _data;
};

void BM_md5_ours(benchmark::State& state) {
    buffer data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        hash::md5 h;
        h.update(data.data(), data.size());
        hash::md5::result r = h.finish();
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_md5_libcrypto(benchmark::State& state) {
    buffer data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        uint8_t digest[MD5_DIGEST_LENGTH];
        MD5_CTX ctx;
        MD5_Init(&ctx);
        MD5_Update(&ctx, data.data(), data.size());
        MD5_Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Both ciphers' states sit on a cache-line boundary: libcrypto's RC4 loses about a
// fifth of its speed when its key structure or the data is not 64-byte aligned.

// The derivation's pattern: schedule a fresh key, then take a few keystream bytes.
constexpr int kKeyLen = 56;
constexpr int kShortStream = 16;

void BM_rc4_setkey_ours(benchmark::State& state) {
    buffer key(kKeyLen);
    for (auto _ : state) {
        alignas(64) rc4Cipher cipher;
        cipher.setKey(reinterpret_cast<const char*>(key.data()), kKeyLen);
        uint8_t out[kShortStream] = {};
        cipher.crypt(out, kShortStream, 0);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kShortStream);
}

void BM_rc4_setkey_libcrypto(benchmark::State& state) {
    buffer key(kKeyLen);
    for (auto _ : state) {
        alignas(64) RC4_KEY k;
        RC4_set_key(&k, kKeyLen, key.data());
        uint8_t out[kShortStream] = {};
        RC4(&k, kShortStream, out, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kShortStream);
}

void BM_rc4_stream_ours(benchmark::State& state) {
    buffer key(kKeyLen);
    buffer data(static_cast<size_t>(state.range(0)));
    alignas(64) rc4Cipher cipher;
    cipher.setKey(reinterpret_cast<const char*>(key.data()), kKeyLen);
    for (auto _ : state) {
        cipher.crypt(data.data(), static_cast<int>(data.size()), 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_rc4_stream_libcrypto(benchmark::State& state) {
    buffer key(kKeyLen);
    buffer data(static_cast<size_t>(state.range(0)));
    alignas(64) RC4_KEY k;
    RC4_set_key(&k, kKeyLen, key.data());
    for (auto _ : state) {
        RC4(&k, data.size(), data.data(), data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// 1 MiB in calls of 255 bytes: too short for the 32-bit working copy that long calls
// use, so this runs the generator on the cipher's own byte state. Next to the 1 MiB
// case it shows what the byte state costs.
constexpr int kBytePathChunk = 255;

void BM_rc4_stream_bytestate_ours(benchmark::State& state) {
    buffer key(kKeyLen);
    buffer data(static_cast<size_t>(state.range(0)));
    alignas(64) rc4Cipher cipher;
    cipher.setKey(reinterpret_cast<const char*>(key.data()), kKeyLen);
    for (auto _ : state) {
        for (size_t at = 0; at < data.size(); at += kBytePathChunk) {
            const size_t n = std::min<size_t>(kBytePathChunk, data.size() - at);
            cipher.crypt(data.data() + at, static_cast<int>(n), 0);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_rc4_stream_bytestate_libcrypto(benchmark::State& state) {
    buffer key(kKeyLen);
    buffer data(static_cast<size_t>(state.range(0)));
    alignas(64) RC4_KEY k;
    RC4_set_key(&k, kKeyLen, key.data());
    for (auto _ : state) {
        for (size_t at = 0; at < data.size(); at += kBytePathChunk) {
            const size_t n = std::min<size_t>(kBytePathChunk, data.size() - at);
            RC4(&k, n, data.data() + at, data.data() + at);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_md5_ours)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_md5_libcrypto)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_rc4_setkey_ours);
BENCHMARK(BM_rc4_setkey_libcrypto);
BENCHMARK(BM_rc4_stream_ours)->Arg(1 << 20);
BENCHMARK(BM_rc4_stream_libcrypto)->Arg(1 << 20);
BENCHMARK(BM_rc4_stream_bytestate_ours)->Arg(1 << 20);
BENCHMARK(BM_rc4_stream_bytestate_libcrypto)->Arg(1 << 20);

BENCHMARK_MAIN();
