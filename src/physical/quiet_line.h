// Block-start care of a string's delay line: the effect of guard::line, at a
// fraction of its cost. guard::line scans every cell whenever the line's
// output is quiet, which on a note passing down through the silence
// threshold costs more than the note itself. Here:
//  - an output of exactly 0 is left alone: the line is at rest, or what is in
//    it reaches the output within one pass and is dealt with then;
//  - NaN or infinity at the output goes to guard::line at once;
//  - a quiet output has the line looked at once per pass of its write point
//    (in the block in which that wrapped), and kept as soon as one cell is
//    still above silence. From the silence threshold a loop has hundreds of
//    decibels to fall before it could reach denormal values.
#pragma once
#include <cmath>
#include <cstdint>

#include "ugens/guard.h"

// `n`: the number of ticks the line had in the last block.
template <class Line>
void settleLine(Line& d, int n) {
    const float last = d.lastOutput;
    if (last == 0.0f || !guard::silentOrBad(last) || !d.buffer) return;
    if (std::isfinite(last)) {
        if (d.inPoint >= n) return;
        for (int32_t i = 0; i < d.length; ++i) {
            const float m = std::fabs(d.buffer[i]);
            if (m >= guard::kSilence && m <= guard::kLargest) return;
        }
    }
    guard::line(d);
}
