#pragma once

namespace quillon {

void psleep(unsigned milliseconds);

}  // namespace quillon
