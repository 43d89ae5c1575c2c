// The scale that takes a draw of the shared generator (0 ... 32767) to 0 ... 1.
#pragma once

namespace utility {

constexpr float kDrawScale = 0.00003051851f;  // the float nearest 1/32767

}  // namespace utility
