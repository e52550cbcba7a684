// JSON values of the plug-in's own files, and the writer of a list of objects as one array.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quillon {

// Members keep the order in which they were set, so a file is written in a fixed layout.
using JsonValue = nlohmann::ordered_json;

class IJsonSerializable {
public:
    virtual std::string GetTypeName() const = 0;
    // object is a JSON object; the item sets its own members in it.
    virtual void Serialize(JsonValue& object) const = 0;
    virtual ~IJsonSerializable() = default;
};

// Collects serialised items in an array that Commit sets on the parent under key. An
// uncommitted array is dropped with the writer.
class JsonArrayWriter {
public:
    JsonArrayWriter(JsonValue& parent, std::string key);
    ~JsonArrayWriter() = default;
    JsonArrayWriter(const JsonArrayWriter&) = delete;
    JsonArrayWriter& operator=(const JsonArrayWriter&) = delete;

    void Append(const IJsonSerializable& item);
    // False when the array was committed already.
    bool Commit();
    bool Done() const { return done; }

private:
    bool done = false;
    JsonValue array;
    JsonValue& parent;
    std::string key;
};

// The text of value in the layout the history file has always had: four blanks per level,
// one member or element a line, a blank after each colon, "[]" and "{}" when empty, no line
// break at the end, "/" written as "\/", integral numbers without a fraction. Bytes that are
// not valid UTF-8 are written as U+FFFD, so every value can be written. Recurses once per
// nesting level: meant for values the plug-in builds itself.
std::string SerializeJsonPretty(const JsonValue& value);

}  // namespace quillon
