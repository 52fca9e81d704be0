// The agent's own files, configuration and seed file, as their readers find them on
// disk: first the raw bytes, then the same bytes closed by the digest line that
// matches them, so the fuzzer also reaches the code behind the digest check. A file
// with a valid digest must load; pairs that survive the format must come back from
// the writer unchanged.
#include <stdexcept>
#include <string>

#include "config/configuration.h"
#include "crypto/base64.h"
#include "fuzz_support.h"
#include "utils/text.h"

namespace {

// The pairs as the reader takes them from the lines before the digest line, written
// here from the file format rather than taken from the reader.
pwd::key_value_pairs pairs_of_body(const std::string& body) {
    pwd::key_value_pairs pairs;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        const std::string line = body.substr(start, end - start);
        start = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        pairs.emplace_back(pwd::trim(key), pwd::trim(value));
    }
    return pairs;
}

bool writable_unchanged(const pwd::key_value_pairs& pairs) {
    for (const auto& kv : pairs) {
        if (kv.first.find('=') != std::string::npos || !pwd::reads_back_unchanged(kv.first) ||
            !pwd::reads_back_unchanged(kv.second)) {
            return false;
        }
    }
    return true;
}

// Runs every reader on the file; true when the container itself was accepted.
bool read_all(const std::string& path, pwd::key_value_pairs* pairs) {
    bool container_ok = false;
    try {
        *pairs = pwd::load_configuration_file(path);
        container_ok = true;
    } catch (const std::runtime_error&) {
    }
    bool configuration_ok = false;
    try {
        const pwd::configuration cfg = pwd::load_configuration(path);
        fuzz::check(cfg.is_configured, "loaded configuration is not configured");
        fuzz::check(cfg.pattern.size() >= 3, "loaded pattern shorter than 3 bytes");
        fuzz::check(cfg.update_interval >= 1 && cfg.update_interval <= pwd::kMaxUpdateInterval,
                    "loaded interval out of range");
        configuration_ok = true;
    } catch (const std::runtime_error&) {
    }
    fuzz::check(configuration_ok == container_ok, "configuration and container verdicts differ");

    std::string seed = "untouched";
    const bool seed_ok = pwd::load_seed(seed, path);
    const bool one_seed_pair =
        container_ok && pairs->size() == 1 && (*pairs)[0].first == pwd::keys::kSeed;
    fuzz::check(seed_ok == one_seed_pair, "seed verdict differs from the container's pairs");
    if (seed_ok) {
        fuzz::check(seed == base64_decode((*pairs)[0].second), "seed differs from its pair");
    } else {
        fuzz::check(seed == "untouched", "a refused seed file changed the result");
    }
    return container_ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzz::scratch_path("container.conf");
    pwd::key_value_pairs pairs;

    fuzz::write_file(path, raw, 0600);
    read_all(path, &pairs);

    // The same lines closed by their own digest.
    std::string body = raw;
    if (!body.empty() && body.back() != '\n') body += '\n';
    const pwd::key_value_pairs expected = pairs_of_body(body);
    fuzz::write_file(path, body + pwd::calculate_digest(expected) + "\n", 0600);
    fuzz::check(read_all(path, &pairs), "a file with its correct digest was refused");
    fuzz::check(pairs == expected, "the reader's pairs differ from the file's lines");

    // What the format can carry comes back from the writer unchanged.
    if (writable_unchanged(expected)) {
        pwd::save_configuration_file(expected, path);
        fuzz::check(read_all(path, &pairs), "a file the writer wrote was refused");
        fuzz::check(pairs == expected, "pairs changed on the way through the writer");
    }
    return 0;
}
