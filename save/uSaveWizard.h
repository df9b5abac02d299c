// The save wizard: where a run over the working set (or the current image)
// turns into new JPEG, PNG, BMP or WebP files in a chosen folder, named after
// the sources with a suffix.
//
// The format page also holds the WebP quality (or lossless) and what the
// written files keep of their sources' metadata: everything, everything but
// the location, or nothing. The metadata choices are the program's settings
// ([IMAGES] StripMetadata and StripGps, DefaultMetadataPolicy()): the wizard
// shows them when a run is prepared and changes them when the user does.
// "Convertir les couleurs en sRGB" (cbToSrgb) converts every picture from its
// colour profile to sRGB and gives the files sRGB's profile; the choice is
// kept in the settings file ([IMAGES] ConvertToSrgb), read when a run is
// prepared and written when the user changes it.
//
// Three pages: the folder and suffix, the format and scope, and the report.
// The images are written by the core's batch pass (export/BatchEngine.h), the
// same one photo-vantor-batch runs, so that both write the same bytes: it
// decodes and runs the scripts on worker threads while the GUI thread asks the
// overwrite questions (before the pass, in file order) and writes one report
// line per image in file order. "Demander à chaque image" runs one image per
// pass and returns to the format page through WM_WIZARD_NEXT_IMAGE.
//
// Before the first image the folder is checked: a missing folder may be
// created, one that cannot be written is refused with a message, so that no
// run fails image after image. The report ends with a summary line. GUI
// thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "export/BatchEngine.h"
#include "export/SaveOutput.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QSpinBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;

namespace pv {

class TImageScript;
class TfrmJPEGOption;

inline constexpr int WM_WIZARD_NEXT_IMAGE = 0x07E8;

// One page: a picture on the left, a header with a bold caption and a comment
// line at the top, the page's controls below it. The caption is the page's
// "Caption" for the language files, the comment its "Hint".
class TWizardPage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Hint READ Comment WRITE SetComment)
public:
    TWizardPage(const QString& caption, const QString& comment, QWidget* parent = nullptr);
    QString Caption() const;
    void SetCaption(const QString& caption);
    // The header's comment line; "Hint" for the language files.
    QString Comment() const;
    void SetComment(const QString& comment);
    QWidget* Body() const { return body_; }

private:
    QLabel* caption_;
    QLabel* comment_;
    QWidget* body_;
};

class TfrmSaveWizard : public QDialog {
    Q_OBJECT
public:
    // options: the JPEG options window "Options..." opens; not owned.
    explicit TfrmSaveWizard(TfrmJPEGOption* options, QWidget* parent = nullptr);
    ~TfrmSaveWizard() override;

    // Resets the wizard for a run over these images (not owned); the caller
    // then shows it modally.
    void PrepareRun(const std::vector<TImageScript*>& images);

    // True while a pass is writing files.
    bool Working() const { return worker_.joinable(); }
    // Runs the event loop until no pass is working (tests, benchmarks).
    void WaitForPass();

    // The folder browser; tests replace it (answer empty for a cancel).
    using TFolderBrowser = std::function<QString(const QString& title, const QString& start)>;
    static void SetFolderBrowserForTesting(TFolderBrowser browser);
    // The user's picture folder (tests point it elsewhere).
    static QString PictureFolder();
    static void SetPictureFolderForTesting(const QString& folder);

    // Page actions, as the buttons run them.
    void btnNextClick();
    void btnBackClick();
    void btnCancelClick();
    void btnFinishClick();
    void btnSelectDirClick();
    void BtnOptionsClick();

    TJpegOption JpegOption;
    std::vector<TImageScript*> Images;
    int CurrentIndex = 0;
    int ImageCount = 0;
    bool OverwriteAll = false;
    bool CancelRequested = false;
    QString LastDirectory;

    QStackedWidget* Pages = nullptr;
    TWizardPage* StartPage = nullptr;
    TWizardPage* FormatPage = nullptr;
    TWizardPage* ReportPage = nullptr;
    QLabel* lblDirectory = nullptr;
    QLineEdit* edDirectory = nullptr;
    QToolButton* btnSelectDir = nullptr;
    QLabel* lblSuffix = nullptr;
    QLineEdit* edSuffix = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* rbJPEG = nullptr;
    QRadioButton* rbPng = nullptr;
    QRadioButton* rbBmp = nullptr;
    QRadioButton* rbWebp = nullptr;
    QLabel* lblWebpQuality = nullptr;
    QSpinBox* seWebpQuality = nullptr;  // 0..100, lossy WebP
    QRadioButton* rbAvif = nullptr;
    QLabel* lblAvifQuality = nullptr;
    QSpinBox* seAvifQuality = nullptr;  // 0..100
    QCheckBox* cbWebpLossless = nullptr;
    QPushButton* BtnOptions = nullptr;
    QGroupBox* GroupBox3 = nullptr;  // metadata
    QCheckBox* cbStripMetadata = nullptr;
    QCheckBox* cbStripGps = nullptr;
    QCheckBox* cbToSrgb = nullptr;  // colours converted to sRGB
    QGroupBox* GroupBox2 = nullptr;
    QRadioButton* rbAll = nullptr;
    QRadioButton* rbAskEach = nullptr;
    QLabel* lblNextImage = nullptr;  // with rbAskEach: the image the next pass saves
    QLabel* lblCurrentWork = nullptr;
    QProgressBar* pbImage = nullptr;
    QPlainTextEdit* mmReport = nullptr;
    QPushButton* btnBack = nullptr;
    QPushButton* btnNext = nullptr;
    QPushButton* btnFinish = nullptr;
    QPushButton* btnCancel = nullptr;

signals:
    // A pass has ended and its report lines are written.
    void PassFinished();

protected:
    bool event(QEvent* event) override;
    void reject() override;

private:
    TOutputFormat ChosenFormat() const;
    TWebpOption ChosenWebpOption() const;
    TMetadataPolicy ChosenMetadataPolicy() const;
    void MetadataChoiceChanged();
    void ColourChoiceChanged();
    QString OutputFolder() const;
    void ShowPage(TWizardPage* page);
    void UpdateButtons();
    bool CheckFolder();
    void StartPass();
    void ResultArrived(const TBatchResult& result);
    void PassDone();
    void FinishPass();
    void AddSkippedUpTo(int index);
    void ShowProcessing(int index);
    void AddLine(const QString& line);
    QString ResultLine(const TBatchResult& result) const;
    QString SummaryLine() const;
    void RunOver();
    void ShowNextImage();

    TfrmJPEGOption* FOptions;
    bool backAllowed_ = true;
    bool runOver_ = false;
    // The report page's heading while saving, put back for the next run.
    QString workingCaption_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    // The pass in flight: the run's index of each engine item, the images
    // the user chose not to overwrite, and where the pass ends.
    std::vector<int> passIndex_;
    std::vector<int> passSkipped_;
    std::size_t nextSkipped_ = 0;
    int passEnd_ = 0;
    bool stopAfterPass_ = false;
    bool weightPass_ = false;
    bool askedThisPass_ = false;
    bool stoppedOnFailure_ = false;
    // What the pass's thread hands over, delivered in order one at a time.
    std::deque<std::function<void()>> pending_;
    bool draining_ = false;
    void Deliver(std::function<void()> step);
    // The run's totals for the summary line.
    int saved_ = 0, left_ = 0, failed_ = 0;
    std::int64_t bytes_ = 0;
};

}  // namespace pv
