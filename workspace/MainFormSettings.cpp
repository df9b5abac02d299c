// The main window from creation to closing: placement, the settings file,
// the language files, the modified-scripts question.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QWindow>

#include "base/IniFile.h"
#include "gui/Language.h"
#include "gui/MessageDlg.h"
#include "gui/ProgramPaths.h"
#include "imaging/ImageLimits.h"
#include "imaging/Metadata.h"
#include "scan/ScanCommands.h"
#include "thumbs/uScrollBox.h"
#include "thumbs/uThumbPanel.h"
#include "tools/ToolTable.h"
#include "tools/ToolWindows.h"
#include "tools/urollWindow.h"
#include "update/StartupCheck.h"
#include "workspace/uMainForm.h"

namespace pv {
namespace {

const char* const kGeneral = "GENERAL";
// The largest picture the program opens; larger files are refused unread.
const char* const kImages = "IMAGES";

QString SelectImageHint() {
    return TranslateText(QStringLiteral("Cliquez sur une image pour la retroucher"),
                         "rSelectImage");
}

}  // namespace

void TfrmOrlaV2::FormCreate() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.x() + (s.width() - width()) / 2, s.y() + (s.height() - height()) / 2);
    }
    FThumbPanel->SB()->setToolTip(SelectImageHint());
    FThumbBox = new TExScrollBox(PageSelection);
    FThumbBox->setObjectName(QStringLiteral("ThumbBox"));
    FThumbBox->hide();
    FThumbBox->SetThumbWidth(200);
    FThumbBox->SetThumbHeight(200);
    connect(FThumbPanel, &TThumbPanel::ImgClick, this, &TfrmOrlaV2::SelectCurrentImage);
    FLastZoom = -1;
    FAutoDisplayScript = false;
    FToolPlaces.clear();
    for (const TWindowPlace& place : WindowPlaces())
        FToolPlaces.push_back({place.Section, place.Form, {place.Left, place.Top}, nullptr});
    JvPageControl1->setCurrentWidget(PageLogo);
    ActionList1Update();
}

void TfrmOrlaV2::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FShown) return;
    FShown = true;
    FormShow();
}

void TfrmOrlaV2::FirstStartPlace() {
    // Large enough for every command of the bar and every status panel, but
    // never larger than the screen at hand; centred on it.
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return;
    const QRect avail = s->availableGeometry();
    const QSize frame = frameGeometry().size() - size();
    // The command bar scrolls inside its area: the window grows by what the
    // area lacks to show the whole bar.
    if (layout()) layout()->activate();
    int lacking = 0;
    if (QWidget* area = JvOutlookBar1->parentWidget())
        lacking = std::max(0, JvOutlookBar1->sizeHint().height() - area->height());
    QSize want = sizeHint().expandedTo(size() + QSize(0, lacking)).expandedTo(minimumSize());
    want = want.boundedTo(avail.size() - frame).expandedTo(minimumSize());
    resize(want);
    move(avail.left() + std::max(0, (avail.width() - want.width() - frame.width()) / 2),
         avail.top() + std::max(0, (avail.height() - want.height() - frame.height()) / 2));
}

void TfrmOrlaV2::FormShow() {
    const TIniFile ini(SettingsFilePath().toStdString());
    if (ini.ReadString(kGeneral, "STATE", "Normal") == "Maximized") {
        QTimer::singleShot(0, this, &QWidget::showMaximized);
    } else if (!ini.ValueExists(kGeneral, "Right") || !ini.ValueExists(kGeneral, "Bottom")) {
        FirstStartPlace();
    } else {
        const int left = ini.ReadInteger(kGeneral, "Left", x());
        const int right = ini.ReadInteger(kGeneral, "Right", x() + width());
        const int top = ini.ReadInteger(kGeneral, "Top", y());
        const int bottom = ini.ReadInteger(kGeneral, "Bottom", y() + height());
        move(left, top);
        // The minimum size still applies, whatever the file says.
        resize(std::max(right - left, minimumWidth()), std::max(bottom - top, minimumHeight()));
    }
    FLanguageFile = QString::fromStdString(ini.ReadString(kGeneral, "Language", "French.ini"));
    FAutoDisplayScript = ini.ReadBool(kGeneral, "AutoDisplayScript", false);
    FUpdates->ReadSettings(ini);
    AutoDisplayScript->setChecked(!FAutoDisplayScript);
    for (TToolPlace& place : FToolPlaces) {
        const QPoint fallback = place.pos;
        place.pos = QPoint(ini.ReadInteger(place.section, "Left", place.pos.x()),
                           ini.ReadInteger(place.section, "Top", place.pos.y()));
        place.given = place.pos != fallback;
        MoveToPlace(place);
    }
    const pv::TImageLimits defaults;
    pv::TImageLimits limits;
    const int megapixels =
        ini.ReadInteger(kImages, "MaxMegapixels", static_cast<int>(defaults.MaxPixels / 1'000'000));
    const int side = ini.ReadInteger(kImages, "MaxSide", static_cast<int>(defaults.MaxSide));
    limits.MaxPixels =
        megapixels > 0 ? static_cast<std::uint64_t>(megapixels) * 1'000'000 : defaults.MaxPixels;
    limits.MaxSide = side > 0 ? static_cast<std::uint32_t>(side) : defaults.MaxSide;
    pv::SetImageLimits(limits);
    // Photographs are shown, scripted and saved upright unless told otherwise;
    // the files written keep their sources' metadata unless told otherwise.
    pv::SetAutoOrient(ini.ReadBool(kImages, "AutoOrient", true));
    pv::SetDefaultMetadataPolicy(
        {!ini.ReadBool(kImages, "StripMetadata", false), ini.ReadBool(kImages, "StripGps", false)});
    if (LoadLanguageFile(FLanguageFile))
        ApplyLanguage();
    else
        ApplyToolkitLanguage();
    FThumbPanel->SB()->setToolTip(SelectImageHint());
    ActionList1Update();
    FUpdates->ScheduleStartupCheck();
}

QWidget* TfrmOrlaV2::PlaceWindow(const TToolPlace& place) const {
    if (place.window) return place.window;
    // The script list window is not handed over; it is found by its name.
    if (qstrcmp(place.section, "SCRIPT") == 0) return FindForm(QString::fromLatin1(place.form));
    return nullptr;
}

void TfrmOrlaV2::MoveToPlace(const TToolPlace& place) const {
    QWidget* w = PlaceWindow(place);
    if (!w) return;
    w->move(place.pos);
    if (auto* tool = qobject_cast<TfrmRollTool*>(w)) tool->Placed = place.given;
}

void TfrmOrlaV2::SetToolWindows(TToolWindows* tools) {
    FTools->SetToolWindows(tools);
    FScripts->SetToolWindows(tools);
    for (TToolPlace& place : FToolPlaces) {
        place.window = nullptr;
        if (!tools) continue;
        place.window = tools->ByForm(place.form);
        // Windows handed over after the first showing go to their places now.
        if (FShown && place.window) MoveToPlace(place);
    }
    ActionList1Update();
}

void TfrmOrlaV2::ApplyLanguage() {
    ApplyToolkitLanguage();
    QList<QWidget*> forms;
    for (const QString& name : TranslatedForms()) forms.append(FindForm(name));
    TranslateForms(forms);
}

bool TfrmOrlaV2::FormCloseQuery() { return FScripts->AskSaveModified(); }

void TfrmOrlaV2::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FScan->Stop();
    FormClose();
    event->accept();
    // Every other window of the program ends with this one.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible()) w->hide();
}

void TfrmOrlaV2::FormClose() {
    const QString path = SettingsFilePath();
    TIniFile ini(path.toStdString());
    // A new file gets the keys in the order of the settings table.
    // A window minimised from the maximised state also reports itself
    // maximised; while minimised the stored state is left as it was.
    if (!isMinimized()) ini.WriteString(kGeneral, "STATE", isMaximized() ? "Maximized" : "Normal");
    ini.WriteInteger(kGeneral, "Left", x());
    ini.WriteInteger(kGeneral, "Top", y());
    ini.WriteInteger(kGeneral, "Right", x() + width());
    ini.WriteInteger(kGeneral, "Bottom", y() + height());
    ini.WriteString(kGeneral, "Language", FLanguageFile.toStdString());
    ini.WriteBool(kGeneral, "AutoDisplayScript", FAutoDisplayScript);
    for (const TToolPlace& place : FToolPlaces) {
        const QWidget* w = PlaceWindow(place);
        const QPoint pos = w ? w->pos() : place.pos;
        ini.WriteInteger(place.section, "Left", pos.x());
        ini.WriteInteger(place.section, "Top", pos.y());
    }
    FUpdates->WriteSettings(ini);
    const pv::TImageLimits limits = pv::ImageLimits();
    ini.WriteInteger(kImages, "MaxMegapixels", static_cast<int>(limits.MaxPixels / 1'000'000));
    ini.WriteInteger(kImages, "MaxSide", static_cast<int>(limits.MaxSide));
    const pv::TMetadataPolicy metadata = pv::DefaultMetadataPolicy();
    ini.WriteBool(kImages, "AutoOrient", pv::AutoOrient());
    ini.WriteBool(kImages, "StripMetadata", !metadata.Keep);
    ini.WriteBool(kImages, "StripGps", metadata.StripGps);
    // A settings file that cannot be written loses nothing else; the program
    // still ends, as the user asked, and says why on its error output.
    std::string error;
    if (!ini.Save(&error)) qWarning("photo-vantor: settings not saved: %s", error.c_str());
}

void TfrmOrlaV2::acQuitExecute() { close(); }

void TfrmOrlaV2::SwitchLanguage(const QString& fileName) {
    FLanguageFile = fileName;
    if (LoadLanguageFile(fileName))
        ApplyLanguage();
    else
        ApplyToolkitLanguage();
    FThumbPanel->SB()->setToolTip(SelectImageHint());
    ActionList1Update();
}

void TfrmOrlaV2::Franais1Click() { SwitchLanguage(QStringLiteral("French.ini")); }

void TfrmOrlaV2::English1Click() { SwitchLanguage(QStringLiteral("English.ini")); }

void TfrmOrlaV2::AutoDisplayScriptClick() {
    // The item has already flipped its own mark.
    FAutoDisplayScript = !AutoDisplayScript->isChecked();
}

void TfrmOrlaV2::Apropos1Click() { FUpdates->About(FLanguageFile); }

void TfrmOrlaV2::Vrifierlesmisesjours1Click() { FUpdates->CheckNow(); }

}  // namespace pv
