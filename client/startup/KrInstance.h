#pragma once

#include <QObject>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

class TNamedEvent;

// Keeps one running instance of the program. The first start holds a
// request event and watches it; a later start signals that event, which
// brings the first instance forward, and ends as soon as the first answers
// on the taken event. A start that finds the first instance ending (it
// answers with the exit event instead) goes on as the new instance.
enum TInstanceMode { imKillOld, imActivateOld };

class TKrInstanceThread : public QThread
{
    Q_OBJECT
public:
    explicit TKrInstanceThread(TNamedEvent* RequestEvent);

    std::atomic<bool> Signalled{false};
    std::atomic<bool> Finished{false};

signals:
    // Emitted on the watcher thread each time the request event fires; the
    // receiver runs on the main thread while the watcher waits for it.
    void Notify();

protected:
    void run() override;

private:
    TNamedEvent* FRequestEvent;
};

class TKrInstance : public QObject
{
    Q_OBJECT
public:
    explicit TKrInstance(QObject* Owner = nullptr);
    ~TKrInstance() override;

    QString ApplicationName;
    TInstanceMode Mode = imKillOld;
    std::function<void()> OnNotify; // runs on the main thread

    // True: this process may go on. False: this process must end; another
    // instance runs and has come forward, unless FirstUnreachable() says it
    // did not answer.
    bool CheckInstance();
    // After CheckInstance: another instance holds the events but neither took
    // the request nor ended within ExitWaitMs.
    bool FirstUnreachable() const { return FFirstUnreachable; }

    static constexpr int ExitWaitMs = 5000;

private:
    void StartWatcher();
    void WatcherNotified();
    bool AwaitHandOver();

    std::unique_ptr<TNamedEvent> FRequestEvent;
    std::unique_ptr<TNamedEvent> FExitEvent;
    std::unique_ptr<TNamedEvent> FTakenEvent;
    bool FFirstUnreachable = false;
    TKrInstanceThread* FThread = nullptr;
};
