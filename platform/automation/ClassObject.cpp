/*
 * Keeps an in-process table of class objects keyed by class, with cookies for revoking them, and
 * counts server locks together with objects held from outside so that LastReleased is emitted when
 * the last of both goes. TClassFactory wraps a creator function and checks aggregation before
 * calling it; its LockServer feeds the shared TAutomationServer counts. CoGetClassObject looks in
 * the table first and, when the context allows a local server and nothing is registered, asks
 * GetRemoteClassObject. The table's mutex is held only while entries are read or changed, never
 * while a class object is called.
 */
#include "platform/automation/ClassObject.h"

#include "platform/Logging.h"
#include "platform/automation/Remote.h"

#include <QHash>
#include <QMutexLocker>
#include <memory>

TClassFactory::TClassFactory(TCreator Creator, TAggregation Aggregation)
    : FCreator(std::move(Creator)), FAggregation(Aggregation)
{
}

// With an Outer, only IID_IUnknown may be asked for, and only when aggregation is not refused. The
// local reference in created is dropped on return, so the caller keeps only what QueryInterface
// handed out through Out.
TResult TClassFactory::CreateInstance(IUnknown* Outer, const TGuid& Interface, void** Out)
{
    if (!Out)
        return E_POINTER;
    *Out = nullptr;
    if (Outer && FAggregation == TAggregation::Refused)
        return CLASS_E_NOAGGREGATION;
    if (Outer && Interface != IID_IUnknown)
        return E_INVALIDARG;
    TComPtr<IUnknown> created;
    if (const TResult result = FCreator(Outer, &created); Failed(result))
        return result;
    // A creator that reports success but yields no object is treated as a failure rather than
    // queried through null.
    if (!created)
        return E_UNEXPECTED;
    return created->QueryInterface(Interface, Out);
}

// Taking a lock always succeeds; releasing one that was never taken gives E_UNEXPECTED from
// Unlock.
TResult TClassFactory::LockServer(bool Lock)
{
    if (!Lock)
        return TAutomationServer::Instance().Unlock();
    TAutomationServer::Instance().Lock();
    return S_OK;
}

TAutomationServer& TAutomationServer::Instance()
{
    static TAutomationServer server;
    return server;
}

// Refused leaves Count unchanged when it would drop below zero. LastGone is only for a step from a
// nonzero total to zero: with FLocks 1 and FExternalObjects 0, Delta -1 on FLocks gives LastGone,
// while the same step with FExternalObjects 2 gives Done.
TAutomationServer::TChange TAutomationServer::Change(int& Count, int Delta)
{
    QMutexLocker lock(&FMutex);
    if (Count + Delta < 0)
        return TChange::Refused;
    const bool wasHeld = FLocks + FExternalObjects > 0;
    Count += Delta;
    return wasHeld && FLocks + FExternalObjects == 0 ? TChange::LastGone : TChange::Done;
}

void TAutomationServer::Lock()
{
    Change(FLocks, 1);
}

TResult TAutomationServer::Unlock()
{
    // Change has returned and dropped the mutex before LastReleased is emitted, so the signal's
    // receivers run without it held.
    const TChange change = Change(FLocks, -1);
    if (change == TChange::Refused) {
        qCWarning(lcPlatform) << "automation: a server lock was released that was not taken";
        return E_UNEXPECTED;
    }
    if (change == TChange::LastGone)
        emit LastReleased();
    return S_OK;
}

int TAutomationServer::Locks() const
{
    QMutexLocker lock(&FMutex);
    return FLocks;
}

int TAutomationServer::ExternalObjects() const
{
    QMutexLocker lock(&FMutex);
    return FExternalObjects;
}

void TAutomationServer::ExternalObjectAdded()
{
    Change(FExternalObjects, 1);
}

void TAutomationServer::ExternalObjectRemoved()
{
    if (Change(FExternalObjects, -1) == TChange::LastGone)
        emit LastReleased();
}

namespace {

// A registration's reference lives in a shared holder, so a lookup can take
// the class object under the table's lock without calling into it there.
using TSharedClassObject = std::shared_ptr<const TComPtr<IUnknown>>;

// Cookies are table keys; Class is compared by a linear scan, since lookups go by class.
struct TClassEntry
{
    TGuid Class;
    TSharedClassObject Object;
};

struct TClassTable
{
    QMutex Mutex;
    QHash<quint32, TClassEntry> Entries;
    quint32 LastCookie = 0;
};

TClassTable& ClassTable()
{
    static TClassTable table;
    return table;
}

} // namespace

TResult CoRegisterClassObject(const TGuid& Class, IUnknown* ClassObject, quint32* Cookie)
{
    if (!ClassObject || !Cookie)
        return E_POINTER;
    *Cookie = 0;
    // Made before the lock, so a refused registration is released after it.
    auto held = std::make_shared<const TComPtr<IUnknown>>(ClassObject);
    TClassTable& table = ClassTable();
    QMutexLocker lock(&table.Mutex);
    for (const TClassEntry& entry : std::as_const(table.Entries)) {
        if (entry.Class == Class)
            return CO_E_OBJISREG;
    }
    // Skips 0, which marks a failed registration in *Cookie, and any cookie still in use: after
    // LastCookie 0xFFFFFFFF the next is 0, so the loop moves on to 1 if that is free.
    do
        ++table.LastCookie;
    while (table.LastCookie == 0 || table.Entries.contains(table.LastCookie));
    table.Entries.insert(table.LastCookie, {Class, std::move(held)});
    *Cookie = table.LastCookie;
    return S_OK;
}

TResult CoRevokeClassObject(quint32 Cookie)
{
    // Declared before the lock, so the class object is released after it.
    TSharedClassObject released;
    TClassTable& table = ClassTable();
    QMutexLocker lock(&table.Mutex);
    const auto found = table.Entries.find(Cookie);
    if (found == table.Entries.end())
        return E_INVALIDARG;
    released = std::move(found->Object);
    table.Entries.erase(found);
    return S_OK;
}

TResult CoGetClassObject(const TGuid& Class, TClassContext Context, const TGuid& Interface,
                         void** Out)
{
    if (!Out)
        return E_POINTER;
    *Out = nullptr;
    constexpr TClassContext known =
        CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
    // At least one of the three known context bits must be set; a context of only
    // CLSCTX_INPROC_SERVER with nothing registered ends in REGDB_E_CLASSNOTREG.
    if ((Context & known) == 0)
        return E_INVALIDARG;
    TSharedClassObject found;
    {
        TClassTable& table = ClassTable();
        QMutexLocker lock(&table.Mutex);
        // Registration refuses a second entry for a class, so at most one entry matches.
        for (const TClassEntry& entry : std::as_const(table.Entries)) {
            if (entry.Class == Class)
                found = entry.Object;
        }
    }
    // The class object is called only after the table's mutex is released; the copied holder keeps
    // it alive even if it is revoked meanwhile.
    if (found)
        return (*found)->QueryInterface(Interface, Out);
    if (Context & CLSCTX_LOCAL_SERVER)
        return GetRemoteClassObject(Class, Interface, Out);
    return REGDB_E_CLASSNOTREG;
}
