#include "platform/Platform.h"

#include "platform/LinuxPlatform.h"

namespace {

// Null means the built-in platform is in use.
TPlatform* g_replacement = nullptr;

TPlatform& BuiltInPlatform()
{
    // Created on first use and kept for the whole run.
    static TLinuxPlatform platform;
    return platform;
}

} // namespace

TPlatform& Platform()
{
    return g_replacement ? *g_replacement : BuiltInPlatform();
}

void SetPlatform(TPlatform* platform)
{
    g_replacement = platform;
}
