#include "platform/automation/Remote.h"

#include "BusContract.h"

#include "platform/Logging.h"
#include "platform/automation/ClassObject.h"
#include "platform/automation/External.h"
#include "platform/automation/KrGUIIds.h"
#include "platform/automation/KrGUIInterfaces.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <atomic>

using namespace BusContract;

namespace {

// The pause before asking again while the serving program starts.
constexpr std::chrono::milliseconds RetryPause{100};
// A member of the served object returns at once; a peer that does not
// answer in this time is taken as gone.
constexpr int MemberCallTimeoutMs = 25000;

std::atomic<qint64> ActivationTimeoutMs{DefaultActivationTimeout.count()};

// Another program's object: every call goes to it over the bus and waits for
// its answer, whose type is checked before it is believed.
class TRemoteObject : public TDispatchObject<IDispatch, IRemoteExternalLock>
{
public:
    TRemoteObject(QDBusConnection Bus, QString Service, QString Path,
                  const TDispInterface& Described)
        : TDispatchObject(Described), FBus(std::move(Bus)), FService(std::move(Service)),
          FPath(std::move(Path))
    {
    }

    // Waits for the answer, so the object is let go before this program ends.
    ~TRemoteObject() override
    {
        const QDBusMessage reply = Call(ReleaseMember);
        if (reply.type() != QDBusMessage::ReplyMessage)
            qCWarning(lcPlatform).noquote() << "automation: the object" << FPath << "of" << FService
                                            << "was not released:" << reply.errorMessage();
    }

    TResult LockExternal(bool Lock) override
    {
        const QDBusMessage reply = Call(LockExternalMember, {Lock});
        return reply.type() == QDBusMessage::ReplyMessage ? S_OK : ResultOf(reply);
    }

protected:
    void* FindInterface(const TGuid& Interface) override
    {
        if (Interface == Described().Iid)
            return static_cast<IDispatch*>(this);
        return TDispatchObject::FindInterface(Interface);
    }

    TResult Dispatch(const TDispMember& Member, const QList<TVariant>& Args,
                     TVariant* Result) override
    {
        QVariantList arguments;
        for (qsizetype i = 0; i < Args.size(); ++i)
            arguments << ToBus(Args[i], Member.Params[i].Type);
        const QDBusMessage reply = Call(Member.Name, arguments);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return ResultOf(reply);
        if (reply.signature() != ReplySignature(Member)) {
            qCWarning(lcPlatform).noquote()
                << u"automation: %1 answered %2 with (%3), not (%4)"_s.arg(
                       FService, Member.Name, reply.signature(), ReplySignature(Member));
            return E_UNEXPECTED;
        }
        if (Member.Returns != TVarType::Empty)
            *Result = FromBus(reply.arguments().constFirst(), Member.Returns);
        return S_OK;
    }

private:
    QDBusMessage Call(const QString& Member, const QVariantList& Args = {}) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            FService, FPath, InterfacePrefix + Described().Name, Member);
        call.setArguments(Args);
        // The object lives in the program that made it, never in a new one.
        call.setAutoStartService(false);
        return FBus.call(call, QDBus::Block, MemberCallTimeoutMs);
    }

    const QDBusConnection FBus;
    const QString FService;
    const QString FPath;
};

// The class object at a contract path of the serving program.
class TRemoteClassFactory : public TComObject<IClassFactory>
{
public:
    TRemoteClassFactory(QDBusConnection Bus, const TClassPath& Known,
                        const TDispInterface& Described)
        : FBus(std::move(Bus)), FKnown(Known), FDescribed(Described)
    {
    }

    TResult CreateInstance(IUnknown* Outer, const TGuid& Interface, void** Out) override
    {
        if (!Out)
            return E_POINTER;
        *Out = nullptr;
        if (Outer)
            return CLASS_E_NOAGGREGATION;
        QDBusMessage made;
        if (const TResult result = MakeObject(&made); Failed(result))
            return result;
        const auto object = MakeCom<TRemoteObject>(
            FBus, made.service(), made.arguments().constFirst().value<QDBusObjectPath>().path(),
            FDescribed);
        return object->QueryInterface(Interface, Out);
    }

    // The bus has no server lock: an object held keeps its program serving.
    TResult LockServer(bool) override { return E_NOTIMPL; }

private:
    // Asks for a new object until the serving program, started by the bus
    // when it does not run, is ready to make one, or the time is up.
    TResult MakeObject(QDBusMessage* Made) const
    {
        const QDeadlineTimer deadline{std::chrono::milliseconds(ActivationTimeoutMs.load())};
        for (;;) {
            const QDBusMessage call = QDBusMessage::createMethodCall(
                QLatin1StringView(KrGUI::BusName), FKnown.Path,
                QLatin1StringView(KrGUI::ClassFactoryInterface), CreateInstanceMember);
            const QDBusMessage reply =
                FBus.call(call, QDBus::Block, int(std::max<qint64>(deadline.remainingTime(), 1)));
            if (reply.type() == QDBusMessage::ReplyMessage) {
                if (reply.signature() == u"o"_s) {
                    *Made = reply;
                    return S_OK;
                }
                qCWarning(lcPlatform).noquote()
                    << u"automation: %1 made an object and answered (%2)"_s.arg(reply.service(),
                                                                                reply.signature());
                return E_UNEXPECTED;
            }
            // No program serves the name, and none is registered to start.
            if (QDBusError(reply).type() == QDBusError::ServiceUnknown)
                return REGDB_E_CLASSNOTREG;
            const TResult result = ResultOf(reply);
            const bool starting = result == REGDB_E_CLASSNOTREG || result == RPC_E_TIMEOUT;
            if (!starting)
                return result;
            if (deadline.hasExpired()) {
                qCWarning(lcPlatform).noquote()
                    << "automation:" << KrGUI::BusName << "made no object in"
                    << ActivationTimeoutMs.load() << "ms:" << reply.errorMessage();
                return CO_E_SERVER_EXEC_FAILURE;
            }
            QThread::msleep(std::clamp<qint64>(deadline.remainingTime(), 0, RetryPause.count()));
        }
    }

    const QDBusConnection FBus;
    const TClassPath& FKnown;
    const TDispInterface& FDescribed;
};

} // namespace

TResult GetRemoteClassObject(const TGuid& Class, const TGuid& Interface, void** Out)
{
    if (!Out)
        return E_POINTER;
    *Out = nullptr;
    const TClassPath* known = FindClassPath(Class);
    const TDispInterface* described = known ? KrGUI::KrGUIInterface(known->Interface) : nullptr;
    if (!described)
        return REGDB_E_CLASSNOTREG;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCWarning(lcPlatform).noquote()
            << "automation: the session bus cannot be reached:" << bus.lastError().message();
        return REGDB_E_CLASSNOTREG;
    }
    // A call to itself would wait for its own answer.
    if (bus.interface()->serviceOwner(QLatin1StringView(KrGUI::BusName)).value() ==
        bus.baseService())
        return REGDB_E_CLASSNOTREG;
    return MakeCom<TRemoteClassFactory>(bus, *known, *described)->QueryInterface(Interface, Out);
}

void SetActivationTimeout(std::chrono::milliseconds Timeout)
{
    ActivationTimeoutMs = Timeout.count();
}
