/*
 * Holds the built-in French format strings keyed by name and answers lookups over them:
 * BuiltInTexts exposes the whole table, and BuiltInText finds one text by key.
 */
#include "texts/BuiltInTexts.h"

#include "base/TextCodec.h"

namespace pv {
namespace {

// Texts are printf-style formats, so each conversion, such as the two %d in rResize, needs an
// argument of that type, in that order.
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
    {"rKiloBytes", "%s Ko"},
    {"rYourText", "Votre texte"},
};

}  // namespace

// The span covers the constexpr array itself, so it stays valid for the whole program.
std::span<const TBuiltInText> BuiltInTexts() noexcept { return kBuiltIn; }

// A linear scan compares keys through EqualsIgnoringAsciiCase and the first match wins. An unknown
// key gives nullptr, which callers must check before formatting.
const char* BuiltInText(std::string_view key) noexcept {
    for (const TBuiltInText& t : kBuiltIn)
        if (EqualsIgnoringAsciiCase(t.Key, key)) return t.Text;
    return nullptr;
}

}  // namespace pv
