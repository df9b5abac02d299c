// Test support: a FIFO reader bounded in time, and a folder with little room in it, for checking
// what writers do when the disk fills up. A size-limited tmpfs is mounted when the process may
// (root, as in CI); otherwise Mounted() is false and tests fall back on the
// writers' injected fault (SetWriteFaultForTesting).
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

namespace pv::test {

class TSmallFilesystem {
public:
    explicit TSmallFilesystem(const std::string& size = "600k") {
        char templ[] = "/tmp/pv-smallfs-XXXXXX";
        if (!mkdtemp(templ)) return;
        dir_ = templ;
        const std::string options = "size=" + size + ",mode=0777";
        mounted_ =
            ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~TSmallFilesystem() {
        if (dir_.empty()) return;
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TSmallFilesystem(const TSmallFilesystem&) = delete;
    TSmallFilesystem& operator=(const TSmallFilesystem&) = delete;

    bool Mounted() const { return mounted_; }
    std::string Dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Fills the filesystem with a file until only `spare` bytes are left.
    void FillLeaving(std::uintmax_t spare) const {
        const auto space = std::filesystem::space(dir_);
        if (space.available <= spare) return;
        std::string cmd = "head -c " + std::to_string(space.available - spare) + " /dev/zero > " +
                          dir_ + "/.filler 2>/dev/null";
        (void)!std::system(cmd.c_str());
    }

private:
    std::string dir_;
    bool mounted_ = false;
};

// Runs `call` on a thread of its own. A reader that opens the FIFO and waits
// for a writer shows as false: after `bound`, a writer that comes and goes
// frees it so that the test goes on.
template <typename F>
bool ReturnsWithoutAWriter(const std::string& fifo, F&& call,
                           std::chrono::seconds bound = std::chrono::seconds(30)) {
    auto pending = std::async(std::launch::async, std::forward<F>(call));
    if (pending.wait_for(bound) == std::future_status::ready) {
        pending.get();
        return true;
    }
    while (pending.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) ::close(w);
    }
    pending.get();
    return false;
}

}  // namespace pv::test
