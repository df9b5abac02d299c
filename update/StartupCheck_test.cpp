// The silent update check after the main window's first showing: it never
// holds the window, says nothing when it fails, and can be turned off. The
// maker's site is pointed at loopback servers made by the test; no test here
// leaves the machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "base/IniFile.h"
#include "gui/MessageDlg.h"
#include "gui/ProgramPaths.h"
#include "testsupport/MainWindowTestAccess.h"
#include "testsupport/QtTestApp.h"
#include "update/StartupCheck.h"
#include "update/UpdateRules.h"
#include "update/uUpdateForm.h"
#include "workspace/uMainForm.h"

namespace pv {

namespace {

// Accepts connections and counts them; each is either closed at once or
// left without an answer.
class TMuteServer : public QObject {
public:
    explicit TMuteServer(bool closeAtOnce) {
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
        connect(&server_, &QTcpServer::newConnection, this, [this, closeAtOnce] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                ++connections;
                if (closeAtOnce) s->close();
            }
        });
    }
    quint16 Port() const { return server_.serverPort(); }
    int connections = 0;

private:
    QTcpServer server_;
};

// A loopback port that nothing listens on.
quint16 ClosedPort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

class StartupCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SetProgramDirectory(dir.path());
        qunsetenv("PV_NO_UPDATE_CHECK");
        SetMessageDlgHook([this](const QString& text, TMsgDlgType, int) {
            boxes.append(text);
            return int(mrNo);
        });
        TForm_Update::SetStartHook(
            [this](const QString& path, const QString&) { started.append(path); });
    }
    void TearDown() override {
        window.reset();
        qputenv("PV_NO_UPDATE_CHECK", "1");
        TForm_Update::SetStartHook({});
        SetMessageDlgHook({});
        SetProgramDirectory(QString());
    }
    void WriteSettings(const QByteArray& update) {
        QFile f(dir.filePath("PhotoVantor.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[UPDATE]\n" + update);
    }
    // Shows the window; answers whether the check had already ended when
    // show() returned (it must not have).
    bool ShowWindow() {
        window = std::make_unique<TfrmOrlaV2>();
        access = std::make_unique<TfrmOrlaV2TestAccess>(*window);
        window->show();
        return access->StartCheck() != TUpdateOutcome::None;
    }
    bool WaitForCheck() {
        return QTest::qWaitFor([this] { return access->StartCheck() != TUpdateOutcome::None; },
                               30000);
    }

    QTemporaryDir dir;
    std::unique_ptr<TfrmOrlaV2> window;
    std::unique_ptr<TfrmOrlaV2TestAccess> access;
    QStringList boxes;
    QStringList started;
};

struct TFailingSite {
    const char* name;
    bool server;       // a server listens (else the port is closed)
    bool closeAtOnce;  // it hangs up at once (else it never answers)
};
// Only a server that never answers keeps the check going long enough for
// the window to be seen answering meanwhile; the others may end first.

class StartupCheckFails : public StartupCheck,
                          public ::testing::WithParamInterface<TFailingSite> {};

TEST_P(StartupCheckFails, EndsInSilenceWithoutHoldingTheWindow) {
    const TFailingSite c = GetParam();
    std::unique_ptr<TMuteServer> server;
    if (c.server) server = std::make_unique<TMuteServer>(c.closeAtOnce);
    const quint16 port = server ? server->Port() : ClosedPort();
    WriteSettings("Site=https://127.0.0.1:" + QByteArray::number(port) + "\n");

    EXPECT_FALSE(ShowWindow());
    // Input reaching the window while the check is under way is handled then.
    bool handledBeforeTheEnd = false;
    QTimer::singleShot(0, window.get(), [this, &handledBeforeTheEnd] {
        handledBeforeTheEnd = access->StartCheck() == TUpdateOutcome::None;
    });
    ASSERT_TRUE(WaitForCheck());
    EXPECT_EQ(access->StartCheck(), TUpdateOutcome::Error);
    if (c.server && !c.closeAtOnce) {
        EXPECT_TRUE(handledBeforeTheEnd);
    }
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(" | ").toStdString();
    EXPECT_TRUE(started.isEmpty());
    if (server) {
        EXPECT_GE(server->connections, 1);
    }
    EXPECT_TRUE(window->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Sites, StartupCheckFails,
                         ::testing::Values(TFailingSite{"ClosedPort", false, false},
                                           TFailingSite{"HangsUp", true, true},
                                           TFailingSite{"NeverAnswers", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TTurnedOff {
    const char* name;
    QByteArray settings;
    bool environment;  // PV_NO_UPDATE_CHECK set
};

class StartupCheckOff : public StartupCheck, public ::testing::WithParamInterface<TTurnedOff> {};

TEST_P(StartupCheckOff, NeverConnects) {
    TMuteServer server(true);
    WriteSettings("Site=https://127.0.0.1:" + QByteArray::number(server.Port()) + "\n" +
                  GetParam().settings);
    if (GetParam().environment) qputenv("PV_NO_UPDATE_CHECK", "1");
    ShowWindow();
    // The check is posted by the first showing; once the posted events have
    // run, it would have connected.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(access->StartCheck(), TUpdateOutcome::None);
    EXPECT_EQ(server.connections, 0);
    EXPECT_TRUE(boxes.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Switches, StartupCheckOff,
                         ::testing::Values(TTurnedOff{"BySetting", "CheckAtStart=0\n", false},
                                           TTurnedOff{"ByEnvironment", "CheckAtStart=1\n", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupCheck, SettingIsKept) {
    WriteSettings("CheckAtStart=0\n");
    qputenv("PV_NO_UPDATE_CHECK", "1");
    ShowWindow();
    window->close();
    QFile f(dir.filePath("PhotoVantor.ini"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("CheckAtStart=0")) << text.toStdString();
}

TEST_F(StartupCheck, HelpEntriesAreEnabled) {
    qputenv("PV_NO_UPDATE_CHECK", "1");
    ShowWindow();
    for (const char* name : {"Apropos1", "Vrifierlesmisesjours1"}) {
        QAction* a = access->Action(name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_TRUE(a->isEnabled()) << name;
    }
}

// The update's key and site decide what the program installs: they are taken
// only from a settings file and a key file that belong to the user and that
// no one else may write; otherwise they are ignored, with a warning, and the
// built-in site and shipped key are used.
struct TTrustedSettings {
    const char* name;
    mode_t iniMode;
    mode_t keyMode;
    bool site;  // the configured site is used
    bool key;   // the configured key is used
    int warnings;
};

class UpdateSettingsTrust : public ::testing::TestWithParam<TTrustedSettings> {};

QStringList* gWarnings = nullptr;

TEST_P(UpdateSettingsTrust, OnlyFromFilesNoOneElseMayWrite) {
    const TTrustedSettings c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath("PhotoVantor.ini");
    const QString key = dir.filePath("maker.pem");
    for (const auto& [path, text] :
         {std::pair<QString, QByteArray>{ini, "[UPDATE]\nSite=https://mirror.example\nPublicKey=" +
                                                  QFile::encodeName(key) + "\n"},
          {key, "-----BEGIN PUBLIC KEY-----\n"}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(ini).constData(), c.iniMode), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), c.keyMode), 0);
    QStringList warnings;
    gWarnings = &warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            if (type == QtWarningMsg && gWarnings) gWarnings->append(m);
        });
    QWidget window;
    TUpdateCommands commands(&window);
    commands.ReadSettings(TIniFile(ini.toStdString()));
    qInstallMessageHandler(previous);
    gWarnings = nullptr;
    EXPECT_EQ(commands.MakerSite(),
              c.site ? QStringLiteral("https://mirror.example") : MakerSiteOrDefault(QString()));
    EXPECT_EQ(commands.KeyFile(), c.key ? key : QString());
    EXPECT_EQ(warnings.size(), c.warnings) << warnings.join(" | ").toStdString();
    for (const QString& w : warnings) EXPECT_TRUE(w.contains("ignored")) << w.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, UpdateSettingsTrust,
    ::testing::Values(TTrustedSettings{"Private", 0600, 0600, true, true, 0},
                      TTrustedSettings{"ReadableByAll", 0644, 0644, true, true, 0},
                      TTrustedSettings{"SettingsWritableByTheGroup", 0664, 0644, false, false, 1},
                      TTrustedSettings{"SettingsWritableByAll", 0666, 0644, false, false, 1},
                      TTrustedSettings{"KeyWritableByTheGroup", 0644, 0664, true, false, 1},
                      TTrustedSettings{"KeyWritableByAll", 0600, 0606, true, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pv
