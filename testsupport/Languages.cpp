#include "testsupport/Languages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/IniFile.h"
#include "gui/Language.h"

namespace pv::test {

void UseLanguage(const char* file) {
    if (!file) {
        SetActiveLanguageFile(nullptr);
        return;
    }
    TIniFile ini(std::string(PV_SOURCE_DIR "/app/") + file);
    // A language file that is not there would leave the built-in texts in
    // force and the test would check them instead.
    if (!ini.Loaded()) ADD_FAILURE() << "no language file " << file;
    SetActiveLanguageFile(std::make_unique<TLanguageFile>(std::move(ini)));
}

}  // namespace pv::test
