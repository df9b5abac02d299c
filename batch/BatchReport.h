// The machine-readable report of --report: one JSON object a line per image,
// in input order, each line written whole with one write and reaching the
// file before the next image is reported, so that a job killed half-way
// leaves every finished image's line and no partial one.
//
//   {"source":"a.jpg","output":"out/a_x.jpg","status":"saved","reason":null,
//    "detail":"","bytes":48213,"quality":75,"ms":92.4}
//
// status is saved, left (the output existed), failed, cancelled or skipped
// (not an image the run could take: a folder, a folder that cannot be read);
// reason is null for a saved image and otherwise a fixed code
// (ReasonCode); detail is the English detail; quality is the JPEG quality
// written (the one the weight search found, with --weight), null for other
// formats and for images not saved. Names are UTF-8 as they come; a byte
// that is not part of valid UTF-8 is written as the escape \udcXX (XX the
// byte), which ParseReportRecord turns back into the byte, so that any file
// name goes through a report unchanged.
#pragma once

#include <string>
#include <string_view>

#include "base/Status.h"
#include "export/BatchEngine.h"

namespace pv {

// "cannot-read", "same-output", ...; "" for Ok.
const char* ReasonCode(TStatusCode code);

// The line for a result, ending with "\n".
std::string ReportRecord(const TBatchResult& r);
// The line for a name that gave no image (status "skipped", reason "not-an-image").
std::string ProblemRecord(const std::string& source, const std::string& problem);

// JSON string quoting as described above.
std::string JsonString(std::string_view bytes);

// The fields skip-done needs from one line; false when the line is not one
// complete JSON object with string fields "source", "output" and "status".
struct TReportFields {
    std::string Source, Output, Status;
};
bool ParseReportRecord(std::string_view line, TReportFields& fields);

// The report file, opened for appending (created when missing).
class TReportFile {
public:
    TReportFile() = default;
    TReportFile(const TReportFile&) = delete;
    TReportFile& operator=(const TReportFile&) = delete;
    ~TReportFile();

    // False, with the system's reason, when the file cannot be opened.
    bool Open(const std::string& path, std::string& error);
    // Appends the line whole and hands it to the system at once; on failure
    // (a full disk) whatever part reached the file is cut off again, and the
    // answer is false with the system's reason.
    bool Append(std::string_view line, std::string& error);
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace pv
