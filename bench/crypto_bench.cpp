// Our MD5 and RC4 next to libcrypto's on the same buffers. Each "ours" benchmark has a
// "libcrypto" twin with the same argument, so bench/run can print the ratio per case.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>
#include <openssl/rc4.h>

#include <cstdint>
#include <vector>

#include "crypto/md5.h"
#include "crypto/rc4.h"

namespace {

std::vector<uint8_t> filled(size_t len) {
    std::vector<uint8_t> out(len);
    uint32_t x = 0x12345678;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

void BM_md5_ours(benchmark::State& state) {
    const std::vector<uint8_t> data = filled(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        hash::md5 h;
        h.update(data.data(), data.size());
        hash::md5::result r = h.finish();
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_md5_libcrypto(benchmark::State& state) {
    const std::vector<uint8_t> data = filled(static_cast<size_t>(state.range(0)));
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

// The derivation's pattern: schedule a fresh key, then take a few keystream bytes.
constexpr int kKeyLen = 56;
constexpr int kShortStream = 16;

void BM_rc4_setkey_ours(benchmark::State& state) {
    const std::vector<uint8_t> key = filled(kKeyLen);
    for (auto _ : state) {
        rc4Cipher cipher;
        cipher.setKey(reinterpret_cast<const char*>(key.data()), kKeyLen);
        uint8_t out[kShortStream] = {};
        cipher.crypt(out, kShortStream, 0);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kShortStream);
}

void BM_rc4_setkey_libcrypto(benchmark::State& state) {
    const std::vector<uint8_t> key = filled(kKeyLen);
    for (auto _ : state) {
        RC4_KEY k;
        RC4_set_key(&k, kKeyLen, key.data());
        uint8_t out[kShortStream] = {};
        RC4(&k, kShortStream, out, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kShortStream);
}

void BM_rc4_stream_ours(benchmark::State& state) {
    const std::vector<uint8_t> key = filled(kKeyLen);
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)));
    rc4Cipher cipher;
    cipher.setKey(reinterpret_cast<const char*>(key.data()), kKeyLen);
    for (auto _ : state) {
        cipher.crypt(buffer.data(), static_cast<int>(buffer.size()), 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_rc4_stream_libcrypto(benchmark::State& state) {
    const std::vector<uint8_t> key = filled(kKeyLen);
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)));
    RC4_KEY k;
    RC4_set_key(&k, kKeyLen, key.data());
    for (auto _ : state) {
        RC4(&k, buffer.size(), buffer.data(), buffer.data());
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

BENCHMARK_MAIN();
