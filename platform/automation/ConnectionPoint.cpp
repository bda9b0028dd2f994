/*
 * Keeps, for one outgoing interface, the sinks that advised an object, each under a cookie, and
 * hands out enumerators over a snapshot of them. TConnectionPoint guards its list with a mutex and
 * drops any sink reference only after the mutex is released; TConnectionPoints owns the points of
 * one container and closes them all when destroyed, after which Advise is refused. ConnectedSinks
 * is the caller's helper that turns a point's enumeration into plain sink references for firing
 * events.
 */
#include "platform/automation/ConnectionPoint.h"

#include <QMutexLocker>
#include <algorithm>

namespace {

// Enumerates a copy taken when it was made, so later Advise or Unadvise calls do not change what
// it yields.
class TConnectionEnumerator : public TComObject<IEnumConnections>
{
public:
    explicit TConnectionEnumerator(QList<TConnectData> Connections)
        : FConnections(std::move(Connections))
    {
    }

    TResult Next(TConnectData* Out) override
    {
        if (!Out)
            return E_POINTER;
        // At the end Out is cleared and S_FALSE returned, which ends the loop in ConnectedSinks,
        // since that loop runs only while Next gives S_OK.
        if (FNext >= FConnections.size()) {
            *Out = {};
            return S_FALSE;
        }
        *Out = FConnections[FNext++];
        return S_OK;
    }

    TResult Reset() override
    {
        FNext = 0;
        return S_OK;
    }

private:
    const QList<TConnectData> FConnections;
    qsizetype FNext = 0;
};

} // namespace

TConnectionPoint::TConnectionPoint(const TGuid& Interface, IUnknown* Container)
    : FInterface(Interface), FContainer(Container)
{
}

TResult TConnectionPoint::GetConnectionInterface(TGuid* Out)
{
    if (!Out)
        return E_POINTER;
    *Out = FInterface;
    return S_OK;
}

TResult TConnectionPoint::GetConnectionPointContainer(TComPtr<IConnectionPointContainer>* Out)
{
    if (!Out)
        return E_POINTER;
    *Out = FContainer.Lock().As<IConnectionPointContainer>();
    return *Out ? S_OK : E_UNEXPECTED;
}

TResult TConnectionPoint::Advise(IUnknown* Sink, quint32* Cookie)
{
    if (!Sink || !Cookie)
        return E_POINTER;
    *Cookie = 0;
    // Made before the lock, so a refused sink is released after it.
    auto held = std::make_shared<const TComPtr<IUnknown>>(Sink);
    QMutexLocker lock(&FMutex);
    // Set by Close, so no sink can be added once the container's points are torn down.
    if (FClosed)
        return E_UNEXPECTED;
    // Cookie overflow is also reported as CONNECT_E_ADVISELIMIT: after 0xFFFFFFFF advises no
    // further cookie is given, even if earlier ones were unadvised.
    if (FConnections.size() >= MaxConnections)
        return CONNECT_E_ADVISELIMIT;
    // Cookies only grow, so one that was unadvised is never handed out again.
    if (++FLastCookie == 0)
        return CONNECT_E_ADVISELIMIT;
    FConnections.append({FLastCookie, std::move(held)});
    *Cookie = FLastCookie;
    return S_OK;
}

TResult TConnectionPoint::Unadvise(quint32 Cookie)
{
    // Declared before the lock, so the sink is released after it.
    TSharedSink released;
    QMutexLocker lock(&FMutex);
    const auto found = std::find_if(FConnections.begin(), FConnections.end(),
                                    [Cookie](const TConnection& C) { return C.Cookie == Cookie; });
    if (found == FConnections.end())
        return CONNECT_E_NOCONNECTION;
    released = std::move(found->Sink);
    FConnections.erase(found);
    return S_OK;
}

// Out is set on every success, even with no connections: the enumerator is then empty and its
// first Next returns S_FALSE.
TResult TConnectionPoint::EnumConnections(TComPtr<IEnumConnections>* Out)
{
    if (!Out)
        return E_POINTER;
    // The sinks are taken under the lock only as shared holders; their own
    // references are added after it, so no sink is called while it is held.
    QList<TConnection> snapshot;
    {
        QMutexLocker lock(&FMutex);
        snapshot.reserve(FConnections.size());
        for (const TConnection& connection : std::as_const(FConnections))
            snapshot.append(connection);
    }
    QList<TConnectData> connections;
    connections.reserve(snapshot.size());
    for (const TConnection& connection : std::as_const(snapshot))
        connections.append({*connection.Sink, connection.Cookie});
    *Out = MakeCom<TConnectionEnumerator>(std::move(connections));
    return S_OK;
}

// Swapping the list out under the lock and letting released go out of scope afterwards means sinks
// are released without the mutex held.
void TConnectionPoint::Close()
{
    // Declared before the lock, so the sinks are released after it.
    QList<TConnection> released;
    QMutexLocker lock(&FMutex);
    FClosed = true;
    released = std::exchange(FConnections, {});
}

// Closing each point drops its sinks even if other references keep the point itself alive.
TConnectionPoints::~TConnectionPoints()
{
    for (const TEntry& entry : std::as_const(FPoints))
        entry.Point->Close();
}

// No check for an existing point on Interface; with duplicates, Find returns the first added.
TComPtr<TConnectionPoint> TConnectionPoints::Add(const TGuid& Interface, IUnknown* Container)
{
    auto point = MakeCom<TConnectionPoint>(Interface, Container);
    FPoints.append({Interface, point});
    return point;
}

TResult TConnectionPoints::Find(const TGuid& Interface, TComPtr<IConnectionPoint>* Out) const
{
    if (!Out)
        return E_POINTER;
    const auto found = std::find_if(FPoints.cbegin(), FPoints.cend(), [&](const TEntry& Entry) {
        return Entry.Interface == Interface;
    });
    *Out = found == FPoints.cend() ? nullptr : TComPtr<IConnectionPoint>(found->Point);
    return *Out ? S_OK : CONNECT_E_NOCONNECTION;
}

// Returns an empty list for a null point or a failed enumeration, so callers firing events simply
// reach no sinks.
QList<TComPtr<IUnknown>> ConnectedSinks(IConnectionPoint* Point)
{
    QList<TComPtr<IUnknown>> sinks;
    TComPtr<IEnumConnections> connections;
    if (!Point || Failed(Point->EnumConnections(&connections)) || !connections)
        return sinks;
    for (TConnectData connection; connections->Next(&connection) == S_OK;)
        sinks.append(connection.Sink);
    return sinks;
}
