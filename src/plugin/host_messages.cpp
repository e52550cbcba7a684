#include "plugin/host_messages.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include <tinyxml.h>

#include "plugin/carriable_document.h"
#include "plugin/module_identity.h"

namespace {

// Written only by Load; read by the Open and Read threads.
std::atomic<HostCallback> g_hostCallback{nullptr};

constexpr std::size_t kLogBufferSize = 2048;

HostMessage NewMessage(uint32_t command, uint32_t type)
{
    HostMessage message;
    std::memset(&message, 0, sizeof message);
    message.size = kHostMessageSize;
    message.version = kHostMessageVersion;
    message.source = kModuleId;
    message.command = command;
    message.type = type;
    return message;
}

}  // namespace

HostCallback StoredHostCallback()
{
    return g_hostCallback.load();
}

void StoreHostCallback(HostCallback callback)
{
    g_hostCallback.store(callback);
}

int HostCall(HostMessage& message)
{
    HostCallback callback = g_hostCallback.load();
    if (callback == nullptr) {
        return -1;
    }
    return callback(&message, 0);
}

std::string PrintXmlCompact(const TiXmlNode& node)
{
    std::string text;
    text << node;
    return text;
}

int SendXmlTextToHost(uint32_t command, const std::string& text)
{
    HostMessage message = NewMessage(command, HostTypeXml);
    message.payloadLength = static_cast<uint32_t>(text.size());
    message.payload = text.c_str();
    return HostCall(message);
}

int SendXmlToHost(uint32_t command, const TiXmlDocument& document)
{
    // Nearly every document is carriable as built; only the others are copied.
    if (quillon::IsCarriableDocument(document)) {
        return SendXmlTextToHost(command, PrintXmlCompact(document));
    }
    TiXmlDocument carried;
    if (!quillon::MakeCarriableCopy(document, carried)) {
        LogLine(LogFailure,
                "Host document for command %u has no root element that XML 1.0 can carry; not sent",
                command);
        return -1;
    }
    return SendXmlTextToHost(command, PrintXmlCompact(carried));
}

void ReleaseHostBuffer(const void* payload)
{
    HostMessage message = NewMessage(HostCmdReleaseBuffer, HostTypeNone);
    message.payload = payload;
    HostCall(message);
}

int LogV(uint32_t moduleId, HostCallback callback, int level, const char* format, va_list args)
{
    if (callback == nullptr) {
        return 0;
    }
    HostMessage query = NewMessage(HostCmdLog, HostTypeLogLevelQuery);
    query.source = moduleId;
    // The host may change its threshold at any time, so it is asked every time.
    const int threshold = callback(&query, 0);
    if (level < threshold) {
        return 0;
    }
    char buffer[kLogBufferSize];
    const int count = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (count <= 0) {
        return 0;
    }
    HostMessage line = NewMessage(HostCmdLog, HostTypeLogText);
    line.source = moduleId;
    line.payload = buffer;
    line.payloadLength = static_cast<uint32_t>(count) < kLogBufferSize ? static_cast<uint32_t>(count)
                                                                       : kLogBufferSize;
    line.partSize = kHostLogPartSize;
    line.partVersion = kHostLogPartVersion;
    line.level = static_cast<uint32_t>(level);
    return callback(&line, 0);
}

int Log(uint32_t moduleId, HostCallback callback, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = LogV(moduleId, callback, level, format, args);
    va_end(args);
    return result;
}

int LogLine(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = LogV(kModuleId, g_hostCallback.load(), level, format, args);
    va_end(args);
    return result;
}
