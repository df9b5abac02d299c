// Test support: a folder with little room in it, for checking what writers do
// when the disk fills up. A size-limited tmpfs is mounted when the process may
// (root, as in CI); otherwise Mounted() is false and tests fall back on the
// writers' injected fault (SetWriteFaultForTesting).
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

}  // namespace pv::test
