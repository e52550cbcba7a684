#include "util/fdset.h"

#include "plugin/host_messages.h"

namespace quillon {

int AddToFdSet(int fd, fd_set* set, int highest)
{
    if (fd < 0 || fd >= FD_SETSIZE) {
        LogLine(LogFailure, "Descriptor %d is outside the select() range 0 to %d; it is not watched",
                fd, FD_SETSIZE - 1);
        return highest;
    }
    FD_SET(fd, set);
    return fd > highest ? fd : highest;
}

bool IsFdSet(int fd, const fd_set* set)
{
    return fd >= 0 && fd < FD_SETSIZE && set != nullptr && FD_ISSET(fd, set);
}

}  // namespace quillon
