// The small files the agent reads from the host: the secrets file
// (pwd::load_shared_secrets) and the time zone files (the chain behind
// platform::get_timezone and platform::getValue, the reader of the KEY=value files).
// The first byte chooses the reader and its settings; the rest is the file.
#include <memory>
#include <stdexcept>
#include <string>

#include "crypto/secrets.h"
#include "fuzz_support.h"
#include "platform/host_facts.h"
#include "platform/platform.h"

namespace {

void fuzz_secrets_file(const std::string& content) {
    const std::string path = fuzz::scratch_path("secrets");
    fuzz::write_file(path, content, 0600);
    try {
        pwd::load_shared_secrets(path);
    } catch (const std::runtime_error& e) {
        // Refusals name the file and the problem, never a value.
        fuzz::check(std::string(e.what()).rfind("secrets file '" + path + "': ", 0) == 0,
                    "a refusal of the secrets file without its name");
    }
}

// The result must be terminated within the buffer, which is exactly tz_size bytes so
// that a write past it is caught.
void check_result(const char* result, const char* buffer, size_t tz_size) {
    if (result == nullptr) return;
    fuzz::check(result == buffer, "the reader returned another buffer");
    size_t length = 0;
    while (length < tz_size && buffer[length] != '\0') ++length;
    fuzz::check(length < tz_size, "the value is not terminated within its buffer");
}

void fuzz_timezone_files(uint8_t selector, fuzz::cursor& in) {
    const size_t tz_size = in.byte() % 161;
    const std::string tag = in.short_string(40);
    const std::string content = in.rest();

    // The fuzzed file stands at one place of the chain; the others are absent.
    const std::string file = fuzz::scratch_path("zone");
    const std::string absent = fuzz::scratch_path("absent");
    fuzz::write_file(file, content, 0644);
    const int place = (selector >> 1) % 4;
    platform::timezone_sources sources = {absent.c_str(), absent.c_str(), absent.c_str(),
                                          absent.c_str(), "MG_FUZZ_UNSET_TIMEZONE"};
    const char** slots[] = {&sources.timezone_file, &sources.clock_file, &sources.tz_file,
                            &sources.settings_file};
    *slots[place] = file.c_str();

    // With a size of 0 the reader may write nothing at all.
    std::unique_ptr<char[]> tz(new char[tz_size]);
    check_result(platform::find_timezone(sources, tz.get(), tz_size), tz.get(), tz_size);

    std::unique_ptr<char[]> value(new char[tz_size]);
    check_result(platform::getValue(file.c_str(), tag.c_str(), value.get(), tz_size), value.get(),
                 tz_size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::cursor in(data, size);
    const uint8_t selector = in.byte();
    if (selector % 2 == 0) {
        fuzz_secrets_file(in.rest());
    } else {
        fuzz_timezone_files(selector, in);
    }
    return 0;
}
