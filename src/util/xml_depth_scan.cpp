#include "util/xml_depth_scan.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <tinyxml.h>

namespace quillon {

namespace {

enum class Encoding { Unknown, Utf8, Legacy };

enum class NodeKind { Declaration, Comment, Cdata, Unknown, Element };

// Every function below returns where the parser would stand afterwards, or null where the
// parser gives up; a null ends the whole parse, exactly as it unwinds TinyXML's recursion.
class Scanner {
public:
    Scanner(const char* text, int limit) : text_(text), limit_(limit) {}

    XmlDepthScan Run();

private:
    bool IsUtf8() const { return encoding_ == Encoding::Utf8; }

    // The same library calls TinyXML makes, so the same locale decides.
    static bool IsWhiteSpace(char c)
    {
        return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '\n' || c == '\r';
    }
    static bool IsAlpha(unsigned char c) { return c < 127 ? std::isalpha(c) != 0 : true; }
    static bool IsAlphaNum(unsigned char c) { return c < 127 ? std::isalnum(c) != 0 : true; }
    int ToLower(int v, Encoding encoding) const
    {
        if (encoding == Encoding::Utf8) {
            return v < 128 ? std::tolower(v) : v;
        }
        return std::tolower(v);
    }
    static int Utf8Length(unsigned char lead)
    {
        if (lead >= 0xC2 && lead <= 0xDF) {
            return 2;
        }
        if (lead >= 0xE0 && lead <= 0xEF) {
            return 3;
        }
        if (lead >= 0xF0 && lead <= 0xF4) {
            return 4;
        }
        return 1;
    }

    const char* SkipWhiteSpace(const char* p) const;
    bool StringEqual(const char* p, const char* tag, bool ignoreCase, Encoding encoding) const;
    bool StringEqual(const char* p, const char* tag, bool ignoreCase) const
    {
        return StringEqual(p, tag, ignoreCase, encoding_);
    }
    bool StartsWithEndTag(const char* p, std::string_view name) const;
    const char* ReadName(const char* p, std::string_view* name) const;
    const char* GetEntity(const char* p, std::string* value) const;
    const char* GetChar(const char* p, std::string* value) const;
    const char* ReadText(const char* p, std::string* value, bool trimWhiteSpace,
                         const char* endTag) const;

    NodeKind Identify(const char* p) const;
    const char* ParseAttribute(const char* p, std::string_view* name, std::string* value) const;
    const char* ParseStartTag(const char* p, std::string_view* name, bool* empty);
    const char* ParseEndTag(const char* p, std::string_view name) const;
    const char* ParseText(const char* p) const;
    const char* ParseCdata(const char* p) const;
    const char* ParseComment(const char* p) const;
    const char* ParseUnknown(const char* p) const;
    const char* ParseDeclaration(const char* p, std::string* encodingValue) const;
    const char* ParseLeaf(NodeKind kind, const char* p, std::string* encodingValue) const;
    const char* ParseElement(const char* p);
    void TakeEncoding(const std::string& value);

    const char* const text_;
    const int limit_;
    Encoding encoding_ = Encoding::Unknown;
    bool condense_ = TiXmlBase::IsWhiteSpaceCondensed();
    XmlDepthScan result_;
    std::vector<std::string_view> open_;
    std::unordered_set<std::string_view> attributeNames_;
};

const char* Scanner::SkipWhiteSpace(const char* p) const
{
    if (p == nullptr || *p == 0) {
        return nullptr;
    }
    if (IsUtf8()) {
        while (*p != 0) {
            const auto* u = reinterpret_cast<const unsigned char*>(p);
            // Byte-order marks and the two non-characters U+FFFE and U+FFFF count as blanks.
            if (u[0] == 0xEF && ((u[1] == 0xBB && u[2] == 0xBF) ||
                                 (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)))) {
                p += 3;
                continue;
            }
            if (!IsWhiteSpace(*p)) {
                break;
            }
            ++p;
        }
    } else {
        while (*p != 0 && IsWhiteSpace(*p)) {
            ++p;
        }
    }
    return p;
}

bool Scanner::StringEqual(const char* p, const char* tag, bool ignoreCase,
                          Encoding encoding) const
{
    if (p == nullptr || *p == 0) {
        return false;
    }
    const char* q = p;
    if (ignoreCase) {
        while (*q != 0 && *tag != 0 && ToLower(*q, encoding) == ToLower(*tag, encoding)) {
            ++q;
            ++tag;
        }
    } else {
        while (*q != 0 && *tag != 0 && *q == *tag) {
            ++q;
            ++tag;
        }
    }
    return *tag == 0;
}

// "</" followed by the name, as a prefix: "</ab" matches the end tag of "a" too.
bool Scanner::StartsWithEndTag(const char* p, std::string_view name) const
{
    if (p[0] != '<' || p[1] != '/') {
        return false;
    }
    // The name holds no NUL, so the comparison stops at the end of the text.
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (p[2 + i] != name[i]) {
            return false;
        }
    }
    return true;
}

const char* Scanner::ReadName(const char* p, std::string_view* name) const
{
    if (p == nullptr || *p == 0 ||
        !(IsAlpha(static_cast<unsigned char>(*p)) || *p == '_')) {
        return nullptr;
    }
    const char* start = p;
    while (*p != 0 && (IsAlphaNum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '-' ||
                       *p == '.' || *p == ':')) {
        ++p;
    }
    *name = std::string_view(start, static_cast<std::size_t>(p - start));
    return p;
}

const char* Scanner::GetEntity(const char* p, std::string* value) const
{
    if (p[1] == '#' && p[2] != 0) {
        unsigned long ucs = 0;
        unsigned mult = 1;
        const bool hex = p[2] == 'x';
        if (hex && p[3] == 0) {
            return nullptr;
        }
        const char* q = std::strchr(hex ? p + 3 : p + 2, ';');
        if (q == nullptr) {
            return nullptr;
        }
        const char* const semicolon = q;
        // The digits are read backwards from the ';' to the 'x' or '#'.
        for (--q; *q != (hex ? 'x' : '#'); --q) {
            if (*q >= '0' && *q <= '9') {
                ucs += mult * static_cast<unsigned>(*q - '0');
            } else if (hex && *q >= 'a' && *q <= 'f') {
                ucs += mult * static_cast<unsigned>(*q - 'a' + 10);
            } else if (hex && *q >= 'A' && *q <= 'F') {
                ucs += mult * static_cast<unsigned>(*q - 'A' + 10);
            } else {
                return nullptr;
            }
            mult *= hex ? 16 : 10;
        }
        // Only the declaration's encoding is ever kept, and it is read before the document
        // can be UTF-8, where a reference stands for one byte.
        if (value != nullptr && !IsUtf8()) {
            value->push_back(static_cast<char>(ucs));
        }
        return semicolon + 1;
    }
    static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    static const char kCharacters[] = {'&', '<', '>', '"', '\''};
    for (std::size_t i = 0; i < sizeof kCharacters; ++i) {
        const std::size_t n = std::strlen(kEntities[i]);
        if (std::strncmp(kEntities[i], p, n) == 0) {
            if (value != nullptr) {
                value->push_back(kCharacters[i]);
            }
            return p + n;
        }
    }
    // An unknown entity: the parser drops the '&' and goes on.
    return p + 1;
}

const char* Scanner::GetChar(const char* p, std::string* value) const
{
    const int length = IsUtf8() ? Utf8Length(static_cast<unsigned char>(*p)) : 1;
    if (length == 1) {
        if (*p == '&') {
            return GetEntity(p, value);
        }
        if (value != nullptr) {
            value->push_back(*p);
        }
        return p + 1;
    }
    // The parser steps over the whole sequence even when a NUL stands inside it: this is
    // why every text it reads is padded.
    if (value != nullptr) {
        for (int i = 0; p[i] != 0 && i < length; ++i) {
            value->push_back(p[i]);
        }
    }
    return p + length;
}

const char* Scanner::ReadText(const char* p, std::string* value, bool trimWhiteSpace,
                              const char* endTag) const
{
    if (!trimWhiteSpace || !condense_) {
        while (p != nullptr && *p != 0 && !StringEqual(p, endTag, false)) {
            p = GetChar(p, value);
        }
    } else {
        p = SkipWhiteSpace(p);
        while (p != nullptr && *p != 0 && !StringEqual(p, endTag, false)) {
            if (IsWhiteSpace(*p)) {
                ++p;
            } else {
                p = GetChar(p, value);
            }
        }
    }
    if (p != nullptr && *p != 0) {
        p += std::strlen(endTag);
    }
    return p != nullptr && *p != 0 ? p : nullptr;
}

// p stands on a '<'.
NodeKind Scanner::Identify(const char* p) const
{
    if (StringEqual(p, "<?xml", true)) {
        return NodeKind::Declaration;
    }
    if (StringEqual(p, "<!--", false)) {
        return NodeKind::Comment;
    }
    if (StringEqual(p, "<![CDATA[", false)) {
        return NodeKind::Cdata;
    }
    if (StringEqual(p, "<!", false)) {
        return NodeKind::Unknown;
    }
    if (IsAlpha(static_cast<unsigned char>(p[1])) || p[1] == '_') {
        return NodeKind::Element;
    }
    return NodeKind::Unknown;
}

const char* Scanner::ParseAttribute(const char* p, std::string_view* name,
                                    std::string* value) const
{
    p = SkipWhiteSpace(p);
    if (p == nullptr) {
        return nullptr;
    }
    p = ReadName(p, name);
    if (p == nullptr || *p == 0) {
        return nullptr;
    }
    p = SkipWhiteSpace(p);
    if (p == nullptr || *p != '=') {
        return nullptr;
    }
    p = SkipWhiteSpace(p + 1);
    if (p == nullptr) {
        return nullptr;
    }
    if (*p == '\'') {
        return ReadText(p + 1, value, false, "'");
    }
    if (*p == '"') {
        return ReadText(p + 1, value, false, "\"");
    }
    // Unquoted: up to a blank, '/' or '>'; a quote inside is an error.
    while (*p != 0 && !IsWhiteSpace(*p) && *p != '/' && *p != '>') {
        if (*p == '\'' || *p == '"') {
            return nullptr;
        }
        if (value != nullptr) {
            value->push_back(*p);
        }
        ++p;
    }
    return p;
}

const char* Scanner::ParseStartTag(const char* p, std::string_view* name, bool* empty)
{
    p = SkipWhiteSpace(p);
    if (p == nullptr || *p != '<') {
        return nullptr;
    }
    p = SkipWhiteSpace(p + 1);
    p = ReadName(p, name);
    if (p == nullptr || *p == 0) {
        return nullptr;
    }
    attributeNames_.clear();
    for (;;) {
        p = SkipWhiteSpace(p);
        if (p == nullptr) {
            return nullptr;
        }
        if (*p == '/') {
            ++p;
            if (*p != '>') {
                return nullptr;
            }
            *empty = true;
            return p + 1;
        }
        if (*p == '>') {
            *empty = false;
            return p + 1;
        }
        std::string_view attribute;
        p = ParseAttribute(p, &attribute, nullptr);
        if (p == nullptr || *p == 0) {
            return nullptr;
        }
        // A repeated attribute name is an error.
        if (!attributeNames_.insert(attribute).second) {
            return nullptr;
        }
    }
}

const char* Scanner::ParseEndTag(const char* p, std::string_view name) const
{
    if (!StartsWithEndTag(p, name)) {
        return nullptr;
    }
    p = SkipWhiteSpace(p + 2 + name.size());
    return p != nullptr && *p == '>' ? p + 1 : nullptr;
}

const char* Scanner::ParseText(const char* p) const
{
    p = ReadText(p, nullptr, true, "<");
    // The '<' that ended the text belongs to the next node.
    return p != nullptr ? p - 1 : nullptr;
}

const char* Scanner::ParseCdata(const char* p) const
{
    p += std::strlen("<![CDATA[");
    while (*p != 0 && !StringEqual(p, "]]>", false)) {
        ++p;
    }
    return ReadText(p, nullptr, false, "]]>");
}

const char* Scanner::ParseComment(const char* p) const
{
    p += std::strlen("<!--");
    while (*p != 0 && !StringEqual(p, "-->", false)) {
        ++p;
    }
    return *p != 0 ? p + 3 : p;
}

const char* Scanner::ParseUnknown(const char* p) const
{
    ++p;
    while (*p != 0 && *p != '>') {
        ++p;
    }
    return *p == '>' ? p + 1 : p;
}

const char* Scanner::ParseDeclaration(const char* p, std::string* encodingValue) const
{
    p += std::strlen("<?xml");
    while (p != nullptr && *p != 0) {
        if (*p == '>') {
            return p + 1;
        }
        p = SkipWhiteSpace(p);
        if (p == nullptr) {
            break;
        }
        std::string_view name;
        if (StringEqual(p, "version", true) || StringEqual(p, "standalone", true)) {
            p = ParseAttribute(p, &name, nullptr);
        } else if (StringEqual(p, "encoding", true)) {
            encodingValue->clear();
            p = ParseAttribute(p, &name, encodingValue);
        } else {
            while (*p != 0 && *p != '>' && !IsWhiteSpace(*p)) {
                ++p;
            }
        }
    }
    return nullptr;
}

const char* Scanner::ParseLeaf(NodeKind kind, const char* p, std::string* encodingValue) const
{
    switch (kind) {
    case NodeKind::Declaration:
        return ParseDeclaration(p, encodingValue);
    case NodeKind::Comment:
        return ParseComment(p);
    case NodeKind::Cdata:
        return ParseCdata(p);
    case NodeKind::Unknown:
        return ParseUnknown(p);
    case NodeKind::Element:
        break;
    }
    return nullptr;
}

// One element and everything in it. The parser recurses into each child element; here the
// open elements are a stack, which the depth limit keeps short.
const char* Scanner::ParseElement(const char* p)
{
    std::string_view name;
    bool empty = false;
    p = ParseStartTag(p, &name, &empty);
    if (p == nullptr || empty) {
        return p;
    }
    open_.assign(1, name);
    const char* withWhiteSpace = p;
    p = SkipWhiteSpace(p);
    for (;;) {
        if (p == nullptr || *p == 0) {
            return nullptr;  // the end tag never came
        }
        if (*p != '<') {
            p = ParseText(condense_ ? p : withWhiteSpace);
        } else if (StringEqual(p, "</", false)) {
            p = ParseEndTag(p, open_.back());
            if (p == nullptr) {
                return nullptr;
            }
            open_.pop_back();
            if (open_.empty()) {
                return p;
            }
        } else {
            std::string ignored;
            const NodeKind kind = Identify(p);
            if (static_cast<int>(open_.size()) >= limit_ && kind != NodeKind::Cdata) {
                result_.withinLimit = false;
                return nullptr;
            }
            if (kind == NodeKind::Element) {
                result_.deepestElement = std::max(result_.deepestElement,
                                                  static_cast<int>(open_.size()) + 1);
                p = ParseStartTag(p, &name, &empty);
                if (p == nullptr) {
                    return nullptr;
                }
                if (!empty) {
                    open_.push_back(name);
                }
            } else {
                p = ParseLeaf(kind, p, &ignored);
            }
        }
        withWhiteSpace = p;
        p = SkipWhiteSpace(p);
    }
}

void Scanner::TakeEncoding(const std::string& value)
{
    const char* name = value.c_str();
    if (*name == 0 || StringEqual(name, "UTF-8", true, Encoding::Unknown) ||
        StringEqual(name, "UTF8", true, Encoding::Unknown)) {
        encoding_ = Encoding::Utf8;
    } else {
        encoding_ = Encoding::Legacy;
    }
}

XmlDepthScan Scanner::Run()
{
    const char* p = text_;
    if (*p == 0) {
        return result_;
    }
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
        encoding_ = Encoding::Utf8;
    }
    p = SkipWhiteSpace(p);
    while (p != nullptr && *p == '<') {
        const NodeKind kind = Identify(p);
        std::string encodingValue;
        if (kind == NodeKind::Element) {
            // Elements are linked into the tree even when their parse fails.
            result_.deepestElement = std::max(result_.deepestElement, 1);
            p = ParseElement(p);
            if (!result_.withinLimit) {
                return result_;
            }
        } else {
            p = ParseLeaf(kind, p, &encodingValue);
        }
        if (encoding_ == Encoding::Unknown && kind == NodeKind::Declaration) {
            TakeEncoding(encodingValue);
        }
        p = SkipWhiteSpace(p);
    }
    return result_;
}

}  // namespace

XmlDepthScan ScanXmlDepth(const char* text, int limit)
{
    return Scanner(text, limit).Run();
}

}  // namespace quillon
