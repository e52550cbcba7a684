// Byte sequences that an XML 1.0 document can or cannot carry, for the tests of every
// document the plug-in sends. Each stands between "a" and "b" in a text, so that a sequence
// that swallows the bytes after it shows as a lost "b".
#pragma once

#include <string>
#include <vector>

namespace qtest {

struct XmlByteCase {
    const char* title;
    std::string bytes;
    // What of bytes an XML 1.0 document keeps.
    std::string carried;
};

inline std::vector<XmlByteCase> XmlByteCases()
{
    return {
        {"control 0x01", "\x01", ""},
        {"vertical tab 0x0B", "\x0B", ""},
        {"lone continuation byte 0x80", "\x80", ""},
        {"overlong NUL C0 80", "\xC0\x80", ""},
        {"surrogate ED A0 80", "\xED\xA0\x80", ""},
        {"non-character U+FFFE EF BF BE", "\xEF\xBF\xBE", ""},
        {"truncated emoji F0 9F 98", "\xF0\x9F\x98", ""},
        {"past U+10FFFF F4 90 80 80", "\xF4\x90\x80\x80", ""},
        {"byte 0xFF", "\xFF", ""},
        {"e acute", "\xC3\xA9", "\xC3\xA9"},
        {"emoji U+1F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"e acute after a bad byte", "\x01\xC3\xA9", "\xC3\xA9"},
    };
}

}  // namespace qtest
