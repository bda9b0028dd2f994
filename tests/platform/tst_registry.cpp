/*
 * Tests TRegistry, a key and typed-value store kept per hive in files located by
 * TRegistry::HiveFile under the test root. It checks typed values read back by a new object,
 * case-insensitive names, separate hives, relative and absolute key paths, read-only keys and the
 * size limits on writes. It also checks handling of hive files that are cut off, too large, or
 * unreadable for a while, and rereading after another process rewrites the file. A damaged hive is
 * renamed beside itself with a ".damaged-" suffix, which KeptAside counts. An unreadable one is
 * left alone and refuses writes. Each test gets a fresh root from init.
 */
#include "TestSupport.h"
#include "platform/JsonFile.h"
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTest>
#include <sys/stat.h>

namespace {

// An absolute key path, marked by its leading backslash, shared by several tests.
const QString TestKey = QStringLiteral("\\Software\\Orvanta\\Tavrilo");

QStringList KeptAside(const QString& File)
{
    return QFileInfo(File).dir().entryList(
        {QFileInfo(File).fileName() + QStringLiteral(".damaged-*")});
}

bool IsSocket(const QString& Path)
{
    struct stat info;
    // lstat, so a socket at the path is seen as a socket and not followed.
    return lstat(QFile::encodeName(Path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT
private slots:
    void init() { FRoot = std::make_unique<TTestPlatformRoot>(); }
    void cleanup() { FRoot.reset(); }

    void typedValuesPersist();
    void namesIgnoreCaseAndHivesAreSeparate();
    void keysOpenCreateAndDelete();
    void readOnlyKeysRefuseWrites();
    void damagedHiveIsKeptAsideAndReplacedByAnEmptyOne();
    void unreadableHiveIsNeverWrittenOver();
    void changesByAnotherProcessAreSeen();
    void writesBeyondTheLimitsAreRefused_data();
    void writesBeyondTheLimitsAreRefused();
    void oversizedHiveIsKeptAsideAtOnce();

private:
    std::unique_ptr<TTestPlatformRoot> FRoot;
};

void TestRegistry::typedValuesPersist()
{
    {
        // Scoped so that this object is gone before the reads below, which must then come from the
        // file.
        TRegistry registry;
        QVERIFY(registry.OpenKey(QStringLiteral("\\Software\\Orvanta\\Tavrilo"), true));
        QVERIFY(registry.WriteString(QStringLiteral("Name"), QStringLiteral("Zoë \"x\"")));
        QVERIFY(registry.WriteExpandString(QStringLiteral("Path"), QStringLiteral("%HOME%/x")));
        // All 32 bits set, to check the value comes back unsigned and whole.
        QVERIFY(registry.WriteInteger(QStringLiteral("Initialized"), 0xFFFFFFFFu));
        // The length is given because the data starts with a zero byte, which would end a plain C
        // string.
        QVERIFY(registry.WriteBinaryData(QStringLiteral("Blob"), QByteArray("\0\1\2\xff", 4)));
        // An empty name addresses the key's default value.
        QVERIFY(registry.WriteString(QString(), QStringLiteral("default value")));
    }
    QVERIFY(TRegistry::HiveFile(HKEY_CURRENT_USER).startsWith(FRoot->Path()));

    TRegistry registry; // a new object reads what the file holds
    // Written without a leading backslash, this opens from the root of a new object, reaching the
    // same key.
    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("Software\\Orvanta\\Tavrilo")));
    QCOMPARE(registry.ReadString(QStringLiteral("Name")), QStringLiteral("Zoë \"x\""));
    QCOMPARE(registry.GetDataType(QStringLiteral("Path")), TRegDataType::rdExpandString);
    QCOMPARE(registry.ReadString(QStringLiteral("Path")), QStringLiteral("%HOME%/x"));
    QCOMPARE(registry.ReadInteger(QStringLiteral("Initialized")), 0xFFFFFFFFu);
    QCOMPARE(registry.ReadBinaryData(QStringLiteral("Blob")), QByteArray("\0\1\2\xff", 4));
    QCOMPARE(registry.ReadString(QString()), QStringLiteral("default value"));

    // A value of another type, or none, reads as nothing.
    QVERIFY(!registry.ReadInteger(QStringLiteral("Name")));
    QVERIFY(!registry.ReadString(QStringLiteral("Initialized")));
    QVERIFY(!registry.ReadString(QStringLiteral("Missing")));
    QCOMPARE(registry.GetDataType(QStringLiteral("Missing")), TRegDataType::rdUnknown);
}

void TestRegistry::namesIgnoreCaseAndHivesAreSeparate()
{
    TRegistry user(HKEY_CURRENT_USER);
    QVERIFY(user.OpenKey(QStringLiteral("\\Software\\Run"), true));
    QVERIFY(user.WriteString(QStringLiteral("Tavrilo"), QStringLiteral("one")));
    QVERIFY(user.WriteString(QStringLiteral("TAVRILO"), QStringLiteral("two"))); // same value
    // Only one value remains, under the spelling of the first write, while its data is the second
    // write's.
    QCOMPARE(user.GetValueNames(), QStringList{QStringLiteral("Tavrilo")});
    QCOMPARE(user.ReadString(QStringLiteral("tavrilo")), QStringLiteral("two"));
    QVERIFY(user.KeyExists(QStringLiteral("\\SOFTWARE\\run")));

    TRegistry machine(HKEY_LOCAL_MACHINE);
    // A key in the user hive does not appear in the machine hive, and each hive has its own file.
    QVERIFY(!machine.KeyExists(QStringLiteral("\\Software\\Run")));
    QVERIFY(TRegistry::HiveFile(HKEY_LOCAL_MACHINE) != TRegistry::HiveFile(HKEY_CLASSES_ROOT));

    QVERIFY(user.DeleteValue(QStringLiteral("TaVrIlO")));
    QVERIFY(!user.ValueExists(QStringLiteral("Tavrilo")));
    QVERIFY(!user.DeleteValue(QStringLiteral("Tavrilo"))); // nothing left to delete
}

void TestRegistry::keysOpenCreateAndDelete()
{
    TRegistry registry(HKEY_CLASSES_ROOT);
    // Without the create flag a missing key cannot be opened.
    QVERIFY(!registry.OpenKey(QStringLiteral("pellory"), false));
    QVERIFY(registry.OpenKey(QStringLiteral("pellory"), true));
    // A path without a leading backslash is relative to the open key, so the current path joins
    // both, as compared next.
    QVERIFY(registry.OpenKey(QStringLiteral("shell\\open\\command"), true)); // relative
    QCOMPARE(registry.CurrentPath(), QStringLiteral("pellory\\shell\\open\\command"));
    QVERIFY(registry.WriteString(QString(), QStringLiteral("krrundll x")));
    registry.CloseKey();

    QVERIFY(registry.OpenKey(QStringLiteral("\\pellory\\shell"), false));
    // Only the direct subkey is listed, not the deeper ones.
    QCOMPARE(registry.GetKeyNames(), QStringList{QStringLiteral("open")});

    // Deleting the top key removes the whole subtree; a second delete then finds nothing.
    QVERIFY(registry.DeleteKey(QStringLiteral("\\pellory")));
    QVERIFY(!registry.KeyExists(QStringLiteral("\\pellory\\shell\\open\\command")));
    QVERIFY(!registry.DeleteKey(QStringLiteral("\\pellory")));
}

void TestRegistry::readOnlyKeysRefuseWrites()
{
    TRegistry registry;
    QVERIFY(registry.OpenKey(QStringLiteral("\\Software\\X"), true));
    QVERIFY(registry.WriteInteger(QStringLiteral("A"), 1));
    // Reopening the same key read-only refuses both writes and deletes, and the earlier value
    // stays at 1.
    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("\\Software\\X")));
    QVERIFY(!registry.WriteInteger(QStringLiteral("A"), 2));
    QVERIFY(!registry.DeleteValue(QStringLiteral("A")));
    QCOMPARE(registry.ReadInteger(QStringLiteral("A")), 1u);

    registry.CloseKey();
    QVERIFY(!registry.WriteInteger(QStringLiteral("A"), 3)); // no key open
}

void TestRegistry::damagedHiveIsKeptAsideAndReplacedByAnEmptyOne()
{
    const QString file = TRegistry::HiveFile(HKEY_CURRENT_USER);
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile damaged(file);
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"keys\": {\"Software\": "); // cut off mid-write
    damaged.close();

    TRegistry registry;
    // Reading the cut-off file finds no key and sets the file aside once.
    QVERIFY(!registry.KeyExists(QStringLiteral("\\Software")));
    QCOMPARE(KeptAside(file).size(), 1);

    // The program goes on with an empty hive that it can write again.
    QVERIFY(registry.OpenKey(QStringLiteral("\\Software"), true));
    QVERIFY(registry.WriteInteger(QStringLiteral("Initialized"), 1));
    // A new object sees the key, so the write reached the file.
    QCOMPARE(TRegistry().KeyExists(QStringLiteral("\\Software")), true);
}

void TestRegistry::unreadableHiveIsNeverWrittenOver()
{
    TRegistry registry;
    QVERIFY(registry.OpenKey(TestKey, true));
    QVERIFY(registry.WriteInteger(QStringLiteral("Kept"), 7));

    // A socket in the hive's place cannot be opened, not even by root: it
    // stands for a settings file that cannot be read for the moment.
    const QString file = TRegistry::HiveFile(HKEY_CURRENT_USER);
    const QString saved = file + QStringLiteral(".saved");
    // The real hive is moved away and a listening socket takes its path.
    QVERIFY(QFile::rename(file, saved));
    QLocalServer socket;
    QVERIFY(socket.listen(file));

    // With the hive unreadable, both writes and key creation fail rather than replacing the file.
    // Nothing is set aside either, because the file is not judged damaged.
    QVERIFY(!registry.WriteInteger(QStringLiteral("Other"), 1));
    QVERIFY(!registry.OpenKey(QStringLiteral("\\Software\\New"), true));
    QVERIFY(IsSocket(file));
    QVERIFY(KeptAside(file).isEmpty());
    QCOMPARE(registry.ReadInteger(QStringLiteral("Kept")), 7u); // what this run read before

    // Once the file reads again, the hive is used and written as before.
    socket.close();
    // The socket's file stays after close and must be removed before the saved hive can go back.
    QFile::remove(file);
    QVERIFY(QFile::rename(saved, file));
    // Writing works again, and the saved file still holds the key and the earlier value.
    QVERIFY(registry.WriteInteger(QStringLiteral("Other"), 1));
    QCOMPARE(TRegistry().KeyExists(TestKey), true);
    QCOMPARE(registry.ReadInteger(QStringLiteral("Kept")), 7u);
}

void TestRegistry::changesByAnotherProcessAreSeen()
{
    TRegistry registry;
    QVERIFY(registry.OpenKey(TestKey, true));
    // Each round writes its own value, then rewrites the file from outside as another process
    // would.
    for (quint32 value : {1u, 2u, 3u}) {
        QVERIFY(registry.WriteInteger(QStringLiteral("Mine"), value));
        QCOMPARE(registry.ReadInteger(QStringLiteral("Mine")), value);
        // Another process writes the hive at once, in the same tick.
        const QString file = TRegistry::HiveFile(HKEY_CURRENT_USER);
        QJsonObject root = TJsonFile::Load(file, QString()).Object;
        // Replaces all keys with one empty key, dropping TestKey from the file.
        root[QStringLiteral("keys")] = QJsonObject{{QStringLiteral("Theirs"), QJsonObject()}};
        QVERIFY(TJsonFile::Save(file, root));
        // Without reopening anything, the object sees the new contents, even though the outside
        // write lands in the same tick as its own.
        QVERIFY(registry.KeyExists(QStringLiteral("\\Theirs")));
        QVERIFY(!registry.KeyExists(TestKey));
        // Recreates the key so the next round can write to it again.
        QVERIFY(registry.OpenKey(TestKey, true));
    }
}

namespace {

enum class TWrite
{
    KeyDepth,
    KeyName,
    ValueName,
    Text,
    Binary
};

// Performs one write of the given kind scaled by Size and returns true only if every step of it
// succeeded.
bool Write(TRegistry& Registry, TWrite What, qsizetype Size)
{
    const QString name(Size, QLatin1Char('n'));
    switch (What) {
    case TWrite::KeyDepth: {
        // Size parts joined by backslashes: a Size of 3 gives the path "\k\k\k".
        QStringList parts(Size, QStringLiteral("k"));
        return Registry.OpenKey(QLatin1Char('\\') + parts.join(QLatin1Char('\\')), true) &&
               Registry.WriteInteger(QStringLiteral("Deep"), 1);
    }
    case TWrite::KeyName:
        return Registry.OpenKey(QLatin1Char('\\') + name, true) &&
               Registry.WriteInteger(QStringLiteral("Long"), 1);
    case TWrite::ValueName:
        return Registry.WriteInteger(name, 1);
    case TWrite::Text:
        return Registry.WriteString(QStringLiteral("Text"), QString(Size, QChar(0x1)));
    case TWrite::Binary:
        return Registry.WriteBinaryData(QStringLiteral("Blob"), QByteArray(Size, '\xff'));
    }
    // Not reached for the five enumerators; it only gives the function a return on every path.
    return false;
}

} // namespace

void TestRegistry::writesBeyondTheLimitsAreRefused_data()
{
    QTest::addColumn<TWrite>("what");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("accepted");
    const struct
    {
        const char* Name;
        TWrite What;
        qsizetype Limit;
    } limits[] = {
        {"key depth", TWrite::KeyDepth, TRegistry::MaxKeyDepth},
        {"key name", TWrite::KeyName, TRegistry::MaxKeyNameLength},
        {"value name", TWrite::ValueName, TRegistry::MaxValueNameLength},
        {"text", TWrite::Text, TRegistry::MaxValueSize / 2},
        {"binary", TWrite::Binary, TRegistry::MaxValueSize},
    };
    for (const auto& limit : limits) {
        // Each limit gets two rows: exactly at the limit is accepted, one more is refused.
        QTest::addRow("%s at the limit", limit.Name) << limit.What << limit.Limit << true;
        QTest::addRow("%s over the limit", limit.Name) << limit.What << limit.Limit + 1 << false;
    }
    // Far past the depth limit, to make sure a very deep path is refused too.
    QTest::addRow("key 600 deep") << TWrite::KeyDepth << qsizetype(600) << false;
}

void TestRegistry::writesBeyondTheLimitsAreRefused()
{
    QFETCH(TWrite, what);
    QFETCH(qsizetype, size);
    QFETCH(bool, accepted);

    TRegistry registry;
    QVERIFY(registry.OpenKey(TestKey, true));
    // Written first, so the checks below show an earlier value survives whatever the write under
    // test did.
    QVERIFY(registry.WriteInteger(QStringLiteral("Unrelated"), 42));
    QCOMPARE(Write(registry, what, size), accepted);

    // The whole hive reads back from its file.
    const QString file = TRegistry::HiveFile(HKEY_CURRENT_USER);
    // The file still loads as a whole and nothing was set aside, whether the write was accepted or
    // refused.
    QCOMPARE(TJsonFile::Load(file, QString()).Status, TJsonFile::TLoadStatus::Loaded);
    QVERIFY(KeptAside(file).isEmpty());
    QVERIFY(registry.OpenKeyReadOnly(TestKey));
    QCOMPARE(registry.ReadInteger(QStringLiteral("Unrelated")), 42u);
}

void TestRegistry::oversizedHiveIsKeptAsideAtOnce()
{
    const QString file = TRegistry::HiveFile(HKEY_CURRENT_USER);
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile huge(file);
    QVERIFY(huge.open(QIODevice::WriteOnly));
    // These writes form a well-formed hive whose one string alone is TJsonFile::MaxFileSize bytes,
    // so the file passes the size cap even though it would parse.
    huge.write(R"({"keys": {"Software": {}}, "values": {"Big": {"type": "string", "data": ")");
    huge.write(QByteArray(TJsonFile::MaxFileSize, 'x'));
    huge.write(R"("}}})");
    huge.close();
    // Kept to show the set-aside copy is the whole original file.
    const qint64 size = QFileInfo(file).size();

    // Set aside on the first read, so later calls find no file to parse again.
    TRegistry registry;
    // Fifty reads, all of which must find no key.
    for (int i = 0; i < 50; ++i)
        QVERIFY(!registry.KeyExists(QStringLiteral("\\Software")));

    const QStringList aside = KeptAside(file);
    QCOMPARE(aside.size(), 1);
    // Exactly one file was set aside, with the original size, so it was moved once and not
    // rewritten.
    QCOMPARE(QFileInfo(QFileInfo(file).dir().filePath(aside.first())).size(), size);
    QVERIFY(registry.OpenKey(TestKey, true));
    // After that the hive starts empty and can be written again.
    QVERIFY(registry.WriteInteger(QStringLiteral("Initialized"), 1));
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
