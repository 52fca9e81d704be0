// The whole password derivation (station seed, password seed, RC4 over the filler,
// pattern generator, UTF-8 output) next to the same chain built on libcrypto's MD5 and
// RC4. Everything but the two primitives is shared, so the ratio shows what our MD5 and
// RC4 cost or save inside a real derivation. Before timing, both chains must give the
// same password for every case; otherwise the benchmark exits with an error.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>
#include <openssl/rc4.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/compute_digest.h"
#include "crypto/secrets.h"
#include "password/PasswordGenerator.h"
#include "password/password_derivation.h"
#include "platform/platform.h"

namespace {

struct chain_case {
    const char* name;
    bool is_group;
    std::string pattern;
    std::string chars1, chars2, chars3;  // UTF-8
};

const std::string kSeedBase = "fleet seed base 7f3a";
const std::string kHost = "ws-berlin-0042";
const std::string kAccount = "Administrator";
const uint32_t kDate = 29022024;  // a leap day: 8 date digits

// 64 positions: every class, the three user sets and an escaped pair.
constexpr char kLongPattern[] = "vccvdddcvccvdc123321aAlLuUZzVCnns\\1sdd123vcv321ZZzz11223344dvcvd";
static_assert(sizeof kLongPattern == 64 + 1, "the long pattern has 64 positions");

const std::vector<chain_case>& cases() {
    static const std::vector<chain_case> all = {
        {"default_pattern", false, "vccvdddcvccvdc", "", "", ""},
        {"pattern64_non_ascii_sets", true, kLongPattern, "äöüßÄÖÜ", "€£¥§µ", "^aeiouy"},
    };
    return all;
}

PasswordGenerator make_generator(const chain_case& c) {
    PasswordGenerator g;
    g.setUserChars1(platform::utf8_to_wstring(c.chars1));
    g.setUserChars2(platform::utf8_to_wstring(c.chars2));
    g.setUserChars3(platform::utf8_to_wstring(c.chars3));
    return g;
}

std::string ours(const chain_case& c, const PasswordGenerator& g) {
    const std::string station = pwd::compute_seed(kSeedBase, kHost);
    return pwd::derive_password(station, c.is_group, kDate, kAccount, c.pattern, g);
}

// The same chain on libcrypto: MD5 for the station and account seeds, RC4 for the
// keystream; the generator and the UTF-8 conversion are the system's own.
std::string peer(const chain_case& c, const PasswordGenerator& g) {
    unsigned char station[MD5_DIGEST_LENGTH];
    const std::string host = pwd::to_upper_ascii(kHost);
    MD5_CTX ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, kSeedBase.data(), kSeedBase.size());
    MD5_Update(&ctx, host.data(), host.size());
    MD5_Update(&ctx, pwd::kSeedBaseSecret.data(), pwd::kSeedBaseSecret.size());
    MD5_Final(station, &ctx);

    std::vector<uint8_t> key;
    if (c.is_group) {
        const std::string account = pwd::to_upper_ascii(kAccount);
        unsigned char digest[MD5_DIGEST_LENGTH];
        MD5_Init(&ctx);
        MD5_Update(&ctx, station, sizeof station);
        MD5_Update(&ctx, account.data(), account.size());
        MD5_Final(digest, &ctx);
        key.assign(digest, digest + sizeof digest);
    } else {
        key.assign(station, station + sizeof station);
    }
    const std::string date = std::to_string(kDate);
    key.insert(key.end(), date.begin(), date.end());
    key.insert(key.end(), pwd::kPassConSecret.begin(), pwd::kPassConSecret.end());

    std::vector<uint8_t> buffer(c.pattern.size(), 0x2D);
    RC4_KEY rc4;
    RC4_set_key(&rc4, static_cast<int>(key.size()), key.data());
    RC4(&rc4, buffer.size(), buffer.data(), buffer.data());
    return platform::wstring_to_utf8(g.generatePassword(buffer, c.pattern));
}

void install_secrets() {
    pwd::shared_secrets s;
    for (size_t i = 0; i < s.seed_base.size(); ++i) s.seed_base[i] = static_cast<uint8_t>(0xA5 ^ i);
    for (size_t i = 0; i < s.pass_con.size(); ++i) s.pass_con[i] = static_cast<uint8_t>(17 * i + 3);
    pwd::install_shared_secrets(s);
}

// Both chains must agree before any figure means anything.
void check_chains_agree() {
    for (const chain_case& c : cases()) {
        const PasswordGenerator g = make_generator(c);
        const std::string a = ours(c, g), b = peer(c, g);
        if (a != b || a.empty()) {
            std::fprintf(stderr, "derivation chains disagree for %s: ours '%s', libcrypto '%s'\n",
                         c.name, a.c_str(), b.c_str());
            std::exit(2);
        }
        std::printf("%s: both chains give %zu bytes of UTF-8 for %zu pattern positions\n", c.name,
                    a.size(), c.pattern.size());
    }
}

template <std::string (*Chain)(const chain_case&, const PasswordGenerator&)>
void run_chain(benchmark::State& state) {
    const chain_case& c = cases()[static_cast<size_t>(state.range(0))];
    state.SetLabel(c.name);
    const PasswordGenerator g = make_generator(c);
    for (auto _ : state) {
        std::string password = Chain(c, g);
        benchmark::DoNotOptimize(password);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_chain_ours(benchmark::State& state) { run_chain<ours>(state); }
void BM_chain_libcrypto(benchmark::State& state) { run_chain<peer>(state); }

}  // namespace

BENCHMARK(BM_chain_ours)->Arg(0)->Arg(1);
BENCHMARK(BM_chain_libcrypto)->Arg(0)->Arg(1);

int main(int argc, char** argv) {
    install_secrets();
    check_chains_agree();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
