// A stand-in host server: loads libQuillonPI.so, opens it, posts the documents it is given,
// lets Read run for a while, prints what the plug-in sent and closes it again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "test_host.h"

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: quillon-host [--library PATH] [--seconds N] [--threshold LEVEL]\n"
                 "                    [--ioctl FILE]... [--write FILE]... [--quiet-logs]\n"
                 "                    [--messages] [--until-last]\n"
                 "  --ioctl FILE   post FILE as a server configuration (IOCTL code 2)\n"
                 "  --write FILE   post FILE as a device message (Write)\n"
                 "  --messages     print every message the plug-in sent, documents in full\n"
                 "  --until-last   stop early once a final detection document (Last=1) arrived\n");
}

bool ReadFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return true;
}

const char* CommandName(uint32_t command)
{
    switch (command) {
    case HostCmdDetection:
        return "result";
    case HostCmdLog:
        return "log";
    case HostCmdConfig:
        return "config";
    case HostCmdReleaseBuffer:
        return "release";
    default:
        return "other";
    }
}

void PrintCameraTable(const std::string& document)
{
    TiXmlDocument doc;
    doc.Parse(document.c_str());
    const TiXmlElement* root = doc.RootElement();
    const TiXmlElement* detection = root != nullptr ? root->FirstChildElement("Detection") : nullptr;
    if (detection == nullptr) {
        std::printf("no detection document\n");
        return;
    }
    std::printf("%-14s %-20s %-17s %-15s %-14s %-10s %-10s %-15s\n", "detector", "name", "mac", "ip",
                "model", "firmware", "oem", "adapter");
    int cameras = 0;
    for (const TiXmlElement* e = detection->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        if (e->Attribute("mac") == nullptr) {
            continue;
        }
        auto text = [e](const char* name) {
            const char* v = e->Attribute(name);
            return v != nullptr ? v : "";
        };
        std::printf("%-14s %-20s %-17s %-15s %-14s %-10s %-10s %-15s\n", e->Value(), text("name"),
                    text("mac"), text("ip"), text("model"), text("firmware"), text("oem"), text("adapter"));
        ++cameras;
    }
    std::printf("%d camera(s); Last=%s\n", cameras,
                detection->Attribute("Last") != nullptr ? detection->Attribute("Last") : "?");
}

}  // namespace

int main(int argc, char** argv)
{
    std::string library = qtest::TestHost::DefaultLibraryPath();
    int seconds = 3;
    int threshold = 0;
    bool quietLogs = false;
    bool allMessages = false;
    bool untilLast = false;
    std::vector<std::pair<bool, std::string>> posts;  // (is ioctl, path)
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--library") {
            library = next();
        } else if (arg == "--seconds") {
            seconds = std::atoi(next().c_str());
        } else if (arg == "--threshold") {
            threshold = std::atoi(next().c_str());
        } else if (arg == "--ioctl") {
            posts.emplace_back(true, next());
        } else if (arg == "--write") {
            posts.emplace_back(false, next());
        } else if (arg == "--quiet-logs") {
            quietLogs = true;
        } else if (arg == "--messages") {
            allMessages = true;
        } else if (arg == "--until-last") {
            untilLast = true;
        } else {
            Usage();
            return 2;
        }
    }

    qtest::TestHost host(library);
    if (!host.Open()) {
        std::fprintf(stderr, "quillon-host: %s\n", host.Error().c_str());
        return 1;
    }
    host.SetLogThreshold(threshold);
    if (host.CallLoad() != 0) {
        std::fprintf(stderr, "quillon-host: Load failed\n");
        return 1;
    }
    const HostLoadResult& result = host.LoadResult();
    std::printf("loaded: module id 0x%x, load flags 0x%x, interface version 0x%04x\n",
                result.moduleId, result.loadFlags, result.interfaceVersion);
    host.CallOpen();
    host.StartRead();
    for (const auto& post : posts) {
        std::string text;
        if (!ReadFile(post.second, text)) {
            std::fprintf(stderr, "quillon-host: cannot read %s\n", post.second.c_str());
            continue;
        }
        bool queued = false;
        if (post.first) {
            host.Ioctl(2, text, &queued);
        } else {
            host.Write(text, 0x10000, &queued);
        }
        std::printf("posted %s (%zu bytes)%s\n", post.second.c_str(), text.size(),
                    queued ? "" : " - not queued");
    }
    if (untilLast) {
        host.WaitForMessage(qtest::IsFinalDetection, std::chrono::seconds(seconds));
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    if (!host.CloseAndJoin()) {
        std::fprintf(stderr, "quillon-host: Read did not return after Close\n");
    }
    std::string lastDetection;
    for (const auto& m : host.Messages()) {
        if (m.command == HostCmdDetection) {
            lastDetection = m.text;
        }
        if (m.command == HostCmdLog) {
            if (!quietLogs) {
                std::printf("[log %3u] %s\n", m.level, m.text.c_str());
            }
        } else if (!allMessages) {
            continue;
        } else if (m.command == HostCmdReleaseBuffer) {
            std::printf("[release] %p\n", m.payload);
        } else {
            std::printf("[%s %u] %s\n", CommandName(m.command), m.command, m.text.c_str());
        }
    }
    if (!lastDetection.empty()) {
        std::printf("\nCameras in the last detection document:\n");
        PrintCameraTable(lastDetection);
    }
    host.CallUnload();
    return 0;
}
