#pragma once

#include "SearchCondition.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The store of the demo service and the conference server: accounts,
// presence, address books, call history, the user directory and the server
// properties, kept between runs in an SQLite file or a PostgreSQL database.
// Nothing here knows about connections or calls.
//
// User ids and e-mail addresses compare without regard to case for ASCII
// letters only, like the directory search. Texts coming in are bounded;
// anything too long is refused rather than cut. Every change runs in its own
// transaction. An object uses its own database connection and must stay on
// the thread that opened it.

// Answers to address book requests; the values travel to the client as they are.
enum class TBookResult
{
    Done = 0,
    NotFound = 1,
    NotValid = 2,
    AlreadyInBook = 3,
    DatabaseError = 4
};

// Answers to account management; each refusal names its reason.
enum class TAccountResult
{
    Done,
    BadUserId,      // empty, too long, or with blanks or control characters
    BadDisplayName, // empty, too long, or with control characters
    BadEmail,
    BadPassword, // empty or too long
    UserIdTaken,
    EmailTaken,
    NotFound,
    DatabaseError
};

struct TDemoAccount
{
    QString UserId; // as stored, whatever case it was asked for in
    QString DisplayName;
    int Flags = 0; // bits 0-3 account kind, 0x10 valid, bits 5-11 rights
    QString FirstName;
    QString LastName;
    QString Email;
    QString Role; // how the demo service plays this user: "user", "echo", "busy", ...
};

// A password as the store keeps it, for checking away from the store's thread.
struct TStoredPassword
{
    QByteArray Hash;
    std::optional<QByteArray> LegacySalt; // only for an old salted digest

    friend bool operator==(const TStoredPassword&, const TStoredPassword&) = default;
};

struct TDemoPresence
{
    int Status = 0; // -1 unknown, 0 offline, 1 online, 2 busy, 3/4 multicasting, 5 conference owner
    QString Conference; // the conference a status 5 user runs
};

// One line of a user list: address book, history or search results.
struct TDirectoryUser
{
    QString UserId;
    QString DisplayName;
    QString Conference;
    int Status = 0;
    QString DateTime; // history only, local time "MM-dd-yyyy hh:mm:ss"
};

struct TDemoPhoto
{
    QByteArray Data;   // empty when the user has no photo
    QByteArray Format; // "PNG" or "JPEG"
};

// Where a store lives: an SQLite file (a plain path converts to one), or a
// schema of its own in a PostgreSQL database.
struct TStoreLocation
{
    static inline const QString DefaultSchema = QStringLiteral("pellory");

    TStoreLocation(const QString& SqlitePath = QString()) : Path(SqlitePath) {}
    // Connection: libpq's "keyword=value ..." pairs. A password there is
    // refused: it comes from PGPASSWORD, ~/.pgpass or passfile=.
    static TStoreLocation Postgres(const QString& Connection,
                                   const QString& Schema = DefaultSchema);

    bool IsPostgres() const { return FPostgres; }

    QString Path;       // the SQLite file
    QString Connection; // PostgreSQL only
    QString Schema;     // PostgreSQL only: a lower-case SQL name

private:
    bool FPostgres = false;
};

class TDemoDirectory
{
public:
    static constexpr int MaxIdBytes = 255;    // user ids, e-mail addresses, names, passwords
    static constexpr int MaxTextBytes = 3071; // user details, property values
    static constexpr int MaxHistory = 100;    // calls kept per owner and kind
    static constexpr int UserInfoCount = 12;

    // Opens the store, making it from the seed (JSON) when the SQLite file or
    // the PostgreSQL schema does not exist; with no SeedPath a new store has
    // no accounts. A damaged or foreign SQLite file is renamed to
    // "<path>.damaged-<UTC time>" and made afresh; a PostgreSQL database is
    // shared, so a foreign or unknown schema there is refused and left as it
    // is. nullptr with a reason in Error (also written to standard error) when
    // no usable store results.
    static std::unique_ptr<TDemoDirectory> Open(const TStoreLocation& Location,
                                                const QString& SeedPath, QString* Error = nullptr);
    ~TDemoDirectory();
    TDemoDirectory(const TDemoDirectory&) = delete;
    TDemoDirectory& operator=(const TDemoDirectory&) = delete;

    // The SQLite file, or the PostgreSQL schema and connection: for messages.
    QString DatabasePath() const { return FPath; }

    // Accounts
    std::optional<TDemoAccount> Account(const QString& UserId) const;
    std::optional<TDemoAccount> FindByEmail(const QString& Email) const;
    // False for an unknown user and for accounts that have no password. A
    // right password stored in an old form or at a low cost is hashed again.
    bool CheckPassword(const QString& UserId, const QString& Password);
    // The parts of a check that need the store: nullopt for an unknown user
    // and for accounts that have no password.
    std::optional<TStoredPassword> StoredPassword(const QString& UserId) const;
    // Stores NewHash, made again from the password that matched Checked,
    // unless the password has been changed since Checked was read.
    bool ReplacePasswordHash(const QString& UserId, const TStoredPassword& Checked,
                             const QByteArray& NewHash);
    // A new account with the rights of an ordinary user; its first and last
    // name, for the directory search, are the display name's first word and
    // the rest.
    TAccountResult CreateAccount(const QString& UserId, const QString& DisplayName,
                                 const QString& Email, const QString& Password);
    TAccountResult SetPassword(const QString& UserId, const QString& Password);
    // Everything the account owns goes with it: its book, its calls, its
    // place in other books and histories.
    TAccountResult RemoveAccount(const QString& UserId);
    // Every account, by user id.
    QList<TDemoAccount> Accounts() const;
    // UserInfoCount texts, field 0 and 2 empty; an empty list for an unknown user.
    QStringList UserInfo(const QString& UserId) const;
    TDemoPhoto Photo(const QString& UserId) const;

    // Presence
    bool SetPresence(const QString& UserId, int Status, const QString& Conference);
    // Every account offline: for a server starting on a store that only it
    // uses, where nobody can be connected yet.
    bool SetEveryoneOffline();
    std::optional<TDemoPresence> Presence(const QString& UserId) const;
    // The owners whose address book holds UserId: who hears of its changes.
    QStringList Watchers(const QString& UserId) const;

    // Address books, in the order the contacts were added.
    QList<TDirectoryUser> AddressBook(const QString& Owner) const;
    TBookResult AddContact(const QString& Owner, const QString& UserId);
    TBookResult AddContactByEmail(const QString& Owner, const QString& Email);
    TBookResult DeleteContact(const QString& Owner, const QString& UserId);

    // Call history; Kind 3 missed, 4 received, 5 placed. Newest first, at
    // most MaxHistory per owner and kind.
    bool RecordCall(const QString& Owner, int Kind, const QString& Peer, const QDateTime& When);
    QList<TDirectoryUser> History(const QString& Owner, int Kind) const;

    // Users whose field starts with the prefix, by display name, at most Limit.
    QList<TDirectoryUser> Search(const TSearchCondition& Condition, int Limit) const;

    QMap<QString, QString> ServerProperties() const;
    // One server property; empty when it is not set.
    QString ServerProperty(const QString& Name) const;
    bool SetServerProperty(const QString& Name, const QString& Value);

private:
    TDemoDirectory(const QString& Connection, const QString& Path);

    TBookResult AddContactRow(const QString& Owner, const QString& Key, bool ByEmail);
    std::optional<TDemoAccount> AccountWhere(const char* Column, const QString& Value) const;
    bool StorePassword(const QString& UserId, const QString& Password);

    QString FConnection;
    QString FPath;
};
