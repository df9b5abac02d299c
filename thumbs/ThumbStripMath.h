// The thumbnail strip's scrolling arithmetic: the thumbnails sit at
// x = index x slot width - offset, and the "<" and ">" buttons move the offset
// by a step (the width of the most recently added thumbnail + 1) in a few
// visible increments. Pure functions; pixels throughout.
#pragma once

#include <vector>

namespace pv {

// Left edge of the thumbnail at index.
inline int ThumbLeft(int index, int slotWidth, int offset) { return index * slotWidth - offset; }

// The increments of one animated scroll by step: (step div 10) + 1 moves of
// step div 10 pixels, then the rest, never passing the step in total. Empty
// for a step of 0 or less.
std::vector<int> ScrollIncrements(int step);

// Whether ">" scrolls: the thumbnails extend beyond the view.
inline bool CanScrollRight(int offset, int totalWidth, int clientWidth) {
    return offset < totalWidth - clientWidth;
}

// Where the keyboard moves the selection in a strip of `count` thumbnails, of
// which `page` fit in view: one back or on (arrows), a page back or on (Page
// Up/Down), the first or the last (Home/End), never past either end. From no
// selection, moving on starts at the first. -1 for an empty strip.
enum class TStripMove { Back, On, PageBack, PageOn, First, Last };
int BrowseTarget(int selected, int count, int page, TStripMove move);

}  // namespace pv
