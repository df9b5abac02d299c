/*
 * Tests for TIniFile that cover name lookup across many sections, the size cap on reading, ASCII
 * case-insensitive matching, tolerant number parsing, and skipping of malformed lines. They also
 * cover the trimming of values, the Windows-1252 fallback, key order and round trips through Save,
 * and atomic saving under a simulated full disk and through a symbolic link.
 */
#include "base/IniFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/AtomicFile.h"

namespace pv {
namespace {

// Many sections are found by name without a pass over all of them: a
// file of a hundred thousand sections reads at once, each one by name.
TEST(IniFile, AFileWithManySectionsReadsEverySection) {
    std::string text;
    constexpr int kSections = 100000;
    for (int i = 0; i < kSections; ++i)
        text += "[Section" + std::to_string(i) + "]\nKey=" + std::to_string(i) + "\n";
    // "SECTION7" matches "Section7" without regard to case, so its lines merge into that section:
    // Key keeps 7, since the first occurrence wins, and Other=8 is added there.
    text += "[SECTION7]\nKey=later\nOther=8\n";  // the same section again
    TIniFile ini;
    ini.SetText(text);
    for (int i : {0, 1, 7, 4242, kSections - 1})
        EXPECT_EQ(ini.ReadInteger("section" + std::to_string(i), "key", -1), i);
    EXPECT_EQ(ini.ReadInteger("Section7", "Other", -1), 8);
    EXPECT_FALSE(ini.SectionExists("Section" + std::to_string(kSections)));
    ini.WriteString("NewOne", "k", "v");
    EXPECT_EQ(ini.ReadString("newone", "K", ""), "v");
    // Keys lists "Key" from the first part of the section and "Other" from the repeated header, in
    // file order.
    EXPECT_EQ(ini.Keys("Section7"), (std::vector<std::string>{"Key", "Other"}));
}

// A file larger than the cap reads as no file; one at the cap reads whole.
TEST(IniFile, AFileOverTheSizeCapReadsAsNoFile) {
    // mkdtemp replaces the X's and creates a fresh private folder for the big files.
    char templ[] = "/tmp/pv-ini-XXXXXX";
    const std::string dir = mkdtemp(templ);
    const std::string path = dir + "/big.ini";
    const std::string head = "[A]\nk=1\n";
    for (const long long size : {TIniFile::kMaxIniFileBytes, TIniFile::kMaxIniFileBytes + 1}) {
        SCOPED_TRACE(size);
        {
            std::ofstream out(path, std::ios::binary);
            // The file is exactly `size` bytes: the head, then ';', then size minus head length
            // minus 2 filler bytes, then '\n'. The long line is a comment, so only k=1 carries a
            // value.
            out << head << ';' << std::string(static_cast<std::size_t>(size) - head.size() - 2, 'x')
                << '\n';
        }
        ASSERT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(size));
        const TIniFile ini(path);
        const bool withinCap = size <= TIniFile::kMaxIniFileBytes;
        // At exactly kMaxIniFileBytes the file loads; one byte more and the constructor's size
        // check makes it read as no file.
        EXPECT_EQ(ini.Loaded(), withinCap);
        EXPECT_EQ(ini.ReadInteger("A", "k", 0), withinCap ? 1 : 0);
    }
    std::filesystem::remove_all(dir);
}

TEST(IniFile, SectionsAndKeysIgnoreCase) {
    TIniFile ini;
    ini.SetText("[General]\nLeft = 12\n[frmOrlaV2]\nfrmOrlaV2.acResize.Hint=Resize\n");
    EXPECT_EQ(ini.ReadInteger("GENERAL", "left", 0), 12);
    EXPECT_EQ(ini.ReadString("FRMORLAV2", "FRMORLAV2.ACRESIZE.HINT", "x"), "Resize");
    EXPECT_TRUE(ini.ValueExists("general", "LEFT"));
    EXPECT_FALSE(ini.ValueExists("general", "Right"));
}

TEST(IniFile, GarbageNumbersReadAsDefault) {
    TIniFile ini;
    // a has trailing letters, b is empty, d has blanks and a plus sign, e is out of the int range,
    // and f is hexadecimal: each of these except d falls back to the default.
    ini.SetText("[G]\na=12x\nb=\nc=-7\nd= +3 \ne=99999999999\nf=0x10\ng=1\nh=0\ni=yes\n");
    struct Case {
        const char* key;
        int expected;
    } cases[] = {{"a", 5}, {"b", 5}, {"c", -7}, {"d", 3}, {"e", 5}, {"f", 5}, {"missing", 5}};
    for (const auto& c : cases) EXPECT_EQ(ini.ReadInteger("G", c.key, 5), c.expected) << c.key;
    EXPECT_TRUE(ini.ReadBool("G", "g", false));
    EXPECT_FALSE(ini.ReadBool("G", "h", true));
    // "yes" does not parse as a number, so each call returns its own default.
    EXPECT_TRUE(ini.ReadBool("G", "i", true));
    EXPECT_FALSE(ini.ReadBool("G", "i", false));
}

TEST(IniFile, BrokenLinesAreSkipped) {
    TIniFile ini;
    static const char text[] = "\0\0garbage\n[G\n=nokey\n[G]\nk=v=w\r\n;c=1\n";
    // sizeof minus one keeps the two leading NUL bytes in the text. That line, "[G" and "=nokey"
    // are dropped, the '\r' after "v=w" is trimmed, and ";c=1" is a comment, not a key.
    ini.SetText(std::string(text, sizeof text - 1));
    EXPECT_EQ(ini.ReadString("G", "k", ""), "v=w");
    EXPECT_FALSE(ini.ValueExists("G", ";c"));
}

TEST(IniFile, ValuesKeepLeadingBlanksAndLoseTrailingOnes) {
    TIniFile ini;
    // Leading spaces and tabs stay in values; trailing spaces and the CR go.
    ini.SetText("[Misc]\nrGray= Niveau de gris -\r\nrTab=\tx\nrTail=Couleur :  \r\nrTwo=  a b \n");
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {
        {"rGray", " Niveau de gris -"}, {"rTab", "\tx"}, {"rTail", "Couleur :"}, {"rTwo", "  a b"}};
    for (const auto& c : cases) EXPECT_EQ(ini.ReadString("Misc", c.key, "?"), c.value) << c.key;

    // The same values survive a write and a new read.
    ini.WriteString("Misc", "rSepia", " Sepia : %d - ");
    TIniFile again;
    again.SetText(ini.Text());
    EXPECT_EQ(again.ReadString("Misc", "rSepia", "?"), " Sepia : %d -");
    for (const auto& c : cases) EXPECT_EQ(again.ReadString("Misc", c.key, "?"), c.value) << c.key;
}

TEST(IniFile, ShippedColourTextsKeepTheirLeadingSpace) {
    for (const char* name : {"French.ini", "English.ini"}) {
        // The language files shipped in the source folder must each give exactly one leading space
        // to these colour texts.
        const TIniFile ini(std::string(PV_SOURCE_DIR "/app/") + name);
        ASSERT_TRUE(ini.Loaded()) << name;
        for (const char* key : {"rGray", "rNegative", "rSepia", "rIntensity", "rContrast"}) {
            const std::string value = ini.ReadString("Misc", key, "");
            ASSERT_GE(value.size(), 2u) << name << " " << key;
            EXPECT_EQ(value[0], ' ') << name << " " << key;
            EXPECT_NE(value[1], ' ') << name << " " << key;
        }
    }
}

TEST(IniFile, Windows1252Fallback) {
    TIniFile ini;
    // The non-UTF-8 bytes make the whole text read as Windows-1252 and come back converted to
    // UTF-8.
    ini.SetText("[Misc]\nk=S\xE9lection \x80\n");
    EXPECT_EQ(ini.ReadString("Misc", "k", ""), "S\xC3\xA9lection \xE2\x82\xAC");
    // With the mark removed, the text is already valid UTF-8 and is kept as it is.
    ini.SetText("\xEF\xBB\xBF[Misc]\nk=S\xC3\xA9lection\n");  // UTF-8 with a BOM
    EXPECT_EQ(ini.ReadString("Misc", "k", ""), "S\xC3\xA9lection");
}

TEST(IniFile, WritesKeepOrderAndRoundTrip) {
    const auto dir = std::filesystem::temp_directory_path() / "pv_ini_test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "a.ini").string();
    // Any leftover file from an earlier run is removed, so the constructor finds none and Loaded()
    // is false.
    std::filesystem::remove(path);
    TIniFile ini(path);
    EXPECT_FALSE(ini.Loaded());
    ini.WriteString("GENERAL", "STATE", "Normal");
    ini.WriteBool("GENERAL", "AutoDisplayScript", true);
    ini.WriteInteger("RESIZE", "Left", -4);
    // The lower-case names find the existing STATE key in GENERAL; the line break becomes a space,
    // so "Left=3" cannot turn into a key of its own.
    ini.WriteString("general", "state", "Maximized\nLeft=3");  // same key, one line
    ASSERT_TRUE(ini.Save());
    TIniFile back(path);
    EXPECT_TRUE(back.Loaded());
    EXPECT_EQ(back.Text(),
              "[GENERAL]\nSTATE=Maximized Left=3\nAutoDisplayScript=1\n[RESIZE]\nLeft=-4\n");
    EXPECT_EQ(back.Keys("general"), (std::vector<std::string>{"STATE", "AutoDisplayScript"}));
    std::filesystem::remove_all(dir);
}

TEST(IniFile, AFullDiskKeepsThePreviousSettingsAndSaysWhy) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("pv_ini_full_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "PhotoVantor.ini").string();
    std::ofstream(path) << "[GENERAL]\nSTATE=Normal\n";
    TIniFile ini(path);
    ini.WriteString("GENERAL", "STATE", "Maximized");
    // After 5 bytes WriteAll finds no budget left and fails with ENOSPC, whose system text is then
    // looked for in the error.
    SetWriteFaultForTesting(5, ENOSPC);
    std::string error;
    EXPECT_FALSE(ini.Save(&error));
    // The fault is process-wide, so it is turned off before any other write is made.
    SetWriteFaultForTesting(-1, 0);
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_EQ(TIniFile(path).Text(), "[GENERAL]\nSTATE=Normal\n");
    // The folder holds only the settings file, which shows that the temporary file was removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
    // A link to the settings keeps pointing at them after a save.
    const std::string link = (dir / "link.ini").string();
    std::filesystem::create_symlink(path, link);
    TIniFile through(link);
    through.WriteString("GENERAL", "STATE", "Minimized");
    // Saving through the link replaces the file it points at, and the link stays a link.
    ASSERT_TRUE(through.Save());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TIniFile(path).ReadString("GENERAL", "STATE", ""), "Minimized");
    std::filesystem::remove_all(dir);
}

TEST(IniFile, SaveIntoMissingFolderFailsAndLeavesNothing) {
    TIniFile ini;
    ini.WriteString("a", "b", "c");
    // Creating the temporary file fails in a missing folder; an empty path is refused before any
    // file work.
    EXPECT_FALSE(ini.SaveTo("/nonexistent-folder/x.ini"));
    EXPECT_FALSE(ini.SaveTo(""));
}

}  // namespace
}  // namespace pv
