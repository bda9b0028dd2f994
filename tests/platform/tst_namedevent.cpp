/*
 * Tests TNamedEvent, a named event shared by every handle created under the same name, with its
 * files in an "events" folder below TPaths::RuntimeDir(). Create reports through an out flag
 * whether the name already existed. Set is auto-reset and does not stack, a single wait takes the
 * signal, and the event with any pending signal goes away when its last handle is released.
 * Further tests check that a symbolic link at the state or guard file stops creation without
 * touching the link's target. They also check that the fallback folder below TMPDIR is used only
 * when it is missing or already private and owned by the user. Each test gets its own
 * TTestPlatformRoot from init.
 */
#include "TestSupport.h"
#include "platform/NamedEvent.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Content of the link target, compared after Create to show nothing was written through the link.
const QByteArray Precious = "the user's own data";

// A file of the test's own that a planted link points at.
QString WriteTarget(const QString& Folder)
{
    const QString path = QDir(Folder).filePath(QStringLiteral("precious.txt"));
    QFile file(path);
    // Gives an empty path when the file cannot be opened or written in full.
    if (!file.open(QIODevice::WriteOnly) || file.write(Precious) != Precious.size())
        return {};
    return path;
}

QByteArray Content(const QString& Path)
{
    QFile file(Path);
    // An unreadable file reads as empty, which never equals Precious.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// How the fallback runtime folder is prepared before Create; the switch in the test sets up each
// case.
enum class TFallback
{
    Missing,
    Private,
    Link,
    OpenToOthers,
    OtherOwner
};

} // namespace

class TestNamedEvent : public QObject
{
    Q_OBJECT
private slots:
    void init() { FRoot = std::make_unique<TTestPlatformRoot>(); }
    void cleanup() { FRoot.reset(); }

    void secondCreateOpensTheExistingEvent();
    void signalIsTakenByOneWait();
    void setWakesAWaiterOnAnotherThread();
    void eventDiesWithItsLastHolder();
    void plantedLinkIsNeverFollowed_data();
    void plantedLinkIsNeverFollowed();
    void sharedFallbackFolderMustBePrivate_data();
    void sharedFallbackFolderMustBePrivate();

private:
    std::unique_ptr<TTestPlatformRoot> FRoot;
};

void TestNamedEvent::secondCreateOpensTheExistingEvent()
{
    // Starts true so that the first check proves Create cleared the flag instead of leaving it
    // alone.
    bool existed = true;
    auto first = TNamedEvent::Create(QStringLiteral("App_Event"), &existed);
    QVERIFY(first);
    QVERIFY(!existed);
    auto second = TNamedEvent::Create(QStringLiteral("App_Event"), &existed);
    QVERIFY(second);
    QVERIFY(existed);
    // This name begins with the previous one but is still a new event, so names must match in
    // full.
    auto other = TNamedEvent::Create(QStringLiteral("App_EventDie"), &existed);
    QVERIFY(other);
    QVERIFY(!existed);

    // Names with characters a file name cannot carry are events like others.
    auto odd = TNamedEvent::Create(QStringLiteral("../a/b:c\\d"), &existed);
    QVERIFY(odd);
    QVERIFY(!existed);
    QVERIFY(TNamedEvent::Exists(QStringLiteral("../a/b:c\\d")));
    // An empty name gives no event.
    QVERIFY(!TNamedEvent::Create(QString()));
}

void TestNamedEvent::signalIsTakenByOneWait()
{
    auto event = TNamedEvent::Create(QStringLiteral("E"));
    auto sameEvent = TNamedEvent::Create(QStringLiteral("E"));
    // A new event starts unset.
    QVERIFY(!event->Wait(0));
    QVERIFY(event->Set());
    QVERIFY(event->Set()); // does not count
    // The other handle takes the signal, so both handles share one state; the double Set leaves
    // only one signal to take.
    QVERIFY(sameEvent->Wait(1000));
    QVERIFY(!event->Wait(0)); // auto-reset
    // Nothing is left after the one wait, so this 50 ms wait runs out.
    QVERIFY(!sameEvent->Wait(50));
}

void TestNamedEvent::setWakesAWaiterOnAnotherThread()
{
    auto event = TNamedEvent::Create(QStringLiteral("E"));
    bool woke = false;
    // The thread waits up to 10 s; woke is read only after wait() has joined the thread.
    QThread* waiter = QThread::create([&] { woke = event->Wait(10000); });
    waiter->start();
    // The pause lets the thread start waiting, though a Set made earlier would stay pending until
    // waited for, as the test above shows.
    QThread::msleep(50);
    event->Set();
    QVERIFY(waiter->wait(10000));
    QVERIFY(woke);
    // The thread has no parent, so the test must delete it after it has finished.
    delete waiter;
}

void TestNamedEvent::eventDiesWithItsLastHolder()
{
    auto first = TNamedEvent::Create(QStringLiteral("E"));
    auto second = TNamedEvent::Create(QStringLiteral("E"));
    // A pending signal is left on the event before both handles go.
    first->Set();
    first.reset();
    QVERIFY(TNamedEvent::Exists(QStringLiteral("E"))); // second still holds it
    second.reset();
    QVERIFY(!TNamedEvent::Exists(QStringLiteral("E")));

    bool existed = true;
    auto fresh = TNamedEvent::Create(QStringLiteral("E"), &existed);
    QVERIFY(!existed);
    QVERIFY(!fresh->Wait(0)); // the old signal died with the old event
}

void TestNamedEvent::plantedLinkIsNeverFollowed_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("state file") << QStringLiteral("E.event");
    QTest::newRow("guard file") << QStringLiteral("E.guard");
}

void TestNamedEvent::plantedLinkIsNeverFollowed()
{
    QFETCH(QString, file);
    // The data rows name the state file "E.event" and the guard file "E.guard" in this folder.
    const QDir events(QDir(TPaths::RuntimeDir()).filePath(QStringLiteral("events")));
    QVERIFY(events.mkpath(QStringLiteral(".")));
    const QString target = WriteTarget(FRoot->Path());
    // The link is in place before Create runs, pointing at the test's own file.
    QVERIFY(QFile::link(target, events.filePath(file)));

    // Create must refuse rather than follow the link: the target stays as written and no event
    // named "E" exists.
    const bool created = bool(TNamedEvent::Create(QStringLiteral("E")));
    QCOMPARE(Content(target), Precious);
    QVERIFY(!created);
    QVERIFY(!TNamedEvent::Exists(QStringLiteral("E")));
}

void TestNamedEvent::sharedFallbackFolderMustBePrivate_data()
{
    QTest::addColumn<TFallback>("fallback");
    QTest::addColumn<bool>("used");
    QTest::newRow("missing: made private") << TFallback::Missing << true;
    QTest::newRow("the user's private folder") << TFallback::Private << true;
    QTest::newRow("a link") << TFallback::Link << false;
    QTest::newRow("open to others") << TFallback::OpenToOthers << false;
    QTest::newRow("another user's") << TFallback::OtherOwner << false;
}

void TestNamedEvent::sharedFallbackFolderMustBePrivate()
{
    QFETCH(TFallback, fallback);
    QFETCH(bool, used);

    // No session runtime folder: the events go below the temporary folder,
    // here one of the test's own.
    QTemporaryDir temp;
    // Returns the variable's value, or nullopt when it is unset, so restoring can tell unset from
    // empty.
    const auto keep = [](const char* Name) {
        return qEnvironmentVariableIsSet(Name) ? std::optional(qgetenv(Name)) : std::nullopt;
    };
    const auto runtime = keep("XDG_RUNTIME_DIR");
    const auto tmpdir = keep("TMPDIR");
    // Puts both variables back as they were and sets TPaths::RootVariable to FRoot's path, since
    // the setup below clears it.
    const auto restore = qScopeGuard([&] {
        for (const auto& [name, value] :
             {std::pair{"XDG_RUNTIME_DIR", runtime}, {"TMPDIR", tmpdir}})
            value ? qputenv(name, *value) : qunsetenv(name);
        qputenv(TPaths::RootVariable, FRoot->Path().toLocal8Bit());
    });
    // With neither the session runtime variable nor the root variable set, RuntimeDir falls back
    // to a folder below TMPDIR, here the test's own temporary folder.
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv(TPaths::RootVariable);
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    const QString folder = TPaths::RuntimeDir();
    // The fallback folder sits directly in the temporary folder.
    QCOMPARE(QFileInfo(folder).absolutePath(), QFileInfo(temp.path()).absoluteFilePath());

    // A real private folder that the Link case points at; the last check makes sure no "events"
    // folder appeared in it through the link.
    const QString elsewhere = QDir(temp.path()).filePath(QStringLiteral("elsewhere"));
    const QByteArray path = QFile::encodeName(folder);
    switch (fallback) {
    case TFallback::Missing:
        break;
    case TFallback::Private:
        QCOMPARE(mkdir(path.constData(), 0700), 0);
        break;
    case TFallback::Link:
        QCOMPARE(mkdir(QFile::encodeName(elsewhere).constData(), 0700), 0);
        QVERIFY(QFile::link(elsewhere, folder));
        break;
    case TFallback::OpenToOthers:
        QCOMPARE(mkdir(path.constData(), 0700), 0);
        QCOMPARE(chmod(path.constData(), 0755), 0);
        break;
    case TFallback::OtherOwner:
        QCOMPARE(mkdir(path.constData(), 0700), 0);
        // Ids offset by 4242 differ from the caller's; chown to them fails without root, so the
        // case is skipped.
        if (chown(path.constData(), geteuid() + 4242, getegid() + 4242) != 0)
            QSKIP("giving a folder to another user takes root");
        break;
    }

    // Create succeeds only for the Missing and Private cases.
    QCOMPARE(bool(TNamedEvent::Create(QStringLiteral("E"))), used);
    if (used) {
        struct stat info;
        // lstat reads the folder itself, not a link target; in the Missing case Create made it
        // with mode 0700.
        QCOMPARE(lstat(path.constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
    }
    QVERIFY(!QFileInfo::exists(QDir(elsewhere).filePath(QStringLiteral("events"))));
}

QTEST_GUILESS_MAIN(TestNamedEvent)
#include "tst_namedevent.moc"
