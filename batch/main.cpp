// photo-vantor-batch: runs saved scripts over their images without a screen.
#include <unistd.h>

#include <iostream>

#include "batch/BatchRun.h"
#include "batch/BatchTexts.h"
#include "pvversion.h"

int main(int argc, char** argv) {
    pv::SetBatchTexts(pv::LoadBatchTexts(pv::LanguageFromEnvironment(), pv::LanguageFileFolders()));
    const pv::TParsedArgs parsed = pv::ParseBatchArguments({argv + 1, argv + argc});
    switch (parsed.Outcome) {
        case pv::TParseOutcome::Help:
            std::cout << pv::BatchUsage();
            return 0;
        case pv::TParseOutcome::Version:
            std::cout << "photo-vantor-batch " << PV_FILE_VERSION << "\n";
            return 0;
        case pv::TParseOutcome::Error:
            std::cerr << "photo-vantor-batch: " << parsed.Error << "\n"
                      << "Try 'photo-vantor-batch --help'.\n";
            return 2;
        case pv::TParseOutcome::Run:
            break;
    }
    return pv::RunBatch(parsed.Options, {std::cout, std::cerr, isatty(STDERR_FILENO) == 1});
}
