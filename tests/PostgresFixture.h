#pragma once

// Schemas and databases of their own for tests, on the PostgreSQL server that
// TAVRILO_TEST_POSTGRES names (libpq keyword=value pairs of a user who may
// create databases; scripts/test.sh starts such a server).

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <atomic>

inline QString TestPostgres()
{
    return qEnvironmentVariable("TAVRILO_TEST_POSTGRES");
}

#define SKIP_WITHOUT_POSTGRES()                                                                    \
    do {                                                                                           \
        if (TestPostgres().isEmpty())                                                              \
            QSKIP("no PostgreSQL server: set TAVRILO_TEST_POSTGRES to libpq keyword=value pairs "  \
                  "(scripts/test.sh starts one)");                                                 \
    } while (false)

// A name no other test, process or earlier run uses at the same time.
inline QString UniqueTestName(const char* Prefix)
{
    static std::atomic<int> counter{0};
    return QStringLiteral("%1_%2_%3")
        .arg(QLatin1String(Prefix))
        .arg(QCoreApplication::applicationPid())
        .arg(++counter);
}

// A plain connection to the test server, for looking behind the store.
class TPostgresConnection
{
public:
    // Connection: pairs added to TAVRILO_TEST_POSTGRES, later ones winning.
    explicit TPostgresConnection(const QString& Connection = {})
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), FName);
        database.setConnectOptions(TestPostgres() + QLatin1Char(' ') + Connection);
        if (!database.open())
            qWarning() << "test PostgreSQL server:" << database.lastError().text();
        Run(QStringLiteral("SET client_min_messages TO warning"));
    }
    ~TPostgresConnection()
    {
        QSqlDatabase::database(FName, false).close();
        QSqlDatabase::removeDatabase(FName);
    }
    TPostgresConnection(const TPostgresConnection&) = delete;
    TPostgresConnection& operator=(const TPostgresConnection&) = delete;

    // Runs Sql with Values bound and returns the first column of every row.
    QVariantList Run(const QString& Sql, const QVariantList& Values = {})
    {
        QSqlQuery query(QSqlDatabase::database(FName, false));
        const bool done = Values.isEmpty() ? query.exec(Sql) : query.prepare(Sql);
        for (const QVariant& value : Values)
            query.addBindValue(value);
        if (!done || (!Values.isEmpty() && !query.exec()))
            return {QStringLiteral("error: ") + query.lastError().text()};
        QVariantList rows;
        while (query.next())
            rows << query.value(0);
        return rows;
    }

private:
    QString FName = UniqueTestName("raw");
};

// A database of the test's own, dropped at the end.
class TPostgresDatabase
{
public:
    TPostgresDatabase()
    {
        const QVariantList made = FServer.Run(QStringLiteral("CREATE DATABASE %1").arg(FName));
        if (!made.isEmpty())
            qWarning() << "test PostgreSQL server:" << made;
    }
    ~TPostgresDatabase()
    {
        FServer.Run(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(FName));
    }

    // The store's connection to it.
    QString Connection() const { return TestPostgres() + QStringLiteral(" dbname=") + FName; }

private:
    QString FName = UniqueTestName("tavrilo");
    TPostgresConnection FServer;
};
