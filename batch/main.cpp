// photo-vantor-batch: runs saved scripts over their images without a screen.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "base/AtomicFile.h"
#include "batch/BatchRun.h"
#include "batch/BatchTexts.h"
#include "pvversion.h"

namespace {

std::atomic<bool> gStop{false};
std::atomic<int> gSignal{0};

// Ctrl-C and SIGTERM are taken by a thread of their own (every other thread
// has them blocked): the first stops the pass between images, the second ends
// the program at once, after removing the temporary files being written.
void WatchStopSignals(sigset_t signals) {
    std::thread([signals] {
        for (;;) {
            int sig = 0;
            if (sigwait(&signals, &sig) != 0) continue;
            if (gSignal.exchange(sig) == 0) {
                gStop = true;
                static const char notice[] =
                    "\nphoto-vantor-batch: stopping after the images in progress "
                    "(press Ctrl-C again to stop at once)\n";
                (void)!write(STDERR_FILENO, notice, sizeof notice - 1);
                continue;
            }
            pv::RemovePendingTemporaryFilesAndHold();
            _exit(128 + sig);
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    const pv::TParsedArgs parsed = pv::ParseBatchArguments({argv + 1, argv + argc});
    const pv::TBatchLanguage language =
        parsed.Options.Language.empty()   ? pv::LanguageFromEnvironment()
        : parsed.Options.Language == "fr" ? pv::TBatchLanguage::French
                                          : pv::TBatchLanguage::English;
    pv::SetBatchTexts(pv::LoadBatchTexts(language, pv::LanguageFileFolders()));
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
    // Every image brings buffers of tens of megabytes (the decoded picture,
    // the library's copy of it): kept in one heap instead of being handed
    // back to the system (a thread's own heap is unmapped as soon as it is
    // free), the next image reuses pages already touched rather than
    // faulting in fresh ones.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);

    // Blocked before any thread starts, so that every thread inherits it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    WatchStopSignals(signals);

    pv::TBatchStreams streams{std::cout, std::cerr, isatty(STDERR_FILENO) == 1};
    streams.Cancel = &gStop;
    const int status = pv::RunBatch(parsed.Options, streams);
    const int sig = gSignal.load();
    return sig != 0 ? 128 + sig : status;
}
