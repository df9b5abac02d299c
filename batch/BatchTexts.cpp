#include "batch/BatchTexts.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/IniFile.h"
#include "base/TextCodec.h"

namespace pv {
namespace {

struct TBuiltInText {
    const char* Key;
    const char* Text;
};

// The program's own texts for the keys the tool uses, as the script list
// window shows them.
constexpr TBuiltInText kBuiltIn[] = {
    {"rResize", "Redimensionnement : %d x %d"},
    {"rRotate", "Rotation : %3.0f°"},
    {"rCrop", "Découpage : (%d,%d)-(%d,%d)"},
    {"rColor", "Couleur :"},
    {"rGray", " Niveau de gris -"},
    {"rNegative", " Négatif -"},
    {"rSepia", " Sepia : %d -"},
    {"rIntensity", " Intensité : %d -"},
    {"rContrast", " Contraste : %d"},
    {"rBorder", "Bordure : %d pixels -"},
    {"rCadre", "Cadre : %d pixels décalé de %d pixels"},
    {"rText", "Texte : %s"},
    {"rMirorHV", "Miroir Horizontal/Vertical"},
    {"rMirorH", "Miroir Horizontal"},
    {"rMirorV", "Miroir Vertical"},
    {"rUnknownAction", "(type %d, ignoré)"},
    {"rInvalidScript", "Ce fichier n'est pas un fichier script valide"},
    {"rScriptReadError", "Impossible de lire le fichier « %s » : %s"},
    {"rReadError", "lecture de %s impossible"},
    {"rNothingLeft", "le script ne laisse aucune image"},
    {"rOutOfMemory", "mémoire insuffisante"},
    {"rWriteError", "écriture impossible"},
    {"rWeightUnreachable", "poids de %s Ko inatteignable, même en qualité 10"},
    {"rSameOutput", "même fichier de sortie que l'image %s"},
    {"rOutputExists",
     "Enregistrement de %s annulé : le fichier existe déjà (--overwrite pour le remplacer)"},
    {"rBatchInterrupted",
     "Interrompu : %d image(s) enregistrée(s) sur %d, les autres n'ont pas été commencées"},
    {"SaveOk", "Enregistrement réussit de %s"},
    {"SaveKo", "Problème lors de l'enregistrement de %s"},
    {"rszCancel", "Opération annulée"},
    {"rFormatNotSupported", "Ce format d'enregistrement n'est pas supporté"},
};

std::string LineBreaks(std::string value) {
    for (std::size_t at = 0; (at = value.find("*|*", at)) != std::string::npos;)
        value.replace(at, 3, "\n");
    return value;
}

bool LocaleIsFrench(const char* value) {
    return value && (value[0] == 'f' || value[0] == 'F') && (value[1] == 'r' || value[1] == 'R') &&
           (value[2] == '\0' || value[2] == '_' || value[2] == '.' || value[2] == '@' ||
            value[2] == '-');
}

TMessageTexts& Active() {
    static TMessageTexts texts;
    return texts;
}

}  // namespace

TBatchLanguage LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* value : {lcAll, lcMessages, lang}) {
        if (value && *value)
            return LocaleIsFrench(value) ? TBatchLanguage::French : TBatchLanguage::English;
    }
    return TBatchLanguage::English;
}

TBatchLanguage LanguageFromEnvironment() {
    return LanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                              std::getenv("LANG"));
}

const char* LanguageFileName(TBatchLanguage language) {
    return language == TBatchLanguage::French ? "French.ini" : "English.ini";
}

void TMessageTexts::SetLanguageText(std::string_view bytes) {
    misc_.clear();
    // The program's own reader: the first occurrence of a key wins, a value
    // keeps its leading blanks.
    TIniFile file;
    file.SetText(bytes);
    for (const std::string& key : file.Keys("Misc"))
        misc_.emplace(LowerAscii(key), file.ReadString("Misc", key, {}));
}

bool TMessageTexts::LoadLanguageFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) return false;
    SetLanguageText(text.str());
    return true;
}

const char* TMessageTexts::BuiltIn(std::string_view key) {
    const std::string lower = LowerAscii(key);
    for (const TBuiltInText& t : kBuiltIn)
        if (LowerAscii(t.Key) == lower) return t.Text;
    return nullptr;
}

std::vector<std::string> TMessageTexts::BuiltInKeys() {
    std::vector<std::string> keys;
    for (const TBuiltInText& t : kBuiltIn) keys.emplace_back(t.Key);
    return keys;
}

std::string TMessageTexts::Text(std::string_view key) const {
    const auto it = misc_.find(LowerAscii(key));
    if (it != misc_.end() && !it->second.empty()) return LineBreaks(it->second);
    const char* builtIn = BuiltIn(key);
    return builtIn ? builtIn : "";
}

std::string TMessageTexts::Format(const TMessageText& message) const {
    std::string out;
    for (const TMessagePart& part : message) out += SafeFormat(Text(part.Key), part.Args);
    return out;
}

std::vector<std::string> LanguageFileFolders() {
    std::vector<std::string> folders;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        folders.push_back(exe.parent_path().string());
        folders.push_back((exe.parent_path().parent_path() / "share" / "photo-vantor").string());
    }
#ifdef PV_INSTALL_DATADIR
    folders.push_back(PV_INSTALL_DATADIR "/photo-vantor");
#endif
    return folders;
}

TMessageTexts LoadBatchTexts(TBatchLanguage language, const std::vector<std::string>& folders) {
    TMessageTexts texts;
    for (const std::string& folder : folders) {
        if (texts.LoadLanguageFile(
                (std::filesystem::path(folder) / LanguageFileName(language)).string()))
            break;
    }
    return texts;
}

const TMessageTexts& BatchTexts() { return Active(); }

void SetBatchTexts(TMessageTexts texts) { Active() = std::move(texts); }

}  // namespace pv
