/*
 * Builds the program's other windows around one logged-in main window and puts each into a state
 * that shows its texts, so a test can visit them all in the language loaded now. Members are
 * constructed in declaration order, so the address book fixture, the login and the login name come
 * before every form. The constructor body then scripts the fake engine with a friend, that
 * friend's details and a finished bandwidth test, and drives the forms into the pages to be shown.
 * ForEachPage hands each window, and each page of the multi-page ones, to a caller's visitor with
 * a readable name after marking it not to appear on screen.
 */
#pragma once

#include "MainFormFixture.h"
#include "OrvantaFake.h"
#include "chat/chat.h"
#include "contacts/AddNew.h"
#include "contacts/DirectorySearch.h"
#include "contacts/History.h"
#include "contacts/HotList.h"
#include "contacts/untUserAdvInfo.h"
#include "engine/KrClient.h"
#include "mainwindow/About.h"
#include "mainwindow/FormIncomming.h"
#include "mainwindow/FormWarning.h"
#include "mainwindow/MainScreen.h"
#include "mainwindow/Missed.h"
#include "mainwindow/credits.h"
#include "setup/Authentication.h"
#include "setup/FPSettings.h"
#include "setup/Hardware.h"
#include "setup/Login.h"
#include "setup/NetTest.h"
#include "setup/NetworkSettings.h"
#include "setup/NetworkWizard.h"
#include "setup/Preferences.h"
#include "setup/WizardsInfo.h"
#include "startup/KrStrings.h"
#include "video/FrameOffline.h"
#include "video/SelfViewUnit.h"
#include "video/VideoPanel.h"

#include <QCoreApplication>
#include <QStackedWidget>
#include <QTreeWidget>

// Every window of the program beside the main window, opened offscreen in the
// language loaded now, each in a state that shows its texts: the main window
// logged in, the address book with a friend's details folded out, the network
// test with a finished measurement, the network wizard with a test result.
class TEveryWindow
{
    // Made first: the other windows open beside a logged-in main window and its address book.
    struct TLoggedIn
    {
        // Logging in from a member constructor places it between the address book and the forms in
        // the initialisation order.
        explicit TLoggedIn(TMainForm& Main) { MainFormFixture::LogIn(Main); }
    };
    TMainForm& FMain;
    MainFormFixture::TAddressBookWindow FBook;
    TLoggedIn FLoggedIn;
    // Declared before the forms, so it already exists when Login takes its reference.
    QString FLoginName; // Login keeps a reference to it

public:
    // The initialiser list follows the declaration order, which is the order C++ constructs
    // members in; the private members above are therefore ready before any form.
    explicit TEveryWindow(TMainForm& Main)
        : FMain(Main), FBook(Main), FLoggedIn(Main), Offline(&Main),
          Login(&Main, Core(), FLoginName), Authentication(Core()), FirstRun(&Main),
          Preferences(&Main, Core()),
          Hardware(&Main, Core(), Main.MainVideoPanel, VideoSize, AudioRate),
          HardwareWizard(&Main, Core(), Main.MainVideoPanel, VideoSize, AudioRate),
          Network(Core(), &Main), Proxy(&Main, Core()), NetWizard(&Main, Core(), false),
          About(&Main, Core()), Credits(&Main, Core()), Missed(&Main), Incoming(&Main),
          Warning(&Main), AddNew(Main.KrBooks, &Main), Profile(&Core(), &Main), SelfView(&Main)
    {
        // One friend is handed to the book and the list refreshed, so the item selected below
        // exists.
        FBook.Window.KrBooks->HandleUserList(1, {"bob@demo.pellory", "Bob Marley", "", "1", ""});
        FBook.Window.RefreshFromBook();
        // Scripted before the click that opens the friend's details, so that view shows these
        // fields.
        TOrvantaFake::SetTexts("KrReadUserInfo",
                               {"", "Bobby", "", "", "", "1", "", "34", "", "Springfield", "", ""});
        FBook.Window.UserList->setCurrentItem(FBook.Window.UserList->topLevelItem(0));
        FBook.Window.TeButton2Click();

        // Chat and NetTest are built without a core and get it afterwards.
        Chat.KrCore = &Core();
        Search.TeButton2Click();

        NetTest.KrCore = &Core();
        // Zero-initialised, then given a finished test: 1024 * 1000 / 8 = 128000 bytes per second
        // each way and 100 percent.
        TBandwidthTestResult record{};
        qstrncpy(record.Text, "13.05.2024 10:00", sizeof record.Text);
        record.InBytesPerSecond = record.OutBytesPerSecond = 1024 * 1000 / 8;
        record.Term1 = 50; // a latency of 155 ms
        record.Percent = 100;
        TOrvantaFake::SetBandwidthTestResult(
            QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
        constexpr intptr_t testRunning = 1; // any state but done or failed
        // Posting a running state and then the done state lets the form pass through a running
        // test to a finished one.
        for (const intptr_t state : {testRunning, intptr_t(KR_BWT_DONE)})
            PostMessage(NetTest.WindowHandle(), KR_WM_BANDWIDTH_TEST, 7, state);
        // Delivers the posted messages now, since no event loop runs before the windows are
        // visited.
        QCoreApplication::sendPostedEvents();

        FirstRun.ShowLanguagePage();
        HardwareWizard.WizardClick();
        NetWizard.ShowWizardProgress(100);
        NetWizard.ShowTestResult(55292); // the test reached the server
        Missed.SetCount(12);
    }
    TEveryWindow(const TEveryWindow&) = delete;
    TEveryWindow& operator=(const TEveryWindow&) = delete;

    // Hands every window, offscreen, to Visit with the name a fault report
    // gives it; a window with pages is handed once for each page, shown in turn.
    template <class TVisit> void ForEachPage(TVisit&& VisitWindow)
    {
        // Every window is marked WA_DontShowOnScreen before it reaches the visitor, so showing it
        // draws nothing on the screen.
        const auto Visit = [&VisitWindow](QWidget* Window, const QString& Name) {
            Window->setAttribute(Qt::WA_DontShowOnScreen);
            VisitWindow(Window, Name);
        };
        Visit(&FMain, QStringLiteral("main window"));
        Visit(&Offline, QStringLiteral("offline notice"));
        Visit(&FBook.Window, QStringLiteral("address book"));
        Visit(&Chat, QStringLiteral("chat"));
        Visit(&History, QStringLiteral("call history"));
        Visit(&Search, QStringLiteral("directory search"));
        Visit(&NetTest, QStringLiteral("network test"));
        Visit(&Login, QStringLiteral("login"));
        Visit(&Authentication, QStringLiteral("proxy authentication"));
        // Each page is opened through its member function just before the form is visited.
        const std::pair<void (TInfoFormForm::*)(), const char*> firstRunPages[] = {
            {&TInfoFormForm::ShowLanguagePage, "language"},
            {&TInfoFormForm::ShowHardwarePage, "hardware"},
            {&TInfoFormForm::ShowNetworkPage, "network"},
            {&TInfoFormForm::ShowAccountPage, "account"}};
        for (const auto& [show, page] : firstRunPages) {
            (FirstRun.*show)();
            Visit(&FirstRun, QStringLiteral("first run, %1 page").arg(QLatin1String(page)));
        }
        Visit(&Preferences, QStringLiteral("preferences"));
        Visit(&Hardware, QStringLiteral("hardware setup"));
        // LastPage is included; names count pages from 1.
        for (int page = 0; page <= THardwareForm::LastPage; ++page) {
            HardwareWizard.ShowPage(page);
            Visit(&HardwareWizard, QStringLiteral("hardware wizard page %1").arg(page + 1));
        }
        Visit(&Network, QStringLiteral("network settings"));
        Visit(&Proxy, QStringLiteral("firewall and proxy"));
        // The number of pages comes from the stacked widget itself.
        for (int page = 0; page < NetWizard.Pages->count(); ++page) {
            NetWizard.Pages->setCurrentIndex(page);
            Visit(&NetWizard, QStringLiteral("network wizard page %1").arg(page + 1));
        }
        Visit(&About, QStringLiteral("about"));
        Visit(&Credits, QStringLiteral("credits"));
        Visit(&Missed, QStringLiteral("missed calls"));
        Visit(&Incoming, QStringLiteral("incoming call"));
        Visit(&Warning, QStringLiteral("confirmation"));
        Visit(&AddNew, QStringLiteral("add new friend"));
        Visit(&Profile, QStringLiteral("user info"));
        Visit(&SelfView, QStringLiteral("self view"));
    }

    TOfflineFrame Offline;
    TChatForm Chat;
    THistoryForm History;
    TSearchForm Search;
    TNetTestForm NetTest;
    TLoginForm Login;
    TAuthenticationForm Authentication;
    TInfoFormForm FirstRun;
    TPreferencesForm Preferences;
    THardwareForm Hardware;
    THardwareForm HardwareWizard;
    TNetworkForm Network;
    TFPSettingsForm Proxy;
    TNetWizForm NetWizard;
    TAboutForm About;
    TCreditsForm Credits;
    TMissedForm Missed;
    TIncommingForm Incoming;
    TWarningForm Warning;
    TAddNewForm AddNew;
    TfrmUserAdvInfo Profile;
    TSelfMainForm SelfView;

private:
    // Handed to both hardware forms when they are constructed.
    static constexpr QSize VideoSize{320, 240};
    static constexpr int AudioRate = 11025;

    // Needs the main window's KrCore to be set before any form is constructed.
    TKrCore& Core() const { return *FMain.KrCore; }
};
