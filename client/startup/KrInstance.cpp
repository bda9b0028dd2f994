#include "KrInstance.h"

#include "platform/NamedEvent.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace {

constexpr int WatchTimeoutMs = 200;
constexpr int FinishPollMs = 50;
constexpr int HandOverPollMs = 20;

} // namespace

TKrInstanceThread::TKrInstanceThread(TNamedEvent* RequestEvent) : FRequestEvent(RequestEvent) {}

void TKrInstanceThread::run()
{
    try {
        while (!isInterruptionRequested()) {
            if (FRequestEvent->Wait(WatchTimeoutMs)) {
                Signalled = true;
                emit Notify();
            }
        }
    } catch (...) {
    }
    Finished = true;
}

TKrInstance::TKrInstance(QObject* Owner) : QObject(Owner) {}

TKrInstance::~TKrInstance()
{
    if (FThread) {
        OnNotify = nullptr;
        if (FThread->Signalled && FExitEvent)
            FExitEvent->Set(); // releases a newer start waiting for us to end
        FThread->requestInterruption();
        while (!FThread->Finished) {
            // The watcher may be waiting for the main thread to take its
            // notice; with the handler cleared that does nothing, but it
            // must run so the watcher can leave.
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
            QThread::msleep(FinishPollMs);
        }
        FThread->wait();
        delete FThread;
    }
}

bool TKrInstance::CheckInstance()
{
    FFirstUnreachable = false;
    if (ApplicationName.isEmpty())
        return false;
    bool requestExisted = false;
    FExitEvent = TNamedEvent::Create(ApplicationName + QStringLiteral("_EventDie"));
    FTakenEvent = TNamedEvent::Create(ApplicationName + QStringLiteral("_EventTaken"));
    FRequestEvent = TNamedEvent::Create(ApplicationName + QStringLiteral("_Event"), &requestExisted);
    if (!FRequestEvent)
        return false;
    if (requestExisted) {
        if (FTakenEvent)
            FTakenEvent->Wait(0); // drops an answer meant for an earlier start
        FRequestEvent->Set();
        return Mode == imKillOld && AwaitHandOver();
    }
    StartWatcher();
    return true;
}

// True when the running instance ended: this start takes its place. False
// when it took the request, or did not answer at all.
bool TKrInstance::AwaitHandOver()
{
    const QDeadlineTimer deadline(ExitWaitMs);
    while (FTakenEvent && FExitEvent && !deadline.hasExpired()) {
        if (FTakenEvent->Wait(HandOverPollMs))
            return false;
        if (FExitEvent->Wait(0)) {
            StartWatcher();
            return true;
        }
    }
    FFirstUnreachable = true; // or no answer could be heard
    return false;
}

void TKrInstance::StartWatcher()
{
    FThread = new TKrInstanceThread(FRequestEvent.get());
    connect(FThread, &TKrInstanceThread::Notify, this, &TKrInstance::WatcherNotified,
            Qt::BlockingQueuedConnection);
    FThread->start();
}

void TKrInstance::WatcherNotified()
{
    // Without a handler this instance is ending: the waiting start goes on
    // once the exit event releases it.
    if (!OnNotify)
        return;
    OnNotify();
    if (FTakenEvent)
        FTakenEvent->Set();
}
