// The engine's warnings, the other party's commands, failed calls and the
// busy signal, and the first-run pages.
#include "MainScreen.h"

#include "AddOnFiles.h"

#include "credits.h"
#include "engine/EngineValue.h"
#include "setup/Login.h"
#include "setup/NetworkWizard.h"
#include "setup/WizardsInfo.h"
#include "ui/WavePlay.h"
#include "video/FrameOffline.h"
#include "video/SelfPanel.h"
#include "video/SelfViewUnit.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

// ---- Warnings -------------------------------------------------------------------------

void TMainForm::KrCoreWarning(TKrCore*, TWarningNotify Warning)
{
    const auto warn = [this](int Id) {
        IncCallMessage.MessageDlg(LoadLocalizedString(Id), mtWarning, mbOK);
    };
    // The program ends, also when this comes while the window is still being
    // made and cannot close yet: the message loop ends as soon as it runs.
    const auto fatal = [this](int Id) {
        IncCallMessage.MessageDlg(LoadLocalizedString(Id), mtError, mbOK);
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        QuitProgram();
    };
    // Cases 0 and 6 end the program, and case 8 quits after its message. Those three return
    // without UpdateControls; every other case falls through to it.
    switch (Warning) {
    case 0:
        fatal(54882);
        return;
    case 2:
    case 4:
        warn(54901);
        // If the engine is back in mode 1 after the warning, the login dialog opens again.
        if (KrCore->StatusMode() == 1) {
            UpdateControls();
            ActionLogin->trigger();
        }
        break;
    case 3:
        warn(54900);
        break;
    case 5:
        warn(54902);
        break;
    case 6:
        fatal(54903);
        return;
    case 7:
        ServerPropertiesArrived();
        break;
    case 8:
        IncCallMessage.MessageDlg(
            FormatText(LoadLocalizedString(54881),
                       {KrCore->AppName, ReadResourceText(QStringLiteral("HOMESITE"))}),
            mtWarning, mbOK);
        QuitProgram();
        return;
    case 9:
        if (KrCore->StatusMode() != 0)
            break;
        // The notice is made once and placed at the tool panel's top edge in window coordinates.
        // After that it is kept, and only its reason changes.
        if (!FOfflineFrame) {
            FOfflineFrame = new TOfflineFrame(this);
            FOfflineFrame->move(0, ToolPanel->mapTo(this, QPoint(0, 0)).y());
            FOfflineFrame->show();
            FOfflineFrame->raise();
        }
        // A later attempt may end for another reason: the notice follows it.
        FOfflineFrame->SetReason(KrCore->OfflineReason(), KrCore->KnownServersFile());
        break;
    case 10:
        warn(54899);
        break;
    case 11:
        warn(54907);
        break;
    case 12:
        EchoWave->SetActive(true);
        break;
    default:
        break;
    }
    UpdateControls();
}

void TMainForm::ServerPropertiesArrived()
{
    RefreshLoginDialog();
    // What the previous server offered is not what this one offers.
    ResetOffers();
    // The add-on menus are only ever enabled here, and only when the server gives a URL for them.
    if (!KrCore->GetServerProperty(SkinAddOns.UrlProperty).isEmpty())
        GetMoreItem->menuAction()->setEnabled(true);
    if (!KrCore->GetServerProperty(LanguageAddOns.UrlProperty).isEmpty())
        GetMoreLItem->menuAction()->setEnabled(true);
    // Versions compare as plain text, so an empty server value never asks for an update.
    const QString version = KrCore->Version;
    const QString setupUrl = KrCore->GetServerProperty(QStringLiteral("setup_url"));
    // A min_version above the program's version forces the update: the setup page opens and the
    // program quits. A higher current_version only offers the update, naming last_version, and
    // quits only if the user accepts.
    if (version < KrCore->GetServerProperty(QStringLiteral("min_version"))) {
        IncCallMessage.MessageDlg(FormatText(LoadLocalizedString(54908), {KrCore->AppName}),
                                  mtInformation, mbOK);
        OpenWebPageOrShowAddress(setupUrl, this);
        QuitProgram();
    } else if (version < KrCore->GetServerProperty(QStringLiteral("current_version"))) {
        const QString text = FormatText(
            LoadLocalizedString(54910),
            {KrCore->AppName, KrCore->GetServerProperty(QStringLiteral("last_version"))});
        if (IncCallMessage.MessageDlg(text, mtInformation, mbOK | mbCancel) == mrOk) {
            OpenWebPageOrShowAddress(setupUrl, this);
            QuitProgram();
        }
    }
    // Once the first-run network wizard has been shown, the account page follows the first server
    // properties. Both flags are cleared so that it appears only once.
    if (FFirstRunNetwork && FNetworkWizardShown) {
        FFirstRunNetwork = FNetworkWizardShown = false;
        ShowAccountInfo();
    }
}

void TMainForm::KrCoreCommand(TKrCore*, const QString& Command, const QString& UserName)
{
    // Commands are handled only while FConfKind is 0.
    if (FConfKind != 0)
        return;
    // A record request asks the user, and the answer goes back to the sender by name. Only an
    // acceptance shows the indicator, which the off notice hides again.
    if (Command == QLatin1String("plugin:Record:OnQuery")) {
        const QString text = FormatText(LoadLocalizedString(54865), {KrCore->GetPeerDisplayName()});
        if (IncCallMessage.MessageDlg(text, mtInformation, mbYes | mbNo) == mrYes) {
            KrCore->SendCommand(QStringLiteral("plugin:Record:Accept"), UserName);
            RecordIndicator->show();
        } else {
            KrCore->SendCommand(QStringLiteral("plugin:Record:Reject"), UserName);
        }
    } else if (Command == QLatin1String("plugin:Record:OffNotify")) {
        RecordIndicator->hide();
    } else {
        RoutePluginCommand(Command);
    }
}

// "plugin:Chat:hello" gives the body "Chat:hello" with the colon at 4, and the hook receives
// "hello" and "Chat". A body with no colon (index -1) or starting with one (index 0) goes nowhere.
// Both the body and the text passed on are cut to PluginCommandMaxLength.
void TMainForm::RoutePluginCommand(const QString& Message)
{
    static const QString prefix = QStringLiteral("plugin:");
    if (!Message.startsWith(prefix))
        return;
    const QString body = Message.mid(prefix.size(), PluginCommandMaxLength);
    const qsizetype colon = body.indexOf(u':');
    if (colon < 1) // no plugin name
        return;
    if (OnPluginCommandHook)
        OnPluginCommandHook(body.mid(colon + 1, PluginCommandMaxLength), body.left(colon));
}

void TMainForm::KrCoreNotifyTrack(TKrCore*, int Track, int Size, const void* Buffer, const char* ID)
{
    // The engine's thread: the data is copied here and handed to the main
    // thread, so the engine never waits for whoever listens.
    const QByteArray data =
        Buffer && Size > 0 ? QByteArray(static_cast<const char*>(Buffer), Size) : QByteArray();
    // A null buffer or a size of 0 or less gives empty data. The ID is read with EngineText,
    // bounded by TrackIdMaxLength.
    const QString id = EngineText(ID, TrackIdMaxLength);
    QMetaObject::invokeMethod(
        this,
        [this, id, Track, data] {
            // The hook is looked up when the queued call runs, not when the data arrived.
            if (OnTrackHook)
                OnTrackHook(id, Track, data);
        },
        Qt::QueuedConnection);
}

// ---- Failed calls ------------------------------------------------------------------------

void TMainForm::KrStatusCallBreak(TKrCore*, TCallBreakReason Reason)
{
    StopAllSounds();
    WaitTimer->stop(); // the call has left mode 3
    QString message;
    QString busy;
    switch (Reason) {
    // Reason 2 opens the credits window instead of showing a message.
    case 2: {
        TCreditsForm credits(this, *KrCore);
        credits.exec();
        break;
    }
    case 3:
        message = LoadLocalizedString(54926);
        break;
    case 4:
        message = LoadLocalizedString(54906);
        break;
    case 5:
    case 10:
        busy = LoadLocalizedString(54899) + QStringLiteral(" ....");
        break;
    case 6:
    case 8:
        busy = LoadLocalizedString(54904);
        break;
    case 9:
        busy = LoadLocalizedString(54905);
        break;
    case 11:
        busy = QStringLiteral("Access denied");
        break;
    case 12:
        message = LoadLocalizedString(54924);
        break;
    case 13:
        message = LoadLocalizedString(54925);
        break;
    case 14:
        message = LoadLocalizedString(54927);
        break;
    case 15:
        message = FormatText(LoadLocalizedString(55303), {FConferenceName});
        break;
    case 16:
        message = FormatText(LoadLocalizedString(55302), {FConferenceName});
        break;
    default:
        break;
    }
    if (!message.isEmpty())
        IncCallMessage.MessageDlg(message, mtWarning, mbOK);
    // Message reasons show a modal warning. Busy reasons instead put their text in the status bar,
    // play the busy sound and start BusyTimer, and FBusySignal lets the next call or disconnect
    // stop it.
    if (!busy.isEmpty()) {
        FBusySignal = true;
        StatusLabel->setText(busy);
        BusyWave->SetActive(true);
        BusyTimer->start();
    }
    UpdateControls();
    // A pending scripted request moves on here; a Step that hung up a call waits for this break
    // before placing its own.
    if (FCallProcess)
        FCallProcess->Step();
}

// ---- First run ---------------------------------------------------------------------------

void TMainForm::paintEvent(QPaintEvent* Event)
{
    QMainWindow::paintEvent(Event);
    if (FFirstRun) {
        FFirstRun = false;
        // The pages are modal: run them once this paint has finished.
        QTimer::singleShot(0, this, [this] { RunFirstRunPages(); });
    }
}

void TMainForm::RunFirstRunPages()
{
    // The flag is cleared here too, so a direct call keeps paintEvent from scheduling the pages
    // again. Any earlier info form is replaced.
    FFirstRun = false;
    delete FInfoForm;
    FInfoForm = new TInfoFormForm(this);

    // Language, when there is a choice.
    QList<QAction*> languages;
    for (QAction* item : LangItem->actions())
        if (item != DefaultLItem && !item->isSeparator() && item->isCheckable())
            languages.append(item);
    // The language page shows only when no language file is set, the menu holds more than four
    // entries, and at least one checkable language other than the default exists.
    if (FLanguageFile.isEmpty() && LangItem->actions().size() > 4 && !languages.isEmpty()) {
        FInfoForm->LangCombo->clear();
        FInfoForm->LangCombo->addItem(LoadLocalizedString(55301));
        for (QAction* item : languages)
            FInfoForm->LangCombo->addItem(item->text());
        FInfoForm->LangCombo->setCurrentIndex(0);
        FInfoForm->ShowLanguagePage();
        FInfoForm->exec();
        if (FInfoForm && !FInfoForm->Cancelled) {
            const int index = FInfoForm->LangCombo->currentIndex();
            // Combo entry 0 is the default language, and entry i is languages[i-1], so entry 2
            // picks the second language. An index out of range falls back to the default.
            SelectLanguage(index <= 0 ? DefaultLItem : languages.value(index - 1, DefaultLItem));
        }
    }

    // Hardware: pick the first real device where none is chosen yet, then
    // walk through the hardware wizard.
    if (FInfoForm) {
        FInfoForm->ShowHardwarePage();
        FInfoForm->exec();
    }
    if (FInfoForm && !FInfoForm->Cancelled) {
        // Device 1 is chosen only where device 0 is current and more than one device is listed.
        // The hardware wizard runs only if the hardware page was not cancelled.
        if (KrCore->CurrentVideoCapture() == 0 && KrCore->VideoCaptureDevices().size() > 1)
            KrCore->SetCurrentVideoCapture(1);
        if (KrCore->CurrentAudioCapture() == 0 && KrCore->AudioCaptureDevices().size() > 1)
            KrCore->SetCurrentAudioCapture(1);
        if (KrCore->CurrentAudioRender() == 0 && KrCore->AudioRenderDevices().size() > 1)
            KrCore->SetCurrentAudioRender(1);
        ActionHardwareExecute(true);
    }

    // Network.
    if (FFirstRunNetwork && FInfoForm) {
        TNetWizForm wizard(this, *KrCore, true);
        KrCore->SetBandwidthWizard(true);
        FInfoForm->ShowNetworkPage();
        FInfoForm->exec();
        if (FInfoForm && !FInfoForm->Cancelled)
            wizard.exec();
        // This is set even when the page was cancelled, so the account page still follows the
        // first server properties.
        FNetworkWizardShown = true;
        KrCore->SetBandwidthWizard(false);
    }
}

void TMainForm::ShowAccountInfo()
{
    // The page runs only if the form exists, is not already showing, and the engine is in mode 1.
    // Choosing to log in there opens the login dialog.
    if (FInfoForm && !FInfoForm->isVisible()) {
        FInfoForm->RegistrationURL = KrCore->GetServerProperty(QStringLiteral("registration_url"));
        FInfoForm->PrivacyURL = KrCore->GetServerProperty(QStringLiteral("privacypolicy_url"));
        FInfoForm->ShowAccountPage();
        if (KrCore->StatusMode() == 1) {
            FInfoForm->exec();
            if (FInfoForm && FInfoForm->LoginChosen)
                ActionLogin->trigger();
        }
    }
    // The form is deleted on every path, so the first-run pages end here.
    delete FInfoForm;
}
