/*
 * Runs a three-page save wizard on a stacked widget: output folder and suffix, then format,
 * metadata and scope choices, then a report of the run. Next on the format page asks every
 * overwrite question on the GUI thread and only then hands the item list to a worker thread
 * running RunBatchPass. Each result, and the end of the pass, is posted back to the GUI thread and
 * goes through Deliver, so the report keeps file order even while a question's modal loop is open.
 * In "ask each" mode a pass covers one image, and a posted WM_WIZARD_NEXT_IMAGE brings the format
 * page back for the next one. PrepareRun must be called before each run: it stops any earlier
 * worker and resets the counters.
 */
#include "save/uSaveWizard.h"

#include <unistd.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtGlobal>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "base/IniFile.h"
#include "base/Status.h"
#include "export/JpegWeight.h"
#include "gui/BusyCursor.h"
#include "gui/Language.h"
#include "gui/MessageDlg.h"
#include "gui/ProgramPaths.h"
#include "gui/uMessages.h"
#include "imaging/Bitmap32.h"
#include "save/uJPGSavepreview.h"
#include "script/uScript.h"
#include "texts/BuiltInTexts.h"

namespace pv {
namespace {

// Where the "convert to sRGB" choice is kept in the settings file.
constexpr char kImagesSection[] = "IMAGES";
constexpr char kToSrgbKey[] = "ConvertToSrgb";

// A function-local static shared by every wizard; while it holds no callable, btnSelectDirClick
// falls back to the Qt folder dialog.
TfrmSaveWizard::TFolderBrowser& FolderBrowser() {
    static TfrmSaveWizard::TFolderBrowser browser;
    return browser;
}

// Empty means PictureFolder answers with the platform's pictures folder; any other value replaces
// it.
QString& PictureFolderOverride() {
    static QString folder;
    return folder;
}

// The picture on the left of every page.
QPixmap PagePicture() {
    // Drawn again on each call, so each page holds its own copy of the pixmap.
    QPixmap pixmap(96, 230);
    pixmap.fill(QColor(0x2f, 0x5d, 0x8a));
    QPainter painter(&pixmap);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xf2, 0xc1, 0x4e));
    painter.drawEllipse(QPoint(62, 40), 16, 16);
    painter.setBrush(QColor(0x4f, 0x8a, 0x3c));
    const QPoint hills[] = {{0, 230}, {0, 150}, {40, 110}, {70, 140}, {96, 120}, {96, 230}};
    painter.drawPolygon(hills, 6);
    return pixmap;
}

QString FromUtf8(const std::string& s) { return QString::fromStdString(s); }

QString KbText(std::int64_t bytes) {
    // Bytes become kilobytes with two decimals in the current locale: 1536 bytes give 1.50,
    // written "1,50" in a French locale, and are then placed into the rKiloBytes text.
    const QString number = QLocale().toString(static_cast<double>(bytes) / 1024.0, 'f', 2);
    return TranslateFormat(QString::fromUtf8(BuiltInText("rKiloBytes")), "rKiloBytes",
                           {number.toStdString()});
}

// The built-in text of a reason that takes no argument.
QString BuiltInReason(TStatusCode code) {
    // Only these four codes have a built-in text; every other code gives an empty string.
    switch (code) {
        case TStatusCode::NothingLeft:
            return QStringLiteral("le script ne laisse aucune image");
        case TStatusCode::OutOfMemory:
            return QStringLiteral("mémoire insuffisante");
        case TStatusCode::CannotWrite:
            return QStringLiteral("écriture impossible");
        case TStatusCode::FormatNotSupported:
            return QStringLiteral("Ce format d'enregistrement n'est pas supporté");
        default:
            return QString();
    }
}

}  // namespace

// The picture sits on the left, with the bold caption, the comment and then a stretching body on
// the right; callers put their controls inside Body().
TWizardPage::TWizardPage(const QString& caption, const QString& comment, QWidget* parent)
    : QWidget(parent) {
    auto* picture = new QLabel(this);
    picture->setPixmap(PagePicture());
    picture->setAlignment(Qt::AlignTop);
    caption_ = new QLabel(caption, this);
    QFont bold = caption_->font();
    bold.setBold(true);
    caption_->setFont(bold);
    comment_ = new QLabel(comment, this);
    body_ = new QWidget(this);
    auto* header = new QVBoxLayout;
    header->addWidget(caption_);
    header->addWidget(comment_);
    header->addWidget(body_, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(picture);
    layout->addLayout(header, 1);
}

QString TWizardPage::Caption() const { return caption_->text(); }
void TWizardPage::SetCaption(const QString& caption) { caption_->setText(caption); }
QString TWizardPage::Comment() const { return comment_->text(); }
void TWizardPage::SetComment(const QString& comment) { comment_->setText(comment); }

TfrmSaveWizard::TfrmSaveWizard(TfrmJPEGOption* options, QWidget* parent)
    : QDialog(parent), FOptions(options) {
    setObjectName(QStringLiteral("frmSaveWizard"));
    setWindowTitle(QStringLiteral("Sauvegarde"));
    resize(526, 316);

    // Gives each control a fixed object name, so it can be found by name.
    auto named = [](QWidget* w, const char* name) { w->setObjectName(QString::fromLatin1(name)); };
    Pages = new QStackedWidget(this);
    StartPage = new TWizardPage(
        QStringLiteral("Assistant d'enregistrement des images"),
        QStringLiteral("Choisissez le répertoire dans lequel seront enregistrées les images"),
        Pages);
    named(StartPage, "StartPage");
    FormatPage = new TWizardPage(QStringLiteral("Format d'enregistrement"),
                                 QStringLiteral("Choissiez le format d'enregistrement"), Pages);
    named(FormatPage, "FormatPage");
    ReportPage =
        new TWizardPage(QStringLiteral("Enregistrement en cours...."), QStringLiteral(" "), Pages);
    named(ReportPage, "ReportPage");
    Pages->addWidget(StartPage);
    Pages->addWidget(FormatPage);
    Pages->addWidget(ReportPage);

    // Start page.
    lblDirectory = new QLabel(QStringLiteral("Répertoire :"), StartPage->Body());
    named(lblDirectory, "lblDirectory");
    edDirectory = new QLineEdit(StartPage->Body());
    named(edDirectory, "edDirectory");
    btnSelectDir = new QToolButton(StartPage->Body());
    named(btnSelectDir, "btnSelectDir");
    btnSelectDir->setText(QStringLiteral("..."));
    lblSuffix = new QLabel(QStringLiteral("Suffixe :"), StartPage->Body());
    named(lblSuffix, "lblSuffix");
    edSuffix = new QLineEdit(StartPage->Body());
    named(edSuffix, "edSuffix");
    edSuffix->setToolTip(QStringLiteral("Ce suffixe sera rajouté au nom du fichier"));
    auto* start = new QGridLayout(StartPage->Body());
    start->addWidget(lblDirectory, 0, 0, 1, 2);
    start->addWidget(edDirectory, 1, 0);
    start->addWidget(btnSelectDir, 1, 1);
    start->addWidget(lblSuffix, 2, 0, 1, 2);
    start->addWidget(edSuffix, 3, 0);
    start->setRowStretch(4, 1);

    // Format page.
    GroupBox1 = new QGroupBox(QStringLiteral("Format d'enregistrement"), FormatPage->Body());
    named(GroupBox1, "GroupBox1");
    rbJPEG = new QRadioButton(QStringLiteral("format JPEG"), GroupBox1);
    named(rbJPEG, "rbJPEG");
    rbJPEG->setChecked(true);
    rbPng = new QRadioButton(QStringLiteral("format PNG"), GroupBox1);
    named(rbPng, "rbPng");
    rbBmp = new QRadioButton(QStringLiteral("format BMP"), GroupBox1);
    named(rbBmp, "rbBmp");
    rbWebp = new QRadioButton(QStringLiteral("format WebP"), GroupBox1);
    named(rbWebp, "rbWebp");
    BtnOptions = new QPushButton(QStringLiteral("Options..."), GroupBox1);
    named(BtnOptions, "BtnOptions");
    // A format's quality row: "Qualité :", its spin box from 0 to 100, and
    // the row's other controls after them.
    const auto qualityRow = [&](const char* format, QLabel*& label, QSpinBox*& spin, int quality,
                                std::initializer_list<QWidget*> more) {
        auto* row = new QWidget(GroupBox1);
        label = new QLabel(QStringLiteral("Qualité :"), row);
        named(label, ("lbl" + std::string(format) + "Quality").c_str());
        spin = new QSpinBox(row);
        named(spin, ("se" + std::string(format) + "Quality").c_str());
        spin->setRange(0, 100);
        spin->setValue(quality);
        label->setBuddy(spin);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label);
        layout->addWidget(spin);
        // Widgets passed in without a parent, such as cbWebpLossless, are reparented into the row
        // here, so the row owns and lays them out.
        for (QWidget* w : more) {
            w->setParent(row);
            layout->addWidget(w);
        }
        layout->addStretch();
        return row;
    };
    cbWebpLossless = new QCheckBox(QStringLiteral("Sans perte"));
    named(cbWebpLossless, "cbWebpLossless");
    // The starting qualities come from default-constructed options, so the spin boxes begin at the
    // same values an untouched option would carry.
    QWidget* webp =
        qualityRow("Webp", lblWebpQuality, seWebpQuality, TWebpOption{}.Quality, {cbWebpLossless});
    rbAvif = new QRadioButton(QStringLiteral("format AVIF"), GroupBox1);
    named(rbAvif, "rbAvif");
    QWidget* avif = qualityRow("Avif", lblAvifQuality, seAvifQuality, TAvifOption{}.Quality, {});
    auto* formats = new QGridLayout(GroupBox1);
    formats->addWidget(rbJPEG, 0, 0);
    formats->addWidget(BtnOptions, 0, 1);
    formats->addWidget(rbPng, 1, 0);
    formats->addWidget(rbBmp, 2, 0);
    formats->addWidget(rbWebp, 3, 0);
    formats->addWidget(webp, 3, 1);
    formats->addWidget(rbAvif, 4, 0);
    formats->addWidget(avif, 4, 1);
    GroupBox3 = new QGroupBox(QStringLiteral("Métadonnées"), FormatPage->Body());
    named(GroupBox3, "GroupBox3");
    cbStripMetadata = new QCheckBox(QStringLiteral("Retirer toutes les métadonnées"), GroupBox3);
    named(cbStripMetadata, "cbStripMetadata");
    cbStripGps = new QCheckBox(QStringLiteral("Retirer la localisation (GPS)"), GroupBox3);
    named(cbStripGps, "cbStripGps");
    cbToSrgb = new QCheckBox(QStringLiteral("Convertir les couleurs en sRGB"), GroupBox3);
    named(cbToSrgb, "cbToSrgb");
    cbToSrgb->setToolTip(QStringLiteral(
        "Les couleurs sont converties du profil de chaque image vers sRGB, pour le web"));
    auto* metadata = new QVBoxLayout(GroupBox3);
    metadata->addWidget(cbStripMetadata);
    metadata->addWidget(cbStripGps);
    metadata->addWidget(cbToSrgb);
    GroupBox2 = new QGroupBox(QStringLiteral("Champ d'application"), FormatPage->Body());
    named(GroupBox2, "GroupBox2");
    rbAll = new QRadioButton(QStringLiteral("Pour toutes les images"), GroupBox2);
    named(rbAll, "rbAll");
    rbAll->setChecked(true);
    rbAskEach = new QRadioButton(QStringLiteral("Demander à chaque image"), GroupBox2);
    named(rbAskEach, "rbAskEach");
    lblNextImage = new QLabel(GroupBox2);
    named(lblNextImage, "lblNextImage");
    // Plain text, because the label shows a file name and any markup characters in it must be
    // shown as they are, not interpreted.
    lblNextImage->setTextFormat(Qt::PlainText);
    lblNextImage->setWordWrap(true);
    lblNextImage->hide();
    auto* scope = new QVBoxLayout(GroupBox2);
    scope->addWidget(rbAll);
    scope->addWidget(rbAskEach);
    scope->addWidget(lblNextImage);
    auto* format = new QVBoxLayout(FormatPage->Body());
    format->addWidget(GroupBox1);
    format->addWidget(GroupBox3);
    format->addWidget(GroupBox2);
    format->addStretch();

    // Report page.
    lblCurrentWork = new QLabel(ReportPage->Body());
    named(lblCurrentWork, "lblCurrentWork");
    lblCurrentWork->setTextFormat(Qt::PlainText);  // names a picture file
    pbImage = new QProgressBar(ReportPage->Body());
    named(pbImage, "pbImage");
    mmReport = new QPlainTextEdit(ReportPage->Body());
    named(mmReport, "mmReport");
    mmReport->setReadOnly(true);
    mmReport->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* report = new QVBoxLayout(ReportPage->Body());
    report->addWidget(lblCurrentWork);
    report->addWidget(pbImage);
    report->addWidget(mmReport, 1);

    // Button bar.
    auto* bar = new QWidget(this);
    bar->setFixedHeight(42);
    btnBack = new QPushButton(QStringLiteral("< &Précédent"), bar);
    named(btnBack, "btnBack");
    btnNext = new QPushButton(QStringLiteral("&Suivant >"), bar);
    named(btnNext, "btnNext");
    btnFinish = new QPushButton(QStringLiteral("&Terminer"), bar);
    named(btnFinish, "btnFinish");
    btnCancel = new QPushButton(QStringLiteral("Annuler"), bar);
    named(btnCancel, "btnCancel");
    auto* buttons = new QHBoxLayout(bar);
    buttons->addStretch();
    for (QPushButton* b : {btnBack, btnNext, btnFinish, btnCancel}) {
        // Without auto-default, focus alone cannot make a button the default one; UpdateButtons
        // picks the default explicitly.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Pages, 1);
    layout->addWidget(bar);

    connect(btnNext, &QPushButton::clicked, this, &TfrmSaveWizard::btnNextClick);
    connect(btnBack, &QPushButton::clicked, this, &TfrmSaveWizard::btnBackClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmSaveWizard::btnCancelClick);
    connect(btnFinish, &QPushButton::clicked, this, &TfrmSaveWizard::btnFinishClick);
    connect(btnSelectDir, &QToolButton::clicked, this, &TfrmSaveWizard::btnSelectDirClick);
    connect(BtnOptions, &QPushButton::clicked, this, &TfrmSaveWizard::BtnOptionsClick);
    // Any change of format choice refreshes which quality and option controls are enabled.
    connect(rbJPEG, &QRadioButton::toggled, this, [this] { UpdateButtons(); });
    connect(rbWebp, &QRadioButton::toggled, this, [this] { UpdateButtons(); });
    connect(rbAvif, &QRadioButton::toggled, this, [this] { UpdateButtons(); });
    // Shows or hides the "next image" line as the scope choice changes.
    connect(rbAskEach, &QRadioButton::toggled, this, &TfrmSaveWizard::ShowNextImage);
    connect(cbWebpLossless, &QCheckBox::toggled, this, [this] { UpdateButtons(); });
    connect(cbStripMetadata, &QCheckBox::toggled, this, &TfrmSaveWizard::MetadataChoiceChanged);
    connect(cbStripGps, &QCheckBox::toggled, this, &TfrmSaveWizard::MetadataChoiceChanged);
    connect(cbToSrgb, &QCheckBox::toggled, this, &TfrmSaveWizard::ColourChoiceChanged);

    // Going through ShowPage also fills an empty directory field with the picture folder.
    ShowPage(StartPage);
}

TfrmSaveWizard::~TfrmSaveWizard() {
    // cancel_ is the flag the worker's pass receives as its cancel hook; the join keeps the
    // thread, which captures this, from outliving the wizard.
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
}

void TfrmSaveWizard::SetFolderBrowserForTesting(TFolderBrowser browser) {
    FolderBrowser() = std::move(browser);
}

QString TfrmSaveWizard::PictureFolder() {
    if (!PictureFolderOverride().isEmpty()) return PictureFolderOverride();
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

void TfrmSaveWizard::SetPictureFolderForTesting(const QString& folder) {
    PictureFolderOverride() = folder;
}

void TfrmSaveWizard::PrepareRun(const std::vector<TImageScript*>& images) {
    // Any earlier worker is stopped and joined before state is reset. Results and the next-image
    // message it already posted are dropped from the event queue and from pending_, so they can
    // never reach the new run.
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
    QCoreApplication::removePostedEvents(this);
    pending_.clear();
    Images = images;
    ImageCount = static_cast<int>(images.size());
    CurrentIndex = 0;
    OverwriteAll = false;
    CancelRequested = false;
    // Cleared only after the join, so the old worker never sees a false flag again.
    cancel_ = false;
    pbImage->setRange(0, ImageCount);
    pbImage->setValue(0);
    mmReport->clear();
    lblCurrentWork->clear();
    backAllowed_ = true;
    runOver_ = false;
    // RunOver stored the report page's original caption; putting it back shows the "in progress"
    // caption again on a new run.
    if (!workingCaption_.isEmpty()) ReportPage->SetCaption(workingCaption_);
    workingCaption_.clear();
    saved_ = left_ = failed_ = 0;
    bytes_ = 0;
    // The translated default suffix is only put in when the field is empty, so a suffix the user
    // typed survives across runs.
    if (edSuffix->text().isEmpty())
        edSuffix->setText(TranslateText(QStringLiteral("_retravaillée"), "rSuffix"));
    // The settings as they are now (the options window may have changed
    // them); setting the boxes writes the same values back.
    const TMetadataPolicy policy = DefaultMetadataPolicy();
    cbStripMetadata->setChecked(!policy.Keep);
    cbStripGps->setChecked(policy.StripGps);
    {
        // Blocking signals stops ColourChoiceChanged from writing straight back the value just
        // read from the settings file.
        const QSignalBlocker block(cbToSrgb);
        cbToSrgb->setChecked(
            TIniFile(SettingsFilePath().toStdString()).ReadBool(kImagesSection, kToSrgbKey, false));
    }
    ShowPage(StartPage);
}

void TfrmSaveWizard::MetadataChoiceChanged() {
    // The choice becomes the stored default at once; UpdateButtons then greys the GPS box when
    // everything is stripped.
    SetDefaultMetadataPolicy(ChosenMetadataPolicy());
    UpdateButtons();
}

void TfrmSaveWizard::ColourChoiceChanged() {
    // Each toggle rewrites this one key in the settings file.
    TIniFile ini(SettingsFilePath().toStdString());
    ini.WriteBool(kImagesSection, kToSrgbKey, cbToSrgb->isChecked());
    // A settings file that cannot be written keeps the choice for this run.
    std::string error;
    if (!ini.Save(&error)) qWarning("photo-vantor: settings not saved: %s", error.c_str());
}

TMetadataPolicy TfrmSaveWizard::ChosenMetadataPolicy() const {
    // Keep is the inverse of the "strip everything" box.
    return TMetadataPolicy{!cbStripMetadata->isChecked(), cbStripGps->isChecked()};
}

TWebpOption TfrmSaveWizard::ChosenWebpOption() const {
    return TWebpOption{seWebpQuality->value(), cbWebpLossless->isChecked()};
}

void TfrmSaveWizard::ShowPage(TWizardPage* page) {
    if (page == StartPage && edDirectory->text().isEmpty()) edDirectory->setText(PictureFolder());
    Pages->setCurrentWidget(page);
    // Each visit to the format page refreshes the "next image" line, which changes as CurrentIndex
    // moves in ask-each runs.
    if (page == FormatPage) ShowNextImage();
    UpdateButtons();
}

void TfrmSaveWizard::ShowNextImage() {
    // CurrentIndex equals ImageCount once the last image is done, and then the line is hidden.
    const bool shown = rbAskEach->isChecked() && CurrentIndex >= 0 && CurrentIndex < ImageCount;
    lblNextImage->setVisible(shown);
    if (!shown) return;
    const TImageScript* image = Images[static_cast<std::size_t>(CurrentIndex)];
    const QString name =
        image ? QFileInfo(QString::fromStdString(image->FileName)).fileName() : QString();
    // With CurrentIndex 2 and ImageCount 5 the line reads "(3 sur 5)", since the index is counted
    // from zero.
    lblNextImage->setText(
        TranslateFormat(QStringLiteral("Image suivante (%d sur %d) : %s"), "rNextImage",
                        {static_cast<std::int64_t>(CurrentIndex + 1),
                         static_cast<std::int64_t>(ImageCount), name.toStdString()}));
}

void TfrmSaveWizard::UpdateButtons() {
    QWidget* page = Pages->currentWidget();
    // Back is shown only on the format page and is disabled after the first ask-each pass has run.
    // Next is hidden on the report page, Finish appears only once the run is over, and Cancel
    // disappears at that point.
    btnBack->setVisible(page == FormatPage);
    btnBack->setEnabled(backAllowed_);
    btnNext->setVisible(page != ReportPage);
    btnFinish->setVisible(page == ReportPage && runOver_);
    btnFinish->setEnabled(runOver_);
    btnCancel->setVisible(page != ReportPage || !runOver_);
    // Return presses "Suivant", or "Terminer" once the run is over.
    btnNext->setDefault(page != ReportPage);
    btnFinish->setDefault(page == ReportPage && runOver_);
    // JPEG options apply only to JPEG; WebP quality is enabled only for lossy WebP, and the
    // lossless box only when WebP is chosen.
    BtnOptions->setEnabled(rbJPEG->isChecked());
    const bool lossy = rbWebp->isChecked() && !cbWebpLossless->isChecked();
    lblWebpQuality->setEnabled(lossy);
    seWebpQuality->setEnabled(lossy);
    cbWebpLossless->setEnabled(rbWebp->isChecked());
    lblAvifQuality->setEnabled(rbAvif->isChecked());
    seAvifQuality->setEnabled(rbAvif->isChecked());
    // Nothing kept: no location either.
    cbStripGps->setEnabled(!cbStripMetadata->isChecked());
}

TOutputFormat TfrmSaveWizard::ChosenFormat() const {
    if (rbJPEG->isChecked()) return TOutputFormat::Jpeg;
    if (rbPng->isChecked()) return TOutputFormat::Png;
    if (rbWebp->isChecked()) return TOutputFormat::Webp;
    if (rbAvif->isChecked()) return TOutputFormat::Avif;
    // BMP is the fallback when none of the other format buttons is checked.
    return TOutputFormat::Bmp;
}

QString TfrmSaveWizard::OutputFolder() const {
    QString folder = edDirectory->text();
    // A folder typed without a trailing slash gets one, so OutputPath receives a folder ending in
    // "/".
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

void TfrmSaveWizard::btnSelectDirClick() {
    // The first browse starts in the pictures folder; after that it starts where the last choice
    // was made. An empty answer, from a cancelled dialog, leaves the field unchanged.
    if (LastDirectory.isEmpty()) LastDirectory = PictureFolder();
    const QString title =
        TranslateText(QStringLiteral("Sélectionnez un répertoire"), "SelectSaveDir");
    const QString chosen = FolderBrowser()
                               ? FolderBrowser()(title, LastDirectory)
                               : QFileDialog::getExistingDirectory(this, title, LastDirectory);
    if (chosen.isEmpty()) return;
    LastDirectory = chosen;
    edDirectory->setText(chosen);
}

bool TfrmSaveWizard::CheckFolder() {
    const QString folder = edDirectory->text();
    QFileInfo info(folder);
    // An empty field counts as missing. The user may answer Yes to creating it, but creation then
    // fails with an error, since there is no path to make.
    if (folder.isEmpty() || !info.exists()) {
        const int answer = MessageDlg(
            TranslateFormat(
                QStringLiteral("Le répertoire %s n'existe pas.\r\nVoulez-vous le créer ?"),
                "rFolderMissing", {folder.toStdString()}),
            TMsgDlgType::mtConfirmation, mbYes | mbNo, this);
        if (answer != mrYes) return false;
        // mkpath also creates any missing parent folders.
        if (folder.isEmpty() || !QDir().mkpath(folder)) {
            MessageDlg(TranslateFormat(QStringLiteral("Impossible de créer le répertoire %s"),
                                       "rFolderNotCreated", {folder.toStdString()}),
                       TMsgDlgType::mtError, mbOK, this);
            return false;
        }
        // QFileInfo caches what it found, so it must be refreshed before the checks below can see
        // the new folder.
        info.refresh();
    }
    // The path must be a folder in which this process may both write and enter; access checks this
    // for the real user.
    if (!info.isDir() ||
        ::access(info.absoluteFilePath().toLocal8Bit().constData(), W_OK | X_OK) != 0) {
        MessageDlg(TranslateFormat(QStringLiteral("Impossible d'écrire dans le répertoire %s"),
                                   "rFolderNotWritable", {folder.toStdString()}),
                   TMsgDlgType::mtError, mbOK, this);
        return false;
    }
    return true;
}

void TfrmSaveWizard::btnNextClick() {
    QWidget* page = Pages->currentWidget();
    // The start page moves on only once the folder exists and can be written; the report page has
    // no Next action, since that button is hidden there.
    if (page == StartPage) {
        if (!CheckFolder()) return;
        ShowPage(FormatPage);
    } else if (page == FormatPage) {
        ShowPage(ReportPage);
        StartPass();
    }
}

void TfrmSaveWizard::btnBackClick() {
    if (Pages->currentWidget() == FormatPage && backAllowed_) ShowPage(StartPage);
}

void TfrmSaveWizard::btnCancelClick() {
    // During a pass, Cancel only asks the worker to stop. CancelRequested lasts for the run and is
    // read by FinishPass, while cancel_ is the worker's own flag.
    if (Pages->currentWidget() == ReportPage && Working()) {
        CancelRequested = true;
        cancel_ = true;
        return;
    }
    QDialog::reject();
}

void TfrmSaveWizard::reject() {
    // Escape or the close box during a pass stops it between images; the
    // wizard closes once the images in progress are written and reported.
    if (Working()) {
        btnCancelClick();
        return;
    }
    QDialog::reject();
}

void TfrmSaveWizard::btnFinishClick() {
    // Finish works only once the run is over, matching its enabled state.
    if (runOver_) accept();
}

void TfrmSaveWizard::BtnOptionsClick() {
    // The options window weighs the image at CurrentIndex, the next one to be saved, rendered
    // through its script on the GUI thread under a busy cursor.
    if (!FOptions || CurrentIndex >= ImageCount || !Images[CurrentIndex]) return;
    const TImageScript& image = *Images[CurrentIndex];
    TBitmap32 result;
    TStatus status;
    {
        TBusyCursor wait;
        status = RenderImage(image.FileName, image.Script, result);
    }
    if (!status.Ok() || result.Empty()) {
        MessageDlg(TranslateFormat(QStringLiteral("lecture de %s impossible"), "rReadError",
                                   {image.FileName}),
                   TMsgDlgType::mtError, mbOK, this);
        return;
    }
    // The pass converts after the script: the options weigh that picture.
    if (cbToSrgb->isChecked() && result.ColourProfile()) {
        TImageMetadata converted;
        converted.Icc = *result.ColourProfile();
        ConvertOutputToSrgb(result, converted);
    }
    // The window shows the choice the pass would use, and keeps the last one.
    FOptions->PrepareImage(result, JpegOption);
    if (FOptions->exec() != QDialog::Accepted) return;
    // Weight and quality exclude each other: the unused one is set to -1, and ByQuality tells the
    // pass which one to use.
    if (FOptions->ByWeight()) {
        JpegOption.Weight = FOptions->Weight();
        JpegOption.Quality = -1;
        JpegOption.ByQuality = false;
    } else {
        JpegOption.Quality = FOptions->Quality();
        JpegOption.Weight = -1;
        JpegOption.ByQuality = true;
    }
    JpegOption.ExifComment = FOptions->ExifData();
}

void TfrmSaveWizard::ShowProcessing(int index) {
    // Out-of-range or null entries are ignored, leaving the label as it was.
    if (index < 0 || index >= ImageCount || !Images[index]) return;
    const QString name = QFileInfo(FromUtf8(Images[index]->FileName)).fileName();
    lblCurrentWork->setText(TranslateFormat(QStringLiteral("Traitement de l'image : %s"),
                                            "rszProcessing", {name.toStdString()}));
}

void TfrmSaveWizard::AddLine(const QString& line) { mmReport->appendPlainText(line); }

// Builds the batch configuration from the controls, settles every overwrite question, then starts
// the worker thread with the remaining items.
void TfrmSaveWizard::StartPass() {
    runOver_ = false;
    UpdateButtons();
    const TOutputFormat format = ChosenFormat();
    TBatchConfig config;
    config.OutputDir = OutputFolder().toStdString();
    config.Format = format;
    config.Suffix = edSuffix->text().toStdString();
    config.Jpeg = JpegOption;
    config.Webp = ChosenWebpOption();
    config.Avif = TAvifOption{seAvifQuality->value()};
    config.Metadata = ChosenMetadataPolicy();
    config.ToSrgb = cbToSrgb->isChecked();
    // Read by ResultLine, which reports the quality the weight search reached.
    weightPass_ = format == TOutputFormat::Jpeg && !JpegOption.ByQuality;
    // Overwriting is off for the pass as a whole; single items get it only after a Yes or an "all"
    // answer below.
    config.Overwrite = false;

    // In ask-each mode a pass covers only the current image: with CurrentIndex 2 and ImageCount 5,
    // passEnd_ is 3. Otherwise it runs from CurrentIndex to the end.
    passEnd_ = rbAskEach->isChecked() ? std::min(CurrentIndex + 1, ImageCount) : ImageCount;
    stopAfterPass_ = false;
    stoppedOnFailure_ = false;
    askedThisPass_ = false;
    passIndex_.clear();
    passSkipped_.clear();
    nextSkipped_ = 0;

    // The questions come first, in file order, so that the pass never waits
    // for the user in the middle of writing.
    std::vector<TBatchItem> items;
    for (int i = CurrentIndex; i < passEnd_; ++i) {
        TImageScript* image = Images[i];
        if (!image) continue;
        TBatchItem item{image->FileName, &image->Script};
        const std::string output =
            OutputPath(config.OutputDir, image->FileName, config.Suffix, format);
        std::error_code ec;
        // A link there counts as a file, even one that points nowhere.
        if (std::filesystem::exists(std::filesystem::symlink_status(output, ec))) {
            int answer = mrYes;
            // OverwriteAll is reset only by PrepareRun, so an "all" answer holds for the rest of
            // the run, across passes.
            if (!OverwriteAll)
                answer =
                    MessageDlg(TranslateText(QStringLiteral("Le fichier existe déjà.\r\nVoulez "
                                                            "vous l'écraser ?"),
                                             "OverwriteFile"),
                               TMsgDlgType::mtConfirmation, mbYes | mbNo | mbCancel | mbAll, this);
            if (answer == mrAll) OverwriteAll = true;
            // A declined file never goes to the worker; AddSkippedUpTo reports it as left, in its
            // place in file order.
            if (answer == mrNo) {
                passSkipped_.push_back(i);
                continue;
            }
            // Cancel, or any other answer, cuts the pass down to the images before this one and
            // ends the whole run once they are written.
            if (answer != mrYes && answer != mrAll) {
                passEnd_ = i;
                stopAfterPass_ = true;
                break;
            }
            item.Overwrite = true;
        }
        items.push_back(std::move(item));
        // passIndex_ maps a position in items, the r.Index of each result, back to its index in
        // Images.
        passIndex_.push_back(i);
    }

    ShowProcessing(passIndex_.empty() ? CurrentIndex : passIndex_.front());
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // A cancel requested earlier stays in force for this pass; in other cases the flag starts
    // false.
    cancel_ = CancelRequested;
    // The worker takes the items by move and the configuration by copy. Each result and the final
    // PassDone are posted as queued calls to the GUI thread, so all handling of widgets and
    // counters happens there.
    worker_ = std::thread([this, items = std::move(items), config] {
        TBatchHooks hooks;
        hooks.Cancel = &cancel_;
        hooks.OnResult = [this](const TBatchResult& r) {
            QMetaObject::invokeMethod(
                this, [this, r] { Deliver([this, r] { ResultArrived(r); }); },
                Qt::QueuedConnection);
        };
        RunBatchPass(items, config, hooks);
        QMetaObject::invokeMethod(
            this, [this] { Deliver([this] { PassDone(); }); }, Qt::QueuedConnection);
    });
}

void TfrmSaveWizard::AddSkippedUpTo(int index) {
    // Reports, in order, every declined image whose index is below the given one, counts it as
    // left and moves the progress bar past it. With passSkipped_ {1, 3} and index 2, only 1 is
    // reported and nextSkipped_ becomes 1.
    while (nextSkipped_ < passSkipped_.size() && passSkipped_[nextSkipped_] < index) {
        const int i = passSkipped_[nextSkipped_++];
        const std::string output = OutputPath(OutputFolder().toStdString(), Images[i]->FileName,
                                              edSuffix->text().toStdString(), ChosenFormat());
        AddLine(
            TranslateFormat(QStringLiteral("Enregistrement de %s annulé"), "SaveCancel", {output}));
        ++left_;
        CurrentIndex = i + 1;
        pbImage->setValue(CurrentIndex);
    }
}

QString TfrmSaveWizard::ResultLine(const TBatchResult& r) const {
    const std::string& out = r.Output;
    // A saved file shows its size in KB; in a weight pass with a known quality, the quality
    // reached is shown as well.
    if (r.Outcome == TBatchOutcome::Saved) {
        QString line =
            TranslateFormat(QStringLiteral("Enregistrement réussit de %s"), "SaveOk", {out});
        if (weightPass_ && r.Quality > 0)
            return line + QStringLiteral(" (") +
                   TranslateFormat(
                       QStringLiteral("qualité %d, %s"), "rSavedByWeight",
                       {static_cast<std::int64_t>(r.Quality), KbText(r.Bytes).toStdString()}) +
                   QLatin1Char(')');
        return line + QStringLiteral(" (") + KbText(r.Bytes) + QLatin1Char(')');
    }
    // A Left outcome reads the same as an image the user declined.
    if (r.Outcome == TBatchOutcome::Left)
        return TranslateFormat(QStringLiteral("Enregistrement de %s annulé"), "SaveCancel", {out});
    QString line =
        TranslateFormat(QStringLiteral("Problème lors de l'enregistrement de %s"), "SaveKo", {out});
    const TStatus& s = r.Status;
    QString reason;
    switch (s.Code) {
        case TStatusCode::CannotRead:
            reason = TranslateFormat(QStringLiteral("lecture de %s impossible"), "rReadError",
                                     {r.Source});
            break;
        case TStatusCode::WeightUnreachable:
            // Detail holds the requested weight; when the worker measured a smallest size, the
            // size at quality 1 is added.
            reason =
                TranslateFormat(QStringLiteral("poids de %s Ko inatteignable, même en qualité 10"),
                                "rWeightUnreachable", {s.Detail});
            if (r.SmallestBytes > 0)
                reason +=
                    QStringLiteral(" ; ") +
                    TranslateFormat(QStringLiteral("la qualité 1 donne %s"), "rSmallestWeight",
                                    {KbText(r.SmallestBytes).toStdString()});
            break;
        case TStatusCode::SameOutput:
            reason = TranslateFormat(QStringLiteral("même fichier de sortie que l'image %s"),
                                     "rSameOutput", {r.EarlierSource});
            break;
        default:
            // Only codes that have a message key get a reason text; a write failure also carries
            // its detail.
            if (const char* key = StatusMessageKey(s.Code))
                reason = TranslateText(BuiltInReason(s.Code), key);
            if (s.Code == TStatusCode::CannotWrite && !s.Detail.empty())
                reason += QStringLiteral(" (") + FromUtf8(s.Detail) + QLatin1Char(')');
            break;
    }
    // Read failures get their detail appended after the switch, beside the file name already
    // placed in the reason.
    if (s.Code == TStatusCode::CannotRead && !s.Detail.empty())
        reason += QStringLiteral(" (") + FromUtf8(s.Detail) + QLatin1Char(')');
    // Without a reason, the plain failure line is shown on its own.
    return reason.isEmpty() ? line : line + QStringLiteral(" : ") + reason;
}

void TfrmSaveWizard::ResultArrived(const TBatchResult& r) {
    // Out-of-range results are ignored. Cancelled items were never started: they are neither
    // counted nor do they advance CurrentIndex.
    if (r.Index >= passIndex_.size()) return;
    if (r.Outcome == TBatchOutcome::Cancelled) return;  // not started
    const int index = passIndex_[r.Index];
    // Declined images before this one are reported first, so the report stays in file order.
    AddSkippedUpTo(index);
    AddLine(ResultLine(r));
    switch (r.Outcome) {
        case TBatchOutcome::Saved:
            ++saved_;
            bytes_ += r.Bytes;
            break;
        case TBatchOutcome::Left:
            ++left_;
            break;
        default:
            ++failed_;
            break;
    }
    CurrentIndex = index + 1;
    pbImage->setValue(CurrentIndex);
    // A file that cannot be written (a full disk, a folder gone): the user
    // says once per pass whether the remaining images are tried.
    if (r.Status.Code == TStatusCode::CannotWrite && !askedThisPass_ && !CancelRequested &&
        r.Index + 1 < passIndex_.size()) {
        askedThisPass_ = true;
        const int answer = MessageDlg(
            TranslateFormat(QStringLiteral("L'écriture de %s a échoué.\r\nContinuer avec les "
                                           "images suivantes ?"),
                            "rWriteFailedGoOn", {r.Output}),
            TMsgDlgType::mtConfirmation, mbYes | mbNo, this);
        // Stopping sets the worker's cancel flag; FinishPass then ends the whole run.
        if (answer != mrYes) {
            stoppedOnFailure_ = true;
            cancel_ = true;
        }
    }
    // The label skips images the user declined: after index 1, with 2 declined, it names image 3,
    // provided 3 is below passEnd_.
    int next = index + 1;
    while (nextSkipped_ < passSkipped_.size() && passSkipped_[nextSkipped_] == next) ++next;
    if (next < passEnd_) ShowProcessing(next);
}

void TfrmSaveWizard::Deliver(std::function<void()> step) {
    // A step that opens a MessageDlg runs a nested event loop, in which more queued results can
    // arrive. Those only queue here, and the outer loop runs them after the answer.
    pending_.push_back(std::move(step));
    // While a question is open its modal loop may deliver more: they wait
    // for the answer, so that the report keeps file order.
    if (draining_) return;
    draining_ = true;
    while (!pending_.empty()) {
        auto next = std::move(pending_.front());
        pending_.pop_front();
        next();
    }
    draining_ = false;
}

void TfrmSaveWizard::PassDone() {
    // PassDone is the worker's last post, so the join runs only after the worker has posted
    // everything it sends.
    if (worker_.joinable()) worker_.join();
    FinishPass();
    // PassFinished ends the loop in WaitForPass.
    emit PassFinished();
}

void TfrmSaveWizard::FinishPass() {
    // Matches the setOverrideCursor in StartPass.
    QApplication::restoreOverrideCursor();
    // After a cancel, images declined past the last result are not reported.
    if (!CancelRequested && !stoppedOnFailure_) AddSkippedUpTo(passEnd_);
    // A cancel from an overwrite question or a refused write failure ends the run even in ask-each
    // mode, since CurrentIndex jumps to the end.
    if (stopAfterPass_ || stoppedOnFailure_) {
        CurrentIndex = ImageCount;
        AddLine(TranslateText(QStringLiteral("Opération annulée"), "rszCancel"));
    } else if (CancelRequested) {
        AddLine(TranslateText(QStringLiteral("Opération annulée"), "rszCancel"));
    }
    if (CurrentIndex >= ImageCount || CancelRequested) {
        RunOver();
        // The base reject closes the dialog directly once the run has been summed up.
        if (CancelRequested) QDialog::reject();
        return;
    }
    // Ask-each runs with images left lock Back and post the next-image message, so the format page
    // returns from the event loop after this handling ends.
    if (rbAskEach->isChecked()) {
        backAllowed_ = false;
        PostMessage(this, WM_WIZARD_NEXT_IMAGE, 0, nullptr);
    } else {
        // Every image of the pass is accounted for.
        RunOver();
    }
}

QString TfrmSaveWizard::SummaryLine() const {
    // The download times use whole kilobytes, rounded to nearest: 1536 bytes give 1.5, which
    // rounds to 2. The written size uses the exact KbText.
    const auto k = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(bytes_) / 1024.0));
    return TranslateFormat(
        QStringLiteral("%d image(s) enregistrée(s), %d laissée(s), %d en échec ; %s écrits ; "
                       "%s @ 56Kb, %s @ ISDN (512)"),
        "rSaveSummary",
        {static_cast<std::int64_t>(saved_), static_cast<std::int64_t>(left_),
         static_cast<std::int64_t>(failed_), KbText(bytes_).toStdString(),
         FormatDownloadTime(k, 56), FormatDownloadTime(k, 512)});
}

void TfrmSaveWizard::RunOver() {
    runOver_ = true;
    // The original caption is saved only once, so PrepareRun can restore it for the next run.
    if (workingCaption_.isEmpty()) workingCaption_ = ReportPage->Caption();
    const bool stopped = CancelRequested || stopAfterPass_ || stoppedOnFailure_;
    ReportPage->SetCaption(
        stopped ? TranslateText(QStringLiteral("Enregistrement interrompu"), "rSaveStopped")
                : TranslateText(QStringLiteral("Enregistrement terminé"), "rSaveDone"));
    lblCurrentWork->clear();
    AddLine(SummaryLine());
    // The bar is filled even when the run stopped early.
    pbImage->setValue(pbImage->maximum());
    UpdateButtons();
}

bool TfrmSaveWizard::event(QEvent* e) {
    // The message lies outside the family that TWindowMessage::MsgOf knows.
    if (e->type() == TWindowMessage::TypeOf(WM_WIZARD_NEXT_IMAGE)) {
        ShowPage(FormatPage);
        return true;
    }
    return QDialog::event(e);
}

void TfrmSaveWizard::WaitForPass() {
    // Runs a nested event loop until the pass finishes, and then delivers whatever is still posted
    // to the wizard, such as the next-image message; when no pass is working it only does the
    // delivery.
    if (Working()) {
        QEventLoop loop;
        connect(this, &TfrmSaveWizard::PassFinished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QCoreApplication::sendPostedEvents(this);
}

}  // namespace pv
