/*
 * Tracks, in each object's TObjectBlock, whether anything outside the program holds it: external
 * locks, a reference the stub keeps on their behalf, and registered TExternalHolder callers. Every
 * change goes through ChangeStub, which compares the held state before and after under the stub's
 * mutex and reports a transition to TAutomationServer, so the server's external-object count moves
 * once per object. CoDisconnectObject marks the object unusable, empties its holders and tells
 * each to drop it, after which CheckExternalCall gives CO_E_OBJNOTCONNECTED.
 */
#include "platform/automation/External.h"

#include "platform/automation/ClassObject.h"

#include <QMutexLocker>

namespace {

bool IsHeldFromOutside(const TObjectBlock& Stub)
{
    return Stub.ExternalLocks > 0 || Stub.StubHoldsReference || !Stub.Holders.isEmpty();
}

// Runs Change on the stub under its lock, then tells the server when the
// object came to be, or stopped being, held from outside.
template <typename TFunction> TResult ChangeStub(TObjectBlock& Stub, TFunction Change)
{
    QMutexLocker lock(&Stub.StubMutex);
    const bool wasHeld = IsHeldFromOutside(Stub);
    const TResult result = Change();
    const bool isHeld = IsHeldFromOutside(Stub);
    // The mutex is released before the server is told, so the server's own mutex is never taken
    // while the stub's is held.
    lock.unlock();
    if (isHeld && !wasHeld)
        TAutomationServer::Instance().ExternalObjectAdded();
    else if (wasHeld && !isHeld)
        TAutomationServer::Instance().ExternalObjectRemoved();
    return result;
}

} // namespace

TResult AttachExternalHolder(IUnknown* Object, TExternalHolder* Holder)
{
    const std::shared_ptr<TObjectBlock> stub = BlockOf(Object);
    if (!stub || !Holder)
        return E_INVALIDARG;
    return ChangeStub(*stub, [&] {
        if (stub->Disconnected)
            return CO_E_OBJNOTCONNECTED;
        // A holder attached twice is listed once; S_FALSE tells the caller nothing changed.
        if (stub->Holders.contains(Holder))
            return S_FALSE;
        stub->Holders.append(Holder);
        return S_OK;
    });
}

TResult DetachExternalHolder(IUnknown* Object, TExternalHolder* Holder)
{
    const std::shared_ptr<TObjectBlock> stub = BlockOf(Object);
    if (!stub || !Holder)
        return E_INVALIDARG;
    return ChangeStub(*stub, [&] { return stub->Holders.removeOne(Holder) ? S_OK : S_FALSE; });
}

TResult CheckExternalCall(IUnknown* Object)
{
    const std::shared_ptr<TObjectBlock> stub = BlockOf(Object);
    if (!stub)
        return E_INVALIDARG;
    QMutexLocker lock(&stub->StubMutex);
    return stub->Disconnected ? CO_E_OBJNOTCONNECTED : S_OK;
}

TResult CoLockObjectExternal(IUnknown* Object, bool Lock, bool LastUnlockReleases)
{
    // A proxy of another program's object forwards the lock over the bus instead of counting it
    // here.
    if (const auto remote = TComPtr<IUnknown>(Object).As<IRemoteExternalLock>())
        return remote->LockExternal(Lock);
    const std::shared_ptr<TObjectBlock> stub = BlockOf(Object);
    if (!stub)
        return E_INVALIDARG;
    bool releaseReference = false;
    const TResult result = ChangeStub(*stub, [&] {
        if (stub->Disconnected)
            return CO_E_OBJNOTCONNECTED;
        if (Lock) {
            // The caller holds the object, so it is alive: counting directly
            // avoids calling into it under the stub's lock.
            if (!std::exchange(stub->StubHoldsReference, true))
                stub->Refs.fetch_add(1, std::memory_order_relaxed);
            ++stub->ExternalLocks;
            return S_OK;
        }
        if (stub->ExternalLocks == 0)
            return E_UNEXPECTED;
        // LastUnlockReleases false keeps the stub's reference after the count reaches zero, so the
        // object stays held from outside until a later disconnect.
        if (--stub->ExternalLocks == 0 && LastUnlockReleases)
            releaseReference = std::exchange(stub->StubHoldsReference, false);
        return S_OK;
    });
    // Release runs after ChangeStub has dropped the mutex, since it may end the object.
    if (releaseReference)
        stub->Identity->Release();
    return result;
}

TResult CoDisconnectObject(IUnknown* Object)
{
    const std::shared_ptr<TObjectBlock> stub = BlockOf(Object);
    if (!stub)
        return E_INVALIDARG;
    QList<TExternalHolder*> holders;
    bool releaseReference = false;
    ChangeStub(*stub, [&] {
        stub->Disconnected = true;
        stub->ExternalLocks = 0;
        holders = std::exchange(stub->Holders, {});
        releaseReference = std::exchange(stub->StubHoldsReference, false);
        return S_OK;
    });
    // Holders are told after the stub's state is reset and its mutex released, so a holder calling
    // back sees the object as disconnected.
    for (TExternalHolder* holder : std::as_const(holders))
        holder->DropExternal(stub->Identity);
    if (releaseReference)
        stub->Identity->Release();
    return S_OK;
}

bool IsLockedExternal(IUnknown* Object)
{
    const std::shared_ptr<TObjectBlock> stub = BlockOf(Object);
    if (!stub)
        return false;
    QMutexLocker lock(&stub->StubMutex);
    return stub->ExternalLocks > 0;
}

// Clears holders without telling them, unlike CoDisconnectObject; a transition to not held is
// still reported to the server.
void ForgetExternalHolders(TObjectBlock& Stub)
{
    ChangeStub(Stub, [&] {
        Stub.Holders.clear();
        return S_OK;
    });
}
