#include "platform/ScreenSaver.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace {

// The question must not hold up an incoming call when the service hangs.
constexpr int TimeoutMs = 500;

QDBusMessage ScreenSaverCall(const QString& Method)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                       QStringLiteral("/org/freedesktop/ScreenSaver"),
                                       QStringLiteral("org.freedesktop.ScreenSaver"), Method);
    // Starting a screen saver only to talk to it would be absurd.
    call.setAutoStartService(false);
    return call;
}

void SendUnInhibit(quint32 Cookie)
{
    QDBusMessage call = ScreenSaverCall(QStringLiteral("UnInhibit"));
    call << Cookie;
    QDBusConnection::sessionBus().send(call);
}

} // namespace

bool ScreenSaverActive()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QDBusMessage reply =
        bus.call(ScreenSaverCall(QStringLiteral("GetActive")), QDBus::Block, TimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().toBool();
}

TScreenSaverInhibitor::TScreenSaverInhibitor(const QString& ApplicationName, const QString& Reason,
                                             QObject* Parent)
    : QObject(Parent), FApplicationName(ApplicationName), FReason(Reason)
{
}

TScreenSaverInhibitor::~TScreenSaverInhibitor()
{
    Release();
}

void TScreenSaverInhibitor::SetInhibited(bool Value)
{
    if (Value == FWanted)
        return;
    FWanted = Value;
    if (!FWanted) {
        Release(); // an answer still on its way is released when it comes
        return;
    }
    if (FCookie || FAsking)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = ScreenSaverCall(QStringLiteral("Inhibit"));
    call << FApplicationName << FReason;
    FAsking = true;
    // The answer may come after this object is gone; the inhibition it holds
    // is then released at once instead of lasting until the program ends.
    auto watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
            [self = QPointer(this)](QDBusPendingCallWatcher* Watcher) {
                Watcher->deleteLater();
                const QDBusPendingReply<quint32> reply = *Watcher;
                if (self)
                    self->FAsking = false;
                if (reply.isError()) {
                    qCWarning(lcPlatform)
                        << "the screen saver could not be held off:" << reply.error().message();
                    return;
                }
                if (!self) {
                    SendUnInhibit(reply.value());
                    return;
                }
                self->FCookie = reply.value();
                if (!self->FWanted)
                    self->Release();
            });
}

void TScreenSaverInhibitor::Release()
{
    if (!FCookie)
        return;
    SendUnInhibit(*FCookie);
    FCookie.reset();
}
