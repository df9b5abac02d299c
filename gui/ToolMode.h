// Which tool window is open on the main window. These numbers are not the
// action kinds of the scripts.
#pragma once

namespace pv {

enum TToolMode {
    tmNone = 0,
    tmResize = 1,
    tmRotate = 2,
    tmCrop = 3,
    tmBorder = 4,
    tmColor = 5,
    tmMiror = 6,
    tmText = 7,
};

}  // namespace pv
