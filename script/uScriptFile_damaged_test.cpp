// Script files damaged in every way a reader can meet: each must stop cleanly
// (or load) with what came before the damage kept.
#include <gtest/gtest.h>

#include "script/uScriptFile.h"

namespace pv {
namespace {

// Right-pads with spaces to the field width; s must be no longer than width.
std::string Padded(const std::string& s, std::size_t width) {
    return s + std::string(width - s.size(), ' ');
}

// The magic in its 10-byte field.
const std::string kHeader = "TVX1.0    ";

// One image entry: the 1024-byte path, the 10-byte action count and the action entries exactly as
// given.
std::string Entry(const std::string& path, const std::string& count, const std::string& actions) {
    return Padded(path, 1024) + count + actions;
}

// Three images: a resize and a text on the first, nothing on the second, a
// mirror on the third.
std::string ValidFile() {
    // Read intact, this gives three images and three actions: 2 + 0 + 1.
    return kHeader + "0000000003" +
           Entry("/p/a.jpg", "0000000002",
                 std::string("000"
                             "1"
                             "0"
                             "0000001024"
                             "0000000768"
                             "0"
                             "1"
                             "000") +
                     "008"
                     "1"
                     "0000000005"
                     "Salut" +
                     Padded("DejaVu Sans", 50) +
                     "-016777216"
                     "0000000000"
                     "0000000000"
                     "0000000100"
                     "0000000020") +
           Entry("/p/b.jpg", "0000000000", "") +
           Entry("/p/c.jpg", "0000000001",
                 "007"
                 "1"
                 "0000000002");
}

// The 20 header bytes (magic and image count) plus the first path, which gives 1044, where the
// first action count begins.
constexpr std::size_t kFirstCount = 20 + 1024;
// After the 10-byte action count, at 1054, where the resize's kind field begins.
constexpr std::size_t kFirstAction = kFirstCount + 10;
// Adds the resize's kind (3 bytes) and flag (1), then its 26-byte record as laid out in ValidFile,
// giving 1084, where the text action's kind begins.
constexpr std::size_t kTextEntry = kFirstAction + 4 + 26;

struct DamageCase {
    const char* name;
    std::function<std::string(std::string)> damage;
    TScriptReadStatus status;
    // SIZE_MAX stands for a count too large for the bytes present, where reading runs to the end
    // of the file and fails there.
    std::size_t offset;  // for BadField; SIZE_MAX: the end of the damaged file
    int images;
    int actions;
    const char* message;  // null: not checked
};

// Each case loads a damaged copy of ValidFile over a list holding one stale entry, then checks the
// status, the counts, the offset, the message and what the list kept.
TEST(DamagedScriptFile, EachDamageStopsCleanlyKeepingWhatCameBefore) {
    const std::size_t kEnd = SIZE_MAX;
    // Overwrites with.size() bytes at a fixed offset, leaving the file's length unchanged.
    auto replace = [](std::size_t at, std::string with) {
        return [at, with](std::string f) { return f.replace(at, with.size(), with); };
    };
    // In the case of a cut inside a record, the resize keeps its kind, its flag and one record
    // byte, then only 4 bytes of the next 10-byte integer, so the error lands at 1054 + 5 with
    // '0000'. The text cases point into the text entry: +4 is its 10-byte length, +14 the text
    // itself, then +5 past the five characters and +50 past the font name to reach the colour
    // field. f.size() - 24 is the last entry's action count: 10 count bytes plus the 14-byte
    // mirror entry.
    const DamageCase cases[] = {
        {"intact", [](std::string f) { return f; }, TScriptReadStatus::Ok, 0, 3, 3, nullptr},
        {"empty file", [](std::string) { return std::string(); }, TScriptReadStatus::NotScript, 0,
         0, 0, "not a script file"},
        {"magic alone", [](std::string) { return std::string("TVX1.0"); },
         TScriptReadStatus::BadField, 6, 0, 0, "'' n'est pas une valeur entière correcte"},
        {"image count not a number", replace(10, "00000000x3"), TScriptReadStatus::BadField, 10, 0,
         0, "'00000000x3' n'est pas une valeur entière correcte"},
        {"image count no file could hold", replace(10, "9999999999"), TScriptReadStatus::BadField,
         kEnd, 3, 3, "'' n'est pas une valeur entière correcte"},
        {"fewer images than the count",
         [](std::string f) { return f.replace(10, 10, "0000000002"); }, TScriptReadStatus::Ok, 0, 2,
         2, nullptr},
        {"action count not a number", replace(kFirstCount, "abcdefghij"),
         TScriptReadStatus::BadField, kFirstCount, 1, 0,
         "'abcdefghij' n'est pas une valeur entière correcte"},
        {"action count no file could hold",
         [](std::string f) { return f.replace(f.size() - 24, 10, "9999999999"); },
         TScriptReadStatus::BadField, kEnd, 3, 3, nullptr},
        {"kind not a number", replace(kFirstAction, "0x0"), TScriptReadStatus::BadField,
         kFirstAction, 1, 0, "'0x0' n'est pas une valeur entière correcte"},
        {"enabled flag not a number", replace(kFirstAction + 3, "y"), TScriptReadStatus::BadField,
         kFirstAction + 3, 1, 0, nullptr},
        {"cut inside a record", [](std::string f) { return f.substr(0, kFirstAction + 9); },
         TScriptReadStatus::BadField, kFirstAction + 5, 1, 0,
         "'0000' n'est pas une valeur entière correcte"},
        {"text length past the end", replace(kTextEntry + 4, "9999999999"),
         TScriptReadStatus::BadField, kTextEntry + 14, 1, 1, nullptr},
        {"colour beyond 32 bits", replace(kTextEntry + 14 + 5 + 50, "4278190080"),
         TScriptReadStatus::BadField, kTextEntry + 14 + 5 + 50, 1, 1,
         "'4278190080' n'est pas une valeur entière correcte"},
        {"cut inside a file name", [](std::string f) { return f.substr(0, 500); },
         TScriptReadStatus::BadField, 20, 0, 0, nullptr},
        {"trailing bytes are ignored", [](std::string f) { return f + "garbage"; },
         TScriptReadStatus::Ok, 0, 3, 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.damage(ValidFile());
        std::vector<std::unique_ptr<TImageScript>> images;
        // A stale entry, which any load that gets past the magic must clear.
        images.push_back(std::make_unique<TImageScript>("before"));
        const auto result = LoadScriptBytes(file, images);
        EXPECT_EQ(result.Status, c.status) << result.Message;
        EXPECT_EQ(result.ImagesRead, c.images);
        EXPECT_EQ(result.ActionsRead, c.actions);
        if (c.status == TScriptReadStatus::BadField) {
            // SIZE_MAX is resolved here, once the length of the damaged file is known.
            EXPECT_EQ(result.Offset, c.offset == kEnd ? file.size() : c.offset);
        }
        if (c.message) {
            EXPECT_EQ(result.Message, c.message);
        }
        if (c.status == TScriptReadStatus::NotScript) {
            // NotScript must not call BeginLoad, so the stale entry survives.
            ASSERT_EQ(images.size(), 1u);
            EXPECT_EQ(images[0]->FileName, "before");
        } else {
            // What was read is kept, one image script per entry begun.
            EXPECT_EQ(static_cast<int>(images.size()), c.images);
            // Summed over the image scripts, this must equal ActionsRead, since the paths in
            // ValidFile are all distinct.
            int actions = 0;
            for (const auto& i : images) actions += i->Script.Count();
            EXPECT_EQ(actions, c.actions);
        }
    }
}

TEST(DamagedScriptFile, UnknownKindsHaveNoRecordAndAreKept) {
    // Kinds 9, -5 and 2 have no parameter class, so no record follows them; only the mirror, kind
    // 7, carries its 10-byte record.
    const std::string file = kHeader + "0000000001" +
                             Entry("a", "0000000004",
                                   "009"
                                   "1"
                                   "-05"
                                   "0"
                                   "002"
                                   "1"
                                   "007"
                                   "1"
                                   "0000000001");
    std::vector<std::unique_ptr<TImageScript>> images;
    const auto result = LoadScriptBytes(file, images);
    ASSERT_TRUE(result.Ok()) << result.Message;
    const TScript& script = images[0]->Script;
    ASSERT_EQ(script.Count(), 4);
    EXPECT_EQ(script.Items(0)->Kind, 9);
    EXPECT_EQ(script.Items(0)->Param, nullptr);
    // -5 does not fit in a byte and becomes 255, and its disabled flag is kept.
    EXPECT_EQ(script.Items(1)->Kind, 255);
    EXPECT_FALSE(script.Items(1)->Enabled);
    EXPECT_EQ(script.Items(2)->Kind, 2);
    EXPECT_EQ(script.Items(3)->Kind, akMiror);

    // Written back, they keep their place and need no record.
    std::string bytes;
    // The build must succeed even though three actions have a null Param, since their kinds need
    // no record.
    ASSERT_TRUE(BuildScriptFile(std::vector<const TImageScript*>{images[0].get()}, bytes).Ok);
    // The same bytes come back, except that -05 is now 255.
    EXPECT_EQ(bytes, kHeader + "0000000001" +
                         Entry("a", "0000000004",
                               "009"
                               "1"
                               "255"
                               "0"
                               "002"
                               "1"
                               "007"
                               "1"
                               "0000000001"));
}

TEST(DamagedScriptFile, NegativeCountsReadNothing) {
    // With a count of -5 nothing is read, so the next entry begins right after that count and
    // still loads.
    const std::string file = kHeader + "0000000002" + Entry("a", "-000000005", "") +
                             Entry("b", "0000000001",
                                   "007"
                                   "1"
                                   "0000000003");
    std::vector<std::unique_ptr<TImageScript>> images;
    ASSERT_TRUE(LoadScriptBytes(file, images).Ok());
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0]->Script.Count(), 0);
    EXPECT_EQ(images[1]->Script.Count(), 1);
    // A negative image count reads no entry, but the magic matched, so BeginLoad still empties
    // images.
    EXPECT_TRUE(LoadScriptBytes(kHeader + "-000000001", images).Ok());
    EXPECT_TRUE(images.empty());
}

TEST(DamagedScriptFile, Windows1252NamesAreConverted) {
    // The path bytes here are not UTF-8, and the expectation below is the UTF-8 text the load must
    // answer for them.
    const std::string file =
        kHeader + "0000000001" + Entry("C:\\Photos\\\xE9t\xE9.jpg", "0000000000", "");
    std::vector<std::unique_ptr<TImageScript>> images;
    ASSERT_TRUE(LoadScriptBytes(file, images).Ok());
    EXPECT_EQ(images[0]->FileName, "C:\\Photos\\été.jpg");
}

}  // namespace
}  // namespace pv
