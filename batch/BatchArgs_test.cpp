/*
 * Checks the command-line parser and the script listing by calling them in-process and reading the
 * TParsedArgs they return: Outcome, the filled TBatchOptions, or the Error text. Error cases only
 * require that the message contains a given fragment, so a message may be reworded around that
 * fragment. The shard cases pass a fake environment through a global map, because TEnvironment is
 * a plain function pointer and cannot carry state. The last test runs the built program through a
 * shell. It checks that a bad --do word exits with status 2 and creates nothing on disk.
 */
#include "batch/BatchArgs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

namespace pv {
namespace {

// No environment is passed, so only the shard forms that need no variable are usable through this
// helper.
TParsedArgs Parse(std::vector<std::string> args) { return ParseBatchArguments(args); }

// Only -o and a script are given, so every other field must keep its default: JPEG by quality 100
// with weight -1, no jobs count, and limits of 250'000'000 pixels and 65'535 per side.
TEST(BatchArgs, DefaultsAndEveryOption) {
    auto p = Parse({"-o", "out", "s.tvxScript"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_EQ(p.Options.ScriptFile, "s.tvxScript");
    EXPECT_EQ(p.Options.OutputDir, "out");
    EXPECT_EQ(p.Options.Format, TOutputFormat::Jpeg);
    EXPECT_EQ(p.Options.Suffix, "_retravaillée");
    EXPECT_TRUE(p.Options.Jpeg.ByQuality);
    EXPECT_EQ(p.Options.Jpeg.Quality, 100);
    EXPECT_EQ(p.Options.Jpeg.Weight, -1);
    EXPECT_EQ(p.Options.Jobs, 0);
    EXPECT_FALSE(p.Options.Overwrite);
    EXPECT_EQ(p.Options.Limits.MaxPixels, 250'000'000u);
    EXPECT_EQ(p.Options.Limits.MaxSide, 65'535u);

    // Megapixels are multiplied by one million, so 12 becomes 12'000'000. --max-side=5000 shows
    // that the NAME=VALUE form is accepted as well as a separate value.
    p = Parse({"-o", "o", "--max-megapixels", "12", "--max-side=5000", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_EQ(p.Options.Limits.MaxPixels, 12'000'000u);
    EXPECT_EQ(p.Options.Limits.MaxSide, 5'000u);

    // The script may come before the options. Format names are matched without regard to case. An
    // empty suffix is accepted and kept as empty.
    p = Parse({"s.tvxScript", "--output=o", "-f", "PNG", "-s", "", "-j", "3", "--overwrite"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_EQ(p.Options.Format, TOutputFormat::Png);
    EXPECT_EQ(p.Options.Suffix, "");
    EXPECT_EQ(p.Options.Jobs, 3);
    EXPECT_TRUE(p.Options.Overwrite);

    // -w switches JPEG to weight mode: ByQuality turns false and Quality drops to -1, the mirror
    // of the default where Weight is -1.
    p = Parse({"-o", "o", "-w", "120", "-c", "Vacances", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_FALSE(p.Options.Jpeg.ByQuality);
    EXPECT_EQ(p.Options.Jpeg.Weight, 120);
    EXPECT_EQ(p.Options.Jpeg.Quality, -1);
    EXPECT_EQ(p.Options.Jpeg.ExifComment, "Vacances");

    // --apply-to takes the following words up to the next option, so -q ends the list after a.jpg
    // and b.png.
    p = Parse({"s", "-o", "o", "--apply-to", "a.jpg", "b.png", "-q", "85"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_EQ(p.Options.ApplyTo, (std::vector<std::string>{"a.jpg", "b.png"}));
    EXPECT_EQ(p.Options.Jpeg.Quality, 85);

    // A bare "--" also ends the --apply-to list, so the following "s" becomes the script file
    // rather than a third image.
    p = Parse({"-o", "o", "--apply-to", "a.jpg", "--", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_EQ(p.Options.ScriptFile, "s");

    // --list needs no -o, since listing writes nothing.
    p = Parse({"-l", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_TRUE(p.Options.List);
    // --help wins over both a valid -o and a stray extra word that would otherwise be an error.
    EXPECT_EQ(Parse({"-o", "o", "--help", "bad"}).Outcome, TParseOutcome::Help);
    EXPECT_EQ(Parse({"--version"}).Outcome, TParseOutcome::Version);
}

// Without format options, orientation is applied, metadata is kept with GPS, WebP uses quality 90
// lossy, and AVIF uses 80.
TEST(BatchArgs, PhotographOptions) {
    auto p = Parse({"-o", "o", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_TRUE(p.Options.AutoOrient);
    EXPECT_TRUE(p.Options.Metadata.Keep);
    EXPECT_FALSE(p.Options.Metadata.StripGps);
    EXPECT_EQ(p.Options.Webp.Quality, 90);
    EXPECT_FALSE(p.Options.Webp.Lossless);
    EXPECT_FALSE(p.Options.ToSrgb);

    // --to-srgb leaves the metadata policy alone; converting colours does not drop the metadata.
    p = Parse({"-o", "o", "--to-srgb", "-f", "png", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_TRUE(p.Options.ToSrgb);
    EXPECT_TRUE(p.Options.Metadata.Keep);
    EXPECT_EQ(p.Options.Format, TOutputFormat::Png);

    // --strip-gps only sets StripGps; Keep stays true, because the rest of the metadata is still
    // written.
    p = Parse({"-o", "o", "-f", "WebP", "-q", "70", "--strip-gps", "--no-auto-orient", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_EQ(p.Options.Format, TOutputFormat::Webp);
    EXPECT_EQ(p.Options.Webp.Quality, 70);
    EXPECT_TRUE(p.Options.Metadata.StripGps);
    EXPECT_TRUE(p.Options.Metadata.Keep);
    EXPECT_FALSE(p.Options.AutoOrient);

    // --strip-metadata is the option that clears Keep; --lossless is accepted here because the
    // format is WebP.
    p = Parse({"-o", "o", "-f", "webp", "--lossless", "--strip-metadata", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_TRUE(p.Options.Webp.Lossless);
    EXPECT_FALSE(p.Options.Metadata.Keep);

    EXPECT_EQ(Parse({"-o", "o", "s"}).Options.Avif.Quality, 80);
    p = Parse({"-o", "o", "-f", "AVIF", "-q", "60", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_EQ(p.Options.Format, TOutputFormat::Avif);
    EXPECT_EQ(p.Options.Avif.Quality, 60);
}

// Each row must fail, and its error must contain the row's fragment, which is also printed when
// the outcome check fails.
TEST(BatchArgs, BadUsageSaysWhatIsWrong) {
    struct Row {
        std::vector<std::string> args;
        const char* mentions;
    };
    // The rows show the accepted ranges: quality 1..100; weight, jobs and limits above zero.
    // Options tied to one format are refused under any other, and -q cannot be combined with -w or
    // --lossless. A 65534-character comment is refused, with the limit of 65533 named in the
    // message.
    const Row rows[] = {
        {{"-o", "o"}, "no script file"},
        {{"s"}, "-o DIR"},
        {{"-o", "o", "a", "b"}, "'a' and 'b'"},
        {{"-o"}, "-o needs a value"},
        {{"-o", "o", "-q", "0", "s"}, "quality '0'"},
        {{"-o", "o", "-q", "101", "s"}, "quality '101'"},
        {{"-o", "o", "-q", "8x", "s"}, "quality '8x'"},
        {{"-o", "o", "-w", "0", "s"}, "weight '0'"},
        {{"-o", "o", "-j", "0", "s"}, "jobs '0'"},
        {{"-o", "o", "-f", "gif", "s"}, "unknown format 'gif'"},
        {{"-o", "o", "-q", "80", "-w", "50", "s"}, "exclude"},
        {{"-o", "o", "-f", "png", "-q", "80", "s"}, "JPEG files only"},
        {{"-o", "o", "-s", "a/b", "s"}, "contains '/'"},
        {{"-o", "o", "--apply-to", "-q", "5", "s"}, "at least one image"},
        {{"-o", "o", "--frobnicate", "s"}, "unknown option --frobnicate"},
        {{"-o", "o", "-c", std::string(65534, 'c'), "s"}, "65533"},
        {{"-o", "o", "--max-megapixels", "0", "s"}, "--max-megapixels '0'"},
        {{"-o", "o", "--max-side", "wide", "s"}, "--max-side 'wide'"},
        {{"-o", "o", "-f", "webp", "-w", "50", "s"}, "JPEG files only"},
        {{"-o", "o", "-f", "webp", "-c", "x", "s"}, "JPEG files only"},
        {{"-o", "o", "-f", "webp", "-q", "50", "--lossless", "s"}, "exclude"},
        {{"-o", "o", "--lossless", "s"}, "WebP files only"},
        {{"-o", "o", "-f", "png", "--lossless", "s"}, "WebP files only"},
        {{"-o", "o", "-f", "avif", "-w", "50", "s"}, "JPEG files only"},
        {{"-o", "o", "-f", "avif", "-c", "x", "s"}, "JPEG files only"},
        {{"-o", "o", "-f", "avif", "--lossless", "s"}, "WebP files only"},
    };
    // The default, null environment is used, so no row can depend on shard variables.
    for (const auto& row : rows) {
        const auto p = ParseBatchArguments(row.args);
        EXPECT_EQ(p.Outcome, TParseOutcome::Error) << row.mentions;
        EXPECT_NE(p.Error.find(row.mentions), std::string::npos) << p.Error;
    }
}

// The expected strings pin down spacing: the angle is right-aligned in three places. Colour parts
// are joined with " -", an all-zero colour leaves only "Couleur :", and a border with neither
// border nor frame set gives an empty string.
TEST(BatchArgs, ActionsReadAsTheScriptListShowsThem) {
    // A parameter is added to a one-item TScript to obtain a script item for ActionDisplayText.
    // The result is formatted with default TMessageTexts, which gives the French texts expected
    // below.
    auto text = [](std::unique_ptr<TParam> p) {
        TScript s;
        s.Add(std::move(p));
        return TMessageTexts().Format(ActionDisplayText(*s.Items(0)));
    };
    // Builds a colour action from its five settings so each row varies only the fields it tests.
    auto colour = [](bool gray, bool negative, int sepia, int intensity, int contrast) {
        auto p = std::make_unique<TColorParam>();
        p->Gray = gray;
        p->Negative = negative;
        p->Sepia = sepia;
        p->Intensity = intensity;
        p->Contrast = contrast;
        return p;
    };
    auto rotate = [](float angle) {
        auto p = std::make_unique<TRotateParam>();
        p->Angle = angle;
        return p;
    };
    // The mirror flags combine: 1 is horizontal, 2 vertical, and 3 both.
    auto mirror = [](std::uint8_t flags) {
        auto p = std::make_unique<TMirorParam>();
        p->Flags = flags;
        return p;
    };
    auto crop = std::make_unique<TCropParam>();
    crop->Left = 10;
    crop->Top = 20;
    crop->Right = 300;
    crop->Bottom = 400;
    auto border = std::make_unique<TBorderParam>();
    border->Border = border->Frame = true;
    border->BorderWidth = 5;
    border->FrameWidth = 2;
    border->FrameOffset = 3;
    auto words = std::make_unique<TTextParam>();
    words->Text = "Votre texte";

    EXPECT_EQ(text(std::make_unique<TResizeParam>()), "Redimensionnement : 1024 x 768");
    EXPECT_EQ(text(std::move(crop)), "Découpage : (10,20)-(300,400)");
    EXPECT_EQ(text(rotate(90)), "Rotation :  90°");
    EXPECT_EQ(text(rotate(-90)), "Rotation : -90°");
    EXPECT_EQ(text(rotate(180)), "Rotation : 180°");
    EXPECT_EQ(text(colour(false, false, 0, 0, 20)), "Couleur : Contraste : 20");
    EXPECT_EQ(text(colour(false, false, 0, -30, 0)), "Couleur : Intensité : -30 -");
    EXPECT_EQ(text(colour(true, false, 40, 0, 0)), "Couleur : Niveau de gris - Sepia : 40 -");
    EXPECT_EQ(text(colour(false, false, 0, 0, 0)), "Couleur :");
    EXPECT_EQ(text(std::move(border)), "Bordure : 5 pixels -Cadre : 2 pixels décalé de 3 pixels");
    // A default TBorderParam has neither Border nor Frame set, so it shows nothing at all.
    EXPECT_EQ(text(std::make_unique<TBorderParam>()), "");
    EXPECT_EQ(text(std::move(words)), "Texte : Votre texte");
    EXPECT_EQ(text(mirror(3)), "Miroir Horizontal/Vertical");
    EXPECT_EQ(text(mirror(1)), "Miroir Horizontal");
    EXPECT_EQ(text(mirror(2)), "Miroir Vertical");
}

// The second image has no actions, so it lists as its name alone. The first shows each action
// indented two spaces, with [x] or [ ] from its Enabled state.
TEST(BatchArgs, ListingShowsEveryImageAndWhetherEachActionRuns) {
    std::vector<std::unique_ptr<TImageScript>> images;
    images.push_back(std::make_unique<TImageScript>("/p/a.jpg"));
    images.push_back(std::make_unique<TImageScript>("/p/b.jpg"));
    TMirorParam m;
    m.Flags = 1;
    images[0]->AddAction(akMiror, m);
    images[0]->AddAction(akResize, TResizeParam{});
    // Disabling the second action must show as "[ ]" without removing it from the listing.
    images[0]->GetAction(1)->Enabled = false;
    // An action read with a kind that has no display text still appears, marked with its number as
    // ignored, and enabled because true was passed.
    images[0]->Script.AddRead(static_cast<TActionKind>(9), true, nullptr);
    EXPECT_EQ(ListScripts(images),
              "/p/a.jpg\n"
              "  [x] Miroir Horizontal\n"
              "  [ ] Redimensionnement : 1024 x 768\n"
              "  [x] (type 9, ignoré)\n"
              "/p/b.jpg\n");
}

// The environment a cluster's task sees, for --shard slurm and index/N.
std::map<std::string, std::string> gEnvironment;
// Looks the name up in gEnvironment and returns null when absent, as an unset variable would. The
// returned pointer stays valid only while the map is not reassigned.
const char* FakeEnvironment(const char* name) {
    const auto it = gEnvironment.find(name);
    return it == gEnvironment.end() ? nullptr : it->second.c_str();
}

// Each row either expects an index and count or, with count 0, an error mentioning the fragment.
TEST(BatchArgs, ShardFromTheCommandLineOrTheClusterVariables) {
    struct Row {
        std::string shard;
        std::map<std::string, std::string> environment;
        int index, count;  // 0, 0: an error mentioning `mentions`
        const char* mentions;
    };
    // K is 1-based, and the array variables give K = (ID - MIN) / STEP + 1. ID 11 with MIN 10
    // gives 2; ID 4 with MIN 0 and STEP 2 gives 3; ID 3 alone gives 4. An explicit "2/4" ignores
    // the variables, and JOB_COMPLETION_INDEX 0 gives shard 1.
    const Row rows[] = {
        {"1/4", {}, 1, 4, ""},
        {"4/4", {}, 4, 4, ""},
        {"2/4", {{"SLURM_ARRAY_TASK_ID", "0"}}, 2, 4, ""},
        {"0/4", {}, 0, 0, "--shard '0/4': K counts from 1 to 4"},
        {"5/4", {}, 0, 0, "--shard '5/4': K counts from 1 to 4"},
        {"a/b", {}, 0, 0, "--shard 'a/b'"},
        {"1/0", {}, 0, 0, "--shard '1/0'"},
        {"3", {}, 0, 0, "--shard '3' is not K/N"},
        {"", {}, 0, 0, "--shard '' is not K/N"},
        {"slurm", {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 4, 4, ""},
        {"slurm",
         {{"SLURM_ARRAY_TASK_ID", "11"},
          {"SLURM_ARRAY_TASK_MIN", "10"},
          {"SLURM_ARRAY_TASK_COUNT", "4"}},
         2,
         4,
         ""},
        {"slurm",
         {{"SLURM_ARRAY_TASK_ID", "4"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_STEP", "2"},
          {"SLURM_ARRAY_TASK_COUNT", "3"}},
         3,
         3,
         ""},
        {"slurm", {{"SLURM_ARRAY_TASK_ID", "3"}}, 0, 0, "SLURM_ARRAY_TASK_COUNT"},
        {"slurm",
         {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
         0,
         0,
         "task 4 of 4"},
        {"index/4", {{"JOB_COMPLETION_INDEX", "0"}}, 1, 4, ""},
        {"index/4", {{"JOB_COMPLETION_INDEX", "3"}}, 4, 4, ""},
        {"index/4", {{"JOB_COMPLETION_INDEX", "4"}}, 0, 0, "JOB_COMPLETION_INDEX '4'"},
        {"index/4", {}, 0, 0, "JOB_COMPLETION_INDEX is not set"},
    };
    for (const Row& row : rows) {
        // The whole map is replaced per row so no variable from an earlier row can leak into the
        // next.
        gEnvironment = row.environment;
        const auto p =
            ParseBatchArguments({"-o", "o", "--shard", row.shard, "s"}, &FakeEnvironment);
        if (row.count == 0) {
            EXPECT_EQ(p.Outcome, TParseOutcome::Error) << row.shard;
            EXPECT_NE(p.Error.find(row.mentions), std::string::npos) << p.Error;
        } else {
            ASSERT_EQ(p.Outcome, TParseOutcome::Run) << row.shard << ": " << p.Error;
            EXPECT_EQ(p.Options.ShardIndex, row.index) << row.shard;
            EXPECT_EQ(p.Options.ShardCount, row.count) << row.shard;
        }
    }
    // Clearing leaves the global empty for any later test in the same process.
    gEnvironment.clear();
}

// With --do there is no script file, so every positional word is an image and goes into ApplyTo.
TEST(BatchArgs, ActionsWithoutAScriptFile) {
    auto p = Parse({"--do", "resize-keep=800x800", "--files-from", "list.txt", "--shard", "2/4",
                    "-o", "out", "--report", "r.jsonl", "a.jpg", "b.jpg"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_EQ(p.Options.Do, "resize-keep=800x800");
    EXPECT_EQ(p.Options.ScriptFile, "");
    EXPECT_EQ(p.Options.ApplyTo, (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(p.Options.FilesFrom, "list.txt");
    EXPECT_EQ(p.Options.Report, "r.jsonl");
    EXPECT_EQ(p.Options.ShardIndex, 2);

    // --save-script with --do needs no -o, since only the script file is written.
    p = Parse({"--do=grey", "--save-script", "s.tvxScript", "a.jpg"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_EQ(p.Options.SaveScript, "s.tvxScript");

    // --list with --do needs neither an image nor -o.
    p = Parse({"--do", "grey", "--list"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;

    // "-rn0" is not split into -r, -n and -0, so it is an unknown option.
    p = Parse({"-rn0", "s"});
    EXPECT_EQ(p.Outcome, TParseOutcome::Error);  // short options are not bundled

    // -0 is accepted here because --files-from is present; "-" as the list name means standard
    // input.
    p = Parse({"-r", "-n", "-0", "--files-from", "-", "--skip-done", "r.jsonl", "-o", "o", "s"});
    ASSERT_EQ(p.Outcome, TParseOutcome::Run) << p.Error;
    EXPECT_TRUE(p.Options.Recursive);
    EXPECT_TRUE(p.Options.DryRun);
    EXPECT_TRUE(p.Options.NulSeparated);
    EXPECT_EQ(p.Options.FilesFrom, "-");
    EXPECT_EQ(p.Options.SkipDone, "r.jsonl");
}

TEST(BatchArgs, BadNewOptionsSayWhatIsWrong) {
    struct Row {
        std::vector<std::string> args;
        const char* mentions;
    };
    // Errors from --do name the unknown action or the bad value as typed. --save-script and -0 are
    // refused when the option they depend on is missing. Value-less options refuse "=value", and
    // an option at the end of the line reports its missing value.
    const Row rows[] = {
        {{"--do", "resise=800x600", "-o", "o", "a.jpg"}, "--do: unknown action 'resise'"},
        {{"--do", "resize=-800x600", "-o", "o", "a.jpg"}, "'-800x600'"},
        {{"--do", "border=3:mauve", "-o", "o", "a.jpg"}, "'mauve' is not a colour"},
        {{"--do", "grey", "-o", "o"}, "no image given for --do"},
        {{"--do", "grey", "a.jpg"}, "-o DIR"},
        {{"--do", "grey", "--save-script", "s.tvxScript"}, "the images the script file is for"},
        {{"--save-script", "x.tvxScript", "-o", "o", "s"},
         "--save-script saves the actions of --do"},
        {{"-0", "-o", "o", "s"}, "-0 reads the list of --files-from"},
        {{"--files-from", "", "-o", "o", "s"}, "--files-from file name is empty"},
        {{"--files-from", "a", "--files-from", "b", "-o", "o", "s"}, "given twice"},
        {{"--report", "", "-o", "o", "s"}, "--report file name is empty"},
        {{"--overwrite=no", "-o", "o", "s"}, "option --overwrite takes no value"},
        {{"-o", "o", "s", "--shard"}, "option --shard needs a value"},
    };
    for (const auto& row : rows) {
        const auto p = ParseBatchArguments(row.args);
        EXPECT_EQ(p.Outcome, TParseOutcome::Error) << row.mentions;
        EXPECT_NE(p.Error.find(row.mentions), std::string::npos) << p.Error;
    }
}

// The program itself: a wrong --do word exits 2 before any folder or file
// is made.
TEST(BatchArgs, WrongActionExitsTwoAndTouchesNothing) {
    // The folder name carries the process id so concurrent test runs do not share it. It is
    // removed first so the final existence checks see only what this run made.
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("pv_batch_do_" + std::to_string(getpid())))
            .string();
    std::filesystem::remove_all(dir);
    // Paths are wrapped in single quotes for the shell. 2>&1 merges the error output into the pipe
    // so the message can be searched. The last action word is the misspelt one, so the earlier
    // valid ones must not start any work.
    const std::string command = std::string("'") + PV_BATCH_PROGRAM +
                                "' --do 'resize=800x600,contrast=20,bordre=10' -o '" + dir +
                                "/out' --report '" + dir + ".jsonl' a.jpg 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    // Reads until fread returns 0, collecting all of the program's output before pclose waits for
    // it.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // pclose returns the wait status of the shell, which exits with the program's own status,
    // hence the WIFEXITED check.
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << out;
    EXPECT_NE(out.find("unknown action 'bordre'"), std::string::npos) << out;
    // Neither the output folder nor the report file beside it may exist, showing the actions are
    // checked before anything is created.
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_FALSE(std::filesystem::exists(dir + ".jsonl"));
}

}  // namespace
}  // namespace pv
