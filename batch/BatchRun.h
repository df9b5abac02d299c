// photo-vantor-batch's front end on the core's batch pass (export/BatchEngine.h):
// the images of a script file (or those given with --apply-to) go through the
// same pass as the save wizard's "Pour toutes les images". This side reads the
// script file, prints one report line per image in input order in the tool's
// language (BatchTexts) and draws the progress bar.
//
// Nothing is thrown; the result is the process's exit status:
//   0 every image saved, 1 some failed or were left (or gave no image, or the
//   report could not be written), 2 unusable script file, file list, report or
//   output folder (with the message on err), nothing written then.
//
// Which images: the script file's own, or (--apply-to, --files-from, or the
// images of --do) the names given, folders walked with --recursive; then the
// share of --shard (by a stable hash of each output's name below the output
// folder, so that images that would write the same file fall into the same
// share, and the union of the shares writes what one run writes), less the
// images an earlier report (--skip-done) says were saved to the same output.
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
    // Where --files-from - reads; null: std::cin.
    std::istream* In = nullptr;
};

int RunBatch(const TBatchOptions& options, TBatchStreams streams);

}  // namespace pv
