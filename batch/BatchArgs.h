// The command line of photo-vantor-batch: options, usage text and the script
// listing of --list. Pure functions; no file is touched here.
#pragma once

#include <string>
#include <vector>

#include "batch/BatchTexts.h"
#include "export/SaveOutput.h"
#include "imaging/file/ImageLimits.h"
#include "imaging/file/Metadata.h"
#include "script/uScript.h"

namespace pv {

struct TBatchOptions {
    std::string ScriptFile;
    std::string OutputDir;
    TOutputFormat Format = TOutputFormat::Jpeg;
    std::string Suffix = "_retravaillée";
    TJpegOption Jpeg;          // quality 100 unless -q or -w
    TWebpOption Webp;          // quality 90 unless -q; --lossless
    TAvifOption Avif;          // quality 80 unless -q
    TMetadataPolicy Metadata;  // --strip-metadata, --strip-gps
    bool ToSrgb = false;       // --to-srgb: colours converted to sRGB
    bool AutoOrient = true;    // --no-auto-orient
    int Jobs = 0;              // 0: one per core
    bool Overwrite = false;
    // With a script file: run its first image's script over these images
    // instead. With --do: the images the actions run over.
    std::vector<std::string> ApplyTo;
    bool List = false;
    TImageLimits Limits;   // images larger than this are refused unread
    std::string Language;  // "fr", "en", or empty: from the locale

    std::string Do;             // --do: the actions (BatchActions.h); no script file then
    std::string SaveScript;     // --save-script: where the script file of --do goes
    std::string FilesFrom;      // one image a line ("-": standard input), added to ApplyTo
    bool NulSeparated = false;  // -0: the list's names end with NUL instead
    bool Recursive = false;     // folders give their pictures; the output mirrors them
    bool DryRun = false;        // -n: say what would be written, write nothing
    int ShardIndex = 0;         // 1..ShardCount; 0: no shard, every image
    int ShardCount = 0;
    std::string Report;    // --report: one JSON line per image
    std::string SkipDone;  // --skip-done: images saved by an earlier report are left out
};

enum class TParseOutcome { Run, Help, Version, Error };

struct TParsedArgs {
    TParseOutcome Outcome = TParseOutcome::Run;
    TBatchOptions Options;
    std::string Error;  // what is wrong with the command line (Error only)
};

// The arguments after the program's name. `environment` answers a variable's
// value (null when unset); it is read only by --shard slurm and
// --shard index/N.
using TEnvironment = const char* (*)(const char* name);
TParsedArgs ParseBatchArguments(const std::vector<std::string>& args,
                                TEnvironment environment = nullptr);
std::string BatchUsage();

// Every image, then its actions indented with their enabled state, each as
// the script list window shows it:
//   /photos/a.jpg
//     [x] Redimensionnement : 1024 x 768
//     [ ] Rotation :  90°
std::string ListScripts(const std::vector<std::unique_ptr<TImageScript>>& images,
                        const TMessageTexts& texts);
// The same in the tool's texts (BatchTexts).
std::string ListScripts(const std::vector<std::unique_ptr<TImageScript>>& images);

}  // namespace pv
