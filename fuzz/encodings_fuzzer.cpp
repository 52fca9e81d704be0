// The two decoders that take text from files: base64_decode (seed file) and
// pwd::hex_to_bytes (the import file's digests). Both accept every text; what they
// return has a fixed size, and encoding it again and decoding gives it back.
#include <string>

#include "config/reg_file_parser.h"
#include "crypto/base64.h"
#include "crypto/hex_encode.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string decoded = base64_decode(text);
    fuzz::check(decoded.size() <= size / 4 * 3 + 2, "base64_decode gave too many bytes");
    const std::string encoded =
        base64_encode(reinterpret_cast<const unsigned char*>(decoded.data()),
                      static_cast<unsigned int>(decoded.size()));
    fuzz::check(encoded.size() == (decoded.size() + 2) / 3 * 4, "base64_encode length");
    fuzz::check(base64_decode(encoded) == decoded, "base64 does not decode its own encoding");
    const std::string encoded_input = base64_encode(data, static_cast<unsigned int>(size));
    fuzz::check(base64_decode(encoded_input) == text, "base64 round trip of the input");

    const std::string bytes = pwd::hex_to_bytes(text);
    fuzz::check(bytes.size() == (size + 1) / 2, "hex_to_bytes gave the wrong number of bytes");
    const std::string hex =
        hex_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    fuzz::check(pwd::hex_to_bytes(hex) == bytes, "hex does not decode its own encoding");
    return 0;
}
