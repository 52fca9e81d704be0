// What every fuzz target shares: the secrets and a silent logger installed once, a
// private scratch directory for the readers that only take a path, a small cursor
// that splits the fuzzer's bytes into fields, and a check that turns a broken
// invariant into a finding.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Installs the fixed test secrets and a logger that drops every line but composes
// them all (debug included). Idempotent; call from LLVMFuzzerInitialize.
void init();

// A directory of this process only, under $MG_FUZZ_TMPDIR (scripts/fuzz points it at
// a scratch folder on /dev/shm) or /dev/shm; removed when the process exits normally.
const std::string& scratch_dir();
// scratch_dir() + "/" + name.
std::string scratch_path(const std::string& name);

// Replaces the file at path with content, created with `mode`; aborts when it cannot.
void write_file(const std::string& path, const std::string& content, mode_t mode = 0600);

// A broken invariant: prints the message and aborts, which libFuzzer reports as a
// crash and saves the input.
[[noreturn]] void fail(const std::string& message);
inline void check(bool ok, const char* message) {
    if (!ok) fail(message);
}

// Consumes the input from the front: single bytes and length-prefixed strings; the
// rest of the input once the fields are taken.
class cursor {
  public:
    cursor(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    bool empty() const { return _size == 0; }
    uint8_t byte();
    // A string of up to `max` bytes whose length is the next byte (modulo max + 1).
    std::string short_string(size_t max = 255);
    std::string rest();

  private:
    const uint8_t* _data;
    size_t _size;
};

}  // namespace fuzz
