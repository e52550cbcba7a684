#include "plugin/carriable_document.h"

#include <cstring>

#include <tinyxml.h>

#include "plugin/host_messages.h"
#include "util/xml_text.h"

namespace quillon {

namespace {

// Changing a camera's login silently would lock the camera out; it is left out instead.
const char* const kCredentialAttributes[] = {"password", "username"};
// Where an element that holds a credential keeps the camera's MAC, in order of preference.
const char* const kMacAttributes[] = {"MAC", "Serial", "mac"};

// One pass over a document, either looking only (stops at the first fault) or mending.
struct Walk {
    bool mend;
    bool clean = true;

    // Notes a fault; true when the caller is to mend it.
    bool Fault()
    {
        clean = false;
        return mend;
    }
    bool GoOn() const { return mend || clean; }
};

bool IsEmptyDeclaration(const TiXmlDeclaration& declaration)
{
    return *declaration.Version() == '\0' && *declaration.Encoding() == '\0' &&
           *declaration.Standalone() == '\0';
}

// TinyXML writes a comment's text between "<!--" and "-->" as it is.
bool IsWritableComment(const TiXmlComment& comment)
{
    const std::string& text = comment.ValueTStr();
    return IsXmlCarriable(text) && text.find("--") == std::string::npos &&
           (text.empty() || text.back() != '-');
}

void LogLeftOut(const char* what)
{
    LogLine(LogProgress, "Host document: %s cannot be written as XML 1.0 and is left out", what);
}

// A value as it is stored, to its end: the C string form of TinyXML ends at the first NUL,
// which a character reference such as "&#0;" leaves inside a value.
const std::string* WholeAttribute(const TiXmlElement& element, const char* name)
{
    return element.Attribute(std::string(name));
}

std::string CameraMac(const TiXmlElement& element)
{
    for (const char* name : kMacAttributes) {
        if (const std::string* mac = WholeAttribute(element, name)) {
            return DropUncarriable(*mac);
        }
    }
    return "(no MAC)";
}

// The credential of element that XML 1.0 cannot carry, or null.
const char* UncarriableCredential(const TiXmlElement& element)
{
    for (const char* name : kCredentialAttributes) {
        const std::string* value = WholeAttribute(element, name);
        if (value != nullptr && !IsXmlCarriable(*value)) {
            return name;
        }
    }
    return nullptr;
}

// False when the element is to be left out.
bool CarryElementItself(Walk& walk, TiXmlElement& element)
{
    if (!IsPlainXmlName(element.ValueStr())) {
        if (walk.Fault()) {
            LogLine(LogUnexpected,
                    "Host document: element %s cannot be written as XML 1.0 and is left out",
                    DropUncarriable(element.ValueStr()).c_str());
        }
        return false;
    }
    if (const char* credential = UncarriableCredential(element)) {
        if (walk.Fault()) {
            LogLine(LogUnexpected,
                    "Camera %s: its %s cannot be carried in XML 1.0, element %s is not sent",
                    CameraMac(element).c_str(), credential, element.Value());
        }
        return false;
    }
    return true;
}

void CarryAttributes(Walk& walk, TiXmlElement& element)
{
    TiXmlAttribute* attribute = element.FirstAttribute();
    while (attribute != nullptr && walk.GoOn()) {
        TiXmlAttribute* next = attribute->Next();
        if (!IsPlainXmlName(attribute->NameTStr())) {
            if (walk.Fault()) {
                LogLine(LogUnexpected,
                        "Host document: attribute %s of element %s cannot be written as XML 1.0 "
                        "and is left out",
                        DropUncarriable(attribute->NameTStr()).c_str(), element.Value());
                element.RemoveAttribute(attribute->Name());
            }
        } else if (!IsXmlCarriable(attribute->ValueStr())) {
            if (walk.Fault()) {
                const std::string cleaned = DropUncarriable(attribute->ValueStr());
                LogInvalidAttributeCharacters(element.Value(), attribute->Name(), cleaned);
                attribute->SetValue(cleaned);
            }
        }
        attribute = next;
    }
}

// TinyXML writes CDATA as it is, so after bytes were dropped a "]]>" may have formed.
void CarryText(Walk& walk, TiXmlText& text)
{
    if (!IsXmlCarriable(text.ValueStr())) {
        if (!walk.Fault()) {
            return;
        }
        const std::string cleaned = DropUncarriable(text.ValueStr());
        const TiXmlNode* parent = text.Parent();
        LogLine(LogProgress, "%s: invalid character in xml text removed. \"%s\".",
                parent != nullptr ? parent->Value() : "", cleaned.c_str());
        text.SetValue(cleaned);
    }
    if (text.CDATA() && text.ValueStr().find("]]>") != std::string::npos && walk.Fault()) {
        text.SetCDATA(false);
    }
}

// False when the node is to be left out with everything below it.
bool CarryNode(Walk& walk, TiXmlNode& node)
{
    switch (node.Type()) {
    case TiXmlNode::TINYXML_ELEMENT:
        if (!CarryElementItself(walk, *node.ToElement())) {
            return false;
        }
        CarryAttributes(walk, *node.ToElement());
        return true;
    case TiXmlNode::TINYXML_TEXT:
        CarryText(walk, *node.ToText());
        return true;
    case TiXmlNode::TINYXML_COMMENT:
        if (IsWritableComment(*node.ToComment())) {
            return true;
        }
        if (walk.Fault()) {
            LogLeftOut("a comment");
        }
        return false;
    case TiXmlNode::TINYXML_DECLARATION:
        if (walk.Fault()) {
            LogLeftOut("a declaration inside an element");
        }
        return false;
    default:
        if (walk.Fault()) {
            LogLeftOut("a DOCTYPE or other unknown node");
        }
        return false;
    }
}

// The node after node in document order, below top, without node's own children.
TiXmlNode* NextPast(TiXmlNode* node, const TiXmlNode* top)
{
    for (TiXmlNode* n = node; n != nullptr && n != top; n = n->Parent()) {
        if (TiXmlNode* sibling = n->NextSibling()) {
            return sibling;
        }
    }
    return nullptr;
}

void CarryBelowRoot(Walk& walk, TiXmlElement& root)
{
    TiXmlNode* node = &root;
    while (node != nullptr && walk.GoOn()) {
        const bool keep = CarryNode(walk, *node);
        TiXmlNode* next = keep && node->FirstChild() != nullptr ? node->FirstChild()
                                                                 : NextPast(node, &root);
        if (!keep && walk.mend) {
            node->Parent()->RemoveChild(node);
        }
        node = next;
    }
}

// What stands at the document's own level and cannot stay there, or null. The first
// declaration before the root is the document's own.
const char* TopLevelFault(const TiXmlNode& node, bool declarationSeen, bool rootSeen)
{
    switch (node.Type()) {
    case TiXmlNode::TINYXML_DECLARATION:
        return declarationSeen || rootSeen ? "a declaration after the start" : nullptr;
    case TiXmlNode::TINYXML_ELEMENT:
        return rootSeen ? "a second root element" : nullptr;
    case TiXmlNode::TINYXML_COMMENT:
        return IsWritableComment(*node.ToComment()) ? nullptr : "a comment";
    case TiXmlNode::TINYXML_TEXT:
        return "text outside the root element";
    default:
        return "a DOCTYPE or other unknown node";
    }
}

bool StartsWithEmptyDeclaration(const TiXmlDocument& document)
{
    const TiXmlNode* first = document.FirstChild();
    return first != nullptr && first->ToDeclaration() != nullptr &&
           IsEmptyDeclaration(*first->ToDeclaration());
}

// The host expects every document to begin with the declaration that the plug-in writes,
// which names nothing. A document's own declaration, wherever it stood before the root and
// whatever it named, gives way to that one.
void CarryDeclaration(Walk& walk, TiXmlDocument& document)
{
    if (StartsWithEmptyDeclaration(document) || !walk.Fault()) {
        return;
    }
    if (TiXmlNode* first = document.FirstChild()) {
        document.InsertBeforeChild(first, TiXmlDeclaration("", "", ""));
    } else {
        document.LinkEndChild(new TiXmlDeclaration("", "", ""));
    }
}

// The document's own declaration stays only as the empty one at the start.
bool OwnDeclarationStays(const TiXmlDocument& document, const TiXmlNode& declaration)
{
    return &declaration == document.FirstChild() &&
           IsEmptyDeclaration(*declaration.ToDeclaration());
}

void CarryTopLevel(Walk& walk, TiXmlDocument& document)
{
    bool declarationSeen = false;
    bool rootSeen = false;
    TiXmlNode* node = document.FirstChild();
    while (node != nullptr && walk.GoOn()) {
        TiXmlNode* next = node->NextSibling();
        // Both removals below free node.
        const int type = node->Type();
        if (const char* fault = TopLevelFault(*node, declarationSeen, rootSeen)) {
            if (walk.Fault()) {
                LogLeftOut(fault);
                document.RemoveChild(node);
            }
        } else if (type == TiXmlNode::TINYXML_DECLARATION &&
                   !OwnDeclarationStays(document, *node) && walk.Fault()) {
            document.RemoveChild(node);
        }
        declarationSeen = declarationSeen || type == TiXmlNode::TINYXML_DECLARATION;
        rootSeen = rootSeen || type == TiXmlNode::TINYXML_ELEMENT;
        node = next;
    }
    if (walk.GoOn()) {
        CarryDeclaration(walk, document);
    }
}

// A copy of node without its children, its values whole: TinyXML's own copy passes values on
// as C strings and so would cut a value at a NUL, with no line to say so.
TiXmlNode* ShallowCopy(const TiXmlNode& node)
{
    switch (node.Type()) {
    case TiXmlNode::TINYXML_ELEMENT: {
        auto* element = new TiXmlElement(node.ValueStr());
        for (const TiXmlAttribute* a = node.ToElement()->FirstAttribute(); a != nullptr;
             a = a->Next()) {
            element->SetAttribute(a->NameTStr(), a->ValueStr());
        }
        return element;
    }
    case TiXmlNode::TINYXML_TEXT: {
        auto* text = new TiXmlText(node.ValueStr());
        text->SetCDATA(node.ToText()->CDATA());
        return text;
    }
    case TiXmlNode::TINYXML_COMMENT: {
        auto* comment = new TiXmlComment();
        comment->SetValue(node.ValueStr());
        return comment;
    }
    default:
        return node.Clone();  // a declaration or an unknown node, which has no children
    }
}

void CopyWhole(const TiXmlDocument& from, TiXmlDocument& to)
{
    TiXmlNode* into = &to;
    const TiXmlNode* node = from.FirstChild();
    while (node != nullptr) {
        TiXmlNode* copy = into->LinkEndChild(ShallowCopy(*node));
        if (node->FirstChild() != nullptr) {
            into = copy;
            node = node->FirstChild();
            continue;
        }
        while (node != &from && node->NextSibling() == nullptr) {
            node = node->Parent();
            into = into->Parent();
        }
        node = node != &from ? node->NextSibling() : nullptr;
    }
}

bool Run(Walk& walk, TiXmlDocument& document)
{
    CarryTopLevel(walk, document);
    TiXmlElement* root = document.RootElement();
    if (root == nullptr) {
        walk.Fault();
        return false;
    }
    CarryBelowRoot(walk, *root);
    return document.RootElement() != nullptr;
}

}  // namespace

bool IsCarriableDocument(const TiXmlDocument& document)
{
    Walk walk{false};
    // A walk that only looks changes nothing.
    Run(walk, const_cast<TiXmlDocument&>(document));
    return walk.clean;
}

bool IsCarriableElement(const TiXmlElement& element)
{
    Walk walk{false};
    CarryBelowRoot(walk, const_cast<TiXmlElement&>(element));
    return walk.clean;
}

bool MakeCarriable(TiXmlDocument& document)
{
    Walk walk{true};
    return Run(walk, document);
}

bool MakeCarriableCopy(const TiXmlDocument& document, TiXmlDocument& copy)
{
    copy.Clear();
    CopyWhole(document, copy);
    return MakeCarriable(copy);
}

void LogInvalidAttributeCharacters(const char* source, const char* attribute,
                                   const std::string& cleaned)
{
    LogLine(LogProgress, "%s: invalid character in xml attribute %s removed. \"%s\".", source,
            attribute, cleaned.c_str());
}

}  // namespace quillon
