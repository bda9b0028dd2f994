#pragma once

#include "platform/automation/Unknown.h"

#include <QList>
#include <QMutex>
#include <memory>

// Outgoing interfaces: a connection point holds the sinks advised on it (each
// with a reference, until it is unadvised) and hands them out in connection
// order.

struct TConnectData
{
    TComPtr<IUnknown> Sink;
    quint32 Cookie = 0;
};

class IEnumConnections : public IUnknown
{
public:
    using TParent = IUnknown;
    static constexpr TGuid Iid = IID_IEnumConnections;

    // S_OK with the next connection; S_FALSE, and an empty Out, at the end.
    virtual TResult Next(TConnectData* Out) = 0;
    virtual TResult Reset() = 0;

protected:
    ~IEnumConnections() = default;
};

class IConnectionPointContainer;

class IConnectionPoint : public IUnknown
{
public:
    using TParent = IUnknown;
    static constexpr TGuid Iid = IID_IConnectionPoint;

    virtual TResult GetConnectionInterface(TGuid* Out) = 0;
    virtual TResult GetConnectionPointContainer(TComPtr<IConnectionPointContainer>* Out) = 0;
    // Cookies are never 0, so 0 can stand for "not connected".
    virtual TResult Advise(IUnknown* Sink, quint32* Cookie) = 0;
    virtual TResult Unadvise(quint32 Cookie) = 0;
    // The connections as they are now; later changes do not show in it.
    virtual TResult EnumConnections(TComPtr<IEnumConnections>* Out) = 0;

protected:
    ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown
{
public:
    using TParent = IUnknown;
    static constexpr TGuid Iid = IID_IConnectionPointContainer;

    virtual TResult FindConnectionPoint(const TGuid& Interface, TComPtr<IConnectionPoint>* Out) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

// The sinks connected to Point now, in connection order; none when the point
// cannot list them.
QList<TComPtr<IUnknown>> ConnectedSinks(IConnectionPoint* Point);

// A connection point for one outgoing interface of a container, accepting any
// number of sinks up to MaxConnections (a bound against a caller that only
// ever advises). Safe to use from several threads; sinks are never called
// while its lock is held.
class TConnectionPoint : public TComObject<IConnectionPoint>
{
public:
    static constexpr qsizetype MaxConnections = 4096;

    // Refers to the container without keeping it alive.
    TConnectionPoint(const TGuid& Interface, IUnknown* Container);

    TResult GetConnectionInterface(TGuid* Out) override;
    TResult GetConnectionPointContainer(TComPtr<IConnectionPointContainer>* Out) override;
    TResult Advise(IUnknown* Sink, quint32* Cookie) override;
    TResult Unadvise(quint32 Cookie) override;
    TResult EnumConnections(TComPtr<IEnumConnections>* Out) override;

    // Drops every sink and refuses new ones: the container is going.
    void Close();

private:
    using TSharedSink = std::shared_ptr<const TComPtr<IUnknown>>;
    struct TConnection
    {
        quint32 Cookie;
        TSharedSink Sink;
    };

    const TGuid FInterface;
    const TWeakRef FContainer;
    QMutex FMutex;
    QList<TConnection> FConnections;
    quint32 FLastCookie = 0;
    bool FClosed = false;
};

// The connection points of a container object, one per outgoing interface;
// closes them when the container goes. Points are added while the container
// is being made and never change afterwards.
class TConnectionPoints
{
public:
    TConnectionPoints() = default;
    TConnectionPoints(const TConnectionPoints&) = delete;
    TConnectionPoints& operator=(const TConnectionPoints&) = delete;
    ~TConnectionPoints();

    TComPtr<TConnectionPoint> Add(const TGuid& Interface, IUnknown* Container);
    // For IConnectionPointContainer::FindConnectionPoint.
    TResult Find(const TGuid& Interface, TComPtr<IConnectionPoint>* Out) const;

private:
    struct TEntry
    {
        TGuid Interface;
        TComPtr<TConnectionPoint> Point;
    };
    QList<TEntry> FPoints;
};
