/*
 * Prepares a server store for load runs. TFriendGraph decides each account's address book, as a
 * ring or as random picks, and records who watches whom. PrepareStore writes the accounts as a
 * JSON seed, opens the SQLite store from it in the given folder, then gives every account one
 * password hash. Accounts are named by LoadUserId, so clients and the graph agree on ids by index
 * alone.
 */
#include "LoadStore.h"

#include "service/DemoDirectory.h"
#include "service/PasswordHash.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>

#include <algorithm>
#include <random>

namespace {

const QString StoreFile = QStringLiteral("pellory.sqlite");
// The random generator is seeded with a fixed value, so a Random graph for the same user and
// friend counts comes out the same on every run.
constexpr unsigned GraphSeed = 20240611;

// The seed format hashes every password on its own, which costs seconds for
// thousands of accounts; the accounts are made without one and then all get
// the same hash, made once at the lowest cost the service keeps as it is.
bool SetAllPasswords(const QString& Path, const QString& Password, QString* Error)
{
    const QByteArray hash = HashPassword(Password, MinimumPasswordCost);
    if (hash.isEmpty()) {
        *Error = QStringLiteral("cannot hash the password");
        return false;
    }
    const QString connection = QStringLiteral("load-store");
    bool done = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(Path);
        QSqlQuery query(database);
        done = database.open() &&
               query.prepare(
                   QStringLiteral("UPDATE accounts SET password_salt = NULL, password_hash = ?"));
        if (done) {
            query.addBindValue(QString::fromLatin1(hash));
            done = query.exec();
        }
        if (!done)
            *Error = query.lastError().text() + database.lastError().text();
    }
    QSqlDatabase::removeDatabase(connection);
    return done;
}

} // namespace

TFriendGraph::TFriendGraph(int Users, int Friends, TShape Shape)
    : Books(size_t(Users)), Watchers(size_t(Users))
{
    // The friend count is clamped to Users − 1, so a book never holds the user itself or a
    // repeated friend. For example, 1 user gives 0 friends, and 3 users asked for 5 friends get 2.
    Friends = std::min(Friends, Users - 1);
    std::mt19937 random(GraphSeed);
    std::vector<int> others;
    for (int user = 0; user < Users; ++user) {
        std::vector<int>& book = Books[size_t(user)];
        if (Shape == TShape::Ring) {
            // With 4 users and 1 friend, the books are 0→1, 1→2, 2→3 and 3→0. With 2 friends, user
            // 3 gets 0 and 1.
            for (int step = 1; step <= Friends; ++step)
                book.push_back((user + step) % Users);
        } else {
            others.clear();
            for (int other = 0; other < Users; ++other)
                if (other != user)
                    others.push_back(other);
            // sample picks Friends distinct others without repetition and keeps their ascending
            // order.
            std::ranges::sample(others, std::back_inserter(book), Friends, random);
        }
        // Watchers is the reverse of Books: whoever lists friendUser is recorded as watching that
        // user.
        for (const int friendUser : book)
            Watchers[size_t(friendUser)].push_back(user);
    }
}

QString LoadUserId(int Index)
{
    return QStringLiteral("user%1").arg(Index);
}

bool PrepareStore(const QString& Folder, const TFriendGraph& Graph, const QString& Password,
                  QString* Error)
{
    QJsonArray accounts;
    for (size_t user = 0; user < Graph.Books.size(); ++user) {
        QJsonArray contacts;
        for (const int friendUser : Graph.Books[user])
            contacts.append(LoadUserId(friendUser));
        accounts.append(QJsonObject{
            {QStringLiteral("user_id"), LoadUserId(int(user))},
            {QStringLiteral("display_name"), QStringLiteral("Load User %1").arg(user)},
            {QStringLiteral("contacts"), contacts},
        });
    }
    // The seed is flushed so the opener, reading by file name, sees all the bytes. The temporary
    // file is removed when seed leaves scope, after the store has been built from it.
    QTemporaryFile seed;
    if (!seed.open() ||
        seed.write(QJsonDocument(QJsonObject{{QStringLiteral("version"), 1},
                                             {QStringLiteral("accounts"), accounts}})
                       .toJson(QJsonDocument::Compact)) < 0 ||
        !seed.flush()) {
        *Error = QStringLiteral("cannot write the seed: ") + seed.errorString();
        return false;
    }
    const QString path = QDir(Folder).filePath(StoreFile);
    if (!TDemoDirectory::Open(path, seed.fileName(), Error))
        return false;
    return SetAllPasswords(path, Password, Error);
}
