// The import file: the properties parser together with the validation of what it
// delivers, from memory, and the same bytes once more through the file reader the
// agent uses. Whatever validation accepts must be complete and survive the
// configuration file.
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/configuration.h"
#include "config/properties_parser.h"
#include "config/reg_file_parser.h"
#include "fuzz_support.h"

namespace {

struct collector {
    std::vector<std::pair<std::string, std::string>> pairs;
    void operator()(const std::string& key, const std::string& value) {
        pairs.emplace_back(key, value);
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The stream form must read exactly what the iterator form reads.
    collector from_range;
    pwd::parse_properties(text.cbegin(), text.cend(), from_range);
    collector from_stream;
    std::istringstream stream(text);
    pwd::parse_properties(stream, from_stream);
    fuzz::check(from_range.pairs == from_stream.pairs, "stream and range forms differ");
    for (const auto& kv : from_range.pairs) {
        fuzz::check(!kv.first.empty(), "a pair with an empty key was delivered");
    }

    pwd::reg_file_parser_functor functor;
    pwd::parse_properties(text.cbegin(), text.cend(), functor);
    const bool accepted = functor.validate_and_transfer();
    if (accepted) {
        const pwd::reg_configuration& cfg = functor.cfg;
        fuzz::check(cfg.pattern.size() >= 3, "accepted pattern shorter than 3 bytes");
        fuzz::check(!cfg.password_target.empty(), "accepted without a target");
        fuzz::check(cfg.password_target == (cfg.is_group ? functor.group : functor.user),
                    "target taken from the wrong key");
        for (const auto& kv : pwd::configuration_pairs(pwd::imported_configuration(cfg))) {
            fuzz::check(pwd::reads_back_unchanged(kv.second),
                        "accepted a value the configuration file cannot keep");
        }
    }

    // The agent's way in: the file reader, its checks and the same validation.
    const std::string path = fuzz::scratch_path("import.properties");
    fuzz::write_file(path, text, 0600);
    pwd::reg_configuration loaded;
    loaded.pattern = "untouched";
    const bool loaded_ok = pwd::load_reg_configuration(loaded, path);
    const bool within_limit = size <= pwd::kMaxImportFileSize;
    fuzz::check(loaded_ok == (accepted && within_limit), "file and memory verdicts differ");
    if (loaded_ok) {
        fuzz::check(loaded.seed_base == functor.cfg.seed_base &&
                        loaded.pattern == functor.cfg.pattern &&
                        loaded.password_target == functor.cfg.password_target,
                    "file and memory imports differ");
    } else {
        fuzz::check(loaded.pattern == "untouched", "a refused import changed the configuration");
    }
    return 0;
}
