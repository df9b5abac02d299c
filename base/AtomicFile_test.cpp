/*
 * Tests for atomic file replacement through the two public calls. They check that content and
 * permission bits are replaced or kept, that a new file follows the umask, and that a symbolic
 * link keeps pointing at the replaced file. They also check that failing or throwing writers leave
 * the target and no temporary file behind, and that the writer's path sits beside the target. A
 * death test checks that RemovePendingTemporaryFilesAndHold, called mid-write, removes the
 * temporary file at once and blocks the rename.
 */
#include "base/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/core/ImageFixtures.h"

namespace pv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TTempDir;

// Masks with 0777 so the file type and special bits drop out and a plain 0604 compares equal; a
// failed stat is reported as a test failure.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(AtomicFile, ReplacesContentAndKeepsTheMode) {
    TTempDir dir;
    const std::string path = dir.Path("a.bin");
    test::WriteBytes(path, {9, 9, 9, 9, 9, 9});
    // 0604 is set before the replacement; CreateTemp copies the existing mode onto the temporary
    // file with fchmod, so the rename carries it over.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    std::string error;
    ASSERT_TRUE(ReplaceFileAtomically(path, Bytes{1, 2, 3}, &error)) << error;
    EXPECT_EQ(test::ReadBytes(path), (Bytes{1, 2, 3}));
    EXPECT_EQ(ModeOf(path), 0604u);
    // A single entry in the folder shows the temporary file was renamed away, not left beside the
    // target.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.bin"});
}

TEST(AtomicFile, NewFileFollowsTheUmask) {
    TTempDir dir;
    // The umask is changed only around the call and restored at once: a new file made with 0666
    // under umask 022 comes out as 0644.
    const mode_t old = ::umask(022);
    const bool ok = ReplaceFileAtomically(dir.Path("new.bin"), Bytes{7});
    ::umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ModeOf(dir.Path("new.bin")), 0644u);
}

TEST(AtomicFile, ALinkKeepsPointingAtTheReplacedFile) {
    TTempDir dir;
    test::WriteBytes(dir.Path("target.bin"), {1});
    std::filesystem::create_symlink("target.bin", dir.Path("link.bin"));
    // ResolveTarget follows the link, so the temporary file is made beside target.bin and renamed
    // over it; the link itself is never touched.
    ASSERT_TRUE(ReplaceFileAtomically(dir.Path("link.bin"), Bytes{2, 2}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("link.bin")));
    EXPECT_EQ(test::ReadBytes(dir.Path("target.bin")), (Bytes{2, 2}));
}

TEST(AtomicFile, FailuresLeaveTheTargetAndNoTemporaryFile) {
    TTempDir dir;
    const std::string path = dir.Path("keep.bin");
    test::WriteBytes(path, {5, 6});
    std::string error;
    // A writer that gets halfway and gives up.
    const auto halfway = [](const std::string& temp) {
        // One byte is written before giving up, so a non-empty temporary file must still be
        // removed by RemoveTemp.
        test::WriteBytes(temp, {1});
        return false;
    };
    EXPECT_FALSE(ReplaceFileAtomicallyWith(path, halfway, &error));
    EXPECT_FALSE(error.empty());
    // The exception is caught inside ReplaceFileAtomicallyWith; no error pointer is passed here,
    // so only the false result is checked.
    EXPECT_FALSE(ReplaceFileAtomicallyWith(
        path, [](const std::string&) -> bool { throw std::runtime_error("writer broke"); }));
    EXPECT_EQ(test::ReadBytes(path), (Bytes{5, 6}));
    EXPECT_EQ(dir.List(), std::vector<std::string>{"keep.bin"});
    error.clear();
    // The temporary file's open fails with a code other than EEXIST, so CreateTemp stops retrying,
    // and the message names the target path.
    EXPECT_FALSE(ReplaceFileAtomically(dir.Path("missing/x.bin"), Bytes{1}, &error));
    EXPECT_NE(error.find("missing/x.bin"), std::string::npos) << error;
}

TEST(AtomicFile, WriterGetsAPathBesideTheTarget) {
    TTempDir dir;
    std::string seen;
    ASSERT_TRUE(ReplaceFileAtomicallyWith(dir.Path("out.txt"), [&](const std::string& temp) {
        seen = temp;
        test::WriteBytes(temp, {'o', 'k'});
        return true;
    }));
    // The temporary name is "." plus the file name plus a random suffix in the same folder, so the
    // final rename stays on one filesystem.
    EXPECT_EQ(std::filesystem::path(seen).parent_path(),
              std::filesystem::path(dir.Path("out.txt")).parent_path());
    EXPECT_NE(seen, dir.Path("out.txt"));
    EXPECT_EQ(test::ReadBytes(dir.Path("out.txt")), (Bytes{'o', 'k'}));
}

// A program stopped while a file is being written (a second Ctrl-C) removes
// that temporary file at once, and nothing replaces the target any more.
TEST(AtomicFileDeathTest, ATemporaryFileBeingWrittenIsRemovedWhenTheProgramStops) {
    // The threadsafe style runs the child as a fresh run of the test binary rather than a bare
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TTempDir dir;
    const std::string path = dir.Path("keep.bin");
    test::WriteBytes(path, {5, 6});
    const auto stopWhileWriting = [&path] {
        bool goneAtOnce = false;
        const bool replaced = ReplaceFileAtomicallyWith(path, [&](const std::string& temp) {
            test::WriteBytes(temp, {1, 2, 3});
            // Called while the temporary file is still on the pending list: it is unlinked and the
            // hold is set, so the later Rename refuses and the call answers false.
            RemovePendingTemporaryFilesAndHold();
            goneAtOnce = !std::filesystem::exists(temp);
            return true;
        });
        const bool kept = test::ReadBytes(path) == Bytes{5, 6};
        // std::_Exit skips destructors and exit handlers; the exit code alone reports the result,
        // 0 only when all three conditions held.
        std::_Exit(goneAtOnce && !replaced && kept ? 0 : 1);
    };
    EXPECT_EXIT(stopWhileWriting(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(dir.List(), std::vector<std::string>{"keep.bin"});
}

}  // namespace
}  // namespace pv
