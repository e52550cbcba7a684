#pragma once

#include <string>

// True for the camera names whose network settings the plug-in can change; exact and
// case-sensitive.
bool IsAddressableOem(const std::string& name);
