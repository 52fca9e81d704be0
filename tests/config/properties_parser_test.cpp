// The import file's lexical form: every pair the state machine delivers, for the
// tricky inputs the format relies on, plus the hexadecimal decoding of digests.
#include "config/properties_parser.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/reg_file_parser.h"

namespace {

// A vector rather than a map, so that duplicate keys and delivery order are both compared.
typedef std::vector<std::pair<std::string, std::string> > pairs_t;

struct recorder {
    pairs_t pairs;
    // parse_properties calls the handler once per delivered pair, and the calls are recorded in
    // order.
    void operator()(const std::string& key, const std::string& value) {
        pairs.emplace_back(key, value);
    }
};

// Feeds the parser through the stream overload.
pairs_t parse_stream(const std::string& input) {
    std::istringstream is(input);
    recorder r;
    pwd::parse_properties(is, r);
    return r.pairs;
}

// Feeds the parser through the iterator-range overload. Each table case runs through both forms,
// so they must deliver identical pairs.
pairs_t parse_range(const std::string& input) {
    recorder r;
    pwd::parse_properties(input.begin(), input.end(), r);
    return r.pairs;
}

struct parser_case {
    const char* name;
    std::string input;
    pairs_t expected;
};

// Takes an explicit length so that embedded NUL bytes survive; building from a plain const char*
// would stop at the first NUL.
std::string bytes(const char* data, size_t n) { return std::string(data, n); }

const std::vector<parser_case>& parser_cases() {
    // Reading the expected pairs: a leading digit or underscore is skipped rather than starting a
    // key. Text between a key and its = is dropped. Input ending in the key or key_end state
    // delivers nothing. Input ending in wait_for_value, string_value, string_escape or value
    // delivers the pair with what was read so far.
    static const std::vector<parser_case> cases = {
        {"empty input", "", {}},
        {"spaces around =", "checkIntervalSeconds = 60\n", {{"checkIntervalSeconds", "60"}}},
        {"quoted value", "pattern=\"vccvdddcvccvdc\"\n", {{"pattern", "vccvdddcvccvdc"}}},
        {"quoted value, blanks and trailing comment",
         "pattern = \"vccvdddcvccvdc\"   # the default\n",
         {{"pattern", "vccvdddcvccvdc"}}},
        {"unquoted value keeps inner and trailing blanks",
         "key=a value   \n",
         {{"key", "a value   "}}},
        {"CR LF line end", "key=value\r\nnext=x\r\n", {{"key", "value"}, {"next", "x"}}},
        {"tab ends an unquoted value, the rest starts a key",
         "key=a\tb=c",
         {{"key", "a"}, {"b", "c"}}},
        {"tab-ended value, trailing word dropped", "key=a\tb", {{"key", "a"}}},
        {"second = belongs to the value", "key==v\n", {{"key", "=v"}}},
        {"escaped quote, backslash and n", "key=\"a\\\"b\\\\c\\nd\"", {{"key", "a\"b\\cnd"}}},
        {"escaped line feed", "key=\"a\\\nb\"", {{"key", "a\nb"}}},
        {"quoted value across lines",
         "key=\"line one\nline two\"\n",
         {{"key", "line one\nline two"}}},
        {"= on the next line", "key\n= \"v\"\n", {{"key", "v"}}},
        {"junk between key and =", "key junk = v\n", {{"key", "v"}}},
        {"value on a later line", "key=\n\n   v\n", {{"key", "v"}}},
        {"control bytes before the value are skipped",
         bytes("key=\x01\x7f"
               "v",
               7),
         {{"key", "v"}}},
        {"keys cannot start with a digit or underscore",
         "1key=v\n_key=w\n",
         {{"key", "v"}, {"key", "w"}}},
        {"a/b/c: c dropped while b looks for =", "a=\"x\" b\nc=\"y\"\n", {{"a", "x"}, {"b", "y"}}},
        {"comment line", "# seedBase=secret\nkey=v\n", {{"key", "v"}}},
        {"comment after blanks", "   # c=d\nkey=v", {{"key", "v"}}},
        {"# inside key and unquoted value", "k#=a#b\n", {{"k#", "a#b"}}},
        {"quoted key keeps its trailing quote", "\"key\"=\"v\"\n", {{"key\"", "v"}}},
        {"unquoted value keeps quotes", "key=a\"b\"\n", {{"key", "a\"b\""}}},
        {"byte >= 0x80 ends an unquoted value", "key=ab\xc3\xa9z=1\n", {{"key", "ab"}, {"z", "1"}}},
        {"quoted value keeps bytes >= 0x80 and tabs",
         "key=\"\xc3\xa9\t\x80\"",
         {{"key", "\xc3\xa9\t\x80"}}},
        {"quoted value keeps a zero byte", bytes("key=\"a\0b\"", 9), {{"key", bytes("a\0b", 3)}}},
        {"duplicate keys are all delivered", "k=1\nk=2\n", {{"k", "1"}, {"k", "2"}}},
        {"empty quoted value", "k=\"\"\n", {{"k", ""}}},
        // The state the input ends in decides whether a pending pair is delivered.
        {"ends in wait_for_key", "k=v\n", {{"k", "v"}}},
        {"ends in key", "key", {}},
        {"ends in key_end", "key  \n", {}},
        {"ends in comment", "k=v\n# tail", {{"k", "v"}}},
        {"ends in wait_for_value", "key=", {{"key", ""}}},
        {"ends in wait_for_value after blanks", "key= \n ", {{"key", ""}}},
        {"ends in string_value", "key=\"abc", {{"key", "abc"}}},
        {"ends in string_escape", "key=\"ab\\", {{"key", "ab"}}},
        {"ends in value", "key=v", {{"key", "v"}}},
    };
    return cases;
}

TEST(PropertiesParser, DeliversThePairsOfTheTable) {
    for (const auto& c : parser_cases()) {
        // The case name labels any failure, and the second check names the iterator form as well.
        EXPECT_EQ(parse_stream(c.input), c.expected) << c.name;
        EXPECT_EQ(parse_range(c.input), c.expected) << c.name << " (iterator form)";
    }
}

// The parser lets handler exceptions through: the length_error thrown for the first pair reaches
// the caller unchanged.
TEST(PropertiesParser, HandlerExceptionPassesThrough) {
    struct thrower {
        void operator()(const std::string&, const std::string&) { throw std::length_error("x"); }
    } handler;
    std::istringstream is("k=v\n");
    EXPECT_THROW(pwd::parse_properties(is, handler), std::length_error);
}

// Decoding takes two characters at a time, and a lone last character is decoded on its own: "abc"
// gives ab then 0c. A character that is not a hex digit counts as zero: "0g" gives 00 and "zz"
// gives 00. A blank still takes a position, so "12 34" splits into "12", " 3" and "4", giving 12
// 03 04.
TEST(HexToBytes, DecodesChunksOfTwo) {
    const struct {
        std::string hex;
        std::string bytes;
    } cases[] = {
        {"0aFF", std::string("\x0a\xff", 2)},
        {"abc", std::string("\xab\x0c", 2)},
        {"", ""},
        {"0g", std::string("\x00", 1)},
        {"g7", std::string("\x07", 1)},
        {"12 34", std::string("\x12\x03\x04", 3)},
        {"AbCdEf09", std::string("\xab\xcd\xef\x09", 4)},
        {"zz", std::string("\x00", 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(pwd::hex_to_bytes(c.hex), c.bytes) << c.hex;
}

TEST(ParseHexNumber, ReadsDigitsAndLeavesBeginAtEnd) {
    const std::string text = "1F-e";
    std::string::const_iterator begin = text.begin();
    // The '-' is skipped rather than ending the number, so "1F-e" reads as 0x1fe, and begin is
    // advanced to the end.
    EXPECT_EQ((pwd::parse_hex_number<int>(begin, text.end())), 0x1fe);
    EXPECT_TRUE(begin == text.end());

    const std::string ff = "ff";
    std::string::const_iterator b2 = ff.begin();
    // With char as the result type, "ff" yields the byte 0xff. The cast to unsigned char keeps the
    // comparison right where char is signed.
    EXPECT_EQ(static_cast<unsigned char>(pwd::parse_hex_number<char>(b2, ff.end())), 0xffu);
}

}  // namespace
