/*
 * Loads and saves the main window's settings in an INI file. General values and the main window's
 * place go under GENERAL, and each tool window's position goes under its own section. Picture
 * rules, the cache flags and the prefetch size go under IMAGES. Read fills the tool places from
 * the file and pushes the picture limits, the orientation and the metadata policy into the
 * process-wide setters at once; Write takes them back from the getters. Tool windows may be handed
 * over before or after Read, and read_ lets SetToolWindows move them only once places have been
 * read.
 */
#include "workspace/MainSettings.h"

#include <QApplication>
#include <QLayout>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdint>

#include "base/IniFile.h"
#include "imaging/file/ImageLimits.h"
#include "imaging/file/Metadata.h"
#include "tools/ToolTable.h"
#include "tools/ToolWindows.h"
#include "tools/urollWindow.h"

namespace pv {
namespace {

// Section for the language, the script-list flag and the main window's place and state.
const char* const kGeneral = "GENERAL";
// The largest picture the program opens; larger files are refused unread.
const char* const kImages = "IMAGES";

// Non-positive values fall back to a fresh TImageLimits; e.g. MaxMegapixels=5 gives MaxPixels
// 5'000'000, while -3 or 0 keeps the default.
void ReadPictureRules(const TIniFile& ini) {
    const TImageLimits defaults;
    TImageLimits limits;
    const int megapixels =
        ini.ReadInteger(kImages, "MaxMegapixels", static_cast<int>(defaults.MaxPixels / 1'000'000));
    const int side = ini.ReadInteger(kImages, "MaxSide", static_cast<int>(defaults.MaxSide));
    // The multiplication is done in 64 bits, so large megapixel counts do not overflow int.
    limits.MaxPixels =
        megapixels > 0 ? static_cast<std::uint64_t>(megapixels) * 1'000'000 : defaults.MaxPixels;
    limits.MaxSide = side > 0 ? static_cast<std::uint32_t>(side) : defaults.MaxSide;
    SetImageLimits(limits);
    // Photographs are shown, scripted and saved upright unless told otherwise;
    // the files written keep their sources' metadata unless told otherwise.
    SetAutoOrient(ini.ReadBool(kImages, "AutoOrient", true));
    // The policy's first field means keep, so the file's StripMetadata is stored inverted;
    // StripGps passes through unchanged.
    SetDefaultMetadataPolicy(
        {!ini.ReadBool(kImages, "StripMetadata", false), ini.ReadBool(kImages, "StripGps", false)});
}

// Writes the limits as the core holds them now, not as read. Pixels are truncated to whole
// millions, e.g. a limit of 2'500'000 is written as 2.
void WritePictureRules(TIniFile& ini) {
    const TImageLimits limits = ImageLimits();
    ini.WriteInteger(kImages, "MaxMegapixels", static_cast<int>(limits.MaxPixels / 1'000'000));
    ini.WriteInteger(kImages, "MaxSide", static_cast<int>(limits.MaxSide));
    const TMetadataPolicy metadata = DefaultMetadataPolicy();
    ini.WriteBool(kImages, "AutoOrient", AutoOrient());
    ini.WriteBool(kImages, "StripMetadata", !metadata.Keep);
    ini.WriteBool(kImages, "StripGps", metadata.StripGps);
}

// Used when the file holds no stored size. frame is the decoration size (frame geometry minus
// client size), taken off the available area so the outer frame fits the screen.
void FirstStartPlace(QWidget& window, const QWidget& commandBar) {
    // Large enough for every command of the bar and every status panel, but
    // never larger than the screen at hand; centred on it.
    const QScreen* s = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    // With no screen at all, the window keeps its size and place.
    if (!s) return;
    const QRect avail = s->availableGeometry();
    const QSize frame = window.frameGeometry().size() - window.size();
    // The command bar scrolls inside its area: the window grows by what the
    // area lacks to show the whole bar.
    if (window.layout()) window.layout()->activate();
    int lacking = 0;
    if (const QWidget* area = commandBar.parentWidget())
        lacking = std::max(0, commandBar.sizeHint().height() - area->height());
    // Example: bar hint 700 and area 500 give lacking 200, so the wanted height is at least the
    // current height plus 200.
    QSize want = window.sizeHint()
                     .expandedTo(window.size() + QSize(0, lacking))
                     .expandedTo(window.minimumSize());
    // Clamped to the screen minus the frame, then raised again to the minimum size, so the minimum
    // wins on a small screen.
    want = want.boundedTo(avail.size() - frame).expandedTo(window.minimumSize());
    window.resize(want);
    // Centres the outer frame; max keeps an oversized window from starting left of or above the
    // area. E.g. avail width 1920, want 1000 and frame 10 give an offset of 455.
    window.move(avail.left() + std::max(0, (avail.width() - want.width() - frame.width()) / 2),
                avail.top() + std::max(0, (avail.height() - want.height() - frame.height()) / 2));
}

}  // namespace

// One place per table row, starting at the row's Left/Top with no window yet and given false.
TMainSettings::TMainSettings() {
    for (const TWindowPlace& place : WindowPlaces())
        places_.push_back({place.Section, place.Form, {place.Left, place.Top}, nullptr});
}

void TMainSettings::Read(const TIniFile& ini) {
    LanguageFile = QString::fromStdString(ini.ReadString(kGeneral, "Language", "French.ini"));
    AutoDisplayScript = ini.ReadBool(kGeneral, "AutoDisplayScript", false);
    for (TToolPlace& place : places_) {
        // given is true only when the file's value differs from the default, so a file repeating
        // the default position counts as not given.
        const QPoint fallback = place.pos;
        place.pos = QPoint(ini.ReadInteger(place.section, "Left", place.pos.x()),
                           ini.ReadInteger(place.section, "Top", place.pos.y()));
        place.given = place.pos != fallback;
        // Moves only windows already handed over, or the script list found by name.
        MoveToPlace(place);
    }
    ReadPictureRules(ini);
    ReadThumbnailCache = ini.ReadBool(kImages, "ReadThumbnailCache", true);
    WriteThumbnailCache = ini.ReadBool(kImages, "WriteThumbnailCache", true);
    // Values outside 0 to 65536, e.g. -40, fall back to 256; 0 is kept.
    const int prefetch = ini.ReadInteger(kImages, "PrefetchMegabytes", 256);
    PrefetchMegabytes = prefetch >= 0 && prefetch <= 65536 ? prefetch : 256;
    // From here on, SetToolWindows moves windows as they arrive.
    read_ = true;
}

void TMainSettings::Write(TIniFile& ini) const {
    ini.WriteString(kGeneral, "Language", LanguageFile.toStdString());
    ini.WriteBool(kGeneral, "AutoDisplayScript", AutoDisplayScript);
    for (const TToolPlace& place : places_) {
        // The window's live position wins; without a window, the position read or defaulted is
        // written.
        const QWidget* w = PlaceWindow(place);
        const QPoint pos = w ? w->pos() : place.pos;
        ini.WriteInteger(place.section, "Left", pos.x());
        ini.WriteInteger(place.section, "Top", pos.y());
    }
    WritePictureRules(ini);
    ini.WriteBool(kImages, "ReadThumbnailCache", ReadThumbnailCache);
    ini.WriteBool(kImages, "WriteThumbnailCache", WriteThumbnailCache);
    ini.WriteInteger(kImages, "PrefetchMegabytes", PrefetchMegabytes);
}

void TMainSettings::ReadWindowPlace(const TIniFile& ini, QWidget& window,
                                    const QWidget& commandBar) {
    // The maximised case reads no geometry; showMaximized is deferred by a zero-delay timer until
    // control returns to the event loop.
    if (ini.ReadString(kGeneral, "STATE", "Normal") == "Maximized") {
        QTimer::singleShot(0, &window, &QWidget::showMaximized);
    } else if (!ini.ValueExists(kGeneral, "Right") || !ini.ValueExists(kGeneral, "Bottom")) {
        FirstStartPlace(window, commandBar);
    } else {
        // Each key defaults to the window's current edge, so a missing Left or Top keeps the
        // current position.
        const int left = ini.ReadInteger(kGeneral, "Left", window.x());
        const int right = ini.ReadInteger(kGeneral, "Right", window.x() + window.width());
        const int top = ini.ReadInteger(kGeneral, "Top", window.y());
        const int bottom = ini.ReadInteger(kGeneral, "Bottom", window.y() + window.height());
        window.move(left, top);
        // The minimum size still applies, whatever the file says.
        window.resize(std::max(right - left, window.minimumWidth()),
                      std::max(bottom - top, window.minimumHeight()));
    }
}

void TMainSettings::WriteWindowPlace(const QWidget& window, TIniFile& ini) {
    // A new file gets the keys in the order of the settings table.
    // A window minimised from the maximised state also reports itself
    // maximised; while minimised the stored state is left as it was.
    if (!window.isMinimized())
        ini.WriteString(kGeneral, "STATE", window.isMaximized() ? "Maximized" : "Normal");
    // Right and Bottom are stored as edges (x plus width) and are turned back into sizes on
    // reading by subtracting Left and Top.
    ini.WriteInteger(kGeneral, "Left", window.x());
    ini.WriteInteger(kGeneral, "Top", window.y());
    ini.WriteInteger(kGeneral, "Right", window.x() + window.width());
    ini.WriteInteger(kGeneral, "Bottom", window.y() + window.height());
}

// Null unhooks every window; otherwise each place looks its window up by form name.
void TMainSettings::SetToolWindows(const TToolWindows* tools) {
    for (TToolPlace& place : places_) {
        place.window = tools ? tools->ByForm(place.form) : nullptr;
        // Before Read the places are still the table defaults, so windows are left where they
        // stand.
        if (read_ && place.window) MoveToPlace(place);
    }
}

// Linear search comparing section names as C strings.
QPoint TMainSettings::Place(const char* section) const {
    for (const TToolPlace& place : places_)
        if (qstrcmp(place.section, section) == 0) return place.pos;
    return {};
}

// Returns the handed-over window; for the SCRIPT place only, it falls back to a top-level widget
// whose objectName equals the form name.
QWidget* TMainSettings::PlaceWindow(const TToolPlace& place) const {
    if (place.window) return place.window;
    // The script list window may live without the others; it is found by its name.
    if (qstrcmp(place.section, "SCRIPT") == 0)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(place.form)) return w;
    return nullptr;
}

void TMainSettings::MoveToPlace(const TToolPlace& place) const {
    QWidget* w = PlaceWindow(place);
    if (!w) return;
    w->move(place.pos);
    // Only TfrmRollTool windows receive given as Placed; other windows are just moved.
    if (auto* tool = qobject_cast<TfrmRollTool*>(w)) tool->Placed = place.given;
}

}  // namespace pv
