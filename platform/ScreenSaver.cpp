#include "platform/ScreenSaver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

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
    auto watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* Watcher) {
                Watcher->deleteLater();
                FAsking = false;
                const QDBusPendingReply<quint32> reply = *Watcher;
                if (reply.isError())
                    return;
                FCookie = reply.value();
                if (!FWanted)
                    Release();
            });
}

void TScreenSaverInhibitor::Release()
{
    if (!FCookie)
        return;
    QDBusMessage call = ScreenSaverCall(QStringLiteral("UnInhibit"));
    call << *FCookie;
    FCookie.reset();
    QDBusConnection::sessionBus().send(call);
}
