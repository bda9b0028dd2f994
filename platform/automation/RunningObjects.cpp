/*
 * Keeps a process-wide, mutex-guarded table of registered objects, found by class identifier and
 * by nonzero cookie. Registering appends an entry and returns its cookie, revoking removes the
 * entry with that cookie, and lookup returns the newest entry of a class whose object is still
 * alive.
 */
#include "platform/automation/RunningObjects.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <algorithm>

namespace {

struct TActiveEntry
{
    quint32 Cookie;
    TGuid Class;
    std::shared_ptr<TObjectBlock> Block;
    TActiveRegistration Kind;
};

struct TActiveTable
{
    QMutex Mutex;
    QList<TActiveEntry> Entries;
    quint32 LastCookie = 0;
};

TActiveTable& ActiveTable()
{
    static TActiveTable table;
    return table;
}

} // namespace

TResult RegisterActiveObject(IUnknown* Object, const TGuid& Class, TActiveRegistration Kind,
                             quint32* Cookie)
{
    if (!Object || !Cookie)
        return E_POINTER;
    *Cookie = 0;
    std::shared_ptr<TObjectBlock> block = BlockOf(Object);
    if (!block)
        return E_INVALIDARG;
    // A strong entry keeps the object alive until it is revoked; a weak one only remembers its
    // block.
    if (Kind == TActiveRegistration::Strong)
        block->Identity->AddRef();
    TActiveTable& table = ActiveTable();
    QMutexLocker lock(&table.Mutex);
    // Cookies skip 0 and any cookie still in use, so after wrapping past 0xFFFFFFFF the next one
    // is 1, unless 1 is taken.
    do
        ++table.LastCookie;
    while (table.LastCookie == 0 ||
           std::any_of(table.Entries.cbegin(), table.Entries.cend(),
                       [&](const TActiveEntry& E) { return E.Cookie == table.LastCookie; }));
    table.Entries.append({table.LastCookie, Class, std::move(block), Kind});
    *Cookie = table.LastCookie;
    return S_OK;
}

TResult RevokeActiveObject(quint32 Cookie)
{
    TActiveTable& table = ActiveTable();
    QMutexLocker lock(&table.Mutex);
    const auto found = std::find_if(table.Entries.begin(), table.Entries.end(),
                                    [Cookie](const TActiveEntry& E) { return E.Cookie == Cookie; });
    if (found == table.Entries.end())
        return E_INVALIDARG;
    const TActiveEntry revoked = *found;
    table.Entries.erase(found);
    // The entry is copied out and the lock dropped first, so the Release that may end the object
    // runs with the table unlocked.
    lock.unlock();
    if (revoked.Kind == TActiveRegistration::Strong)
        revoked.Block->Identity->Release();
    return S_OK;
}

TResult GetActiveObject(const TGuid& Class, TComPtr<IUnknown>* Out)
{
    if (!Out)
        return E_POINTER;
    *Out = nullptr;
    TActiveTable& table = ActiveTable();
    QMutexLocker lock(&table.Mutex);
    // Searches newest first, so a later registration of the same class wins; TryAddRef passes over
    // objects whose count has already reached zero.
    for (auto entry = table.Entries.crbegin(); entry != table.Entries.crend(); ++entry) {
        if (entry->Class == Class && entry->Block->TryAddRef()) {
            *Out = TComPtr<IUnknown>::Adopt(entry->Block->Identity);
            return S_OK;
        }
    }
    return MK_E_UNAVAILABLE;
}
