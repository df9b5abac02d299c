// What the main window keeps in the settings file beside its own place and
// state: the language file, whether the script list stays hidden after a
// commit, the places of the tool windows, the core's picture rules (the
// size limits, turning photographs upright, the metadata kept in outputs),
// the desktop's shared thumbnail cache and the memory for pictures decoded
// ahead of need.
// No widget of its own; GUI thread only.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <vector>

class QWidget;

namespace pv {

class TIniFile;
class TToolWindows;

class TMainSettings {
public:
    // The places start at the tool table's defaults.
    TMainSettings();

    // Reads every value, a missing or garbled one giving its default; the
    // core's picture rules take effect at once and the windows handed over
    // go to their places.
    void Read(const TIniFile& ini);
    // Writes every value; a window's place is where it stands now.
    void Write(TIniFile& ini) const;

    // The main window's place, size and state as the settings say; without
    // them, large enough for the whole command bar but never larger than
    // the screen, centred.
    static void ReadWindowPlace(const TIniFile& ini, QWidget& window, const QWidget& commandBar);
    // The state is left as stored while the window is minimised.
    static void WriteWindowPlace(const QWidget& window, TIniFile& ini);

    // The tool windows, or null when they go; windows handed over after the
    // settings were read go to their places at once.
    void SetToolWindows(const TToolWindows* tools);

    // The place a tool window of that settings section has, read or default;
    // a null point for an unknown section.
    QPoint Place(const char* section) const;

    QString LanguageFile = QStringLiteral("French.ini");
    bool AutoDisplayScript = false;
    // Tiles are read from the desktop's shared thumbnail cache, and the ones
    // made are added to it.
    bool ReadThumbnailCache = true;
    bool WriteThumbnailCache = true;
    // Megabytes of pictures decoded ahead of need (the current picture's
    // neighbours in the strip); 0: none.
    int PrefetchMegabytes = 256;

private:
    struct TToolPlace {
        const char* section;
        const char* form;
        QPoint pos;
        QPointer<QWidget> window;  // null until the window is handed over
        // The settings hold a place other than the default one; a tool
        // window without it is placed beside the main window at its first showing.
        bool given = false;
    };
    QWidget* PlaceWindow(const TToolPlace& place) const;
    // Moves the place's window to its position and tells it whether that is
    // a place of its own.
    void MoveToPlace(const TToolPlace& place) const;

    std::vector<TToolPlace> places_;
    bool read_ = false;
};

}  // namespace pv
