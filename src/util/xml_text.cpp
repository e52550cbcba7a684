/*
 * Judges a byte string one character at a time: is it UTF-8 of characters that XML 1.0 can hold?
 * CarriableLength is the shared test: it measures the sequence at an offset, decodes it and checks
 * the code point. IsXmlCarriable and DropUncarriable step through a text by its answer; at a 0 the
 * first gives up and the second moves on by one byte. IsPlainXmlName stands apart and compares
 * ASCII characters only.
 */
#include "util/xml_text.h"

#include <cstdint>

namespace quillon {

namespace {

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The bounds of the second byte exclude the overlong forms, the surrogates and everything
// past U+10FFFF; the later bytes are plain continuation bytes.
struct LeadRule {
    unsigned char firstLead, lastLead;
    std::size_t length;
    unsigned char secondMin, secondMax;
};

// No row holds 0x80 to 0xC1 or 0xF5 to 0xFF, so a sequence starting there has length 0. The rows
// do not overlap, so the first match decides.
constexpr LeadRule kLeadRules[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

bool IsXmlChar(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The code point of a well-formed sequence of the given length at text[at].
uint32_t Decode(const std::string& text, std::size_t at, std::size_t length)
{
    // Indexed by sequence length. For E2 82 AC the length is 3: 0xE2 & 0x0F gives 2, the next byte
    // makes it 0x82, and the last makes it 0x20AC.
    static const unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t c = static_cast<unsigned char>(text[at]) & kLeadMask[length];
    for (std::size_t i = 1; i < length; ++i) {
        c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    return c;
}

// The length of the well-formed UTF-8 sequence at text[at], or 0.
std::size_t SequenceLength(const std::string& text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return 1;
    }
    for (const LeadRule& rule : kLeadRules) {
        if (lead < rule.firstLead || lead > rule.lastLead) {
            continue;
        }
        // Must come before text[at + 1] is read. The subtraction cannot wrap, because
        // CarriableLength has already refused an offset at or past the end.
        if (text.size() - at < rule.length) {
            return 0;
        }
        const auto second = static_cast<unsigned char>(text[at + 1]);
        if (second < rule.secondMin || second > rule.secondMax) {
            return 0;
        }
        for (std::size_t i = 2; i < rule.length; ++i) {
            if (!IsContinuation(static_cast<unsigned char>(text[at + i]))) {
                return 0;
            }
        }
        return rule.length;
    }
    return 0;
}

bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

std::size_t CarriableLength(const std::string& text, std::size_t at)
{
    if (at >= text.size()) {
        return 0;
    }
    const std::size_t length = SequenceLength(text, at);
    if (length == 0 || !IsXmlChar(Decode(text, at, length))) {
        return 0;
    }
    return length;
}

bool IsXmlCarriable(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = CarriableLength(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string DropUncarriable(const std::string& text)
{
    std::string kept;
    kept.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = CarriableLength(text, at);
        if (length == 0) {
            ++at;  // the next byte may start a character again
            continue;
        }
        kept.append(text, at, length);
        at += length;
    }
    return kept;
}

bool IsPlainXmlName(const std::string& name)
{
    if (name.empty() || !(IsAsciiLetter(name[0]) || name[0] == '_')) {
        return false;
    }
    // Takes the first character again, which does no harm: letters and '_' pass here too.
    for (char c : name) {
        if (!(IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

}  // namespace quillon
