#pragma once

#include "platform/automation/External.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QHash>
#include <QSet>
#include <memory>

class TRemoteSink;
class IConnectionPoint;
class IDispatch;
struct TDispInterface;

// Serves the program's automation objects to other programs on a bus
// connection: the class objects at their contract paths, every object made
// through them at a path of its own, calls by member name checked against the
// object's member table, and event sinks of other programs called back over
// the bus. A remote caller holds each object it made until it releases it or
// leaves the bus; the external lock keeps an object beyond that.
//
// Lives on the connection's thread (the main thread); in-process code may
// disconnect objects from any thread.
class TAutomationBridge : public QDBusVirtualObject, public TExternalHolder
{
    Q_OBJECT

public:
    // The longest wait for a remote sink to tell its plugin name.
    static constexpr int NameCallTimeoutMs = 500;

    explicit TAutomationBridge(QDBusConnection Bus, QObject* Parent = nullptr);
    ~TAutomationBridge() override;

    bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) override;
    QString introspect(const QString& Path) const override;

    void DropExternal(IUnknown* Object) override;

    // A remote sink that failed: it is unadvised and gets no more events.
    void DropSink(TRemoteSink* Sink);

private:
    struct TSinkRecord
    {
        quint32 Cookie;
        QString BusName;
        QString Path;
        TComPtr<TRemoteSink> Sink;
    };
    struct TExported
    {
        TComPtr<IUnknown> Object;
        TComPtr<IDispatch> Dispatch;
        const TDispInterface* Described;
        QString InterfaceName;
        TGuid Events;
        QSet<QString> Holders;
        QList<TSinkRecord> Sinks;
    };
    using TOwnMember = void (TAutomationBridge::*)(const QString& Path, const QDBusMessage& Call);

    void CreateObject(const TGuid& Class, const TGuid& Events, const QDBusMessage& Call);
    void CallObject(const QString& Path, const QDBusMessage& Call);
    void CallDescribed(const QString& Path, const QDBusMessage& Call);

    void Release(const QString& Path, const QDBusMessage& Call);
    void LockExternal(const QString& Path, const QDBusMessage& Call);
    void Advise(const QString& Path, const QDBusMessage& Call);
    void Unadvise(const QString& Path, const QDBusMessage& Call);
    void EnumConnections(const QString& Path, const QDBusMessage& Call);

    TComPtr<IConnectionPoint> EventsPoint(const TExported& Exported) const;
    void UnadviseRecord(const TExported& Exported, const TSinkRecord& Record);
    void ReleaseIfUnheld(const QString& Path);
    void Unexport(const QString& Path);
    void UnexportBlock(const std::shared_ptr<TObjectBlock>& Block);
    void Watch(const QString& BusName);
    void UnwatchUnused();
    void NameLeft(const QString& BusName);
    void Send(const QDBusMessage& Call, const QDBusMessage& Answer);

    QDBusConnection FBus;
    QDBusServiceWatcher FWatcher;
    QHash<QString, TExported> FObjects;
    quint64 FLastObject = 0;
};
