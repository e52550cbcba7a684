// What the device configuration tests share: a fresh working directory per test (the history
// file is named relative to it, as in the host), file helpers and parsed XML elements.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "support/temp_dir.h"
#include "util/xml_parse.h"

namespace devtest {

using TempDirTest = qtest::WorkingDirectoryTest;

inline bool Exists(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A parsed document whose root element the cache reads.
class Xml {
public:
    explicit Xml(const std::string& text)
    {
        parsed_ = quillon::ParseXml(document_, text);
    }
    bool Parsed() const { return parsed_ && document_.RootElement() != nullptr; }
    const TiXmlElement& Root() const { return *document_.RootElement(); }

private:
    TiXmlDocument document_;
    bool parsed_ = false;
};

inline std::string DeviceXml(int number, const std::string& serial, const std::string& ip,
                             int enabled = 1, const std::string& extra = "")
{
    std::ostringstream out;
    out << "<Device Number=\"" << number << "\"";
    if (!serial.empty()) {
        out << " Serial=\"" << serial << "\"";
    }
    out << " ipAddress=\"" << ip << "\" Enabled=\"" << enabled << "\" " << extra << "/>";
    return out.str();
}

}  // namespace devtest
