// photo-vantor-batch's front end on the core's batch pass (export/BatchEngine.h):
// the images of a script file (or those given with --apply-to) go through the
// same pass as the save wizard's "Pour toutes les images". This side reads the
// script file, prints one report line per image in input order in the tool's
// language (BatchTexts) and draws the progress bar.
//
// Nothing is thrown; the result is the process's exit status:
//   0 every image saved, 1 some failed or were left, 2 unusable script file or
//   output folder (with the message on err).
#pragma once

#include <atomic>
#include <iosfwd>

#include "batch/BatchArgs.h"

namespace pv {

struct TBatchStreams {
    std::ostream& Out;  // the report lines
    std::ostream& Err;  // errors, and the progress bar when Progress is set
    bool Progress = false;
    // Set (from another thread) to stop between images: the images being
    // prepared finish, no other starts, and a closing line says how many were
    // saved.
    const std::atomic<bool>* Cancel = nullptr;
};

int RunBatch(const TBatchOptions& options, TBatchStreams streams);

}  // namespace pv
