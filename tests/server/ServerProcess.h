#pragma once

// Needs PELLORY_SERVER, the path of the built server program.

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

constexpr int ProcessTimeoutMs = 60000;

// A pellory-server process on the loopback address, on Port or, for 0, a
// port of the system's choosing.
class TServer
{
public:
    explicit TServer(const QString& Folder, const QStringList& Extra = {}, quint16 Port = 0)
    {
        FProcess.start(QStringLiteral(PELLORY_SERVER),
                       QStringList{QStringLiteral("--listen"),
                                   QStringLiteral("127.0.0.1:%1").arg(Port),
                                   QStringLiteral("--data"), Folder} +
                           Extra);
    }
    ~TServer()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished();
        }
    }

    // Waits for the line saying where the server listens.
    bool WaitListening()
    {
        static const QRegularExpression line(
            QStringLiteral("listening on (?:127\\.0\\.0\\.1|0\\.0\\.0\\.0):(\\d+), certificate "
                           "sha256 ([0-9A-F:]+)"));
        QRegularExpressionMatch match;
        const bool listening = QTest::qWaitFor(
            [&] {
                match = line.match(Log());
                return match.hasMatch() || FProcess.state() == QProcess::NotRunning;
            },
            ProcessTimeoutMs);
        Port = quint16(match.captured(1).toUInt());
        Fingerprint = match.captured(2);
        // Said before, when the server was asked for --http.
        static const QRegularExpression http(
            QStringLiteral("http on (?:127\\.0\\.0\\.1|0\\.0\\.0\\.0):(\\d+)"));
        HttpPort = quint16(http.match(Log()).captured(1).toUInt());
        return listening && match.hasMatch();
    }

    QString Log()
    {
        FLog += QString::fromUtf8(FProcess.readAllStandardError());
        return FLog;
    }

    // The exit code after Signal, or -1 when it did not end normally.
    int End(int Signal)
    {
        ::kill(pid_t(FProcess.processId()), Signal);
        if (!FProcess.waitForFinished(ProcessTimeoutMs) ||
            FProcess.exitStatus() != QProcess::NormalExit)
            return -1;
        Log();
        return FProcess.exitCode();
    }

    qint64 Pid() const { return FProcess.processId(); }

    quint16 Port = 0;
    QString Fingerprint;
    quint16 HttpPort = 0; // 0 without --http

private:
    QProcess FProcess;
    QString FLog;
};
