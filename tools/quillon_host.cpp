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

#include "test_host.h"

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: quillon-host [--library PATH] [--seconds N] [--threshold LEVEL]\n"
                 "                    [--ioctl FILE]... [--write FILE]... [--quiet-logs]\n"
                 "  --ioctl FILE   post FILE as a server configuration (IOCTL code 2)\n"
                 "  --write FILE   post FILE as a device message (Write)\n");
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

}  // namespace

int main(int argc, char** argv)
{
    std::string library = qtest::TestHost::DefaultLibraryPath();
    int seconds = 3;
    int threshold = 0;
    bool quietLogs = false;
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
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    if (!host.CloseAndJoin()) {
        std::fprintf(stderr, "quillon-host: Read did not return after Close\n");
    }
    for (const auto& m : host.Messages()) {
        if (m.command == HostCmdLog) {
            if (!quietLogs) {
                std::printf("[log %3u] %s\n", m.level, m.text.c_str());
            }
        } else if (m.command == HostCmdReleaseBuffer) {
            std::printf("[release] %p\n", m.payload);
        } else {
            std::printf("[%s %u] %s\n", CommandName(m.command), m.command, m.text.c_str());
        }
    }
    host.CallUnload();
    return 0;
}
