#pragma once

#include "platform/automation/Unknown.h"

#include <QMutex>
#include <QObject>
#include <functional>

// Class objects make the objects of a class, and the server lock keeps the
// program serving while anyone may still want one.

class IClassFactory : public IUnknown
{
public:
    using TParent = IUnknown;
    static constexpr TGuid Iid = IID_IClassFactory;

    // A new object as Interface. Outer is the controlling object when the new
    // one is to be aggregated into it; then Interface must be IUnknown.
    virtual TResult CreateInstance(IUnknown* Outer, const TGuid& Interface, void** Out) = 0;
    virtual TResult LockServer(bool Lock) = 0;

protected:
    ~IClassFactory() = default;
};

class TClassFactory : public TComObject<IClassFactory>
{
public:
    enum class TAggregation
    {
        Refused,
        Allowed,
    };
    // Makes one object, or says why it cannot. Outer is given only to a class
    // that allows aggregation; the creator then gives the inner object, whose
    // own IUnknown does not delegate to Outer.
    using TCreator = std::function<TResult(IUnknown* Outer, TComPtr<IUnknown>* Created)>;

    explicit TClassFactory(TCreator Creator, TAggregation Aggregation = TAggregation::Refused);

    TResult CreateInstance(IUnknown* Outer, const TGuid& Interface, void** Out) override;
    TResult LockServer(bool Lock) override;

private:
    const TCreator FCreator;
    const TAggregation FAggregation;
};

// What keeps the program serving: the server locks (LockServer) and the
// objects held from outside (External.h). Safe from any thread.
class TAutomationServer : public QObject
{
    Q_OBJECT

public:
    static TAutomationServer& Instance();

    void Lock();
    // E_UNEXPECTED, and nothing changes, when there is no lock to release.
    TResult Unlock();
    int Locks() const;
    int ExternalObjects() const;

    // Kept by the stubs: an object came to be held from outside, or no longer is.
    void ExternalObjectAdded();
    void ExternalObjectRemoved();

signals:
    // The last lock and the last object held from outside are gone. Emitted on
    // the thread that let go of the last one.
    void LastReleased();

private:
    TAutomationServer() = default;
    enum class TChange
    {
        Refused,
        Done,
        LastGone,
    };
    // Changes one of the counts, never below zero.
    TChange Change(int& Count, int Delta);

    mutable QMutex FMutex;
    int FLocks = 0;
    int FExternalObjects = 0;
};

// Where a class object may be found, as flags: in this process, or in the
// program that serves the class on the session bus (see Remote.h).
using TClassContext = quint32;
inline constexpr TClassContext CLSCTX_INPROC_SERVER = 1;
inline constexpr TClassContext CLSCTX_INPROC_HANDLER = 2;
inline constexpr TClassContext CLSCTX_LOCAL_SERVER = 4;

// The program's class objects by class identifier, for callers in this
// process (and for the bridge that serves callers outside it). Each
// registration holds a reference to its class object until revoked.
TResult CoRegisterClassObject(const TGuid& Class, IUnknown* ClassObject, quint32* Cookie);
TResult CoRevokeClassObject(quint32 Cookie);
// A class object registered in this process wins in every context; with
// CLSCTX_LOCAL_SERVER and none registered, the class object of the program
// serving Class on the bus. E_INVALIDARG for a context of none of the flags.
TResult CoGetClassObject(const TGuid& Class, TClassContext Context, const TGuid& Interface,
                         void** Out);
