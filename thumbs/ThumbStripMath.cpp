/*
 * Pure arithmetic behind the strip's animated scrolling and keyboard browsing, as TThumbPanel
 * calls it.
 */
#include "thumbs/ThumbStripMath.h"

#include <algorithm>

namespace pv {

// Makes up to inc + 1 moves of step / 10 and stops before the total would pass step, then adds the
// rest. For example, 81 gives nine 8s and a 9, and 61 gives seven 6s and a 19. Below 10, inc is 0,
// so the single move is the whole step.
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

// Out-of-range selections are clamped first, so moving back from 12 of 10 gives 8. A page below 1
// counts as 1, and PageOn from -1 lands on page − 1.
int BrowseTarget(int selected, int count, int page, TStripMove move) {
    if (count <= 0) return -1;
    page = std::max(page, 1);
    const int from = std::clamp(selected, -1, count - 1);
    int to = from;
    switch (move) {
        case TStripMove::Back:
            to = from - 1;
            break;
        case TStripMove::On:
            to = from + 1;
            break;
        case TStripMove::PageBack:
            to = from - page;
            break;
        case TStripMove::PageOn:
            to = from < 0 ? page - 1 : from + page;
            break;
        case TStripMove::First:
            to = 0;
            break;
        case TStripMove::Last:
            to = count - 1;
            break;
    }
    return std::clamp(to, 0, count - 1);
}

}  // namespace pv
