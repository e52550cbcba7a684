// Documents as the host's XML 1.0 parser has to read them. TinyXML prints whatever its tree
// holds: bytes that are not UTF-8, control characters as references XML 1.0 forbids, names
// it accepted on loading that are not XML names, comments with "--", unknown nodes, a
// second root. SendXmlToHost holds every document to these rules, so no document built
// here or loaded from a file can make the host refuse what the plug-in says.
#pragma once

#include <string>

class TiXmlDocument;
class TiXmlElement;

namespace quillon {

// True when TinyXML prints document as the empty declaration "<?xml ?>" followed by a
// well-formed XML 1.0 document that needs none of MakeCarriable's changes. Only looks.
bool IsCarriableDocument(const TiXmlDocument& document);

// True when element and everything below it need none of MakeCarriable's changes, so that
// the element prints the same inside any document that IsCarriableDocument holds for. Only
// looks.
bool IsCarriableElement(const TiXmlElement& element);

// Changes document so that IsCarriableDocument holds, logging each change:
// - texts and attribute values lose the bytes XML 1.0 cannot carry;
// - an element holding a "password" or "username" that XML 1.0 cannot carry is left out with
//   everything below it, since a credential is never altered;
// - elements and attributes whose names are not plain XML names, comments that cannot be
//   written, unknown nodes, a second root and text outside the root are left out, and so
//   are declarations other than the document's own (the first one before the root);
// - the document begins with the empty declaration, which takes the place of its own.
// Values are judged whole, NULs included. Walks the tree without recursion. False when no
// root element is left.
bool MakeCarriable(TiXmlDocument& document);

// MakeCarriable on a copy of document that keeps every value whole; TinyXML's own copy cuts
// each value at its first NUL.
bool MakeCarriableCopy(const TiXmlDocument& document, TiXmlDocument& copy);

// The level-25 line of a text from which bytes were removed: source names what the text
// belongs to, cleaned is what is left.
void LogInvalidAttributeCharacters(const char* source, const char* attribute,
                                   const std::string& cleaned);

}  // namespace quillon
