#include "thumbs/ThumbStripMath.h"

namespace pv {

std::vector<int> ScrollIncrements(int step) {
    std::vector<int> moves;
    if (step <= 0) return moves;
    const int inc = step / 10;
    int done = 0;
    // Strips taller than 80 pixels would let the increments pass the step: cap them.
    for (int i = 0; i < inc + 1 && inc > 0 && done + inc <= step; ++i) {
        moves.push_back(inc);
        done += inc;
    }
    if (done < step) moves.push_back(step - done);
    return moves;
}

}  // namespace pv
