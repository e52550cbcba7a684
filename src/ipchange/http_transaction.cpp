#include "ipchange/http_transaction.h"

namespace {

void WriteName(const std::string& text, std::ostream& out)
{
    for (char c : text) {
        if (c == ' ') {
            out << "%20";
        } else {
            out << c;
        }
    }
}

bool KeptInValue(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
}

void WriteValue(const std::string& text, std::ostream& out)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (KeptInValue(byte)) {
            out << c;
        } else {
            out << '%' << kHex[byte >> 4] << kHex[byte & 0x0f];
        }
    }
}

}  // namespace

int HttpFailureStatus(int kind, int code)
{
    switch (kind) {
    case HttpErrorNone:
        return 0;
    case HttpErrorInactive:
        return -1;
    case HttpErrorStatus:
        return code == 401 ? -5 : -7;
    case HttpErrorSocket:
        return -6;
    default:
        return -10;
    }
}

void WriteParams(const HttpParameters& parameters, std::ostream& out)
{
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        WriteName(parameters[i].first, out);
        out << '=';
        WriteValue(parameters[i].second, out);
        if (i + 1 < parameters.size()) {
            out << '&';
        }
    }
}
