// The program entry.
#include "KrInstance.h"
#include "KrStrings.h"
#include "Splash.h"
#include "StartupValues.h"
#include "automation/OrvantaPlugins.h"
#include "chat/chat.h"
#include "contacts/DirectorySearch.h"
#include "contacts/History.h"
#include "contacts/HotList.h"
#include "mainwindow/MainScreen.h"
#include "platform/EndSignals.h"
#include "platform/Logging.h"
#include "platform/Skin.h"
#include "platform/automation/AutomationBus.h"
#include "platform/automation/Registration.h"
#include "setup/NetTest.h"
#include "setup/NetworkSettings.h"
#include "ui/MessageDlg.h"

#include <QApplication>
#include <QIcon>
#include <QScopeGuard>
#include <cstdio>
#include <memory>

namespace {

constexpr int ExitFirstUnreachable = 1;
constexpr int ExitRegistrationFailed = 2;

QStringList ProgramArguments(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Needs no display: it runs before any window or engine exists.
int RunRegistration(int argc, char* argv[], TRegistrationSwitch Switch)
{
    const QCoreApplication application(argc, argv);
    TAutomationRegistration registration(QCoreApplication::applicationFilePath());
    const bool done = Switch == TRegistrationSwitch::Register ? registration.Register()
                                                              : registration.Unregister();
    if (done)
        return 0;
    std::fprintf(stderr, "%s\n", qPrintable(registration.ErrorString()));
    return ExitRegistrationFailed;
}

} // namespace

int main(int argc, char* argv[])
{
    const TRegistrationSwitch registration =
        ParseCommandLine(ProgramArguments(argc, argv)).Registration;
    if (registration != TRegistrationSwitch::None)
        return RunRegistration(argc, argv, registration);

    QApplication application(argc, argv);
    // Ties the windows to the desktop's menu entry and its icon. Their class
    // on X11 is the application name, which would otherwise be the name the
    // program was started by: the launcher's or its own.
    QCoreApplication::setApplicationName(QStringLiteral("Tavrilo"));
    QGuiApplication::setDesktopFileName(QStringLiteral(KR_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(KR_APP_ID)));
    const std::unique_ptr<QSocketNotifier> endSignals = CatchEndSignals(TMainForm::QuitProgram);
    const TSeSkinFilterOrvanta skinFilter;
    TSkinFilters::Register(&skinFilter);
    const auto skinFilterRemoval = qScopeGuard([&] { TSkinFilters::Unregister(&skinFilter); });

    LanguageModule = 0;
    StartupValues = {};
    MainWindowReady = false;

    auto splash = std::make_unique<TSplashForm>();
    SplashForm = splash.get();
    if (!splash->KrInstance1->CheckInstance()) {
        if (!splash->KrInstance1->FirstUnreachable())
            return 0; // the running instance came forward
        const QString message =
            FormatText(LoadLocalizedString(55356), {ReadResourceText(QStringLiteral("APPTITLE"))});
        qCWarning(lcPlatform).noquote() << message;
        TKrMessageDlg().MessageDlg(message, mtError, mbOK);
        return ExitFirstUnreachable;
    }

    // Activation by the session bus always starts the program that ran last.
    TAutomationRegistration(QCoreApplication::applicationFilePath()).Register();
    const TAutomationBus automationBus;
    // Objects can be asked for from here on; they are made once the main window exists.
    const TAutomationClassObjects automationClasses;

    StartupValues = ParseCommandLine(application.arguments().mid(1));
    if (StartupValues.AutomationStart)
        StartupValues.StartHidden = true;
    if (!StartupValues.StartHidden) {
        splash->show();
        splash->repaint();
        QApplication::processEvents();
    }

    // The side windows live for the whole run; the main window places them.
    TMainForm::ApplyBuiltInSkin();
    const auto chat = std::make_unique<TChatForm>();
    const auto history = std::make_unique<THistoryForm>();
    const auto hotList = std::make_unique<THotListForm>();
    const auto search = std::make_unique<TSearchForm>();
    const auto netTest = std::make_unique<TNetTestForm>();
    ChatForm = chat.get();
    HistoryForm = history.get();
    HotListForm = hotList.get();
    SearchForm = search.get();
    NetTestForm = netTest.get();

    QApplication::setApplicationDisplayName(ReadResourceText(QStringLiteral("APPTITLE")));
    // The window may live in the tray with nothing shown; only closing it ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    int result;
    {
        TMainForm mainForm;
        TNetworkForm networkForm(*mainForm.KrCore);
        mainForm.BindEngineWindow();
        if (endSignals)
            endSignals->setEnabled(true);
        result = QApplication::exec();
    }
    ChatForm = nullptr;
    HistoryForm = nullptr;
    HotListForm = nullptr;
    SearchForm = nullptr;
    NetTestForm = nullptr;
    SplashForm = nullptr;
    return result;
}
