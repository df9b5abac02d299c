/*
 * Checks that statuses keep their detail, and that status codes map to keys present and translated
 * in the French and English language files.
 */
#include "base/Status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/IniFile.h"

namespace pv {
namespace {

// Every script-writing code, each expected to have its own message key.
constexpr TStatusCode kScriptCodes[] = {
    TStatusCode::ScriptFileWrite,   TStatusCode::ScriptNumberTooWide,
    TStatusCode::ScriptTextTooLong, TStatusCode::ScriptTextChanges,
    TStatusCode::ScriptNotANumber,  TStatusCode::ScriptUnknownParams,
    TStatusCode::ScriptNoParams,
};

TEST(Status, SuccessHasNoTextAndFailuresKeepTheirDetail) {
    EXPECT_TRUE(TStatus::Success().Ok());
    EXPECT_EQ(StatusMessageKey(TStatusCode::Ok), nullptr);
    const TStatus failed =
        TStatus::Failure(TStatusCode::ScriptFileWrite, "No space left on device");
    EXPECT_FALSE(failed.Ok());
    EXPECT_EQ(failed.Detail, "No space left on device");
}

TEST(Status, EachScriptCodeHasItsOwnTextInBothLanguageFiles) {
    // The files are read from the source tree through PV_SOURCE_DIR, so the test needs that tree
    // at hand.
    const TIniFile french(PV_SOURCE_DIR "/app/French.ini");
    const TIniFile english(PV_SOURCE_DIR "/app/English.ini");
    std::set<std::string> keys;
    for (TStatusCode code : kScriptCodes) {
        const char* key = StatusMessageKey(code);
        ASSERT_NE(key, nullptr) << static_cast<int>(code);
        // insert fails on a key already seen, so two codes sharing one key are caught.
        EXPECT_TRUE(keys.insert(key).second) << key << " names two codes";
        EXPECT_FALSE(french.ReadString("Misc", key, "").empty()) << key;
        EXPECT_FALSE(english.ReadString("Misc", key, "").empty()) << key;
        // The French and English texts must differ, which catches a key copied untranslated into
        // one file.
        EXPECT_NE(french.ReadString("Misc", key, ""), english.ReadString("Misc", key, "")) << key;
    }
}

// A picture over the size limits is a failure to read for whoever shows it:
// its own code only lets the core tell it apart without reading the detail.
TEST(Status, AnImageTooLargeIsToldAsAFailureToRead) {
    ASSERT_NE(StatusMessageKey(TStatusCode::CannotRead), nullptr);
    EXPECT_STREQ(StatusMessageKey(TStatusCode::ImageTooLarge),
                 StatusMessageKey(TStatusCode::CannotRead));
}

}  // namespace
}  // namespace pv
