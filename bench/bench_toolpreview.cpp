// Preview latency of each tool on a 12-megapixel working copy, through the
// real windows: from the message a tool window posts to the repainted view.
// BM_ToolPreview/<tool> changes one control per iteration (alternating
// between two values so that every change is reported), delivers the posted
// message and repaints the preview synchronously. BM_ToolPreviewBurst/rotate17
// posts 20 angle changes before the main window handles any of them, as a
// held-down arrow does, and reports the longest time one event kept the GUI
// thread busy. Runs offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <functional>

#include "bench/PhotoLike.h"
#include "components/ImageView.h"
#include "components/NumericField.h"
#include "gui/ProgramPaths.h"
#include "imaging/file/FI_Image.h"
#include "thumbs/uThumbPanel.h"
#include "tools/ToolWindows.h"
#include "tools/uBorderTool.h"
#include "tools/uColorForm.h"
#include "tools/uMirorTool.h"
#include "tools/uResizeForm.h"
#include "tools/uRotateTool.h"
#include "tools/uTextTool.h"
#include "tools/ufrmAlign.h"
#include "workspace/uMainForm.h"

namespace {

// The longest time one event kept the GUI thread busy.
double& LongestEventMs() {
    static double ms = 0;
    return ms;
}

class TTimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        QElapsedTimer t;
        t.start();
        const bool r = QApplication::notify(receiver, event);
        LongestEventMs() = std::max(LongestEventMs(), static_cast<double>(t.nsecsElapsed()) / 1e6);
        return r;
    }
};

struct Session {
    QTemporaryDir dir;
    std::unique_ptr<pv::TfrmOrlaV2> window;
    std::unique_ptr<pv::TToolWindows> tools;
    pv::TImageView* preview = nullptr;
    Session() {
        pv::SetProgramDirectory(dir.path());
        pv::TBitmap32 b = pv::bench::PhotoLike(4000, 3000);
        pv::TFI_Image image;
        image.AssignBitmap32(&b);
        const QString file = dir.filePath(QStringLiteral("photo.png"));
        image.SaveToFile(file.toStdString(), pv::FormatPNG, 0);
        window = std::make_unique<pv::TfrmOrlaV2>();
        tools = std::make_unique<pv::TToolWindows>();
        window->SetToolWindows(tools.get());
        window->show();
        window->resize(1200, 900);
        window->SelectImages({file});
        auto* strip = window->findChild<pv::TThumbPanel*>();
        strip->ThumbClick(strip->Thumb(0));
        preview = window->findChild<pv::TImageView*>(QStringLiteral("ImgPreview"));
        QCoreApplication::processEvents();
    }
    ~Session() {
        window->SetToolWindows(nullptr);
        tools.reset();
        window.reset();
    }
    // Delivers what is posted and repaints the preview at once.
    void Deliver() {
        QCoreApplication::sendPostedEvents();
        window->Tools().WaitForPreview();
        preview->viewport()->repaint();
    }
};

std::unique_ptr<Session>& SessionRef() {
    static std::unique_ptr<Session> s;
    return s;
}

Session& S() {
    if (!SessionRef()) SessionRef() = std::make_unique<Session>();
    return *SessionRef();
}

void Run(benchmark::State& state, const std::function<void()>& open,
         const std::function<void(bool)>& change) {
    Session& s = S();
    open();
    s.Deliver();
    bool flip = false;
    for (auto _ : state) {
        change(flip);
        flip = !flip;
        s.Deliver();
    }
    // Back to no tool for the next case.
    s.window->Tools().HideToolWindows();
}

void Register() {
    auto& tools = *S().tools;
    auto& ctl = S().window->Tools();
    benchmark::RegisterBenchmark("BM_ToolPreview/colour", [&](benchmark::State& st) {
        Run(
            st, [&] { ctl.OpenTool(pv::akColor); },
            [&](bool f) { tools.Color()->bmIntensity->SetValue(f ? 20 : 30); });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ToolPreview/rotate17", [&](benchmark::State& st) {
        Run(
            st, [&] { ctl.OpenTool(pv::akRotate); },
            [&](bool f) { tools.Rotate()->bmAngle->SetValue(f ? 17 : -17); });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ToolPreview/border", [&](benchmark::State& st) {
        Run(
            st,
            [&] {
                ctl.OpenTool(pv::akBorder);
                if (!tools.Border()->cbBorder->isChecked()) tools.Border()->cbBorder->click();
            },
            [&](bool f) { tools.Border()->bmBorderWidth->SetValue(f ? 20 : 30); });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ToolPreview/mirror", [&](benchmark::State& st) {
        Run(
            st, [&] { ctl.OpenTool(pv::akMiror); }, [&](bool) { tools.Miror()->btnHorz->click(); });
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ToolPreview/resize", [&](benchmark::State& st) {
        Run(
            st, [&] { ctl.OpenTool(pv::akResize); },
            [&](bool f) { tools.Resize()->bmWidth->SetValue(f ? 2000 : 3000); });
    })->Unit(benchmark::kMillisecond);
    // The text drawn live in the selection, stretched over the whole picture.
    benchmark::RegisterBenchmark("BM_ToolPreview/text", [&](benchmark::State& st) {
        Run(
            st,
            [&] {
                ctl.OpenTool(pv::akText);
                tools.Align()->btnH->click();
                tools.Align()->btnV->click();
            },
            [&](bool f) {
                tools.Text()->edText->setText(f ? QStringLiteral("Bonjour")
                                                : QStringLiteral("Salut"));
            });
    })->Unit(benchmark::kMillisecond);
    // Entering crop mode renders the reduced, veiled copy.
    benchmark::RegisterBenchmark("BM_ToolPreview/crop", [&](benchmark::State& st) {
        for (auto _ : st) {
            ctl.OpenTool(pv::akCrop);
            S().Deliver();
        }
        ctl.HideToolWindows();
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ToolPreviewBurst/rotate17", [&](benchmark::State& st) {
        Session& s = S();
        ctl.OpenTool(pv::akRotate);
        s.Deliver();
        int angle = 0;
        LongestEventMs() = 0;
        for (auto _ : st) {
            for (int i = 0; i < 20; ++i) tools.Rotate()->bmAngle->SetValue(++angle % 170 + 1);
            s.Deliver();
        }
        st.counters["longest_event_ms"] = LongestEventMs();
        ctl.HideToolWindows();
    })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TTimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SessionRef().reset();
    return 0;
}
