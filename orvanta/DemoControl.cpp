/*
 * Keeps one demo service per process. SharedDemoService hands out the live instance, or builds a
 * new one from the demo database and seed with the stored default timings. Each TOrvantaDemo
 * function forwards its call to that instance.
 */
#include "DemoControl.h"

#include "orvanta_demo.h"

#include "platform/Paths.h"

#include <QDir>
#include <QUrl>

namespace {

// The timings a new shared service starts with.
TDemoService::TTimings& DefaultTimings()
{
    static TDemoService::TTimings timings;
    return timings;
}

} // namespace

std::shared_ptr<TDemoService> SharedDemoService()
{
    // A weak pointer, so the service lives only while some holder keeps a shared pointer; after
    // the last one goes, the next call builds a fresh service.
    static std::weak_ptr<TDemoService> instance;
    std::shared_ptr<TDemoService> service = instance.lock();
    if (!service) {
        service = std::make_shared<TDemoService>(
            QDir(TPaths::DataDir()).filePath(QStringLiteral("demo/demo.sqlite")),
            QDir(TPaths::ProgramDir()).filePath(QStringLiteral("demo/seed.json")));
        // A new service takes the timings last given to SetTimings, or the defaults of TTimings if
        // it was never called.
        service->Timings = DefaultTimings();
        // The offer made by the build lies beside the program: Get More works without a server.
        service->PropertyBase =
            QUrl::fromLocalFile(QDir(TPaths::ProgramDir()).absolutePath() + QLatin1Char('/'));
        instance = service;
    }
    return service;
}

namespace TOrvantaDemo {

void SetTimings(int AnswerMs, int CallerDelayMs, int OfferTimeoutMs, int PresenceMs)
{
    const TDemoService::TTimings timings{AnswerMs, CallerDelayMs, OfferTimeoutMs, PresenceMs};
    // The defaults change first, so a service SharedDemoService builds on this call, or on a later
    // one, starts with these timings too.
    DefaultTimings() = timings;
    SharedDemoService()->Timings = timings;
}

bool PlaceCall(const QString& From, const QString& To, bool Invitation)
{
    return SharedDemoService()->PlaceCallFrom(From, To, Invitation);
}

void HangUp(const QString& From)
{
    SharedDemoService()->HangUpFrom(From);
}

void SendChat(const QString& From, const QString& To, const QString& Text)
{
    SharedDemoService()->SendChatFrom(From, To, Text);
}

void SendCommand(const QString& From, const QString& To, const QByteArray& Command)
{
    SharedDemoService()->SendCommandFrom(From, To, Command);
}

void SetPresence(const QString& User, int Status, const QString& Conference)
{
    SharedDemoService()->SetPresence(User, Status, Conference);
}

void RefuseNextLogin(int EventCode)
{
    SharedDemoService()->RefuseNextLogin(EventCode);
}

void DropConnections()
{
    SharedDemoService()->DropConnections();
}

void SetServerProperty(const QString& Name, const QString& Value)
{
    SharedDemoService()->SetServerProperty(Name, Value);
}

} // namespace TOrvantaDemo
