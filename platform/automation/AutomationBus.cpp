/*
 * Claims the program's automation name on the session bus and keeps a bridge serving its objects
 * while the name is held. Without a reachable bus, or when the name is already taken, automation
 * stays off and only a warning is logged.
 */
#include "platform/automation/AutomationBus.h"

#include "platform/Logging.h"
#include "platform/automation/Bridge.h"
#include "platform/automation/KrGUIIds.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace {

QString BusName()
{
    return QLatin1StringView(KrGUI::BusName).toString();
}

} // namespace

TAutomationBus::TAutomationBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCWarning(lcPlatform).noquote()
            << "no automation: the session bus cannot be reached:" << bus.lastError().message();
        return;
    }
    // Served before the name is taken: a call that started the program is
    // delivered as soon as it is.
    FBridge = std::make_unique<TAutomationBridge>(bus);
    FOwnsName = bus.registerService(BusName());
    if (!FOwnsName) {
        qCWarning(lcPlatform).noquote() << "no automation: the bus name" << BusName()
                                        << "is not ours:" << bus.lastError().message();
        // Dropping the bridge unregisters its class paths again, so nothing is served under a name
        // held by another process.
        FBridge.reset();
    }
}

TAutomationBus::~TAutomationBus()
{
    // Only a name this instance registered is released.
    if (FOwnsName)
        QDBusConnection::sessionBus().unregisterService(BusName());
}
