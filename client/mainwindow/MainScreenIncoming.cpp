// Calls and invitations that come in, and the notice of the ones missed.
#include "MainScreen.h"

#include "FormIncomming.h"
#include "Missed.h"
#include "contacts/History.h"
#include "setup/NetTest.h"
#include "ui/SysTray.h"
#include "ui/WavePlay.h"

// True only while the incoming prompt exists and is on screen.
bool TMainForm::IncomingDialogOpen() const
{
    return FIncomingStarter && FIncomingStarter->Showing();
}

TMissedForm* TMainForm::MissedForm() const
{
    return FMissedForm;
}

void TMainForm::KrCoreIncommingQuery(TKrCore*, bool Start, TInviteType InviteType)
{
    // An ended query with FIncomingPending still set went unanswered, because the Yes and No
    // handlers clear the flag before they act.
    if (!Start) {
        if (FIncomingPending) { // a plain call went unanswered
            if (FHiddenToTray && Tray->PopupMenu())
                RestoreFromTray();
            // Misses count only in a mode above 1, and the notice is posted rather than shown
            // here, so it comes up after this handler returns.
            if (KrCore->StatusMode() > 1) {
                ++FMissedCount;
                // Keeps the time of the earliest miss since the count was last cleared; later
                // misses leave it alone.
                if (!FMissedFirstTime.isValid())
                    FMissedFirstTime = FLastQueryTime;
                PostMessage(FWindow->Handle(), WM_MISSED_CALLS, 0, 0);
            }
        }
        FIncomingPending = false;
        FIncomingStarter->Dismiss();
        StopAllSounds();
        UpdateControls();
        return;
    }

    KrCore->RaiseOverScreenSaver();
    FInviteKind = quint8(InviteType);
    FCallTarget = KrCore->GetPeerName();
    FConferenceName.clear();
    if (FBusySignal)
        StopBusySignal();

    // A call that arrives while a setup window is open, or outside mode 2, is turned down without
    // a prompt.
    const bool busyElsewhere = FHardwareOpen || (NetTestForm && NetTestForm->isVisible()) ||
                               FPreferencesOpen || FNetworkOpen;
    if (busyElsewhere || KrCore->StatusMode() != 2) {
        KrCore->RejectCall();
        UpdateControls();
        return;
    }
    raise();

    TKrValue autoAnswer;
    KrCore->ReadSetting(QStringLiteral("AutoResponce"), false, autoAnswer);
    // Auto-answer takes only plain calls (type 0); invitations are still put to the user.
    if (autoAnswer.AsBoolean() && InviteType == 0) {
        if (FHiddenToTray)
            RestoreFromTray();
        KrCore->AcceptCall(false);
        UpdateControls();
        return;
    }

    FIncomingStarter->Dismiss();
    // Only a plain call can later be counted as missed.
    FIncomingPending = InviteType == 0;
    WaitWave->SetActive(false);
    BusyWave->SetActive(false);
    RingWave->SetActive(true);
    static constexpr int Prompts[] = {54874, 54875, 54876};
    // The type is clamped to 0..2, so a type of 5 would use the third prompt.
    const QString prompt = LoadLocalizedString(Prompts[qBound(0, InviteType, 2)]);
    const QString callerLine = KrCore->GetPeerDisplayName() + QStringLiteral(" ?");
    // Becomes FMissedFirstTime if this call ends unanswered.
    FLastQueryTime = QDateTime::currentDateTime();
    CloseMissedNotice();
    ShowUserProfile(this, FCallTarget, true);
    UpdateControls();
    FIncomingStarter->Show(prompt, callerLine);
    UpdateControls();
}

void TMainForm::YesButtonClick()
{
    // Cleared first, so the end of the query that follows the answer is not counted as a miss.
    FIncomingPending = false;
    if (KrCore->StatusMode() == 2) {
        UpdateControls();
        (FInviteKind == 1 ? ActionConfMulti : ActionConfPrivate)->trigger();
        KrCore->AcceptCall(FInviteKind == 1);
        if (FHiddenToTray)
            RestoreFromTray();
    }
    StopAllSounds();
    UpdateControls();
}

void TMainForm::NoButtonClick()
{
    FIncomingPending = false;
    KrCore->RejectCall();
    StopAllSounds();
}

void TMainForm::CloseMissedNotice()
{
    if (FMissedForm && FMissedForm->isVisible())
        FMissedForm->CloseNotice();
}

void TMainForm::ShowMissedCalls()
{
    if (KrCore->StatusMode() < 2)
        return;
    // If a notice is already up, it only takes the new count; the modal exec below shows just one
    // form at a time.
    if (FMissedForm) {
        FMissedForm->SetCount(FMissedCount);
        return;
    }
    FMissedForm = new TMissedForm(this);
    FMissedForm->SetCount(FMissedCount);
    FMissedForm->exec();
    // exec runs a nested event loop, so other handlers run before this point is reached.
    if (FMissedForm) {
        switch (FMissedForm->Result()) {
        // Dismissing with OK lets the history start at the first missed call, then refreshes or
        // opens it.
        case TMissedForm::mfOk:
            FMissedCount = 0;
            FMissedSince = FMissedFirstTime;
            FMissedFirstTime = QDateTime();
            if (HistoryForm && HistoryForm->isVisible())
                HistoryForm->update();
            else
                ActionHistory->trigger();
            break;
        case TMissedForm::mfCancel:
            FMissedCount = 0;
            FMissedFirstTime = QDateTime();
            // Dismissing with Cancel hides the misses so far by moving the start to now.
            FMissedSince = QDateTime::currentDateTime();
            break;
        case TMissedForm::mfNone:
            break;
        }
    }
    // The form goes whatever the result, so the next miss builds a new one.
    delete FMissedForm;
}
