/*
 * Counts failed logins per address key and per account key on a monotonic clock, and decides
 * whether a new attempt may go ahead. Each allowed attempt must be paired: Started raises the
 * in-flight counts, then Answered lowers them and, on failure, stamps both keys with the current
 * time. Failure lists are trimmed per key when Allows asks about them, and swept across all keys
 * once more than 4096 keys are held.
 */
#include "LoginLimiter.h"

namespace {

// Past this many keys, every failure sweeps out the ones that left the window.
constexpr qsizetype SweepAbove = 4096;

} // namespace

TLoginLimiter::TLoginLimiter()
{
    FClock.start();
}

// Recent prunes expired failures as it counts, which is why this check is not const. With the
// address limit of 5, three recent failures plus two unanswered attempts make 5 and are refused;
// with no recent failure, the address's unanswered attempts are ignored, but the account's never
// are.
bool TLoginLimiter::Allows(const QHostAddress& Address, const QString& Account)
{
    const TKey address = AddressKey(Address);
    const TKey account = AccountKey(Account);
    const qsizetype addressFailures = Recent(address);
    return (addressFailures == 0 ||
            addressFailures + FUnanswered.value(address) < FailuresPerAddress) &&
           Recent(account) + FUnanswered.value(account) < FailuresPerAccount;
}

void TLoginLimiter::Started(const QHostAddress& Address, const QString& Account)
{
    ++FUnanswered[AddressKey(Address)];
    ++FUnanswered[AccountKey(Account)];
}

void TLoginLimiter::Answered(const QHostAddress& Address, const QString& Account, bool Failed)
{
    for (const TKey& key : {AddressKey(Address), AccountKey(Account)}) {
        const auto it = FUnanswered.find(key);
        // A count that reaches zero is erased, so FUnanswered holds only keys with attempts still
        // in flight.
        if (it != FUnanswered.end() && --*it <= 0)
            FUnanswered.erase(it);
    }
    if (!Failed)
        return;
    if (FFailures.size() > SweepAbove)
        ForgetOld();
    const qint64 now = FClock.elapsed();
    FFailures[AddressKey(Address)].append(now);
    FFailures[AccountKey(Account)].append(now);
}

TLoginLimiter::TKey TLoginLimiter::AddressKey(const QHostAddress& Address)
{
    bool isV4 = false;
    const quint32 v4 = Address.toIPv4Address(&isV4); // also for IPv4-mapped IPv6
    if (isV4)
        return QStringLiteral("a:") + QHostAddress(v4).toString();
    // One IPv6 subscriber usually holds a whole /64.
    Q_IPV6ADDR network = Address.toIPv6Address();
    // Zeroing the last eight bytes keeps the /64 prefix, so 2001:db8:1:2:a:b:c:d and
    // 2001:db8:1:2::1 share one key.
    std::fill(network.c + 8, network.c + 16, quint8(0));
    return QStringLiteral("a:") + QHostAddress(network).toString();
}

TLoginLimiter::TKey TLoginLimiter::AccountKey(const QString& Account)
{
    // User ids compare without regard to ASCII case.
    return QStringLiteral("u:") + Account.toLower();
}

qsizetype TLoginLimiter::Recent(const TKey& Key)
{
    const auto it = FFailures.find(Key);
    if (it == FFailures.end())
        return 0;
    const qint64 oldest = FClock.elapsed() - WindowMs;
    // The comparison is <=, so a failure exactly WindowMs old is already out of the window.
    while (!it->isEmpty() && it->first() <= oldest)
        it->removeFirst();
    if (it->isEmpty()) {
        FFailures.erase(it);
        return 0;
    }
    return it->size();
}

void TLoginLimiter::ForgetOld()
{
    const qint64 oldest = FClock.elapsed() - WindowMs;
    // Only the newest failure of each key is tested, so a key goes only when all its failures have
    // left the window; older entries inside a kept list wait for Recent to trim them.
    FFailures.removeIf([oldest](const auto& Entry) { return Entry.value().last() <= oldest; });
}
