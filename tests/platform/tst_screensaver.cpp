/*
 * Checks TScreenSaverInhibitor against a fake screen saver service published under the standard
 * name. Each test except the last publishes the service, drives SetInhibited and waits with QTRY
 * for the calls to arrive. TFakeScreenSaver records the callers and the cookies it still holds,
 * counting only calls from this program's default session connection. init makes a fresh service
 * and cleanup drops its name, connection and object, so cookies start again at 41 in every test.
 */
#include "platform/ScreenSaver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QTest>

// The session's screen saver service, on a bus connection of its own so that
// the inhibitor's calls really travel over the bus. Other test programs share
// the session bus and may ask it too: only this program's calls count.
class TFakeScreenSaver : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Cookies handed out and not yet released, in order; Callers keeps the application and reason
    // of each counted Inhibit.
    QList<quint32> Held;
    QStringList Callers;

public slots:
    // Foreign callers get cookie 0 and leave no trace. Cookies count up from FLastCookie, so the
    // first one is 41 and the next 42.
    quint32 Inhibit(const QString& ApplicationName, const QString& Reason)
    {
        if (!FromThisProgram())
            return 0;
        Callers << ApplicationName + QLatin1Char('/') + Reason;
        Held << ++FLastCookie;
        return FLastCookie;
    }
    void UnInhibit(quint32 Cookie)
    {
        if (FromThisProgram())
            Held.removeAll(Cookie);
    }

private:
    bool FromThisProgram() const
    {
        // Compares the sender with this program's default session connection. The fake itself
        // listens on the separate screensaver connection, whose unique name differs.
        return message().service() == QDBusConnection::sessionBus().baseService();
    }

    quint32 FLastCookie = 40;
};

class TestScreenSaver : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void holdsOffTheScreenSaverWhileInhibited();
    void aReleaseBeforeTheAnswerIsNotLost();
    void releasesWhenDestroyed_data();
    void releasesWhenDestroyed();
    void withoutAServiceNothingHappens();

private:
    void Publish();

    std::unique_ptr<TFakeScreenSaver> FService;
    std::unique_ptr<QDBusConnection> FBus;
};

void TestScreenSaver::init()
{
    FService = std::make_unique<TFakeScreenSaver>();
}

void TestScreenSaver::cleanup()
{
    // The name is released and the connection closed before the service object is destroyed.
    if (FBus) {
        FBus->unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
        QDBusConnection::disconnectFromBus(FBus->name());
        FBus.reset();
    }
    FService.reset();
}

void TestScreenSaver::Publish()
{
    // A named connection of its own, so the service's unique name is not the one FromThisProgram
    // accepts as a caller.
    FBus = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("screensaver")));
    QVERIFY(FBus->isConnected());
    QVERIFY(FBus->registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), FService.get(),
                                 QDBusConnection::ExportAllSlots));
    QVERIFY(FBus->registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
}

void TestScreenSaver::holdsOffTheScreenSaverWhileInhibited()
{
    Publish();
    TScreenSaverInhibitor inhibitor(QStringLiteral("Tavrilo"), QStringLiteral("In a call"));
    inhibitor.SetInhibited(true);
    inhibitor.SetInhibited(true); // asked once
    // Two requests still lead to one Inhibit: only the first cookie, 41, is held.
    QTRY_COMPARE(FService->Held, QList<quint32>{41});
    QCOMPARE(FService->Callers, QStringList{QStringLiteral("Tavrilo/In a call")});
    inhibitor.SetInhibited(false);
    QTRY_VERIFY(FService->Held.isEmpty());
    inhibitor.SetInhibited(true);
    // A new request after the release gets a new cookie.
    QTRY_COMPARE(FService->Held, QList<quint32>{42});
}

void TestScreenSaver::aReleaseBeforeTheAnswerIsNotLost()
{
    Publish();
    TScreenSaverInhibitor inhibitor(QStringLiteral("Tavrilo"), QStringLiteral("In a call"));
    inhibitor.SetInhibited(true);
    inhibitor.SetInhibited(false); // before the service answered
    // The Inhibit still reaches the service once, and the release is still carried out, leaving
    // nothing held; Inhibited reports the last request.
    QTRY_COMPARE(FService->Callers.size(), 1);
    QTRY_VERIFY(FService->Held.isEmpty());
    QVERIFY(!inhibitor.Inhibited());
}

void TestScreenSaver::releasesWhenDestroyed_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("held") << true;
    QTest::newRow("answer still on its way") << false;
}

void TestScreenSaver::releasesWhenDestroyed()
{
    QFETCH(bool, answered);
    Publish();
    {
        TScreenSaverInhibitor inhibitor(QStringLiteral("Tavrilo"), QStringLiteral("In a call"));
        inhibitor.SetInhibited(true);
        // Without the wait, the inhibitor is destroyed while its Inhibit is still unanswered; in
        // both cases the service must end with nothing held.
        if (answered)
            QTest::qWait(200); // the service's answer comes back
    }
    QTRY_COMPARE(FService->Callers.size(), 1);
    QTRY_VERIFY(FService->Held.isEmpty());
}

void TestScreenSaver::withoutAServiceNothingHappens()
{
    // No service is published, yet Inhibited follows each request.
    TScreenSaverInhibitor inhibitor(QStringLiteral("Tavrilo"), QStringLiteral("In a call"));
    inhibitor.SetInhibited(true);
    QVERIFY(inhibitor.Inhibited());
    QTest::qWait(50);
    inhibitor.SetInhibited(false);
    QVERIFY(!inhibitor.Inhibited());
}

QTEST_GUILESS_MAIN(TestScreenSaver)
#include "tst_screensaver.moc"
