/*
 * Runs a dbus-daemon of its own with a generated session config whose service directory is the
 * folder holding the registration's service file, so a call to a registered name launches that
 * program. The constructor writes the config, starts the daemon and reads the address it prints.
 * Started() and Connect() rely on that address. The destructor drops the named connection before
 * stopping the daemon.
 */
#pragma once

#include "platform/automation/Registration.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

// A session bus daemon of the test's own whose services are those the
// platform root registers, so that a call to a registered name starts it.
class TPrivateSessionBus
{
public:
    explicit TPrivateSessionBus(const QString& Root)
    {
        const QString config = QDir(Root).filePath("session.conf");
        QFile file(config);
        // If the config can't be written, no daemon starts and FAddress stays empty, so Started()
        // returns false.
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(
            QStringLiteral(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                "Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
                "<servicedir>%1</servicedir>\n"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                .arg(QFileInfo(TAutomationRegistration::ServiceFile()).path())
                .toUtf8());
        file.close();
        FDaemon.start(QStringLiteral("dbus-daemon"),
                      {"--nofork", "--print-address=1", "--config-file=" + config});
        // --print-address=1 makes the daemon write its address as one line to stdout. If nothing
        // arrives within StartMs, FAddress stays empty.
        if (FDaemon.waitForStarted() && FDaemon.waitForReadyRead(StartMs))
            FAddress = QString::fromUtf8(FDaemon.readLine().trimmed());
    }
    ~TPrivateSessionBus()
    {
        QDBusConnection::disconnectFromBus(Name);
        FDaemon.terminate();
        FDaemon.waitForFinished(StartMs);
    }
    TPrivateSessionBus(const TPrivateSessionBus&) = delete;
    TPrivateSessionBus& operator=(const TPrivateSessionBus&) = delete;

    bool Started() const { return !FAddress.isEmpty(); }
    QString Address() const { return FAddress; }
    QDBusConnection Connect() const { return QDBusConnection::connectToBus(FAddress, Name); }

private:
    static constexpr int StartMs = 30000;
    static inline const QString Name = QStringLiteral("test-session");
    QProcess FDaemon;
    QString FAddress;
};
