#pragma once

#include "ConferenceService.h"
#include "DemoDirectory.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

class TDemoConnection;

// What a password check found.
struct TPasswordVerdict
{
    bool Accepted = false;
    QByteArray NewHash; // made again, when the stored hash is to be replaced
};

// The built-in demo service: every engine instance of the process connects
// to the same one, so clients in one process reach each other, and a few
// played users answer like people would: "echo" takes every call and sends
// back your picture, chat and echo commands, "busy" is always busy, "silent"
// never answers, "caller" calls whoever logs in a few seconds later. Friends
// change their presence now and then.
class TDemoService : public QObject, public IConferenceService
{
public:
    struct TTimings
    {
        int AnswerMs = 800;         // a played user picks up or refuses
        int CallerDelayMs = 6000;   // the caller calls after a login
        int OfferTimeoutMs = 20000; // an unanswered call is missed
        int PresenceMs = 25000;     // friends change their presence; 0: never
    };

    TDemoService(TStoreLocation Store, QString SeedPath);
    // On a store already open (a server opens it before it serves).
    explicit TDemoService(std::unique_ptr<TDemoDirectory> Directory);
    ~TDemoService() override;

    QString Name() const override { return QStringLiteral("Demo"); }
    std::unique_ptr<IServiceConnection> Connect(IServiceClient* Client) override;

    // Password checks waiting or running at most; a login beyond them is
    // refused as "server busy".
    static constexpr int MaxPasswordChecks = 128;

    TDemoDirectory* Directory() const { return FDirectory.get(); }
    // Whether UserId is logged in on a connection; the service plays the users who are not.
    bool IsConnected(const QString& UserId) const { return ConnectionOf(UserId) != nullptr; }
    // The owner of the conference UserId's call is in; empty outside a conference.
    QString ConferenceOf(const QString& UserId) const;
    TTimings Timings;
    // Whether the users the service plays act: answer calls, call, run
    // conferences, change their presence. Off, only people connected do.
    bool PlayedUsersAct = true;
    // Where this service's clients find its files: relative "_url" properties
    // are resolved against it, and left out while it is empty.
    QUrl PropertyBase;

    // -- For tests and demos: make things happen now.
    // A played user calls UserId (an invitation when Invitation).
    bool PlaceCallFrom(const QString& From, const QString& UserId, bool Invitation = false);
    // A played user ends whatever call it has with a client.
    void HangUpFrom(const QString& UserId);
    void SendChatFrom(const QString& From, const QString& UserId, const QString& Text);
    void SendCommandFrom(const QString& From, const QString& UserId, const QByteArray& Command);
    void SetPresence(const QString& UserId, int Status, const QString& Conference = {});
    void RefuseNextLogin(int EventCode);
    void DropConnections();
    void SetServerProperty(const QString& Name, const QString& Value);

private:
    friend class TDemoConnection;

    bool OpenDirectory();
    void Register(TDemoConnection* Connection);
    void Unregister(TDemoConnection* Connection);
    // Keeps ConnectionOf's index as a connection logs in, out or is logged out elsewhere.
    void UserChanged(TDemoConnection* Connection, const QString& From, const QString& To);
    TDemoConnection* ConnectionOf(const QString& UserId) const;
    void NotifyWatchers(const QString& UserId);
    // The members of the conference a played user (Owner) runs, in the order they joined.
    QList<TDemoConnection*> ConferenceMembers(const QString& Owner) const;
    void JoinConference(const QString& Owner, TDemoConnection* Member);
    void LeaveConference(const QString& Owner, TDemoConnection* Member);
    // Tells every member of Owner's conference who the others are.
    void AnnounceMembers(const QString& Owner);
    void ChangeSomePresence();
    // Checks Password against Stored away from this thread, costly as that
    // is, and hands the verdict to Connection's PasswordChecked, unless the
    // connection is gone by then; without Stored (no such account) the
    // verdict is a refusal after as much work. The check's number; 0 when
    // too many are under way.
    quint64 CheckPasswordLater(TDemoConnection* Connection, const QString& Password,
                               const std::optional<TStoredPassword>& Stored);

    TStoreLocation FStore;
    QString FSeedPath;
    std::unique_ptr<TDemoDirectory> FDirectory;
    QList<TDemoConnection*> FConnections;
    // The logged-in connection of each user id, case-folded: every login and
    // every watcher of a presence change looks one up, so a scan of all
    // connections would make a change cost as much as the server is large.
    QHash<QString, TDemoConnection*> FByUser;
    // The members of each conference with any, by its owner, case-folded.
    QHash<QString, QList<TDemoConnection*>> FConferences;
    int FRefuseNextLogin = 0;
    QTimer FPresenceTimer;
    QHash<quint64, QPointer<TDemoConnection>> FPasswordChecks; // under way, by number
    quint64 FLastPasswordCheck = 0;
    // Last: on destruction it waits for the checks running, which post their verdicts here.
    QThreadPool FCheckPool;
};
