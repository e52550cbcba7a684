// Stands in for the host in the request tests: keeps every log line and every status report
// (host command 4), and answers everything with 0, so every log line is sent.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "plugin/host_interface.h"
#include "plugin/host_messages.h"

namespace iptest {

struct Report {
    std::string pluginId;
    std::string mac;
    int status = 0;
    // "(none)" when the report has no "IpTo".
    std::string ipTo;
    std::string document;
};

struct Line {
    int level;
    std::string text;
};

class HostRecorder {
public:
    HostRecorder()
    {
        Current() = this;
        StoreHostCallback(&HostRecorder::Callback);
    }
    ~HostRecorder()
    {
        StoreHostCallback(nullptr);
        Current() = nullptr;
    }
    HostRecorder(const HostRecorder&) = delete;
    HostRecorder& operator=(const HostRecorder&) = delete;

    std::vector<Report> Reports() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    std::vector<int> Statuses() const
    {
        std::vector<int> statuses;
        for (const Report& report : Reports()) {
            statuses.push_back(report.status);
        }
        return statuses;
    }
    std::vector<Line> Lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::size_t Count(int level, const std::string& text) const
    {
        std::size_t count = 0;
        for (const Line& line : Lines()) {
            count += line.level == level && line.text == text ? 1 : 0;
        }
        return count;
    }
    // True when any line or any report holds part.
    bool Mentions(const std::string& part) const
    {
        for (const Line& line : Lines()) {
            if (line.text.find(part) != std::string::npos) {
                return true;
            }
        }
        for (const Report& report : Reports()) {
            if (report.document.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string Dump() const
    {
        std::string text;
        for (const Line& line : Lines()) {
            text += std::to_string(line.level) + ": " + line.text + "\n";
        }
        return text;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.clear();
        lines_.clear();
    }

private:
    static HostRecorder*& Current()
    {
        static HostRecorder* current = nullptr;
        return current;
    }

    static int Callback(HostMessage* message, int)
    {
        HostRecorder* self = Current();
        if (self == nullptr || message == nullptr || message->payload == nullptr) {
            return 0;
        }
        const std::string text(static_cast<const char*>(message->payload),
                               strnlen(static_cast<const char*>(message->payload),
                                       message->payloadLength));
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (message->command == HostCmdLog && message->type == HostTypeLogText) {
            self->lines_.push_back({static_cast<int>(message->level), text});
        } else if (message->command == HostCmdDetection) {
            self->reports_.push_back(Parse(text));
        }
        return 0;
    }

    static Report Parse(const std::string& text)
    {
        Report report;
        report.document = text;
        TiXmlDocument document;
        document.Parse(text.c_str());
        TiXmlHandle root(document.RootElement());
        TiXmlElement* devices = root.FirstChild("IPAddressing").FirstChild("Devices").ToElement();
        TiXmlElement* device = devices != nullptr ? devices->FirstChildElement("Device") : nullptr;
        if (device == nullptr) {
            report.status = 999;
            return report;
        }
        report.pluginId = devices->Attribute("ID") != nullptr ? devices->Attribute("ID") : "";
        report.mac = device->Attribute("MAC") != nullptr ? device->Attribute("MAC") : "";
        device->QueryIntAttribute("Status", &report.status);
        report.ipTo = device->Attribute("IpTo") != nullptr ? device->Attribute("IpTo") : "(none)";
        return report;
    }

    mutable std::mutex mutex_;
    std::vector<Report> reports_;
    std::vector<Line> lines_;
};

}  // namespace iptest
