#pragma once

#include "platform/automation/Unknown.h"

// The running object table: the program's active objects by class
// identifier. Safe from any thread; it never calls into an object while its
// lock is held.

enum class TActiveRegistration
{
    // The table does not keep the object alive; a dead object is never found.
    Weak,
    // The table holds a reference until the registration is revoked.
    Strong,
};

// Only objects of this layer (TComObject) can be registered.
TResult RegisterActiveObject(IUnknown* Object, const TGuid& Class, TActiveRegistration Kind,
                             quint32* Cookie);
TResult RevokeActiveObject(quint32 Cookie);
// The live object registered last under Class; MK_E_UNAVAILABLE when none.
TResult GetActiveObject(const TGuid& Class, TComPtr<IUnknown>* Out);
