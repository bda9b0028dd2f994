#pragma once

#include "platform/automation/ConnectionPoint.h"
#include "platform/automation/Dispatch.h"
#include "platform/automation/KrGUIIds.h"
#include "platform/automation/KrGUIInterfaces.h"

#include <QList>
#include <QString>

// The objects other programs drive the client through. They keep no state of
// their own: every member reads or drives the engine component and the main
// window, and every event comes from a hook of the main window. They are used
// on the main thread only (callers in this process call there; the bus bridge
// delivers there).

// What both classes share: the place in the list of live objects, the one
// connection point for their events, the running-object registration and the
// delivery of events to the sinks advised there.
template <typename TInterface>
class TAutomationObject : public TDispatchObject<TInterface, IConnectionPointContainer>
{
public:
    TResult FindConnectionPoint(const TGuid& Interface, TComPtr<IConnectionPoint>* Out) override;

protected:
    TAutomationObject(const TDispInterface& Described, const TGuid& Events, const TGuid& Class);
    ~TAutomationObject() override;

    // The sinks advised now that answer for the events interface, in
    // connection order.
    QList<TComPtr<IDispatch>> CollectSinks();
    // Calls every sink with the event; a sink that fails is skipped.
    void Raise(TDispId Event, const QList<TVariant>& Args);
    // The same with arguments made anew for each sink.
    template <typename TMakeArgs> void RaiseEach(TDispId Event, TMakeArgs MakeArgs);

private:
    const TGuid FEvents;
    TConnectionPoints FPoints;
    quint32 FActiveCookie = 0;
};

class TOrvantaPlugins final : public TAutomationObject<IOrvantaPlugins>
{
public:
    // Fails while the main window does not exist.
    static TResult Create(TComPtr<IUnknown>* Created);
    ~TOrvantaPlugins() override;

    void ServerStatusChanged();
    void ClientStatusChanged();
    void Closing();
    // Hands Command to the first sink whose plugin name is Plugin.
    void PluginCommand(const QString& Command, const QString& Plugin);
    void Track(const QString& ID, int Track, const QByteArray& Buffer);
    void StatusResult(const QString& ID, int Status);

protected:
    TResult Dispatch(const TDispMember& Member, const QList<TVariant>& Args,
                     TVariant* Result) override;

private:
    TOrvantaPlugins();
    void InstallHooks();
};

class TKrInternalClass final : public TAutomationObject<IOrvantaInternal>
{
public:
    // Fails while the main window does not exist.
    static TResult Create(TComPtr<IUnknown>* Created);
    ~TKrInternalClass() override;

    void SkinChanged();

protected:
    TResult Dispatch(const TDispMember& Member, const QList<TVariant>& Args,
                     TVariant* Result) override;

private:
    TKrInternalClass();
};

namespace KrGUI {

EServerStatuses ServerStatusOf(int Mode);
EClientStatuses ClientStatusOf(int Mode);
EConferenceTypes ConferenceTypeOf(int Type);
// A contact status as the address book reports it: -1 unknown, 0 offline,
// anything else online.
EUserStatus UserStatusOf(int Status);

} // namespace KrGUI

// Every live object of both classes, in creation order.
const QList<IUnknown*>& LiveAutomationObjects();

// The program's class objects, registered for callers in this process and on
// the bus while this lives; each holds a server lock until EndAutomationService.
class TAutomationClassObjects
{
public:
    TAutomationClassObjects();
    ~TAutomationClassObjects();
    TAutomationClassObjects(const TAutomationClassObjects&) = delete;
    TAutomationClassObjects& operator=(const TAutomationClassObjects&) = delete;
};

// The main window closes: the class objects release their server locks and
// every live object is cut off from its callers outside. Once per run.
void EndAutomationService();
