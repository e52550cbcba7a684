// Everything the plug-in says to the host goes through these functions.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "plugin/host_interface.h"

class TiXmlDocument;
class TiXmlNode;

enum LogLevel : int {
    LogDetail = 0,
    LogProgress = 25,
    LogUnexpected = 50,
    LogFailure = 75,
};

// The callback the host handed over in Load; null before.
HostCallback StoredHostCallback();
void StoreHostCallback(HostCallback callback);

int HostCall(HostMessage& message);
// Prints the document compactly and sends it; returns the host's answer (-1 without a
// callback). A document that the host's parser could not read well-formed, or that does not
// begin with the empty declaration, is sent as quillon::MakeCarriableCopy leaves a copy of
// it, or not at all (-1) when no root is left.
int SendXmlToHost(uint32_t command, const TiXmlDocument& document);
// Sends text as SendXmlToHost sends a document; only for the compact print of a document
// that quillon::IsCarriableDocument holds for.
int SendXmlTextToHost(uint32_t command, const std::string& text);
void ReleaseHostBuffer(const void* payload);

// The text of a node as SendXmlToHost sends it.
std::string PrintXmlCompact(const TiXmlNode& node);

int LogV(uint32_t moduleId, HostCallback callback, int level, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));
int Log(uint32_t moduleId, HostCallback callback, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Log with the plug-in's module id and the stored callback; what call sites use.
int LogLine(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
#define LogWithOneArg(level, format, a) LogLine((level), (format), (a))
#define LogWithTwoArgs(level, format, a, b) LogLine((level), (format), (a), (b))
#define LogWithThreeArgs(level, format, a, b, c) LogLine((level), (format), (a), (b), (c))
