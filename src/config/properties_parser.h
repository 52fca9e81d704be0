// Reader of the import file's properties syntax: a byte-driven state machine that
// hands every complete key/value pair to a caller-supplied receiver. It knows no
// key names and rejects nothing; the receiver decides what a pair means.
#pragma once

#include <cctype>
#include <istream>
#include <iterator>
#include <string>

namespace pwd {

enum properties_parser_state {
    pps_wait_for_key = 0,    // between pairs: a key's first letter or a comment
    pps_key = 1,             // inside a key
    pps_key_end = 2,         // after a key and whitespace: looking for '='
    pps_comment = 3,         // inside a comment, up to the line feed
    pps_wait_for_value = 4,  // after '=': looking for a value's first character
    pps_string_value = 5,    // inside a double-quoted value
    pps_string_escape = 6,   // after a backslash inside a double-quoted value
    pps_value = 7,           // inside an unquoted value
};

namespace properties_detail {

// "C" locale classes on the byte value: bytes 0x80..0xFF belong to none of them.
inline bool is_letter(char ch) { return std::isalpha(static_cast<unsigned char>(ch)) != 0; }
inline bool is_space(char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; }
inline bool is_printable(char ch) { return std::isprint(static_cast<unsigned char>(ch)) != 0; }

}  // namespace properties_detail

// Reads every character of [cursor, end) once and calls
// handler(const std::string& key, const std::string& value) for each complete pair,
// in the order the pairs end. Raises nothing of its own; what the handler throws
// passes through.
template <typename ItT, typename PropertiesHandlerT>
void parse_properties(ItT cursor, ItT end, PropertiesHandlerT& handler) {
    using namespace properties_detail;
    properties_parser_state state = pps_wait_for_key;
    std::string key_buffer;
    std::string value_buffer;

    auto deliver = [&]() {
        handler(static_cast<const std::string&>(key_buffer),
                static_cast<const std::string&>(value_buffer));
        key_buffer.clear();
        value_buffer.clear();
    };

    for (; cursor != end; ++cursor) {
        const char ch = *cursor;
        switch (state) {
            case pps_wait_for_key:
                if (ch == '#') {
                    state = pps_comment;
                } else if (is_letter(ch)) {
                    key_buffer.push_back(ch);
                    state = pps_key;
                }
                break;
            case pps_key:
                if (is_space(ch)) {
                    state = pps_key_end;
                } else if (ch == '=') {
                    state = pps_wait_for_value;
                } else {
                    key_buffer.push_back(ch);
                }
                break;
            case pps_key_end:
                if (ch == '=') state = pps_wait_for_value;
                break;
            case pps_comment:
                if (ch == '\n') state = pps_wait_for_key;
                break;
            case pps_wait_for_value:
                if (!is_printable(ch) || is_space(ch)) {
                    // skipped: the value may start on a later line
                } else if (ch == '"') {
                    state = pps_string_value;
                } else {
                    value_buffer.push_back(ch);
                    state = pps_value;
                }
                break;
            case pps_string_value:
                if (ch == '\\') {
                    state = pps_string_escape;
                } else if (ch == '"') {
                    deliver();
                    state = pps_wait_for_key;
                } else {
                    value_buffer.push_back(ch);
                }
                break;
            case pps_string_escape:
                value_buffer.push_back(ch);
                state = pps_string_value;
                break;
            case pps_value:
                if (is_printable(ch)) {
                    value_buffer.push_back(ch);
                } else {
                    deliver();
                    state = pps_wait_for_key;
                }
                break;
        }
    }

    // A pair that has seen its '=' is delivered even when the input ends inside it.
    if (state > pps_comment) deliver();
}

// Every remaining byte of `is`, as stored. The import itself reads the file into a
// string (wiped afterwards) and calls the iterator form above; this form serves
// callers that hold a stream.
template <typename PropertiesHandlerT>
void parse_properties(std::istream& is, PropertiesHandlerT& handler) {
    parse_properties(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>(), handler);
}

}  // namespace pwd
