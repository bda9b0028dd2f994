#pragma once

#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "platform/automation/KrGUIIds.h"
#include "tools/DemoProfile.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <csignal>
#include <memory>

// A fresh platform root whose first run is over, the program registered
// there, and a session bus of the test's own that starts the program when
// its name is called. A program still running when this goes is ended.
class TBusStartedProgram
{
public:
    static constexpr int RegisterMs = 60000;

    explicit TBusStartedProgram(const QString& Program)
    {
        TDemoProfile::MarkFirstRunDone();
        QProcess registration;
        registration.start(Program, {QStringLiteral("-REGSERVER")});
        if (!registration.waitForFinished(RegisterMs) || registration.exitCode() != 0) {
            FFailure = QStringLiteral("%1 -REGSERVER failed").arg(Program);
            return;
        }
        FBus = std::make_unique<TPrivateSessionBus>(FRoot.Path());
        if (!FBus->Started()) {
            FFailure = QStringLiteral("the test's session bus did not start");
            return;
        }
        FConnection = FBus->Connect();
        if (!FConnection.isConnected())
            FFailure = FConnection.lastError().message();
    }
    ~TBusStartedProgram()
    {
        if (const uint pid = Pid())
            ::kill(pid_t(pid), SIGTERM);
    }
    TBusStartedProgram(const TBusStartedProgram&) = delete;
    TBusStartedProgram& operator=(const TBusStartedProgram&) = delete;

    // Empty when everything is set up, else what failed.
    QString Failure() const { return FFailure; }
    QString BusAddress() const { return FBus ? FBus->Address() : QString(); }
    QDBusConnection& Connection() { return FConnection; }

    bool Runs() const { return Pid() != 0; }
    // The running program's process id; 0 when it does not run.
    uint Pid() const
    {
        if (!FConnection.isConnected() ||
            !FConnection.interface()->isServiceRegistered(Name).value())
            return 0;
        return FConnection.interface()->servicePid(Name).value();
    }

private:
    static inline const QString Name = QLatin1StringView(KrGUI::BusName);

    TTestPlatformRoot FRoot;
    std::unique_ptr<TPrivateSessionBus> FBus;
    QDBusConnection FConnection{QString()};
    QString FFailure;
};
