#pragma once

#include "platform/automation/KrGUIIds.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QStringList>

// A sink of a program on the bus: it notes "<member>(<arguments>)" for every
// event, in arrival order. With a plugin name it also answers the client's
// question for it, so that plugin commands addressed to that name reach it.
class TEventSink : public QDBusVirtualObject
{
public:
    explicit TEventSink(const QString& PlugInName = {}) : FPlugInName(PlugInName) {}

    QStringList Log;

    bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) override
    {
        if (!FPlugInName.isEmpty() && Message.interface() == Outgoing &&
            Message.member() == QLatin1StringView("PlugInName")) {
            Connection.send(Message.createReply(FPlugInName));
            return true;
        }
        if (Message.interface() != Events)
            return false;
        QStringList arguments;
        for (const QVariant& argument : Message.arguments())
            arguments << argument.toString();
        Log << QStringLiteral("%1(%2)").arg(Message.member(), arguments.join(QLatin1Char(',')));
        return true;
    }

    QString introspect(const QString&) const override
    {
        QString interfaces = QStringLiteral("<interface name=\"%1\"/>").arg(Events);
        if (!FPlugInName.isEmpty())
            interfaces += QStringLiteral("<interface name=\"%1\"><method name=\"PlugInName\">"
                                         "<arg type=\"s\" direction=\"out\"/></method></interface>")
                              .arg(Outgoing);
        return interfaces;
    }

private:
    static inline const QString Events = QLatin1StringView(KrGUI::IOrvantaPluginsEventsInterface);
    static inline const QString Outgoing = QLatin1StringView(KrGUI::IPlugInOutgoingInterface);
    QString FPlugInName;
};

// A call to the program's object at Path, and its answer.
inline QDBusMessage Call(const QDBusConnection& Bus, const QString& Path, const QString& Member,
                         const QVariantList& Args = {}, int TimeoutMs = -1)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1StringView(KrGUI::BusName), Path, QString(), Member);
    call.setArguments(Args);
    // The client may ask a sink of this program something while it answers.
    return Bus.call(call, QDBus::BlockWithGui, TimeoutMs);
}

// Connects the sink at SinkPath of this program to the program's object.
inline QDBusMessage Advise(const QDBusConnection& Bus, const QString& Object,
                           const QString& SinkPath)
{
    return Call(Bus, Object, QStringLiteral("Advise"),
                {Bus.baseService(), QVariant::fromValue(QDBusObjectPath(SinkPath))});
}
