// The batch pass of photo-vantor-batch: each image of a script file (or each
// image given with --apply-to) is loaded, its script run over it, and the
// result written into the output folder, exactly as the save wizard's pass
// does for "Pour toutes les images".
//
// Images are processed by up to Options.Jobs threads at once; each thread
// keeps its own image and frames from one image to the next. The report has
// one line per image, in input order, whatever the number of threads, and the
// files written are byte for byte the same for any number of threads.
//
// Nothing is thrown; the result is the process's exit status:
//   0 every image saved, 1 some failed or were left, 2 unusable script file or
//   output folder (with the message on err).
#pragma once

#include <iosfwd>

#include "batch/BatchArgs.h"

namespace pv {

struct TBatchStreams {
    std::ostream& Out;  // the report lines
    std::ostream& Err;  // errors, and the progress bar when Progress is set
    bool Progress = false;
};

int RunBatch(const TBatchOptions& options, TBatchStreams streams);

// Runs the script over the image file into `result`, as one batch job does
// (the script is not changed: keep-aspect resizes run on a copy). False with
// the reason when the file cannot be loaded.
bool RenderImage(const std::string& sourcePath, const TScript& script, TBitmap32& result,
                 std::string* why = nullptr);

}  // namespace pv
