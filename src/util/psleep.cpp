/*
 * Blocks the calling thread for at least the given milliseconds.
 */
#include "util/psleep.h"

#include <chrono>
#include <thread>

namespace quillon {

void psleep(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace quillon
