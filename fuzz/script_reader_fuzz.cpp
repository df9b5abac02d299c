// libFuzzer target for the script file reader. Any bytes must load or stop
// with an error without touching memory they do not own, and whatever loads
// must write back to a file that reads back to the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "script/uScriptFile.h"

namespace {

std::string Build(const std::vector<std::unique_ptr<pv::TImageScript>>& images, bool& ok) {
    std::vector<const pv::TImageScript*> list;
    for (const auto& image : images) list.push_back(image.get());
    std::string bytes;
    ok = pv::BuildScriptFile(list, bytes).Ok;
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Every other image cannot be opened: its actions must be read past.
    int entry = 0;
    pv::TImageScript kept("kept");
    pv::TScriptLoadHooks hooks;
    hooks.MakeCurrent = [&](const std::string&) { return (entry++ % 2) ? &kept : nullptr; };
    const auto skipped = pv::ReadScriptBytes(input, hooks);
    if (skipped.Offset > size) std::abort();

    std::vector<std::unique_ptr<pv::TImageScript>> images;
    const auto loaded = pv::LoadScriptBytes(input, images);
    if (loaded.Status != skipped.Status || loaded.Offset != skipped.Offset) std::abort();

    // Values that do not fit may refuse to be written; what is written must
    // survive a load and a save unchanged.
    bool ok = false;
    const std::string first = Build(images, ok);
    if (!ok) return 0;
    std::vector<std::unique_ptr<pv::TImageScript>> again;
    if (!pv::LoadScriptBytes(first, again).Ok()) std::abort();
    bool okAgain = false;
    if (Build(again, okAgain) != first || !okAgain) std::abort();
    return 0;
}
