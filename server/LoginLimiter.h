#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

// Slows password guessing down: counts failed logins over a sliding window,
// per peer address (an IPv6 peer by its /64 network) and per account. Once
// either count reaches its limit, further attempts are turned away without
// a password check until old failures leave the window.
//
// The account's limit is several times the address's, so that no single
// address can lock an account; a refused attempt is not a failure, so
// hammering on a closed door does not keep it closed: a lock lasts one
// window after the last counted failure at most. Attempts whose answer is
// still out count as failures until it comes, so that guesses sent at once
// over many links get no more tries than guesses one after the other; for
// an address only once it has failed, since many people may log in at once
// from behind one address.
class TLoginLimiter
{
public:
    static constexpr int FailuresPerAddress = 5;
    static constexpr int FailuresPerAccount = 20;
    static constexpr qint64 WindowMs = 60000;

    TLoginLimiter();

    bool Allows(const QHostAddress& Address, const QString& Account);
    // Every allowed attempt is started, then answered once.
    void Started(const QHostAddress& Address, const QString& Account);
    void Answered(const QHostAddress& Address, const QString& Account, bool Failed);

private:
    using TKey = QString;
    static TKey AddressKey(const QHostAddress& Address);
    static TKey AccountKey(const QString& Account);
    // The failures of Key still in the window.
    qsizetype Recent(const TKey& Key);
    void ForgetOld();

    QElapsedTimer FClock;
    QHash<TKey, QList<qint64>> FFailures; // key: when each failure happened, oldest first
    QHash<TKey, int> FUnanswered;         // key: attempts started and not answered
};
