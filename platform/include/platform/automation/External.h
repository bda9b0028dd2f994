#pragma once

#include "platform/automation/Unknown.h"

// What callers in other processes hold of an object, kept by the object's
// stub (see TObjectBlock). The bus bridge serves objects to remote callers:
// it attaches itself as an external holder of each object it hands out,
// checks CheckExternalCall before every call it passes on, and detaches when
// no remote caller holds the object any more.
//
// CoDisconnectObject cuts an object off from everything outside: every
// holder is told to drop its references, external locks end, and from then
// on external calls fail with CO_E_OBJNOTCONNECTED for the object's life.
// References inside the process stay valid.
//
// An object held from outside (attached holders or an external lock) counts
// towards TAutomationServer::ExternalObjects. Only objects of this layer
// (TComObject) have a stub; for any other object these calls give
// E_INVALIDARG.

class TExternalHolder
{
public:
    // Object (its identity, the IUnknown) was disconnected: drop every
    // reference held to it for remote callers. Called on the disconnecting
    // thread with no lock of this layer held; detaching from here is allowed
    // and has no effect.
    virtual void DropExternal(IUnknown* Object) = 0;

protected:
    ~TExternalHolder() = default;
};

// S_FALSE when Holder was attached already.
TResult AttachExternalHolder(IUnknown* Object, TExternalHolder* Holder);
// S_FALSE when Holder was not attached.
TResult DetachExternalHolder(IUnknown* Object, TExternalHolder* Holder);
// S_OK while the object may be called from outside; CO_E_OBJNOTCONNECTED
// once it has been disconnected.
TResult CheckExternalCall(IUnknown* Object);

// An object standing for one that another program serves: the external lock
// is that program's to keep, so CoLockObjectExternal passes it on.
class IRemoteExternalLock : public IUnknown
{
public:
    using TParent = IUnknown;
    static constexpr TGuid Iid{0x0e509a1d, 0xdef0, 0x4711, 0x96, 0xa4, 0x04,
                               0x08,       0xc4,   0x07,   0x37, 0xc6};

    virtual TResult LockExternal(bool Lock) = 0;

protected:
    ~IRemoteExternalLock() = default;
};

// Lock takes an external lock, which holds a reference to the object. When
// the last lock is released the reference goes with it if LastUnlockReleases,
// else it stays until the object is disconnected. On an IRemoteExternalLock
// the serving program keeps the lock, and lets go when the last one is
// released.
TResult CoLockObjectExternal(IUnknown* Object, bool Lock, bool LastUnlockReleases);
TResult CoDisconnectObject(IUnknown* Object);
// Whether an external lock is taken on the object now.
bool IsLockedExternal(IUnknown* Object);

// As an object ends: holders still attached (which should have held a
// reference) no longer count it as held from outside.
void ForgetExternalHolders(TObjectBlock& Stub);
