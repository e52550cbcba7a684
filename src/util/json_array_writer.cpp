#include "util/json_array_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace quillon {

JsonArrayWriter::JsonArrayWriter(JsonValue& parentObject, std::string keyText)
    : array(JsonValue::array()), parent(parentObject), key(std::move(keyText))
{
}

void JsonArrayWriter::Append(const IJsonSerializable& item)
{
    JsonValue object = JsonValue::object();
    item.Serialize(object);
    array.push_back(std::move(object));
}

bool JsonArrayWriter::Commit()
{
    if (done) {
        return false;
    }
    parent[key] = std::move(array);
    done = true;
    return true;
}

namespace {

constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at text[i], or 0 when there is none (overlong
// forms, surrogates and values above U+10FFFF are not well formed).
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    uint32_t value;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - i < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte(i + k) & 0x3Fu);
    }
    if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
        return 0;
    }
    return length;
}

void AppendEscaped(std::string& out, const std::string& text)
{
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = Utf8SequenceLength(text, i);
            if (length == 0) {
                out += kReplacementCharacter;
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

void AppendNumber(std::string& out, const JsonValue& value)
{
    char text[40];
    if (value.is_number_unsigned()) {
        std::snprintf(text, sizeof text, "%llu",
                      static_cast<unsigned long long>(value.get<uint64_t>()));
    } else if (value.is_number_integer()) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value.get<int64_t>()));
    } else {
        const double number = value.get<double>();
        if (std::isfinite(number) && number >= -2147483648.0 && number <= 2147483647.0 &&
            number == std::trunc(number)) {
            std::snprintf(text, sizeof text, "%d", static_cast<int>(number));
        } else if (!std::isfinite(number)) {
            // JSON has no spelling for these.
            std::snprintf(text, sizeof text, "null");
        } else {
            std::snprintf(text, sizeof text, "%1.17g", number);
        }
    }
    out += text;
}

void AppendIndent(std::string& out, int level)
{
    out.append(static_cast<std::size_t>(level) * 4, ' ');
}

void AppendValue(std::string& out, const JsonValue& value, int level)
{
    if (value.is_object()) {
        out += '{';
        if (!value.empty()) {
            out += '\n';
            std::size_t left = value.size();
            for (auto member = value.begin(); member != value.end(); ++member) {
                AppendIndent(out, level + 1);
                AppendEscaped(out, member.key());
                out += ": ";
                AppendValue(out, member.value(), level + 1);
                out += --left > 0 ? ",\n" : "\n";
            }
            AppendIndent(out, level);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        if (!value.empty()) {
            out += '\n';
            std::size_t left = value.size();
            for (const auto& element : value) {
                AppendIndent(out, level + 1);
                AppendValue(out, element, level + 1);
                out += --left > 0 ? ",\n" : "\n";
            }
            AppendIndent(out, level);
        }
        out += ']';
    } else if (value.is_string()) {
        AppendEscaped(out, value.get_ref<const std::string&>());
    } else if (value.is_number()) {
        AppendNumber(out, value);
    } else if (value.is_boolean()) {
        out += value.get<bool>() ? "true" : "false";
    } else {
        out += "null";
    }
}

}  // namespace

std::string SerializeJsonPretty(const JsonValue& value)
{
    std::string out;
    AppendValue(out, value, 0);
    return out;
}

}  // namespace quillon
