#include "plugin/guid.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "plugin/host_messages.h"

namespace {

std::atomic<const char*> g_randomDevice{"/dev/urandom"};

bool ReadRandomDevice(void* buffer, std::size_t size)
{
    const char* const kRandomDevice = g_randomDevice.load();
    int fd;
    do {
        fd = open(kRandomDevice, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        LogLine(LogFailure, "CoCreateGuid(): open: %s: %s", kRandomDevice, std::strerror(errno));
        return false;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    std::size_t got = 0;
    bool ok = true;
    while (got < size) {
        const ssize_t n = read(fd, out + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            LogLine(LogFailure, "CoCreateGuid(): read: %s: %s", kRandomDevice, std::strerror(errno));
            ok = false;
            break;
        }
        if (n == 0) {
            LogLine(LogFailure, "CoCreateGuid(): read: %s: EOF, got %zu of %zu bytes requested",
                    kRandomDevice, got, size);
            ok = false;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    return ok;
}

// getrandom() needs no descriptor and works where /dev is not mounted.
bool KernelRandom(void* buffer, std::size_t size)
{
    auto* out = static_cast<uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = getrandom(out + got, size - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::atomic<RandomSource> g_randomSource{&KernelRandom};

}  // namespace

int CoCreateGuid(GUID* guid)
{
    // The device is the fallback for kernels without getrandom().
    if (g_randomSource.load()(guid, sizeof *guid) || ReadRandomDevice(guid, sizeof *guid)) {
        return 0;
    }
    return -1;
}

bool GuidToString(const GUID& guid, char* buffer, std::size_t size)
{
    if (buffer == nullptr || size < 37) {
        return false;
    }
    std::snprintf(buffer, size, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return true;
}

void SetRandomSource(RandomSource source)
{
    g_randomSource.store(source != nullptr ? source : &KernelRandom);
}

void SetRandomDevice(const char* path)
{
    g_randomDevice.store(path != nullptr ? path : "/dev/urandom");
}
