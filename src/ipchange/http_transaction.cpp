#include "ipchange/http_transaction.h"

namespace {

void WriteEscaped(const std::string& text, std::ostream& out)
{
    for (char c : text) {
        if (c == ' ') {
            out << "%20";
        } else {
            out << c;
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
        WriteEscaped(parameters[i].first, out);
        out << '=';
        WriteEscaped(parameters[i].second, out);
        if (i + 1 < parameters.size()) {
            out << '&';
        }
    }
}
