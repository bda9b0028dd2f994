/*
 * Qt Test suite for TDemoDirectory, a store of accounts, address books, presence, call history,
 * search and server properties, run once on SQLite files and once on PostgreSQL schemas. Each test
 * gets a fresh TStorePlace and opens a directory from the seed; on SQLite this copies a pristine
 * file built once in initTestCase. The test drives the directory through its public methods, then
 * often reads the raw tables through TStorePlace::Rows or TRawDatabase to check what was stored.
 * TLogCapture collects Qt log output so failure paths can be checked to log the same error they
 * return. main runs one test object per backend and combines both exit codes.
 */
#include "service/DemoDirectory.h"
#include "service/PasswordHash.h"

#include "PostgresFixture.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// Registering these enums lets QTest data columns and QFETCH carry them as row values.
Q_DECLARE_METATYPE(TSearchField)
Q_DECLARE_METATYPE(TBookResult)
Q_DECLARE_METATYPE(TAccountResult)

namespace {

// Seed accounts used throughout; comparisons against these lowercase forms rely on the directory
// returning stored user ids even when asked in another case.
const QString Alice = QStringLiteral("alice@demo.pellory");
const QString Bob = QStringLiteral("bob@demo.pellory");

// Every Open that is expected to succeed reads its seed from this path, which the KR_DEMO_SEED
// macro fixes at build time.
QString SeedPath()
{
    return QStringLiteral(KR_DEMO_SEED);
}

// What the engine logs while the object lives.
class TLogCapture
{
public:
    // The previous handler is kept so the destructor can put it back. Active points at the most
    // recently built capture, and the static handler writes into it.
    TLogCapture() : FPrevious(qInstallMessageHandler(&TLogCapture::Handle)) { Active = this; }
    ~TLogCapture()
    {
        // Active is cleared before the old handler returns, so no message is appended to an object
        // that is being destroyed.
        Active = nullptr;
        qInstallMessageHandler(FPrevious);
    }

    QString Text() const { return FText; }

private:
    // Type and context are ignored; each message becomes one line, so tests look for text with
    // contains rather than exact matches.
    static void Handle(QtMsgType, const QMessageLogContext&, const QString& Message)
    {
        if (Active)
            Active->FText += Message + QLatin1Char('\n');
    }

    // An inline static member needs no separate definition outside the class.
    static inline TLogCapture* Active = nullptr;
    QtMessageHandler FPrevious;
    QString FText;
};

// A plain connection to a database file, for looking behind the class.
class TRawDatabase
{
public:
    // The connection is registered under a per-object name, so it can sit next to the directory's
    // own connection to the same file. Open failures are not reported here; they show up as the
    // error row from Rows.
    explicit TRawDatabase(const QString& Path)
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FName);
        database.setDatabaseName(Path);
        database.open();
    }
    ~TRawDatabase()
    {
        // The handle comes from database() with open set to false and is a temporary, so no
        // QSqlDatabase copy is still alive when removeDatabase runs.
        QSqlDatabase::database(FName, false).close();
        QSqlDatabase::removeDatabase(FName);
    }
    // Runs Sql with Values bound and returns the first column of every row.
    QVariantList Rows(const QString& Sql, const QVariantList& Values = {})
    {
        // The connection is looked up by name on each call, so Rows works for as long as the
        // object lives.
        QSqlQuery query(QSqlDatabase::database(FName, false));
        QVariantList rows;
        query.prepare(Sql);
        for (const QVariant& value : Values)
            query.addBindValue(value);
        // A failed statement yields a one-element list starting with "error: ". A statement that
        // succeeds without rows yields an empty list, which is why tests compare DDL and UPDATE
        // results with QVariantList().
        if (!query.exec())
            return {QStringLiteral("error: ") + query.lastError().text()};
        while (query.next())
            rows << query.value(0);
        return rows;
    }

private:
    // The name is built from the object's address, so two live instances never share a connection
    // name.
    QString FName = QStringLiteral("raw-%1").arg(quintptr(this));
};

enum class TBackend
{
    Sqlite,
    Postgres
};

// A store of the test's own on the backend under test: a file in a folder
// of its own, or a schema of the test database. Gone at the end.
class TStorePlace
{
public:
    // Only the PostgreSQL backend needs a server connection; the SQLite backend uses only the
    // temporary folder.
    explicit TStorePlace(TBackend Backend) : FBackend(Backend)
    {
        if (Backend == TBackend::Postgres)
            FServer = std::make_unique<TPostgresConnection>();
    }
    ~TStorePlace()
    {
        // On PostgreSQL the schema and everything in it are dropped when the place goes out of
        // scope. On SQLite the QTemporaryDir member removes the folder.
        if (FServer)
            FServer->Run(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(FSchema));
    }
    TStorePlace(const TStorePlace&) = delete;
    TStorePlace& operator=(const TStorePlace&) = delete;

    TStoreLocation Location() const
    {
        // With a server, the location pairs the test server's connection with this place's schema.
        // Without one, the file path converts to a TStoreLocation.
        return FServer ? TStoreLocation::Postgres(TestPostgres(), FSchema) : Path();
    }
    // The file does not exist until a test copies the pristine file there or Open builds it.
    QString Path() const { return FFolder.filePath(QStringLiteral("demo.sqlite")); }
    QString Folder() const { return FFolder.path(); }

    // The schema, or the file and what a build leaves beside it.
    bool Exists()
    {
        // On PostgreSQL the schema counts as existing if pg_namespace has a row for its name, even
        // with no tables in it.
        if (FServer)
            return !FServer
                        ->Run(QStringLiteral("SELECT 1 FROM pg_namespace WHERE nspname = ?"),
                              {FSchema})
                        .isEmpty();
        // A leftover ".tmp" sibling counts as well, so a refused open must leave neither the file
        // nor a half-built copy.
        return QFile::exists(Path()) || QFile::exists(Path() + QStringLiteral(".tmp"));
    }

    // Runs Sql on the store behind its back; the first column of every row.
    QVariantList Rows(const QString& Sql, const QVariantList& Values = {})
    {
        // Each SQLite call opens a fresh raw connection that closes when raw leaves scope, so no
        // lock outlives the call.
        if (!FServer) {
            TRawDatabase raw(Path());
            return raw.Rows(Sql, Values);
        }
        // Setting search_path first lets the tests' unqualified table names resolve inside this
        // place's schema; the result of the SET is discarded.
        FServer->Run(QStringLiteral("SET search_path TO %1").arg(FSchema));
        return FServer->Run(Sql, Values);
    }

private:
    TBackend FBackend;
    QTemporaryDir FFolder;
    // The schema name comes from UniqueTestName with "store" as its stem. Location, Exists and the
    // destructor all use this same name.
    QString FSchema = UniqueTestName("store");
    std::unique_ptr<TPostgresConnection> FServer;
};

// Order is kept, so callers can compare the ordering the directory returns as well as its
// membership.
QStringList Ids(const QList<TDirectoryUser>& Users)
{
    QStringList ids;
    for (const TDirectoryUser& user : Users)
        ids << user.UserId;
    return ids;
}

// Only regular files whose names start with "demo.sqlite.damaged-" count as copies set aside.
QStringList DamagedCopies(const QString& Folder)
{
    return QDir(Folder).entryList({QStringLiteral("demo.sqlite.damaged-*")}, QDir::Files);
}

// An unreadable file gives an empty array, so a later comparison with the original bytes fails
// instead of crashing.
QByteArray ReadAll(const QString& Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failing QVERIFY here returns only from this helper, not from the test; callers check
// QTest::currentTestFailed afterwards.
void Write(const QString& Path, const QByteArray& Bytes)
{
    QFile file(Path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(Bytes), Bytes.size());
}

} // namespace

// Runs once on each backend.
class TestDemoDirectory : public QObject
{
    Q_OBJECT
public:
    // The same slots run against whichever backend the object was built with.
    explicit TestDemoDirectory(TBackend Backend) : FBackend(Backend) {}

private slots:
    void initTestCase();
    void createsFromSeedAndKeepsChangesAcrossRestarts();
    void demoLogins_data();
    void demoLogins();
    void passwords_data();
    void passwords();
    void accountDetailsAndPhoto();
    void oldPasswordHashesStillLogInAndAreUpgraded();
    void malformedHashesAreRefused_data();
    void malformedHashesAreRefused();
    void createAccount_data();
    void createAccount();
    void setPasswordAndRemoveAccount();
    void bookRequests_data();
    void bookRequests();
    void presenceAndWatchers();
    void historyIsNewestFirstAndCapped();
    void search_data();
    void search();
    void serverProperties();
    void keepsDamagedDatabaseAside_data();
    void keepsDamagedDatabaseAside();
    void leavesLockedDatabaseAlone();
    void refusesMissingOrDamagedSeed_data();
    void refusesMissingOrDamagedSeed();
    void leavesPostgresStoreItCannotUseAlone_data();
    void leavesPostgresStoreItCannotUseAlone();

private:
    // A store as the seed makes it: on SQLite a copy of a file made once.
    std::unique_ptr<TDemoDirectory> OpenSeeded(const TStorePlace& Place);
    // Tests that only make sense for one backend branch or skip on this.
    bool OnSqlite() const { return FBackend == TBackend::Sqlite; }

    TBackend FBackend;
    // The folder lives as long as the test object, so every test on the SQLite run can copy
    // FPristine.
    QTemporaryDir FPristineDir;
    QString FPristine;
};

// The do/while wrapper makes the macro act as one statement after an if. QSKIP returns from the
// enclosing function, so the macro must be used directly in a test slot.
#define SQLITE_ONLY(Why)                                                                           \
    do {                                                                                           \
        if (!OnSqlite())                                                                           \
            QSKIP(Why);                                                                            \
    } while (false)

// On the PostgreSQL run the whole object is skipped when no test server is available. Otherwise
// the pristine SQLite file is built here once, on both runs.
void TestDemoDirectory::initTestCase()
{
    if (!OnSqlite())
        SKIP_WITHOUT_POSTGRES();
    QVERIFY(FPristineDir.isValid());
    FPristine = FPristineDir.filePath(QStringLiteral("pristine.sqlite"));
    QString error;
    // The returned directory is a temporary and is destroyed at once, closing the file so that
    // later copies read a finished database.
    QVERIFY2(TDemoDirectory::Open(FPristine, SeedPath(), &error), qPrintable(error));
}

std::unique_ptr<TDemoDirectory> TestDemoDirectory::OpenSeeded(const TStorePlace& Place)
{
    // Copying the pristine file avoids reimporting the seed in every SQLite test. QFile::copy
    // refuses an existing target, which cannot happen in a fresh folder. A failed copy returns
    // null, and the callers' QVERIFY reports it.
    if (OnSqlite() && !QFile::copy(FPristine, Place.Path()))
        return nullptr;
    // On PostgreSQL, Open builds the empty schema from the seed.
    return TDemoDirectory::Open(Place.Location(), SeedPath());
}

void TestDemoDirectory::createsFromSeedAndKeepsChangesAcrossRestarts()
{
    TStorePlace place(FBackend);
    // The parent folders do not exist yet, so a successful open shows that Open creates them.
    const QString path = place.Folder() + QStringLiteral("/not/yet/there/demo.sqlite");
    const TStoreLocation location = OnSqlite() ? path : place.Location();
    const QDateTime when(QDate(2024, 5, 17), QTime(18, 40, 12));
    {
        QString error;
        const std::unique_ptr<TDemoDirectory> directory =
            TDemoDirectory::Open(location, SeedPath(), &error);
        QVERIFY2(directory, qPrintable(error));
        QVERIFY(error.isEmpty());
        // On PostgreSQL there is no file, so only the SQLite run checks that one appears. Neither
        // run may leave a ".tmp" sibling behind.
        QVERIFY(!OnSqlite() || QFile::exists(path));
        QVERIFY(!QFile::exists(path + QStringLiteral(".tmp")));
        // An empty e-mail prefix matches every account; a limit of 1000 is above the seed's 52
        // accounts.
        QCOMPARE(directory->Search({TSearchField::Email, QString()}, 1000).size(), 52);

        // One change of each kind is made here, so the reopened store below can prove that each of
        // them was saved.
        QCOMPARE(directory->AddContact(Alice, QStringLiteral("lena_ross@demo.pellory")),
                 TBookResult::Done);
        QCOMPARE(directory->DeleteContact(Alice, Bob), TBookResult::Done);
        QVERIFY(directory->SetPresence(Alice, 1, QString()));
        QVERIFY(directory->RecordCall(Alice, 4, QStringLiteral("grace@demo.pellory"), when));
        QVERIFY(directory->SetServerProperty(QStringLiteral("motd"), QStringLiteral("Hello")));

        // A second object on the same file has its own connection and sees
        // the same data; closing it leaves the first one working.
        {
            const std::unique_ptr<TDemoDirectory> second =
                TDemoDirectory::Open(location, SeedPath());
            QVERIFY(second);
            QCOMPARE(second->Presence(Alice)->Status, 1);
        }
        // The first object still reads correctly after the second has been destroyed.
        QCOMPARE(directory->Presence(Alice)->Status, 1);
    }

    // Reopening an existing store must keep its data rather than reapply the seed over it.
    QString error;
    const std::unique_ptr<TDemoDirectory> reopened =
        TDemoDirectory::Open(location, SeedPath(), &error);
    QVERIFY2(reopened, qPrintable(error));
    const QStringList book = Ids(reopened->AddressBook(Alice));
    // A fresh seed gives Alice 9 entries, Bob among them. Adding Lena and deleting Bob leaves 9
    // again, with Lena appended last.
    QCOMPARE(book.size(), 9);
    QCOMPARE(book.last(), QStringLiteral("lena_ross@demo.pellory"));
    QVERIFY(!book.contains(Bob));
    QCOMPARE(reopened->Presence(Alice)->Status, 1);
    // The call recorded above is older than the seeded kind-4 calls, so it comes last of the 3.
    const QList<TDirectoryUser> received = reopened->History(Alice, 4);
    QCOMPARE(received.size(), 3);
    QCOMPARE(received.last().UserId, QStringLiteral("grace@demo.pellory")); // the oldest
    // History times come back as text in month-day-year order with 24-hour seconds.
    QCOMPARE(received.last().DateTime, QStringLiteral("05-17-2024 18:40:12"));
    QCOMPARE(reopened->ServerProperties().value(QStringLiteral("motd")), QStringLiteral("Hello"));
    QVERIFY(reopened->CheckPassword(Alice, QStringLiteral("alice")));
    // A healthy store must never be set aside as damaged.
    QVERIFY(DamagedCopies(QFileInfo(path).path()).isEmpty());
}

// Each seeded login uses the local part of its user id as its password, and each role is one the
// seed sets.
void TestDemoDirectory::demoLogins_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("role");

    QTest::newRow("main login") << Alice << "alice"
                                << "user";
    QTest::newRow("second login") << Bob << "bob"
                                  << "user";
    QTest::newRow("echo") << "echo@demo.pellory"
                          << "echo"
                          << "echo";
    QTest::newRow("busy") << "busy@demo.pellory"
                          << "busy"
                          << "busy";
    QTest::newRow("never answers") << "silent@demo.pellory"
                                   << "silent"
                                   << "silent";
    QTest::newRow("calls after login") << "carol@demo.pellory"
                                       << "carol"
                                       << "caller";
}

void TestDemoDirectory::demoLogins()
{
    QFETCH(QString, userId);
    QFETCH(QString, password);
    QFETCH(QString, role);

    TStorePlace place(FBackend);
    const std::unique_ptr<TDemoDirectory> directory = OpenSeeded(place);
    QVERIFY(directory);
    QVERIFY(directory->CheckPassword(userId, password));
    const std::optional<TDemoAccount> account = directory->Account(userId);
    QVERIFY(account);
    QCOMPARE(account->Role, role);
    // Every demo login carries the same flags value.
    QCOMPARE(account->Flags, 0x3F1);
    // Independent of the row: each seeded store gives Alice a book of at least 5 entries.
    QVERIFY(directory->AddressBook(Alice).size() >= 5);
}

// The user id is matched without regard to case, but the password is case-sensitive. Lena's
// account has no login, so no password, not even an empty one, is accepted for it.
void TestDemoDirectory::passwords_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("right") << Alice << "alice" << true;
    QTest::newRow("wrong") << Alice << "bob" << false;
    QTest::newRow("user id in another case") << "ALICE@Demo.Pellory"
                                             << "alice" << true;
    QTest::newRow("password in another case") << Alice << "Alice" << false;
    QTest::newRow("empty password") << Alice << "" << false;
    // The right password followed by 300 more characters must be refused, not truncated to a
    // match.
    QTest::newRow("over-long password") << Alice << "alice" + QString(300, 'x') << false;
    QTest::newRow("unknown user") << "nobody@demo.pellory"
                                  << "alice" << false;
    QTest::newRow("empty user id") << ""
                                   << "alice" << false;
    QTest::newRow("account without a login, empty password") << "lena_ross@demo.pellory"
                                                             << "" << false;
    QTest::newRow("account without a login, some password") << "lena_ross@demo.pellory"
                                                            << "lena" << false;
}

void TestDemoDirectory::passwords()
{
    QFETCH(QString, userId);
    QFETCH(QString, password);
    QFETCH(bool, accepted);

    TStorePlace place(FBackend);
    const std::unique_ptr<TDemoDirectory> directory = OpenSeeded(place);
    QVERIFY(directory);
    QCOMPARE(directory->CheckPassword(userId, password), accepted);
}

// Account lookup ignores case but returns the id, name and e-mail in their stored form.
void TestDemoDirectory::accountDetailsAndPhoto()
{
    TStorePlace place(FBackend);
    const std::unique_ptr<TDemoDirectory> directory = OpenSeeded(place);
    QVERIFY(directory);

    const std::optional<TDemoAccount> alice =
        directory->Account(QStringLiteral("Alice@DEMO.pellory"));
    QVERIFY(alice);
    QCOMPARE(alice->UserId, Alice);
    QCOMPARE(alice->DisplayName, QStringLiteral("Alice Fenwright"));
    QCOMPARE(alice->Email, Alice);
    QVERIFY(!directory->Account(QStringLiteral("nobody@demo.pellory")));
    // An id longer than any stored one simply finds nothing.
    QVERIFY(!directory->Account(QString(300, 'a') + QStringLiteral("@demo.pellory")));

    // The e-mail address and the user id are separate keys.
    QCOMPARE(directory->FindByEmail(QStringLiteral("Dave.Morrow@demo.pellory"))->UserId,
             QStringLiteral("dave@demo.pellory"));
    // Dave's user id is not his e-mail address, so looking it up as an e-mail finds no one.
    QVERIFY(!directory->FindByEmail(QStringLiteral("dave@demo.pellory")));

    // UserInfo returns a list of fixed length UserInfoCount, read by position. An unknown user
    // gets an empty list, not a list of empty strings.
    const QStringList info = directory->UserInfo(Alice);
    QCOMPARE(info.size(), TDemoDirectory::UserInfoCount);
    QVERIFY(info[0].isEmpty());
    QVERIFY(info[2].isEmpty());
    QCOMPARE(info[1], QStringLiteral("alice"));
    QCOMPARE(info[5], QStringLiteral("f"));
    QCOMPARE(info[6], QStringLiteral("s"));
    QCOMPARE(info[7], QStringLiteral("34"));
    QCOMPARE(info[11], QStringLiteral("GB"));
    QVERIFY(directory->UserInfo(QStringLiteral("nobody@demo.pellory")).isEmpty());
    // Non-ASCII seed text must come back unchanged.
    QCOMPARE(directory->UserInfo(QStringLiteral("irina.sokolova@demo.pellory"))[1],
             QStringLiteral("Ирина"));

    // The seeded photo must decode as a 160 by 120 PNG; an unknown user gets empty data.
    const TDemoPhoto photo = directory->Photo(Alice);
    QCOMPARE(photo.Format, QByteArray("PNG"));
    const QImage image = QImage::fromData(photo.Data, "PNG");
    QCOMPARE(image.size(), QSize(160, 120));
    QVERIFY(directory->Photo(QStringLiteral("nobody@demo.pellory")).Data.isEmpty());

    // Salted scrypt: no two hashes alike, none holding the password.
    const QString withLogin =
        QStringLiteral(" FROM accounts WHERE password_hash IS NOT NULL ORDER BY id");
    const QVariantList hashes = place.Rows(QStringLiteral("SELECT password_hash") + withLogin);
    const QVariantList users = place.Rows(QStringLiteral("SELECT user_id") + withLogin);
    QVERIFY(hashes.size() >= 10);
    QSet<QString> distinct;
    for (const QVariant& hash : hashes)
        distinct.insert(hash.toString());
    // Equal set and list sizes mean no two accounts share a hash, which a per-account salt
    // guarantees even for equal passwords.
    QCOMPARE(distinct.size(), hashes.size());
    // No account may still use the separate salt column or store a hash outside the scrypt$
    // format.
    QCOMPARE(place
                 .Rows(QStringLiteral("SELECT COUNT(*) FROM accounts WHERE password_salt IS "
                                      "NOT NULL OR password_hash NOT LIKE 'scrypt$%'"))
                 .value(0)
                 .toInt(),
             0);
    // The local part of each user id is that account's seed password, so no hash may contain it as
    // plain text.
    for (qsizetype i = 0; i < hashes.size(); ++i)
        QVERIFY(!hashes[i].toString().contains(users.value(i).toString().section('@', 0, 0)));
}

void TestDemoDirectory::oldPasswordHashesStillLogInAndAreUpgraded()
{
    // Only the SQLite run can plant the older hash form, because it writes through TRawDatabase.
    SQLITE_ONLY("old password forms exist only in SQLite stores");
    TStorePlace place(FBackend);
    const std::unique_ptr<TDemoDirectory> directory = OpenSeeded(place);
    QVERIFY(directory);
    // The form databases were made with before: a salted SHA-256 digest.
    const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const QByteArray digest = QCryptographicHash::hash(salt + "alice", QCryptographicHash::Sha256);
    TRawDatabase raw(directory->DatabasePath());
    // X'..' writes the hex as blobs; an empty result list means the UPDATE succeeded.
    QCOMPARE(
        raw.Rows(QStringLiteral("UPDATE accounts SET password_salt = X'%1', password_hash = "
                                "X'%2' WHERE user_id = 'alice@demo.pellory'")
                     .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(digest.toHex()))),
        QVariantList());
    // quote() turns both blobs into text, so an exact before-and-after comparison is possible.
    const QString stored =
        QStringLiteral("SELECT quote(password_salt) || ' ' || quote(password_hash) FROM accounts "
                       "WHERE user_id = 'alice@demo.pellory'");
    const QVariantList before = raw.Rows(stored);
    // A wrong password must not rewrite the old form.
    QVERIFY(!directory->CheckPassword(Alice, QStringLiteral("wrong")));
    QCOMPARE(raw.Rows(stored), before);

    // The right password logs in and is rewritten: the salt column becomes NULL and the hash
    // becomes scrypt with cost 32768, block size 8 and parallelism 1.
    QVERIFY(directory->CheckPassword(Alice, QStringLiteral("alice")));
    QCOMPARE(raw.Rows("SELECT password_salt IS NULL AND password_hash LIKE 'scrypt$32768$8$1$%' "
                      "FROM accounts WHERE user_id = 'alice@demo.pellory'"),
             QVariantList{1});
    // Both the right and the wrong password must behave the same after the upgrade as before it.
    QVERIFY(directory->CheckPassword(Alice, QStringLiteral("alice")));
    QVERIFY(!directory->CheckPassword(Alice, QStringLiteral("wrong")));
}

void TestDemoDirectory::malformedHashesAreRefused_data()
{
    QTest::addColumn<QByteArray>("stored");

    // Each is the valid hash of "secret" below, damaged in one way.
    const QByteArray good = HashPassword(QStringLiteral("secret"), MinimumPasswordCost);
    const QByteArrayList parts = good.split('$');
    // Returns the good hash with only the field at Index replaced, so each row differs in exactly
    // one way.
    const auto with = [&parts](int Index, const QByteArray& Part) {
        QByteArrayList changed = parts;
        changed[Index] = Part;
        return changed.join('$');
    };
    QTest::newRow("another scheme") << with(0, "bcrypt");
    QTest::newRow("cost not a power of two") << with(1, "1000");
    // 1099511627776 is 2^40, a power of two, so only a limit on size can refuse it.
    QTest::newRow("cost beyond any sane memory") << with(1, "1099511627776");
    QTest::newRow("cost with a sign") << with(1, "+1024");
    QTest::newRow("cost with a leading zero") << with(1, "01024");
    QTest::newRow("block size zero") << with(2, "0");
    // 4294967295 is 2^32 − 1, the largest unsigned 32-bit value.
    QTest::newRow("huge parallelism") << with(3, "4294967295");
    QTest::newRow("salt not base64") << with(4, "*not base64*");
    QTest::newRow("hash cut short") << with(5, parts[5].left(8));
    QTest::newRow("hash of another password")
        << with(5, HashPassword(QStringLiteral("other"), MinimumPasswordCost).split('$')[5]);
    // Keeps the first five fields and drops the hash itself.
    QTest::newRow("a field missing") << parts.mid(0, 5).join('$');
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("the password itself") << QByteArray("secret");
}

void TestDemoDirectory::malformedHashesAreRefused()
{
    QFETCH(QByteArray, stored);
    // The undamaged hash is accepted first, so a refusal below comes from the damage and not from
    // CheckPasswordHash refusing everything.
    QCOMPARE(CheckPasswordHash(QStringLiteral("secret"),
                               HashPassword(QStringLiteral("secret"), MinimumPasswordCost)),
             TPasswordCheck::Accepted);
    QCOMPARE(CheckPasswordHash(QStringLiteral("secret"), stored), TPasswordCheck::Refused);
}

// Each row after "new" breaks one rule, and the expected result names which rule was checked.
void TestDemoDirectory::createAccount_data()
{
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<TAccountResult>("result");

    const QString id = QStringLiteral("zoe@example.org");
    const QString name = QStringLiteral("Zoe Quill Harper");
    QTest::newRow("new") << id << name << id << "s3cret pass" << TAccountResult::Done;
    // Taken ids and taken e-mails are found without regard to case.
    QTest::newRow("user id taken, in another case")
        << "ALICE@demo.pellory" << name << id << "pw" << TAccountResult::UserIdTaken;
    QTest::newRow("e-mail taken, in another case") << id << name << "dave.MORROW@demo.pellory"
                                                   << "pw" << TAccountResult::EmailTaken;
    QTest::newRow("user id with a blank")
        << "zoe quill" << name << id << "pw" << TAccountResult::BadUserId;
    // 256 characters is refused as a user id; the password row at 530 uses the same length.
    QTest::newRow("user id too long")
        << QString(256, 'z') << name << id << "pw" << TAccountResult::BadUserId;
    QTest::newRow("empty user id") << "" << name << id << "pw" << TAccountResult::BadUserId;
    QTest::newRow("blank name") << id << "  " << id << "pw" << TAccountResult::BadDisplayName;
    QTest::newRow("name with a control character")
        << id << "Zoe\x1b[31m" << id << "pw" << TAccountResult::BadDisplayName;
    QTest::newRow("e-mail with a newline") << id << name << "zoe@example.org\n"
                                           << "pw" << TAccountResult::BadEmail;
    QTest::newRow("empty password") << id << name << id << "" << TAccountResult::BadPassword;
    QTest::newRow("password too long")
        << id << name << id << QString(256, 'p') << TAccountResult::BadPassword;
}

void TestDemoDirectory::createAccount()
{
    QFETCH(QString, userId);
    QFETCH(QString, displayName);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(TAccountResult, result);

    TStorePlace place(FBackend);
    const std::unique_ptr<TDemoDirectory> directory = OpenSeeded(place);
    QVERIFY(directory);
    // The account count must rise by exactly one on Done and stay the same on any refusal.
    const qsizetype before = directory->Accounts().size();
    QCOMPARE(directory->CreateAccount(userId, displayName, email, password), result);
    QCOMPARE(directory->Accounts().size(), before + (result == TAccountResult::Done ? 1 : 0));
    if (result != TAccountResult::Done)
        return;

    const std::optional<TDemoAccount> account = directory->Account(userId);
    QVERIFY(account);
    QCOMPARE(account->DisplayName, displayName);
    QCOMPARE(account->Email, email);
    QCOMPARE(account->Role, QStringLiteral("user"));
    QVERIFY(directory->CheckPassword(userId, password));
    QVERIFY(!directory->CheckPassword(userId, password + QLatin1Char('x')));
    // Found in the directory by either part of the name.
    QCOMPARE(Ids(directory->Search({TSearchField::FirstName, QStringLiteral("zoe")}, 10)),
             QStringList{userId});
    QCOMPARE(Ids(directory->Search({TSearchField::LastName, QStringLiteral("quill h")}, 10)),
             QStringList{userId});
    const QVariantList hash = place.Rows(
        QStringLiteral("SELECT password_hash FROM accounts WHERE user_id = ?"), {userId});
    QCOMPARE(hash.size(), 1);
    // The stored hash must not contain the password as plain text.
    QVERIFY(!hash[0].toString().contains(QStringLiteral("s3cret")));
}

void TestDemoDirectory::setPasswordAndRemoveAccount()
{
    TStorePlace place(FBackend);
    const std::unique_ptr<TDemoDirectory> directory = OpenSeeded(place);
    QVERIFY(directory);
    const QString nobody = QStringLiteral("nobody@demo.pellory");

    // An unknown account gives NotFound even with an acceptable password.
    QCOMPARE(directory->SetPassword(nobody, QStringLiteral("pw")), TAccountResult::NotFound);
    QCOMPARE(directory->SetPassword(Alice, QString()), TAccountResult::BadPassword);
    // The lookup ignores case, and afterwards only the new password works.
    QCOMPARE(
        directory->SetPassword(QStringLiteral("ALICE@demo.pellory"), QStringLiteral("new one")),
        TAccountResult::Done);
    QVERIFY(!directory->CheckPassword(Alice, QStringLiteral("alice")));
    QVERIFY(directory->CheckPassword(Alice, QStringLiteral("new one")));

    // A precondition for the checks below: Bob has Alice in his book before she is removed.
    QVERIFY(directory->Watchers(Alice).contains(Bob));
    QCOMPARE(directory->RemoveAccount(nobody), TAccountResult::NotFound);
    QCOMPARE(directory->RemoveAccount(Alice), TAccountResult::Done);
    QVERIFY(!directory->Account(Alice));
    QVERIFY(!directory->CheckPassword(Alice, QStringLiteral("new one")));
    // Removing an account also removes it from other users' books.
    QVERIFY(!Ids(directory->AddressBook(Bob)).contains(Alice));
    // Counts calls whose owner or peer no longer has an accounts row; zero means the account's
    // history went with it.
    QCOMPARE(place
                 .Rows("SELECT COUNT(*) FROM calls c LEFT JOIN accounts a ON a.id = c.owner "
                       "LEFT JOIN accounts p ON p.id = c.peer WHERE a.id IS NULL OR p.id IS NULL")
                 .value(0)
                 .toInt(),
             0);
    // A second removal finds nothing.
    QCOMPARE(directory->RemoveAccount(Alice), TAccountResult::NotFound);
}

void TestDemoDirectory::bookRequests_data()
{
    QTest::addColumn<QString>("operation"); // add, email, delete
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<TBookResult>("result");
    QTest::addColumn<QString>("target"); // the account the argument names
    QTest::addColumn<bool>("listedAfter");

    const QString lena = QStringLiteral("lena_ross@demo.pellory");
    const QString dave = QStringLiteral("dave@demo.pellory");
    const QString grace = QStringLiteral("grace@demo.pellory");
    const QString nobody = QStringLiteral("nobody@demo.pellory");
    // 250 letters plus the 13-character domain gives 263 characters, longer than any valid user
    // id.
    const QString tooLong = QString(250, 'a') + QStringLiteral("@demo.pellory");

    QTest::newRow("add") << "add" << Alice << lena << TBookResult::Done << lena << true;
    QTest::newRow("add in another case")
        << "add" << Alice << "Lena_Ross@DEMO.pellory" << TBookResult::Done << lena << true;
    QTest::newRow("add twice") << "add" << Alice << Bob << TBookResult::AlreadyInBook << Bob
                               << true;
    QTest::newRow("add twice in another case")
        << "add" << Alice << "BOB@demo.pellory" << TBookResult::AlreadyInBook << Bob << true;
    QTest::newRow("add oneself") << "add" << Alice << Alice << TBookResult::NotValid << Alice
                                 << false;
    QTest::newRow("add oneself in another case")
        << "add" << Alice << "Alice@Demo.Pellory" << TBookResult::NotValid << Alice << false;
    QTest::newRow("add unknown") << "add" << Alice << nobody << TBookResult::NotFound << nobody
                                 << false;
    QTest::newRow("add empty") << "add" << Alice << "" << TBookResult::NotValid << "" << false;
    QTest::newRow("add over-long")
        << "add" << Alice << tooLong << TBookResult::NotValid << "" << false;
    QTest::newRow("add with a blank")
        << "add" << Alice << "lena_ross@demo.pellory " << TBookResult::NotValid << lena << false;
    // An unknown owner is NotValid, not NotFound; NotFound is kept for the contact being looked
    // up.
    QTest::newRow("owner unknown")
        << "add" << nobody << Bob << TBookResult::NotValid << Bob << false;

    QTest::newRow("by e-mail") << "email" << Bob << "dave.morrow@demo.pellory" << TBookResult::Done
                               << dave << true;
    QTest::newRow("by e-mail in another case")
        << "email" << Bob << "Dave.Morrow@Demo.Pellory" << TBookResult::Done << dave << true;
    // AddContactByEmail matches e-mail addresses only, so a user id finds no one.
    QTest::newRow("by e-mail: a user id is no address")
        << "email" << Bob << dave << TBookResult::NotFound << dave << false;
    QTest::newRow("by e-mail: own address")
        << "email" << Alice << Alice << TBookResult::NotValid << Alice << false;
    QTest::newRow("by e-mail: already there") << "email" << Alice << "grace.lindqvist@demo.pellory"
                                              << TBookResult::AlreadyInBook << grace << true;
    QTest::newRow("by e-mail: unknown")
        << "email" << Alice << nobody << TBookResult::NotFound << nobody << false;

    QTest::newRow("delete") << "delete" << Alice << Bob << TBookResult::Done << Bob << false;
    QTest::newRow("delete in another case")
        << "delete" << Alice << "BOB@Demo.Pellory" << TBookResult::Done << Bob << false;
    QTest::newRow("delete one not in the book")
        << "delete" << Alice << lena << TBookResult::NotFound << lena << false;
    QTest::newRow("delete unknown")
        << "delete" << Alice << nobody << TBookResult::NotFound << nobody << false;
    QTest::newRow("delete over-long")
        << "delete" << Alice << tooLong << TBookResult::NotValid << "" << false;
}

void TestDemoDirectory::bookRequests()
{
    QFETCH(QString, operation);
    QFETCH(QString, owner);
    QFETCH(QString, argument);
    QFETCH(TBookResult, result);
    QFETCH(QString, target);
    QFETCH(bool, listedAfter);

    TStorePlace place(FBackend);
    const std::unique_ptr<TDemoDirectory> directory = OpenSeeded(place);
    QVERIFY(directory);
    const QStringList before = Ids(directory->AddressBook(owner));

    // Starts at DatabaseError so that an operation the branches do not handle fails the comparison
    // below.
    TBookResult answer = TBookResult::DatabaseError;
    if (operation == QLatin1String("add"))
        answer = directory->AddContact(owner, argument);
    else if (operation == QLatin1String("email"))
        answer = directory->AddContactByEmail(owner, argument);
    else
        answer = directory->DeleteContact(owner, argument);
    QCOMPARE(answer, result);

    const QStringList after = Ids(directory->AddressBook(owner));
    QCOMPARE(after.contains(target), listedAfter);
    // A successful add appends the contact: the old entries keep their order, and the new one is
    // last.
    if (answer == TBookResult::Done && operation != QLatin1String("delete")) {
        QCOMPARE(after.mid(0, before.size()), before); // appended, order kept
        QCOMPARE(after.last(), target);
    } else if (answer == TBookResult::Done) {
        QStringList expected = before;
        expected.removeOne(target);
        QCOMPARE(after, expected);
    } else {
        // Any refusal leaves the book exactly as it was.
        QCOMPARE(after, before);
    }
}

void TestDemoDirectory::presenceAndWatchers()
{
    TStorePlace place(FBackend);
    const std::unique_ptr<TDemoDirectory> directory = OpenSeeded(place);
    QVERIFY(directory);

    // The seed gives Erin status 5 with a conference name.
    const std::optional<TDemoPresence> erin =
        directory->Presence(QStringLiteral("erin@demo.pellory"));
    QCOMPARE(erin->Status, 5);
    QCOMPARE(erin->Conference, QStringLiteral("design-review"));
    // Watchers of a user are the accounts whose books list that user, in the order checked here:
    // Alice watches Bob, and Bob and Carol watch Alice.
    QCOMPARE(directory->Watchers(QStringLiteral("BOB@demo.pellory")), QStringList{Alice});
    QCOMPARE(directory->Watchers(Alice), (QStringList{Bob, QStringLiteral("carol@demo.pellory")}));
    QVERIFY(directory->Watchers(QStringLiteral("lena_ross@demo.pellory")).isEmpty());
    QVERIFY(directory->Watchers(QStringLiteral("nobody@demo.pellory")).isEmpty());

    QVERIFY(
        directory->SetPresence(QStringLiteral("Bob@Demo.Pellory"), 5, QStringLiteral("standup")));
    // Bob is first in Alice's book, and his entry reflects the new presence. DateTime is empty
    // because book entries are not history.
    const TDirectoryUser bob = directory->AddressBook(Alice).first();
    QCOMPARE(bob.UserId, Bob);
    QCOMPARE(bob.DisplayName, QStringLiteral("Bob Quillan"));
    QCOMPARE(bob.Status, 5);
    QCOMPARE(bob.Conference, QStringLiteral("standup"));
    QVERIFY(bob.DateTime.isEmpty());

    struct
    {
        QString UserId;
        int Status;
        QString Conference;
    } const refused[] = {
        {Bob, 6, QString()},         {Bob, -2, QString()},
        {Bob, 1, QString(256, 'c')}, {QStringLiteral("nobody@demo.pellory"), 1, QString()},
        {QString(), 1, QString()},
    };
    // Every refusal must leave Bob's stored presence as it was.
    for (const auto& attempt : refused) {
        QVERIFY(!directory->SetPresence(attempt.UserId, attempt.Status, attempt.Conference));
        QCOMPARE(directory->Presence(Bob)->Status, 5);
        QCOMPARE(directory->Presence(Bob)->Conference, QStringLiteral("standup"));
    }
    QVERIFY(!directory->Presence(QStringLiteral("nobody@demo.pellory")));

    // Deleting Bob from Alice's book leaves Bob with no watchers, which shows that watchers are
    // read from books.
    QCOMPARE(directory->DeleteContact(Alice, Bob), TBookResult::Done);
    QVERIFY(directory->Watchers(Bob).isEmpty());
}

void TestDemoDirectory::historyIsNewestFirstAndCapped()
{
    TStorePlace place(FBackend);
    const std::unique_ptr<TDemoDirectory> directory = OpenSeeded(place);
    QVERIFY(directory);

    // Alice's kind-3 history has two calls, newest first; her kind-5 history has three.
    QCOMPARE(Ids(directory->History(Alice, 3)),
             (QStringList{QStringLiteral("carol@demo.pellory"), Bob}));
    QCOMPARE(directory->History(Alice, 5).size(), 3);

    const QString frank = QStringLiteral("frank@demo.pellory");
    // The calls below are recorded out of order at 09:15, 09:35 and 09:25; History must sort them
    // newest first.
    const QDateTime base(QDate(2024, 3, 7), QTime(9, 5, 0));
    QVERIFY(directory->RecordCall(frank, 4, Alice, base.addSecs(10 * 60)));
    QVERIFY(directory->RecordCall(frank, 4, Bob, base.addSecs(30 * 60)));
    QVERIFY(directory->RecordCall(frank, 4, QStringLiteral("Grace@Demo.Pellory"),
                                  base.addSecs(20 * 60)));
    const QList<TDirectoryUser> received = directory->History(frank, 4);
    QCOMPARE(Ids(received), (QStringList{Bob, QStringLiteral("grace@demo.pellory"), Alice}));
    QCOMPARE(received[0].DisplayName, QStringLiteral("Bob Quillan"));
    QCOMPARE(received[0].DateTime, QStringLiteral("03-07-2024 09:35:00"));
    QCOMPARE(received[2].DateTime, QStringLiteral("03-07-2024 09:15:00"));

    // Calls i = 0..104 on the next day, at 09:05 plus i minutes. With MaxHistory = 100 only i =
    // 5..104 stay: newest 09:05 + 104 min = 10:49, oldest 09:05 + 5 min = 09:10.
    for (int i = 0; i < TDemoDirectory::MaxHistory + 5; ++i)
        QVERIFY(
            directory->RecordCall(frank, 3, i % 2 ? Alice : Bob, base.addDays(1).addSecs(i * 60)));
    QList<TDirectoryUser> missed = directory->History(frank, 3);
    QCOMPARE(missed.size(), TDemoDirectory::MaxHistory);
    QCOMPARE(missed.first().DateTime, QStringLiteral("03-08-2024 10:49:00")); // call 104
    QCOMPARE(missed.last().DateTime, QStringLiteral("03-08-2024 09:10:00"));  // call 5
    // One older than everything kept is not kept either.
    QVERIFY(directory->RecordCall(frank, 3, Alice, base));
    missed = directory->History(frank, 3);
    QCOMPARE(missed.size(), TDemoDirectory::MaxHistory);
    QCOMPARE(missed.last().DateTime, QStringLiteral("03-08-2024 09:10:00"));
    // The cap applies per kind: frank's three kind-4 calls are untouched.
    QCOMPARE(directory->History(frank, 4).size(), 3);

    // Kinds 2 and 6 are refused, as are unknown peers, unknown owners and an invalid time.
    QVERIFY(!directory->RecordCall(frank, 2, Alice, base));
    QVERIFY(!directory->RecordCall(frank, 6, Alice, base));
    QVERIFY(!directory->RecordCall(frank, 5, QStringLiteral("nobody@demo.pellory"), base));
    QVERIFY(!directory->RecordCall(QStringLiteral("nobody@demo.pellory"), 5, Alice, base));
    QVERIFY(!directory->RecordCall(frank, 5, Alice, QDateTime()));
    // None of the refused calls left a row.
    QVERIFY(directory->History(frank, 5).isEmpty());
    QVERIFY(directory->History(Alice, 1).isEmpty());
}

void TestDemoDirectory::search_data()
{
    QTest::addColumn<TSearchField>("field");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("found");

    const auto first = TSearchField::FirstName;
    const auto last = TSearchField::LastName;
    const auto email = TSearchField::Email;
    // Builds full user ids from local parts, so expected lists stay short.
    const auto ids = [](std::initializer_list<const char*> Locals) {
        QStringList list;
        for (const char* local : Locals)
            list << QString::fromUtf8(local) + QStringLiteral("@demo.pellory");
        return list;
    };

    // First names are prefixes of the display name's first word, compared case-insensitively for
    // ASCII.
    QTest::newRow("first name, by display name")
        << first << "Ali" << 50 << ids({"alice", "alicia.montrose"});
    QTest::newRow("first name, any ASCII case")
        << first << "aLI" << 50 << ids({"alice", "alicia.montrose"});
    QTest::newRow("last name") << last << "O" << 50
                               << ids({"frank", "niamh.omalley", "nora.olsen", "siobhan.orourke"});
    // A quote in the prefix is matched literally because the prefix is bound as a value, not
    // pasted into SQL.
    QTest::newRow("quote") << last << "O'" << 50 << ids({"niamh.omalley", "siobhan.orourke"});
    QTest::newRow("quote and more") << last << "o'r" << 50 << ids({"siobhan.orourke"});
    QTest::newRow("e-mail") << email << "Dave." << 50 << ids({"dave"});
    QTest::newRow("e-mail is not the user id") << email << "dave@" << 50 << QStringList();
    QTest::newRow("prefix of two") << email << "lena" << 50 << ids({"lena_ross", "lenar.zakirov"});
    // LIKE wildcards and the backslash are matched as plain characters, so "lena%" and "\" match
    // no one.
    QTest::newRow("underscore is a letter") << email << "lena_" << 50 << ids({"lena_ross"});
    QTest::newRow("percent is a letter") << email << "lena%" << 50 << QStringList();
    QTest::newRow("backslash is a letter") << first << "\\" << 50 << QStringList();
    // Non-ASCII prefixes match when written in the stored case.
    QTest::newRow("umlaut") << first << "Jür" << 50 << ids({"juergen.falkenried"});
    QTest::newRow("cyrillic") << last << "Соко" << 50 << ids({"irina.sokolova"});
    QTest::newRow("no match") << first << "Qwxyz" << 50 << QStringList();
    // An empty prefix matches everyone, sorted by e-mail address and cut to the limit.
    QTest::newRow("empty prefix, limited") << email << "" << 5
                                           << ids({"aaron.blackmere", "alice", "alicia.montrose",
                                                   "amelia.brightwater", "beatrix.vandermolen"});
    // A limit of 0 returns nothing rather than everything.
    QTest::newRow("no room") << email << "" << 0 << QStringList();
    // SQL-looking text is treated as an ordinary prefix and matches no one.
    QTest::newRow("quote trick") << last << "x' OR '1'='1" << 50 << QStringList();
    QTest::newRow("statement trick")
        << first << "'; DROP TABLE accounts; --" << 50 << QStringList();
    QTest::newRow("wildcard trick") << email << "%' OR email LIKE '%" << 50 << QStringList();
    // An over-long prefix simply matches nothing.
    QTest::newRow("over-long") << email << QString(300, 'a') << 50 << QStringList();
}

void TestDemoDirectory::search()
{
    QFETCH(TSearchField, field);
    QFETCH(QString, prefix);
    QFETCH(int, limit);
    QFETCH(QStringList, found);

    TStorePlace place(FBackend);
    const std::unique_ptr<TDemoDirectory> directory = OpenSeeded(place);
    QVERIFY(directory);
    QCOMPARE(Ids(directory->Search({field, prefix}, limit)), found);
    // All 52 accounts still exist after each search, so no prefix above changed the tables.
    QCOMPARE(directory->Search({TSearchField::Email, QString()}, 1000).size(), 52);
}

void TestDemoDirectory::serverProperties()
{
    TStorePlace place(FBackend);
    const std::unique_ptr<TDemoDirectory> directory = OpenSeeded(place);
    QVERIFY(directory);

    const QString site = QStringLiteral("https://www.pellory.example");
    // The seeded server properties, all of them.
    QMap<QString, QString> expected{
        {"skin_url", "offer/skins/"},
        {"lang_url", "offer/lang/"},
        {"min_version", "4.0.0.0"},
        {"current_version", "4.4.0.0"},
        {"last_version", "4.4.0.0"},
        {"setup_url", site + "/download/setup"},
        {"registration_url", site + "/register"},
        {"privacypolicy_url", site + "/privacy"},
        {"help_url", site + "/help"},
        {"site_url", site + "/"},
        {"account_url", site + "/account"},
    };
    QCOMPARE(directory->ServerProperties(), expected);

    QVERIFY(directory->SetServerProperty(QStringLiteral("min_version"), QStringLiteral("4.1.0.0")));
    // An empty value is stored, and comes back as a key with an empty value.
    QVERIFY(directory->SetServerProperty(QStringLiteral("motd"), QString()));
    // An empty or 256-character name is refused, and so is a value one byte over MaxTextBytes;
    // none of them changes the map.
    QVERIFY(!directory->SetServerProperty(QString(), QStringLiteral("x")));
    QVERIFY(!directory->SetServerProperty(QString(256, 'n'), QStringLiteral("x")));
    QVERIFY(!directory->SetServerProperty(QStringLiteral("help_url"),
                                          QString(TDemoDirectory::MaxTextBytes + 1, 'v')));
    expected[QStringLiteral("min_version")] = QStringLiteral("4.1.0.0");
    expected[QStringLiteral("motd")] = QString();
    QCOMPARE(directory->ServerProperties(), expected);
    QCOMPARE(directory->ServerProperty(QStringLiteral("min_version")), QStringLiteral("4.1.0.0"));
    // An unknown property reads as an empty string.
    QCOMPARE(directory->ServerProperty(QStringLiteral("no_such_property")), QString());
}

void TestDemoDirectory::keepsDamagedDatabaseAside_data()
{
    QTest::addColumn<QString>("damage");

    QTest::newRow("garbage") << "garbage";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("another program's database") << "foreign";
    QTest::newRow("unknown schema version") << "version";
}

void TestDemoDirectory::keepsDamagedDatabaseAside()
{
    QFETCH(QString, damage);
    // Only SQLite files are moved aside; a PostgreSQL schema never is.
    SQLITE_ONLY("a PostgreSQL database is never set aside");

    TTestPlatformRoot root;
    const QString path = root.Path() + QStringLiteral("/demo.sqlite");
    if (damage == QLatin1String("garbage")) {
        Write(path, QByteArray("not a database at all\n").repeated(200));
    } else if (damage == QLatin1String("truncated")) {
        QVERIFY(QFile::copy(FPristine, path));
        QFile file(path);
        // The pristine file is larger than 8192 bytes, so halving it leaves a partial database
        // rather than an empty one.
        QVERIFY(file.size() > 8192);
        QVERIFY(file.resize(file.size() / 2));
    } else if (damage == QLatin1String("empty")) {
        Write(path, QByteArray());
    } else if (damage == QLatin1String("foreign")) {
        TRawDatabase raw(path);
        QCOMPARE(raw.Rows("CREATE TABLE accounts (user_id TEXT)"), QVariantList());
        QCOMPARE(raw.Rows("INSERT INTO accounts VALUES ('alice@demo.pellory')"), QVariantList());
    } else {
        QVERIFY(QFile::copy(FPristine, path));
        TRawDatabase raw(path);
        // A user_version that Open does not know makes the copy count as damaged.
        QCOMPARE(raw.Rows("PRAGMA user_version = 2"), QVariantList());
    }
    // Failures inside Write or the raw helpers only return from those helpers, so the test stops
    // here itself.
    if (QTest::currentTestFailed())
        return;
    // The damaged bytes are kept to check that the copy set aside matches them exactly.
    const QByteArray original = ReadAll(path);

    TLogCapture capture;
    QString error;
    const std::unique_ptr<TDemoDirectory> directory =
        TDemoDirectory::Open(path, SeedPath(), &error);
    const QString message = capture.Text();
    QVERIFY2(directory, qPrintable(error));
    QVERIFY(directory->CheckPassword(Alice, QStringLiteral("alice")));
    // A new store from the seed gives Alice 9 contacts.
    QCOMPARE(directory->AddressBook(Alice).size(), 9);

    const QStringList aside = DamagedCopies(root.Path());
    // Exactly one copy is set aside, byte for byte the file that was there before.
    QCOMPARE(aside.size(), 1);
    QCOMPARE(ReadAll(root.Path() + QLatin1Char('/') + aside.first()), original);
    // The log must say that the file was damaged and name the copy.
    QVERIFY2(message.contains(QStringLiteral("damaged")) && message.contains(aside.first()),
             qPrintable(message));
}

void TestDemoDirectory::leavesLockedDatabaseAlone()
{
    SQLITE_ONLY("SQLite file locks");
    TTestPlatformRoot root;
    const QString path = root.Path() + QStringLiteral("/demo.sqlite");
    QVERIFY(QFile::copy(FPristine, path));
    {
        TRawDatabase holder(path);
        // An exclusive transaction locks the file, so Open cannot read it.
        QCOMPARE(holder.Rows("BEGIN EXCLUSIVE"), QVariantList());
        TLogCapture capture;
        QString error;
        // A locked file must fail with "cannot open" in the error, log that error and never be set
        // aside as damaged.
        QVERIFY(!TDemoDirectory::Open(path, SeedPath(), &error));
        QVERIFY2(error.contains(QStringLiteral("cannot open")), qPrintable(error));
        QVERIFY(capture.Text().contains(error));
        QVERIFY(DamagedCopies(root.Path()).isEmpty());
        // Rolling back ends the lock before holder is destroyed; the open after the block then
        // succeeds.
        QCOMPARE(holder.Rows("ROLLBACK"), QVariantList());
    }
    QVERIFY(TDemoDirectory::Open(path, SeedPath()));
}

void TestDemoDirectory::refusesMissingOrDamagedSeed_data()
{
    QTest::addColumn<QByteArray>("seed"); // empty: no seed file at all
    QTest::addColumn<QString>("reason");

    // Builds a seed with one valid account and appends Fields to that account's JSON object.
    const auto account = [](const QByteArray& Fields) {
        return QByteArray(R"({"version": 1, "accounts": [{"user_id": "a@demo.pellory",
                              "display_name": "A")") +
               Fields + "}]}";
    };

    QTest::newRow("missing") << QByteArray() << "is missing";
    QTest::newRow("not JSON") << QByteArray("{\"version\": 1,") << "is damaged";
    QTest::newRow("not an object") << QByteArray("[1, 2]") << "not a JSON object";
    QTest::newRow("no version") << QByteArray(R"({"accounts": []})") << "\"version\" is missing";
    QTest::newRow("newer version")
        << QByteArray(R"({"version": 2})") << "version 2 is not supported";
    QTest::newRow("no accounts") << QByteArray(R"({"version": 1})") << "\"accounts\"";
    QTest::newRow("account without a user id")
        << QByteArray(R"({"version": 1, "accounts": [{"display_name": "A"}]})")
        << "\"user_id\" is missing";
    QTest::newRow("user id twice") << QByteArray(R"({"version": 1, "accounts": [
               {"user_id": "a@demo.pellory", "display_name": "A"},
               {"user_id": "A@Demo.Pellory", "display_name": "B", "email": "b@demo.pellory"}]})")
                                   << "used twice";
    QTest::newRow("contact unknown")
        << account(R"(, "contacts": ["b@demo.pellory"])") << "b@demo.pellory is not an account";
    QTest::newRow("status out of range") << account(R"(, "status": 7)") << "\"status\" must be";
    QTest::newRow("misspelt field")
        << account(R"(, "dispaly_name": "x")") << "unknown field \"dispaly_name\"";
    QTest::newRow("detail too long")
        << account(QByteArray(", \"details\": {\"about\": \"" + QByteArray(3072, 'x') + "\"}"))
        << "\"about\" is longer than 3071 bytes";
    QTest::newRow("photo of unknown format")
        << account(R"(, "photo": "iVBORw0KGgo=", "photo_format": "GIF")") << "photo_format";
    // The history entry's peer is not an account, so the seed is refused.
    QTest::newRow("history with an unknown peer")
        << QByteArray(R"({"version": 1, "accounts": [{"user_id": "a@demo.pellory",
               "display_name": "A"}], "history": [{"owner": "a@demo.pellory",
               "peer": "b@demo.pellory", "kind": 3, "minutes_ago": 5}]})")
        << "owner and peer";
}

void TestDemoDirectory::refusesMissingOrDamagedSeed()
{
    QFETCH(QByteArray, seed);
    QFETCH(QString, reason);

    TStorePlace place(FBackend);
    const QString seedPath = place.Folder() + QStringLiteral("/seed.json");
    // An empty row writes no file at all, which gives "is missing".
    if (!seed.isEmpty())
        Write(seedPath, seed);

    TLogCapture capture;
    QString error;
    QVERIFY(!TDemoDirectory::Open(place.Location(), seedPath, &error));
    const QString message = capture.Text();
    // The error must name the seed path and the reason, and the log must contain the same error.
    QVERIFY2(error.contains(seedPath) && error.contains(reason), qPrintable(error));
    QVERIFY2(message.contains(error), qPrintable(message));
    // A refused seed must leave neither schema nor file nor ".tmp" behind.
    QVERIFY(!place.Exists());
}

void TestDemoDirectory::leavesPostgresStoreItCannotUseAlone_data()
{
    QTest::addColumn<QString>("connection"); // added to the test server's
    QTest::addColumn<QString>("schema");     // SQL run in the store's schema first
    QTest::addColumn<QString>("reason");

    QTest::newRow("unreachable") << "host=/nonexistent/socket" << QString() << "cannot be reached";
    QTest::newRow("no such database")
        << "dbname=no_such_database" << QString() << "cannot be reached";
    QTest::newRow("password given") << "password=secret" << QString() << "holds a password";
    QTest::newRow("not keyword=value")
        << "postgresql://localhost/pellory" << QString() << "not keyword=value pairs";
    QTest::newRow("unclosed quote") << "application_name='x" << QString() << "no closing quote";
    QTest::newRow("port not a number") << "port=x" << QString() << "not a port number";
    // These rows prepare the schema before Open: foreign tables, or a store_info table with
    // another application id.
    QTest::newRow("foreign schema") << QString() << "CREATE TABLE accounts (user_id TEXT)"
                                    << "not a store of this program";
    QTest::newRow("another program's marks")
        << QString()
        << "CREATE TABLE store_info (application_id INTEGER, version INTEGER); "
           "INSERT INTO store_info VALUES (7, 1)"
        << "not a store of this program";
    // UPDATE rows first let Open build a real store, then raise its version by hand.
    QTest::newRow("unknown schema version") << QString() << "UPDATE store_info SET version = 2"
                                            << "unknown schema version 2";
}

// A database is shared: what is not a store of this version is refused,
// reported and left as it was; nothing reveals a password.
void TestDemoDirectory::leavesPostgresStoreItCannotUseAlone()
{
    QFETCH(QString, connection);
    QFETCH(QString, schema);
    QFETCH(QString, reason);
    if (OnSqlite())
        QSKIP("PostgreSQL connections");

    TStorePlace place(FBackend);
    // An UPDATE needs an existing store; any other non-empty script needs only an empty schema,
    // created by hand.
    if (schema.startsWith(QLatin1String("UPDATE")))
        QVERIFY(TDemoDirectory::Open(place.Location(), SeedPath()));
    else if (!schema.isEmpty())
        QCOMPARE(place.Rows(QStringLiteral("CREATE SCHEMA %1").arg(place.Location().Schema)),
                 QVariantList());
    // Statements are split on "; " and run one at a time; each must succeed without rows.
    for (const QString& statement : schema.split(QStringLiteral("; "), Qt::SkipEmptyParts))
        QCOMPARE(place.Rows(statement), QVariantList());
    // The table list taken here must be the same after the refused open.
    const QVariantList tables = place.Rows(QStringLiteral(
        "SELECT tablename FROM pg_tables WHERE schemaname = current_schema() ORDER BY 1"));

    TLogCapture capture;
    QString error;
    TStoreLocation location = place.Location();
    // The extra keyword=value text is appended to the test server's connection string.
    location.Connection += QLatin1Char(' ') + connection;
    QVERIFY(!TDemoDirectory::Open(location, SeedPath(), &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY2(capture.Text().contains(error), qPrintable(capture.Text()));
    // A password in the connection string must not appear in the error.
    QVERIFY(!error.contains(QStringLiteral("secret")));
    QCOMPARE(place.Rows(QStringLiteral(
                 "SELECT tablename FROM pg_tables WHERE schemaname = current_schema() ORDER BY 1")),
             tables);
    // A schema exists afterwards only if this row created it; a connection refused by Open must
    // not create one.
    QCOMPARE(place.Exists(), !schema.isEmpty());
}

int main(int argc, char* argv[])
{
    // The application object exists before either test object runs.
    QGuiApplication application(argc, argv);
    TestDemoDirectory onSqlite(TBackend::Sqlite);
    TestDemoDirectory onPostgres(TBackend::Postgres);
    // The bitwise OR runs both qExec calls without short-circuiting and is nonzero if either run
    // had failures.
    return QTest::qExec(&onSqlite, argc, argv) | QTest::qExec(&onPostgres, argc, argv);
}
#include "tst_demodirectory.moc"
