// Keyed digests. Upper-casing is byte-wise ASCII so that UTF-8 bytes pass unchanged,
// exactly as the server hashes them.
#include "crypto/compute_digest.h"

#include "crypto/md5.h"
#include "crypto/secrets.h"
#include "utils/wipe.h"

namespace pwd {

// Only a-z changes. UTF-8 bytes pass unchanged, so "héllo" becomes "HéLLO".
std::string to_upper_ascii(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The key is hashed first and the upper-cased text second, so "abc" and "ABC" give the same digest
// under the same seed.
std::vector<uint8_t> compute_digest(const std::string& text, const uint8_t* seed, size_t len) {
    const std::string upper = to_upper_ascii(text);
    hash::md5 h;
    h.update(seed, len);
    h.update(reinterpret_cast<const uint8_t*>(upper.data()), upper.size());
    const hash::md5::result r = h.finish();
    return std::vector<uint8_t>(r.begin(), r.end());
}

std::vector<uint8_t> compute_digest(const std::string& text, const std::string& seed) {
    return compute_digest(text, reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
}

// The order is the reverse of compute_digest: the text comes first and the secret last. The text
// is not upper-cased here.
hash::md5::result secret_digest(const std::string& text) {
    hash::md5 h;
    h.update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    h.update(kSeedBaseSecret.data(), kSeedBaseSecret.size());
    return h.finish();
}

std::string compute_seed(const std::string& seed_base, const std::string& host_name) {
    // Only the host name is upper-cased, so "host1" and "HOST1" give the same seed, while the seed
    // base keeps its case.
    std::string text = seed_base + to_upper_ascii(host_name);
    const hash::md5::result r = secret_digest(text);
    // text is wiped because it holds the seed base.
    utils::secure_wipe(text);
    // The 16 digest bytes are copied as they are, so the string may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(r.begin()), r.size());
}

}  // namespace pwd
