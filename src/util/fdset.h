// The one way a descriptor enters a select() set.
#pragma once

#include <sys/select.h>

namespace quillon {

// Adds fd to set and returns the larger of fd and highest. A descriptor outside
// 0..FD_SETSIZE-1 would make FD_SET write past the set, so it is refused with a level-75
// line and highest is returned unchanged.
int AddToFdSet(int fd, fd_set* set, int highest);

// True when fd is a descriptor select() can report and set holds it.
bool IsFdSet(int fd, const fd_set* set);

}  // namespace quillon
