/*
 * Keeps a demo conference directory in an SQLite file: accounts with passwords, detail texts and
 * photos, address books, call history, presence and server properties. Open checks an existing
 * file's integrity, application id and schema version. When the file is absent or damaged, Open
 * moves it aside and builds a fresh one from a JSON seed that ParseSeed has checked whole before
 * anything is written. Each TDemoDirectory owns one named Qt connection, opened by OpenChecked and
 * removed in its destructor, and every method looks it up by that name. Changes run inside
 * TTransaction so their checks and writes see one state.
 */
#include "DemoDirectory.h"

#include "PasswordHash.h"

#include "platform/Logging.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <climits>
#include <cmath>

namespace {

// Fill writes this into user_version and Check compares it; a file with any other value counts as
// damaged and is rebuilt from the seed.
constexpr int SchemaVersion = 1;
// The only "version" ParseSeed accepts from a seed file.
constexpr int SeedVersion = 1;
// Marks the file as ours, so that another program's SQLite file is never
// taken for a demo database.
constexpr int ApplicationId = 0x4B724444;
// Given to SQLite as its busy timeout: a connection that finds the file locked by another waits up
// to this long before its statement fails.
constexpr int BusyTimeoutMs = 2000;
constexpr int MaxRoleBytes = 32;
constexpr int MaxSearchLimit = 1000;
constexpr int DefaultFlags = 0x3F1; // communicator, valid, every right
// LoadSeed refuses a larger seed before reading any of it.
constexpr qint64 MaxSeedBytes = 16 * 1024 * 1024;
constexpr qint64 MaxPhotoBytes = 1024 * 1024;
// 10 * 366 * 24 * 60 = 5,270,400 minutes, the largest "minutes_ago" a seed's history entry may
// give.
constexpr qint64 MaxMinutesAgo = 10LL * 366 * 24 * 60;

const QString Driver = QStringLiteral("QSQLITE");
const QString DateTimeFormat = QStringLiteral("MM-dd-yyyy hh:mm:ss");

// Fill runs these in order inside its transaction, accounts first because the other tables refer
// to it. user_id and email are unique ignoring ASCII case, which is why the seed checks compare
// AsciiLower forms. Deleting an account removes its details, contacts and calls by cascade once
// foreign keys are on.
const char* const Schema[] = {
    R"(CREATE TABLE accounts (
        id INTEGER PRIMARY KEY,
        user_id TEXT NOT NULL UNIQUE COLLATE NOCASE,
        password_salt BLOB,
        password_hash BLOB,
        display_name TEXT NOT NULL,
        flags INTEGER NOT NULL,
        first_name TEXT NOT NULL,
        last_name TEXT NOT NULL,
        email TEXT NOT NULL UNIQUE COLLATE NOCASE,
        role TEXT NOT NULL,
        status INTEGER NOT NULL CHECK (status BETWEEN -1 AND 5),
        conference TEXT NOT NULL,
        photo BLOB,
        photo_format TEXT))",
    R"(CREATE TABLE user_details (
        account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        field INTEGER NOT NULL CHECK (field BETWEEN 0 AND 11),
        text TEXT NOT NULL,
        PRIMARY KEY (account, field)) WITHOUT ROWID)",
    // The row id keeps the order contacts were added in.
    R"(CREATE TABLE contacts (
        id INTEGER PRIMARY KEY,
        owner INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        contact INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        UNIQUE (owner, contact),
        CHECK (owner <> contact)))",
    "CREATE INDEX contacts_by_contact ON contacts(contact)",
    R"(CREATE TABLE calls (
        id INTEGER PRIMARY KEY,
        owner INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        kind INTEGER NOT NULL CHECK (kind IN (3, 4, 5)),
        peer INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
        at INTEGER NOT NULL))",
    "CREATE INDEX calls_by_owner ON calls(owner, kind, at, id)",
    R"(CREATE TABLE server_properties (
        name TEXT PRIMARY KEY,
        value TEXT NOT NULL) WITHOUT ROWID)",
};

// The seed's names for the user-detail texts and where each goes.
const struct
{
    const char* Name;
    // The index into an account's detail texts. Fields 0 and 2 have no seed name here, so a seeded
    // account never fills them.
    int Field;
} DetailFields[] = {
    {"nick", 1}, {"description", 3}, {"about", 4},    {"gender", 5},     {"marital", 6},
    {"age", 7},  {"occupation", 8},  {"location", 9}, {"interests", 10}, {"country", 11},
};

void Warn(const QString& Message)
{
    qCWarning(lcOrvanta).noquote() << Message;
}

bool Fits(const QString& Text, int MaxBytes)
{
    // A text's UTF-8 form never has fewer bytes than its UTF-16 units, so the first test rejects
    // long texts without converting. The second test catches multi-byte ones: 100 "é" are 100
    // units but 200 bytes.
    return Text.size() <= MaxBytes && Text.toUtf8().size() <= MaxBytes;
}

bool HasControl(const QString& Text)
{
    // Only the Other_Control category counts, such as tab, newline and escape. Letters, spaces and
    // marks pass.
    for (const QChar c : Text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

// User ids and e-mail addresses: what a call is placed to, so no blanks.
bool ValidId(const QString& Id)
{
    // A blank anywhere refuses the id, so "ann lee" is not a user id, while "ann.lee" is.
    if (Id.isEmpty() || !Fits(Id, TDemoDirectory::MaxIdBytes))
        return false;
    for (const QChar c : Id) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// The folding SQLite's NOCASE does, so checks here agree with the database.
QString AsciiLower(const QString& Text)
{
    QString lower = Text;
    // Only A to Z are folded: "ÄNN" becomes "Änn". This matches SQLite's NOCASE, which leaves
    // non-ASCII letters as they are.
    for (QChar& c : lower) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return lower;
}

QString FirstLetter(const QString& Text)
{
    const QString trimmed = Text.trimmed();
    if (trimmed.isEmpty())
        return {};
    // A surrogate pair is kept whole, so a first character outside the BMP is not cut in half.
    // Example: "  ann" gives "A".
    return trimmed.left(trimmed.at(0).isHighSurrogate() ? 2 : 1).toUpper();
}

// A coloured card with the user's initials. Fonts need a GUI application;
// without one the user simply has no photo.
QByteArray InitialsAvatar(const QString& Initials, const QString& Key)
{
    // A console process has no GUI application; the empty result then leaves the account without a
    // photo.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    // A simple hash of the lowered id picks the hue. Example: "ab" gives 97*31+98 = 3105, and 3105
    // % 360 = 225. The same id always gets the same colour.
    uint spread = 0;
    for (const QChar c : AsciiLower(Key))
        spread = spread * 31 + c.unicode();

    QImage image(160, 120, QImage::Format_RGB32);
    // Saturation and value are fixed, so only the hue differs between cards.
    image.fill(QColor::fromHsv(int(spread % 360), 110, 185));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = painter.font();
    font.setPixelSize(52);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, Initials);
    painter.end();

    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return png;
}

QString NewConnectionName()
{
    // Qt connection names are shared by the whole process. The atomic counter gives every Open and
    // every Build a name no other connection has, even across threads.
    static std::atomic<quint64> counter{0};
    return QStringLiteral("orvanta-demo-directory-%1").arg(++counter);
}

// Prepares Sql, binds Values in order and runs it; a failure is reported.
// A null QString binds as NULL, but texts here are never NULL: it becomes "".
bool Exec(QSqlQuery& Query, const QString& Sql, const QVariantList& Values = {})
{
    // Set before prepare: every result here is read once, front to back.
    Query.setForwardOnly(true);
    if (Query.prepare(Sql)) {
        for (const QVariant& value : Values) {
            // Only string values are rewritten. Byte arrays such as photos and hashes, and
            // numbers, are bound unchanged.
            if (value.typeId() == QMetaType::QString && value.toString().isNull())
                Query.addBindValue(QString(QLatin1String("")));
            else
                Query.addBindValue(value);
        }
        if (Query.exec())
            return true;
    }
    // The warning carries the SQL text and the driver's error but none of the bound values.
    Warn(QStringLiteral("demo directory: %1 (in \"%2\")")
             .arg(Query.lastError().text(), Sql.simplified()));
    return false;
}

// A write transaction, rolled back unless committed. IMMEDIATE takes the
// write lock at once, so two connections never deadlock upgrading a read.
class TTransaction
{
public:
    explicit TTransaction(const QSqlDatabase& Database) : FDatabase(Database)
    {
        QSqlQuery query(FDatabase);
        // FOpen records whether the BEGIN succeeded. Callers check IsOpen before writing, because
        // without a transaction each statement would commit alone.
        FOpen = Exec(query, QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~TTransaction()
    {
        // An early return anywhere in a writer reaches this rollback, so a half-done change is
        // never kept.
        if (FOpen) {
            QSqlQuery query(FDatabase);
            query.exec(QStringLiteral("ROLLBACK"));
        }
    }
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    bool IsOpen() const { return FOpen; }
    bool Commit()
    {
        QSqlQuery query(FDatabase);
        // A failed COMMIT leaves FOpen set, so the destructor still rolls back.
        if (!Exec(query, QStringLiteral("COMMIT")))
            return false;
        FOpen = false;
        return true;
    }

private:
    QSqlDatabase FDatabase;
    bool FOpen = false;
};

// Runs one changing statement in a transaction of its own; with OneRow it
// must change exactly one row.
bool WriteOne(const QSqlDatabase& Database, const QString& Sql, const QVariantList& Values,
              bool OneRow)
{
    TTransaction transaction(Database);
    QSqlQuery query(Database);
    // Example with OneRow: an UPDATE for an unknown user_id changes 0 rows, so the result is false
    // and the destructor rolls the transaction back.
    return transaction.IsOpen() && Exec(query, Sql, Values) &&
           (!OneRow || query.numRowsAffected() == 1) && transaction.Commit();
}

// The row of the account whose Column equals Value; nullopt when there is
// none. Failed is set when the query itself failed.
std::optional<qint64> RowOf(const QSqlDatabase& Database, const char* Column, const QString& Value,
                            bool* Failed)
{
    // Column is always a literal from the callers; only Value is bound. Failed is only ever set,
    // never cleared, so a caller can share one flag across several lookups and test it once.
    QSqlQuery query(Database);
    if (!Exec(query,
              QStringLiteral("SELECT id FROM accounts WHERE %1 = ?").arg(QLatin1String(Column)),
              {Value})) {
        *Failed = true;
        return std::nullopt;
    }
    if (!query.next())
        return std::nullopt;
    return query.value(0).toLongLong();
}

// Rows of user_id, display_name, conference, status and, when WithTime, the
// call's time.
QList<TDirectoryUser> ReadUsers(QSqlQuery& Query, bool WithTime)
{
    QList<TDirectoryUser> users;
    while (Query.next()) {
        TDirectoryUser user;
        user.UserId = Query.value(0).toString();
        user.DisplayName = Query.value(1).toString();
        user.Conference = Query.value(2).toString();
        user.Status = Query.value(3).toInt();
        if (WithTime)
            user.DateTime =
                QDateTime::fromSecsSinceEpoch(Query.value(4).toLongLong()).toString(DateTimeFormat);
        users.append(user);
    }
    return users;
}

// ---- the seed ----

struct TSeedAccount
{
    QString UserId;
    // Absent means the account gets a NULL hash and cannot log in.
    std::optional<QString> Password;
    QString DisplayName;
    int Flags = DefaultFlags;
    QString FirstName;
    QString LastName;
    QString Email;
    QString Role;
    int Status = 0;
    QString Conference;
    // Sized to UserInfoCount up front, so ParseAccount and InsertAccount can write and read by
    // field number.
    QStringList Details = QStringList(TDemoDirectory::UserInfoCount);
    QByteArray Photo;
    QByteArray PhotoFormat;
    // Kept as the seed spells them; Fill resolves them to rows through the lowered id.
    QStringList Contacts;
};

struct TSeedCall
{
    QString Owner;
    int Kind = 0;
    QString Peer;
    // Fill turns this into a time relative to the moment of the build.
    qint64 MinutesAgo = 0;
};

struct TSeed
{
    QList<TSeedAccount> Accounts;
    QList<TSeedCall> Calls;
    QList<std::pair<QString, QString>> Properties;
};

// Reads the fields of one JSON object, keeping the first problem found in
// Error with the place it was found.
class TFields
{
public:
    // The same Error is shared by nested readers and by every account. Whichever Fail comes first
    // in the whole seed becomes the message.
    TFields(const QJsonObject& Object, const QString& Where, QString* Error)
        : FObject(Object), FWhere(Where), FError(Error)
    {
    }

    void Fail(const QString& Reason)
    {
        // Later problems are dropped, so the reported place is always the first one found.
        if (FError->isEmpty())
            *FError = FWhere.isEmpty() ? Reason : FWhere + QStringLiteral(": ") + Reason;
    }

    QJsonValue Take(const QString& Name)
    {
        // Every name asked for is recorded, present or not, so RefuseOthers flags only fields no
        // one read.
        FSeen.insert(Name);
        return FObject.value(Name);
    }

    // Required only changes what happens when the field is absent. A wrong type or an overlong
    // text always fails. The nullopt result lets callers apply their defaults with value_or.
    std::optional<QString> Text(const QString& Name, qint64 MaxBytes, bool Required = false)
    {
        const QJsonValue value = Take(Name);
        if (value.isUndefined()) {
            if (Required)
                Fail(QStringLiteral("\"%1\" is missing").arg(Name));
            return std::nullopt;
        }
        if (!value.isString()) {
            Fail(QStringLiteral("\"%1\" is not a text").arg(Name));
            return std::nullopt;
        }
        const QString text = value.toString();
        if (text.size() > MaxBytes || text.toUtf8().size() > MaxBytes) {
            Fail(QStringLiteral("\"%1\" is longer than %2 bytes")
                     .arg(Name, QString::number(MaxBytes)));
            return std::nullopt;
        }
        return text;
    }

    // Absent is not a failure here; callers that need the field test the result. Examples: 3 and
    // 3.0 pass, while 3.5, "3" and true fail.
    std::optional<qint64> Integer(const QString& Name, qint64 Min, qint64 Max)
    {
        const QJsonValue value = Take(Name);
        if (value.isUndefined())
            return std::nullopt;
        const double number = value.toDouble();
        if (!value.isDouble() || number != std::floor(number) || number < double(Min) ||
            number > double(Max)) {
            Fail(QStringLiteral("\"%1\" must be a whole number from %2 to %3")
                     .arg(Name, QString::number(Min), QString::number(Max)));
            return std::nullopt;
        }
        return qint64(number);
    }

    // A misspelt field would otherwise be ignored without a word.
    void RefuseOthers()
    {
        // Must run after the last Take or Text for this object, or fields read later would be
        // reported as unknown.
        for (const QString& key : FObject.keys()) {
            if (!FSeen.contains(key))
                Fail(QStringLiteral("unknown field \"%1\"").arg(key));
        }
    }

private:
    QJsonObject FObject;
    QString FWhere;
    QString* FError;
    QSet<QString> FSeen;
};

TSeedAccount ParseAccount(const QJsonObject& Object, const QString& Where, QString* Error)
{
    TFields fields(Object, Where, Error);
    TSeedAccount account;
    // Parsing goes on after a failure so that every field is taken before RefuseOthers. The
    // Error->isEmpty guards keep a later check from replacing an earlier message, because Fail
    // already keeps the first.
    account.UserId = fields.Text(QStringLiteral("user_id"), TDemoDirectory::MaxIdBytes, true)
                         .value_or(QString());
    if (Error->isEmpty() && !ValidId(account.UserId))
        fields.Fail(QStringLiteral("\"user_id\" is not a valid user id"));
    account.Password = fields.Text(QStringLiteral("password"), TDemoDirectory::MaxIdBytes);
    if (account.Password && account.Password->isEmpty())
        fields.Fail(QStringLiteral("\"password\" is empty (leave it out for no login)"));
    account.DisplayName =
        fields.Text(QStringLiteral("display_name"), TDemoDirectory::MaxIdBytes, true)
            .value_or(QString());
    account.FirstName =
        fields.Text(QStringLiteral("first_name"), TDemoDirectory::MaxIdBytes).value_or(QString());
    account.LastName =
        fields.Text(QStringLiteral("last_name"), TDemoDirectory::MaxIdBytes).value_or(QString());
    // Without an "email", the user id is used, so user_id "ann" also gets email "ann". ValidId
    // then checks whichever one results.
    account.Email =
        fields.Text(QStringLiteral("email"), TDemoDirectory::MaxIdBytes).value_or(account.UserId);
    if (Error->isEmpty() && !ValidId(account.Email))
        fields.Fail(QStringLiteral("\"email\" is not a valid address"));
    account.Role =
        fields.Text(QStringLiteral("role"), MaxRoleBytes).value_or(QStringLiteral("user"));
    // Each character must be between a and z: "admin" passes, while "Admin" and "power-user" fail.
    for (const QChar c : account.Role) {
        if (c < QLatin1Char('a') || c > QLatin1Char('z')) {
            fields.Fail(QStringLiteral("\"role\" must be a lower-case word"));
            break;
        }
    }
    if (account.Role.isEmpty())
        fields.Fail(QStringLiteral("\"role\" is empty"));
    account.Flags = int(fields.Integer(QStringLiteral("flags"), 0, 0xFFF).value_or(DefaultFlags));
    account.Status = int(fields.Integer(QStringLiteral("status"), -1, 5).value_or(0));
    account.Conference =
        fields.Text(QStringLiteral("conference"), TDemoDirectory::MaxIdBytes).value_or(QString());
    // A conference owner must name the conference it runs; other statuses may leave it empty.
    if (account.Status == 5 && account.Conference.isEmpty())
        fields.Fail(QStringLiteral("a conference owner (status 5) needs a \"conference\""));

    const QJsonValue details = fields.Take(QStringLiteral("details"));
    if (details.isObject()) {
        TFields detailFields(details.toObject(), Where + QStringLiteral(" details"), Error);
        for (const auto& field : DetailFields) {
            account.Details[field.Field] =
                detailFields.Text(QLatin1String(field.Name), TDemoDirectory::MaxTextBytes)
                    .value_or(QString());
        }
        const QString country = account.Details[11];
        const auto letter = [](QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('Z'); };
        // Example: "DE" passes, while "de", "DEU" and "D1" are refused.
        if (!country.isEmpty() &&
            (country.size() != 2 || !letter(country[0]) || !letter(country[1])))
            detailFields.Fail(QStringLiteral("\"country\" must be a two-letter code"));
        detailFields.RefuseOthers();
    } else if (!details.isUndefined()) {
        fields.Fail(QStringLiteral("\"details\" is not an object"));
    }

    // Base64 takes 4 characters per 3 bytes plus padding: 1,048,576 * 4 / 3 + 4 = 1,398,105, just
    // above the 1,398,104 characters a full 1 MiB photo needs.
    if (const auto photo = fields.Text(QStringLiteral("photo"), MaxPhotoBytes * 4 / 3 + 4)) {
        const auto decoded = QByteArray::fromBase64Encoding(
            photo->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty())
            fields.Fail(QStringLiteral("\"photo\" is not base64 data"));
        account.Photo = decoded.decoded;
        // "photo_format" is required only together with a photo, and only the names PNG and JPEG
        // pass.
        const QString format =
            fields.Text(QStringLiteral("photo_format"), 8, true).value_or(QString());
        if (format != QLatin1String("PNG") && format != QLatin1String("JPEG"))
            fields.Fail(QStringLiteral("\"photo_format\" must be PNG or JPEG"));
        account.PhotoFormat = format.toLatin1();
    }

    const QJsonValue contacts = fields.Take(QStringLiteral("contacts"));
    if (contacts.isArray()) {
        for (const QJsonValue& contact : contacts.toArray()) {
            // Here only the form of each id is checked; ParseSeed checks later that it names an
            // account.
            if (!contact.isString() || !ValidId(contact.toString()))
                fields.Fail(QStringLiteral("\"contacts\" holds something that is not a user id"));
            else
                account.Contacts << contact.toString();
        }
    } else if (!contacts.isUndefined()) {
        fields.Fail(QStringLiteral("\"contacts\" is not a list"));
    }

    fields.RefuseOthers();
    return account;
}

std::optional<TSeed> ParseSeed(const QJsonObject& Root, QString* Error)
{
    TSeed seed;
    TFields root(Root, QString(), Error);

    const std::optional<qint64> version = root.Integer(QStringLiteral("version"), 0, INT_MAX);
    // The version is checked before anything else, so a seed of another version is refused without
    // its other fields being read.
    if (!version)
        root.Fail(QStringLiteral("\"version\" is missing"));
    else if (*version != SeedVersion)
        root.Fail(QStringLiteral("version %1 is not supported").arg(*version));
    if (!Error->isEmpty())
        return std::nullopt;

    const QJsonValue properties = root.Take(QStringLiteral("server_properties"));
    if (properties.isObject()) {
        TFields fields(properties.toObject(), QStringLiteral("server_properties"), Error);
        for (const QString& name : properties.toObject().keys()) {
            // A bad name sets Error but its pair is still appended; ParseSeed returns nullopt at
            // its end, so nothing from this seed is written.
            if (name.isEmpty() || !Fits(name, TDemoDirectory::MaxIdBytes) || HasControl(name))
                fields.Fail(QStringLiteral("\"%1\" is not a property name").arg(name));
            const auto value = fields.Text(name, TDemoDirectory::MaxTextBytes, true);
            seed.Properties.append({name, value.value_or(QString())});
        }
    } else if (!properties.isUndefined()) {
        root.Fail(QStringLiteral("\"server_properties\" is not an object"));
    }

    const QJsonValue accounts = root.Take(QStringLiteral("accounts"));
    // A seed must hold at least one account.
    if (!accounts.isArray() || accounts.toArray().isEmpty())
        root.Fail(QStringLiteral("\"accounts\" must be a list of at least one account"));
    QHash<QString, qsizetype> byId;
    QSet<QString> emails;
    const QJsonArray accountList = accounts.toArray();
    // The loop stops at the first error. Where names the account by position and user id for the
    // message.
    for (qsizetype i = 0; i < accountList.size() && Error->isEmpty(); ++i) {
        const QJsonObject object = accountList.at(i).toObject();
        const QString name = object.value(QStringLiteral("user_id")).toString();
        const QString where =
            name.isEmpty() ? QStringLiteral("account %1").arg(i + 1)
                           : QStringLiteral("account %1 (%2)").arg(QString::number(i + 1), name);
        // The TFields and name above were built from toObject(), which is empty for a non-object,
        // so this test must come before any use of them.
        if (!accountList.at(i).isObject()) {
            root.Fail(where + QStringLiteral(" is not an object"));
            break;
        }
        TSeedAccount account = ParseAccount(object, where, Error);
        if (!Error->isEmpty())
            break;
        // Duplicates are compared ASCII-lowered, as the database's NOCASE unique columns would:
        // "Ann" and "ann" collide.
        const QString key = AsciiLower(account.UserId);
        if (byId.contains(key))
            root.Fail(where + QStringLiteral(": the user id is used twice"));
        if (emails.contains(AsciiLower(account.Email)))
            root.Fail(where + QStringLiteral(": the e-mail address is used twice"));
        byId.insert(key, i);
        emails.insert(AsciiLower(account.Email));
        seed.Accounts.append(account);
    }

    // A second pass, after all ids are known, so an account may list one that comes later in the
    // seed.
    for (const TSeedAccount& account : std::as_const(seed.Accounts)) {
        QSet<QString> listed;
        for (const QString& contact : account.Contacts) {
            const QString key = AsciiLower(contact);
            const QString where = QStringLiteral("contacts of %1").arg(account.UserId);
            if (!byId.contains(key))
                root.Fail(QStringLiteral("%1: %2 is not an account").arg(where, contact));
            else if (key == AsciiLower(account.UserId))
                root.Fail(QStringLiteral("%1: an address book cannot hold its owner").arg(where));
            else if (listed.contains(key))
                root.Fail(QStringLiteral("%1: %2 is listed twice").arg(where, contact));
            listed.insert(key);
        }
    }

    const QJsonValue history = root.Take(QStringLiteral("history"));
    if (history.isArray()) {
        const QJsonArray calls = history.toArray();
        for (qsizetype i = 0; i < calls.size() && Error->isEmpty(); ++i) {
            // Each entry gets its own reader, so an unknown field in one entry is reported with
            // that entry's number.
            TFields fields(calls.at(i).toObject(), QStringLiteral("history entry %1").arg(i + 1),
                           Error);
            if (!calls.at(i).isObject()) {
                fields.Fail(QStringLiteral("not an object"));
                break;
            }
            TSeedCall call;
            call.Owner = fields.Text(QStringLiteral("owner"), TDemoDirectory::MaxIdBytes, true)
                             .value_or(QString());
            call.Peer = fields.Text(QStringLiteral("peer"), TDemoDirectory::MaxIdBytes, true)
                            .value_or(QString());
            const auto kind = fields.Integer(QStringLiteral("kind"), 3, 5);
            const auto minutes = fields.Integer(QStringLiteral("minutes_ago"), 0, MaxMinutesAgo);
            if (!kind)
                fields.Fail(QStringLiteral("\"kind\" (3, 4 or 5) is missing"));
            if (!minutes)
                fields.Fail(QStringLiteral("\"minutes_ago\" is missing"));
            // A missing owner or peer reads as an empty text, which matches no account and fails
            // here as well.
            if (!byId.contains(AsciiLower(call.Owner)) || !byId.contains(AsciiLower(call.Peer)))
                fields.Fail(QStringLiteral("owner and peer must both be accounts"));
            fields.RefuseOthers();
            // The value_or defaults are reached only when Error is already set, and then the seed
            // is refused.
            call.Kind = int(kind.value_or(0));
            call.MinutesAgo = minutes.value_or(0);
            seed.Calls.append(call);
        }
    } else if (!history.isUndefined()) {
        root.Fail(QStringLiteral("\"history\" is not a list"));
    }

    // Unknown top-level keys are refused last, after every known one has been taken.
    root.RefuseOthers();
    if (!Error->isEmpty())
        return std::nullopt;
    return seed;
}

std::optional<TSeed> LoadSeed(const QString& Path, QString* Error)
{
    // No seed path gives a seed with no accounts or properties, and Fill then makes empty tables.
    // A path that names a missing file is an error.
    if (Path.isEmpty())
        return TSeed();
    QFile file(Path);
    if (!file.exists()) {
        *Error = QStringLiteral("the demo seed %1 is missing").arg(Path);
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *Error = QStringLiteral("cannot read the demo seed %1: %2").arg(Path, file.errorString());
        return std::nullopt;
    }
    // The size is checked before readAll, so an oversized file is never read into memory.
    if (file.size() > MaxSeedBytes) {
        *Error = QStringLiteral("the demo seed %1 is damaged: larger than %2 bytes")
                     .arg(Path, QString::number(MaxSeedBytes));
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    QString reason;
    std::optional<TSeed> seed;
    if (parseError.error != QJsonParseError::NoError)
        reason =
            QStringLiteral("%1 at byte %2").arg(parseError.errorString()).arg(parseError.offset);
    else if (!document.isObject())
        reason = QStringLiteral("not a JSON object");
    else
        seed = ParseSeed(document.object(), &reason);
    if (!seed)
        *Error = QStringLiteral("the demo seed %1 is damaged: %2").arg(Path, reason);
    return seed;
}

// Password hashes are kept as text; NULL for an account without a login.
QVariant HashColumn(const QByteArray& Hash)
{
    // The hash bytes are stored as Latin-1 text, and an account without a password gets a null
    // value.
    return Hash.isNull() ? QVariant(QByteArray()) : QVariant(QString::fromLatin1(Hash));
}

// Inserts Account with its details, and a card with its initials when it
// brings no photo; the new row, or nullopt when a statement failed.
std::optional<qint64> InsertAccount(QSqlQuery& Query, const TSeedAccount& Account,
                                    const QByteArray& Hash)
{
    QByteArray photo = Account.Photo;
    QByteArray format = Account.PhotoFormat;
    // Example: first "Ann", last "Lee" give "AL". With no names, display name "bob" gives "B".
    // Without a GUI application, photo and format both stay empty.
    if (photo.isEmpty()) {
        QString initials = FirstLetter(Account.FirstName) + FirstLetter(Account.LastName);
        if (initials.isEmpty())
            initials = FirstLetter(Account.DisplayName);
        photo = InitialsAvatar(initials, Account.UserId);
        format = photo.isEmpty() ? QByteArray() : QByteArray("PNG");
    }
    if (!Exec(Query,
              QStringLiteral("INSERT INTO accounts (user_id, password_hash, display_name, flags, "
                             "first_name, last_name, email, role, status, conference, photo, "
                             "photo_format) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
              {Account.UserId, HashColumn(Hash), Account.DisplayName, Account.Flags,
               Account.FirstName, Account.LastName, Account.Email, Account.Role, Account.Status,
               Account.Conference, photo, QString::fromLatin1(format)}))
        return std::nullopt;
    // The new accounts.id, used to key the detail rows; the same query object is reused for them.
    const qint64 row = Query.lastInsertId().toLongLong();
    for (int field = 0; field < TDemoDirectory::UserInfoCount; ++field) {
        // Only non-empty details get rows; UserInfo fills the other fields with empty texts.
        if (Account.Details[field].isEmpty())
            continue;
        if (!Exec(
                Query,
                QStringLiteral("INSERT INTO user_details (account, field, text) VALUES (?, ?, ?)"),
                {row, field, Account.Details[field]}))
            return std::nullopt;
    }
    return row;
}

// ---- making and checking the database file ----

bool Fill(const QSqlDatabase& Database, const TSeed& Seed, QString* Error)
{
    // Schema, header marks and data all go in one transaction, so a failure anywhere commits
    // nothing.
    TTransaction transaction(Database);
    QSqlQuery query(Database);
    if (!transaction.IsOpen()) {
        *Error = Database.lastError().text();
        return false;
    }
    const auto fail = [&] {
        *Error = query.lastError().text();
        return false;
    };
    for (const char* statement : Schema) {
        if (!Exec(query, QString::fromLatin1(statement)))
            return fail();
    }
    // These header values are what Check reads back to recognise the file and its schema.
    if (!Exec(query, QStringLiteral("PRAGMA application_id = %1").arg(ApplicationId)) ||
        !Exec(query, QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion)))
        return fail();

    // Maps the lowered user id to its row, so contacts and calls spelt in another case still
    // resolve.
    QHash<QString, qint64> rows;
    for (const TSeedAccount& account : Seed.Accounts) {
        QByteArray hash;
        if (account.Password) {
            // Seeded passwords are hashed with the cost MinimumPasswordCost rather than the
            // default used by HashPassword(Password). An empty hash aborts the build.
            hash = HashPassword(*account.Password, MinimumPasswordCost);
            if (hash.isEmpty()) {
                *Error = QStringLiteral("cannot hash the password of %1").arg(account.UserId);
                return false;
            }
        }
        const std::optional<qint64> row = InsertAccount(query, account, hash);
        if (!row)
            return fail();
        rows.insert(AsciiLower(account.UserId), *row);
    }
    for (const TSeedAccount& account : Seed.Accounts) {
        for (const QString& contact : account.Contacts) {
            if (!Exec(query, QStringLiteral("INSERT INTO contacts (owner, contact) VALUES (?, ?)"),
                      {rows.value(AsciiLower(account.UserId)), rows.value(AsciiLower(contact))}))
                return fail();
        }
    }
    // Read once, so every seeded call counts from the same moment. Example: minutes_ago 90 gives
    // now - 5400.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const TSeedCall& call : Seed.Calls) {
        if (!Exec(query,
                  QStringLiteral("INSERT INTO calls (owner, kind, peer, at) VALUES (?, ?, ?, ?)"),
                  {rows.value(AsciiLower(call.Owner)), call.Kind, rows.value(AsciiLower(call.Peer)),
                   now - call.MinutesAgo * 60}))
            return fail();
    }
    for (const auto& [name, value] : Seed.Properties) {
        if (!Exec(query,
                  QStringLiteral("INSERT INTO server_properties (name, value) VALUES (?, ?)"),
                  {name, value}))
            return fail();
    }
    // finish releases the last statement before COMMIT runs.
    query.finish();
    if (!transaction.Commit()) {
        *Error = Database.lastError().text();
        return false;
    }
    return true;
}

void RemoveBuildFiles(const QString& Temporary)
{
    // The journal goes too, so a leftover one can never be played into a new build.
    QFile::remove(Temporary);
    QFile::remove(Temporary + QStringLiteral("-journal"));
}

// Builds the database next to Path and moves it into place whole, so a
// half-made database never sits at Path.
bool Build(const QString& Path, const TSeed& Seed, QString* Error)
{
    // Leftovers of an earlier build at ".tmp" are removed first, so the new build never fills an
    // old file.
    const QString temporary = Path + QStringLiteral(".tmp");
    RemoveBuildFiles(temporary);
    const QString connection = NewConnectionName();
    QString reason;
    bool built = false;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(Driver, connection);
        database.setDatabaseName(temporary);
        if (!database.open())
            reason = database.lastError().text();
        else
            built = Fill(database, Seed, &reason);
        database.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (built) {
        // Password hashes: for the owner's eyes only.
        QFile::setPermissions(temporary, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // QFile::rename does not replace an existing file; Open has already moved any old file at
        // Path aside.
        if (!QFile::rename(temporary, Path)) {
            reason = QStringLiteral("cannot move %1 into place").arg(temporary);
            built = false;
        }
    }
    if (!built) {
        RemoveBuildFiles(temporary);
        *Error = QStringLiteral("cannot make the demo database %1: %2").arg(Path, reason);
    }
    return built;
}

enum class TCheck
{
    Ok,
    Damaged,
    Failed
};

// Only a file SQLite itself calls corrupt or not a database may be replaced;
// a locked or unreadable one belongs to someone and is left alone.
TCheck Judge(const QSqlError& Error, QString* Reason)
{
    // SQLite's primary result code is the low byte of an extended code. Example: 267 & 0xFF = 11,
    // so an extended code in the corrupt family is still judged Damaged.
    constexpr int SqliteCorrupt = 11;
    constexpr int SqliteNotADatabase = 26;
    *Reason = Error.text();
    bool isNumber = false;
    const int code = Error.nativeErrorCode().toInt(&isNumber) & 0xFF;
    return isNumber && (code == SqliteCorrupt || code == SqliteNotADatabase) ? TCheck::Damaged
                                                                             : TCheck::Failed;
}

TCheck Check(const QSqlDatabase& Database, QString* Reason)
{
    QSqlQuery query(Database);
    query.setForwardOnly(true);
    // quick_check answers with a single row "ok" when the file is sound; otherwise each row
    // describes a problem.
    if (!query.exec(QStringLiteral("PRAGMA quick_check")))
        return Judge(query.lastError(), Reason);
    QStringList problems;
    while (query.next())
        problems << query.value(0).toString();
    if (query.lastError().isValid())
        return Judge(query.lastError(), Reason);
    if (problems != QStringList{QStringLiteral("ok")}) {
        *Reason = QStringLiteral("integrity check: %1").arg(problems.value(0));
        return TCheck::Damaged;
    }

    int values[2] = {};
    const QString pragmas[2] = {QStringLiteral("PRAGMA application_id"),
                                QStringLiteral("PRAGMA user_version")};
    for (int i = 0; i < 2; ++i) {
        if (!query.exec(pragmas[i]) || !query.next())
            return Judge(query.lastError(), Reason);
        values[i] = query.value(0).toInt();
    }
    // A foreign SQLite file is judged Damaged; Open then moves it aside instead of deleting it.
    if (values[0] != ApplicationId) {
        *Reason = QStringLiteral("not a demo database");
        return TCheck::Damaged;
    }
    if (values[1] != SchemaVersion) {
        *Reason = QStringLiteral("unknown schema version %1").arg(values[1]);
        return TCheck::Damaged;
    }
    // SQLite enables foreign keys per connection, and this connection is the directory's from now
    // on. Without this the cascades in the schema would not run when an account is removed.
    if (!query.exec(QStringLiteral("PRAGMA foreign_keys = ON")))
        return Judge(query.lastError(), Reason);
    return TCheck::Ok;
}

// Opens Path under Connection; the connection stays only when the result is Ok.
TCheck OpenChecked(const QString& Connection, const QString& Path, QString* Reason)
{
    // On any result but Ok the connection name is removed, so Open can reuse it for the rebuilt
    // file.
    TCheck result = TCheck::Failed;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(Driver, Connection);
        database.setDatabaseName(Path);
        // The busy timeout applies to every later statement on this connection, not just this
        // check.
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        if (database.open())
            result = Check(database, Reason);
        else
            *Reason = database.lastError().text();
        if (result != TCheck::Ok)
            database.close();
    }
    if (result != TCheck::Ok)
        QSqlDatabase::removeDatabase(Connection);
    return result;
}

// Renames File to "<File>.damaged-<UTC time>", never over an existing file.
bool KeepAside(const QString& File, QString* Aside)
{
    // Example names: "<File>.damaged-<time>", then "<File>.damaged-<time>-2" up to "-100" when
    // earlier names are taken.
    const QString base =
        QStringLiteral("%1.damaged-%2")
            .arg(File,
                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz")));
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString target =
            attempt == 1 ? base : QStringLiteral("%1-%2").arg(base, QString::number(attempt));
        if (QFile::rename(File, target)) {
            *Aside = target;
            return true;
        }
        // QFile::rename does not overwrite. A failure while the target does not exist has another
        // cause, so trying further names would not help.
        if (!QFileInfo::exists(target))
            return false;
    }
    return false;
}

} // namespace

TDemoDirectory::TDemoDirectory(const QString& Connection, const QString& Path)
    : FConnection(Connection), FPath(Path)
{
}

TDemoDirectory::~TDemoDirectory()
{
    // database(..., false) fetches the connection without opening it. Its temporary handle ends
    // with this statement, before removeDatabase runs.
    QSqlDatabase::database(FConnection, false).close();
    QSqlDatabase::removeDatabase(FConnection);
}

std::unique_ptr<TDemoDirectory> TDemoDirectory::Open(const QString& DatabasePath,
                                                     const QString& SeedPath, QString* Error)
{
    // The path is made absolute, so the ".tmp", journal and aside names all land in the same
    // folder.
    const QString path = QFileInfo(DatabasePath).absoluteFilePath();
    const QString connection = NewConnectionName();
    const auto fail = [Error](const QString& Message) {
        qCWarning(lcOrvanta).noquote() << Message;
        if (Error)
            *Error = Message;
        return std::unique_ptr<TDemoDirectory>();
    };

    QString damage;
    // Ok uses the file as it is. Failed, meaning locked or unreadable, gives up and leaves the
    // file alone. Damaged, or no file at all, goes on to a rebuild.
    if (QFileInfo::exists(path)) {
        const TCheck check = OpenChecked(connection, path, &damage);
        if (check == TCheck::Ok)
            return std::unique_ptr<TDemoDirectory>(new TDemoDirectory(connection, path));
        if (check == TCheck::Failed)
            return fail(QStringLiteral("cannot open the demo database %1: %2").arg(path, damage));
    }

    // Read the seed before anything is moved: without it nothing can replace
    // what is there.
    QString reason;
    // A seed failure returns here, before anything has been moved.
    const std::optional<TSeed> seed = LoadSeed(SeedPath, &reason);
    if (!seed)
        return fail(reason);

    // A rollback journal left behind belongs to the old file; next to a new
    // one SQLite would play it back into it.
    const QString journal = path + QStringLiteral("-journal");
    // The file and its journal are moved aside separately; a failure to move either stops before
    // any build.
    for (const QString& file : {path, journal}) {
        if (!QFileInfo::exists(file))
            continue;
        QString aside;
        if (!KeepAside(file, &aside))
            return fail(QStringLiteral("cannot move the damaged demo database %1 aside").arg(file));
        if (file == path)
            Warn(QStringLiteral(
                     "the demo database %1 is damaged or not ours (%2); kept as %3, making a "
                     "fresh one from the seed")
                     .arg(path, damage, aside));
        else
            Warn(QStringLiteral("a stale journal %1 was kept as %2").arg(file, aside));
    }

    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return fail(QStringLiteral("cannot make the folder of the demo database %1").arg(path));
    if (!Build(path, *seed, &reason))
        return fail(reason);
    // The connection name is free here: either OpenChecked removed it after a failed check, or it
    // was never used.
    if (OpenChecked(connection, path, &reason) != TCheck::Ok)
        return fail(
            QStringLiteral("the new demo database %1 cannot be opened: %2").arg(path, reason));
    return std::unique_ptr<TDemoDirectory>(new TDemoDirectory(connection, path));
}

// ---- accounts ----

namespace {

// The order of these columns is the order of the indexes ReadAccount reads.
const QString AccountColumns =
    QStringLiteral("user_id, display_name, flags, first_name, last_name, email, role");

// A row of AccountColumns.
TDemoAccount ReadAccount(const QSqlQuery& Query)
{
    TDemoAccount account;
    account.UserId = Query.value(0).toString();
    account.DisplayName = Query.value(1).toString();
    account.Flags = Query.value(2).toInt();
    account.FirstName = Query.value(3).toString();
    account.LastName = Query.value(4).toString();
    account.Email = Query.value(5).toString();
    account.Role = Query.value(6).toString();
    return account;
}

bool ValidDisplayName(const QString& Name)
{
    // Unlike an id, a display name may contain inner spaces, but it may not be blank-only or
    // contain control characters.
    return !Name.trimmed().isEmpty() && Fits(Name, TDemoDirectory::MaxIdBytes) && !HasControl(Name);
}

bool ValidPassword(const QString& Password)
{
    // A password has no character rules; it only has to be non-empty and at most MaxIdBytes bytes.
    return !Password.isEmpty() && Fits(Password, TDemoDirectory::MaxIdBytes);
}

} // namespace

std::optional<TDemoAccount> TDemoDirectory::AccountWhere(const char* Column,
                                                         const QString& Value) const
{
    // Column comes only from the two literal callers. The comparison uses the column's NOCASE
    // collation, so "ANN" finds "ann", and the stored spelling is returned.
    if (!ValidId(Value))
        return std::nullopt;
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    if (!Exec(query,
              QStringLiteral("SELECT %1 FROM accounts WHERE %2 = ?")
                  .arg(AccountColumns, QLatin1String(Column)),
              {Value}) ||
        !query.next())
        return std::nullopt;
    return ReadAccount(query);
}

std::optional<TDemoAccount> TDemoDirectory::Account(const QString& UserId) const
{
    return AccountWhere("user_id", UserId);
}

std::optional<TDemoAccount> TDemoDirectory::FindByEmail(const QString& Email) const
{
    return AccountWhere("email", Email);
}

QList<TDemoAccount> TDemoDirectory::Accounts() const
{
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    QList<TDemoAccount> accounts;
    if (Exec(query,
             QStringLiteral("SELECT %1 FROM accounts ORDER BY user_id").arg(AccountColumns))) {
        while (query.next())
            accounts.append(ReadAccount(query));
    }
    return accounts;
}

bool TDemoDirectory::CheckPassword(const QString& UserId, const QString& Password)
{
    if (!ValidId(UserId) || !Fits(Password, MaxIdBytes))
        return false;
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    // An unknown user or a NULL hash, meaning an account without a login, both give false.
    if (!Exec(query,
              QStringLiteral("SELECT password_salt, password_hash FROM accounts WHERE user_id = ?"),
              {UserId}) ||
        !query.next() || query.isNull(1))
        return false;
    const TPasswordCheck check = CheckPasswordHash(
        Password, query.value(1).toByteArray(),
        query.isNull(0) ? std::nullopt : std::optional(query.value(0).toByteArray()));
    // The read is finished before StorePassword opens its write transaction on the same
    // connection.
    query.finish();
    if (check == TPasswordCheck::AcceptedRehash && !StorePassword(UserId, Password))
        Warn(
            QStringLiteral("demo directory: the password of %1 stays in its old form").arg(UserId));
    // Both Accepted and AcceptedRehash log in, even when storing the rehashed form failed.
    return check != TPasswordCheck::Refused;
}

bool TDemoDirectory::StorePassword(const QString& UserId, const QString& Password)
{
    const QByteArray hash = HashPassword(Password);
    if (hash.isEmpty())
        return false;
    // OneRow makes an unknown user_id a failure instead of a silent success.
    return WriteOne(QSqlDatabase::database(FConnection, false),
                    QStringLiteral("UPDATE accounts SET password_salt = NULL, password_hash = ? "
                                   "WHERE user_id = ?"),
                    {HashColumn(hash), UserId}, true);
}

TAccountResult TDemoDirectory::CreateAccount(const QString& UserId, const QString& DisplayName,
                                             const QString& Email, const QString& Password)
{
    // The checks run in this order, and only the first failure is reported.
    if (!ValidId(UserId))
        return TAccountResult::BadUserId;
    if (!ValidDisplayName(DisplayName))
        return TAccountResult::BadDisplayName;
    if (!ValidId(Email))
        return TAccountResult::BadEmail;
    if (!ValidPassword(Password))
        return TAccountResult::BadPassword;
    // Hashing takes a while: not inside the write lock.
    const QByteArray hash = HashPassword(Password);
    if (hash.isEmpty())
        return TAccountResult::DatabaseError;

    const QSqlDatabase database = QSqlDatabase::database(FConnection, false);
    TTransaction transaction(database);
    if (!transaction.IsOpen())
        return TAccountResult::DatabaseError;
    bool failed = false;
    // The lookups run inside the IMMEDIATE transaction, so no other connection can take the id or
    // address between this check and the insert. A taken id is reported before a taken e-mail.
    const bool idTaken = RowOf(database, "user_id", UserId, &failed).has_value();
    const bool emailTaken = RowOf(database, "email", Email, &failed).has_value();
    if (failed)
        return TAccountResult::DatabaseError;
    if (idTaken)
        return TAccountResult::UserIdTaken;
    if (emailTaken)
        return TAccountResult::EmailTaken;

    TSeedAccount account;
    account.UserId = UserId;
    account.DisplayName = DisplayName.trimmed();
    // Example: "  Ann  Marie Lee " is stored as display name "Ann  Marie Lee", with first name
    // "Ann" and last name "Marie Lee".
    const QString name = account.DisplayName.simplified();
    const qsizetype space = name.indexOf(QLatin1Char(' '));
    account.FirstName = space < 0 ? name : name.left(space);
    account.LastName = space < 0 ? QString() : name.mid(space + 1);
    account.Email = Email;
    // Other fields keep TSeedAccount's defaults: DefaultFlags, status 0, no details and no
    // contacts. InsertAccount adds an initials card.
    account.Role = QStringLiteral("user");
    QSqlQuery query(database);
    if (!InsertAccount(query, account, hash))
        return TAccountResult::DatabaseError;
    query.finish();
    return transaction.Commit() ? TAccountResult::Done : TAccountResult::DatabaseError;
}

TAccountResult TDemoDirectory::SetPassword(const QString& UserId, const QString& Password)
{
    if (!ValidId(UserId))
        return TAccountResult::BadUserId;
    if (!ValidPassword(Password))
        return TAccountResult::BadPassword;
    // StorePassword's one-row check would refuse an unknown user too, but then the answer would be
    // DatabaseError instead of NotFound.
    if (!Account(UserId))
        return TAccountResult::NotFound;
    return StorePassword(UserId, Password) ? TAccountResult::Done : TAccountResult::DatabaseError;
}

TAccountResult TDemoDirectory::RemoveAccount(const QString& UserId)
{
    if (!ValidId(UserId))
        return TAccountResult::BadUserId;
    const QSqlDatabase database = QSqlDatabase::database(FConnection, false);
    TTransaction transaction(database);
    QSqlQuery query(database);
    // With foreign keys on, this one delete also removes the account's details, contacts in both
    // directions and calls.
    if (!transaction.IsOpen() ||
        !Exec(query, QStringLiteral("DELETE FROM accounts WHERE user_id = ?"), {UserId}))
        return TAccountResult::DatabaseError;
    if (query.numRowsAffected() == 0)
        return TAccountResult::NotFound;
    query.finish();
    return transaction.Commit() ? TAccountResult::Done : TAccountResult::DatabaseError;
}

QStringList TDemoDirectory::UserInfo(const QString& UserId) const
{
    if (!ValidId(UserId))
        return {};
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    // The LEFT JOIN gives a known account without details one row with a NULL field. The result is
    // then UserInfoCount empty texts, while an unknown account gives an empty list.
    if (!Exec(query,
              QStringLiteral("SELECT d.field, d.text FROM accounts a "
                             "LEFT JOIN user_details d ON d.account = a.id WHERE a.user_id = ?"),
              {UserId}))
        return {};
    QStringList texts;
    while (query.next()) {
        if (texts.isEmpty())
            texts = QStringList(UserInfoCount);
        const int field = query.value(0).toInt();
        // A NULL field reads as 0 through toInt, so the null test keeps it from landing in field
        // 0.
        if (!query.isNull(0) && field >= 0 && field < UserInfoCount)
            texts[field] = query.value(1).toString();
    }
    return texts;
}

TDemoPhoto TDemoDirectory::Photo(const QString& UserId) const
{
    if (!ValidId(UserId))
        return {};
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    if (!Exec(query, QStringLiteral("SELECT photo, photo_format FROM accounts WHERE user_id = ?"),
              {UserId}) ||
        !query.next() || query.isNull(0))
        return {};
    return {query.value(0).toByteArray(), query.value(1).toString().toLatin1()};
}

// ---- presence ----

bool TDemoDirectory::SetPresence(const QString& UserId, int Status, const QString& Conference)
{
    // The same bounds as the schema's CHECK. An empty Conference is allowed and clears it.
    if (!ValidId(UserId) || Status < -1 || Status > 5 || !Fits(Conference, MaxIdBytes) ||
        HasControl(Conference))
        return false;
    return WriteOne(
        QSqlDatabase::database(FConnection, false),
        QStringLiteral("UPDATE accounts SET status = ?, conference = ? WHERE user_id = ?"),
        {Status, Conference, UserId}, true);
}

std::optional<TDemoPresence> TDemoDirectory::Presence(const QString& UserId) const
{
    if (!ValidId(UserId))
        return std::nullopt;
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    if (!Exec(query, QStringLiteral("SELECT status, conference FROM accounts WHERE user_id = ?"),
              {UserId}) ||
        !query.next())
        return std::nullopt;
    return TDemoPresence{query.value(0).toInt(), query.value(1).toString()};
}

QStringList TDemoDirectory::Watchers(const QString& UserId) const
{
    if (!ValidId(UserId))
        return {};
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    // Returns the user ids of every account whose address book lists UserId, sorted.
    if (!Exec(
            query,
            QStringLiteral("SELECT o.user_id FROM contacts c "
                           "JOIN accounts o ON o.id = c.owner JOIN accounts u ON u.id = c.contact "
                           "WHERE u.user_id = ? ORDER BY o.user_id"),
            {UserId}))
        return {};
    QStringList owners;
    while (query.next())
        owners << query.value(0).toString();
    return owners;
}

// ---- address books ----

QList<TDirectoryUser> TDemoDirectory::AddressBook(const QString& Owner) const
{
    if (!ValidId(Owner))
        return {};
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    if (!Exec(query,
              QStringLiteral("SELECT a.user_id, a.display_name, a.conference, a.status "
                             "FROM contacts c JOIN accounts a ON a.id = c.contact "
                             "JOIN accounts o ON o.id = c.owner WHERE o.user_id = ? ORDER BY c.id"),
              {Owner}))
        return {};
    return ReadUsers(query, false);
}

TBookResult TDemoDirectory::AddContactRow(const QString& Owner, const QString& Key, bool ByEmail)
{
    // The order of answers: bad ids NotValid, unknown owner or self NotValid, unknown contact
    // NotFound, already listed AlreadyInBook.
    if (!ValidId(Owner) || !ValidId(Key))
        return TBookResult::NotValid;
    const QSqlDatabase database = QSqlDatabase::database(FConnection, false);
    TTransaction transaction(database);
    if (!transaction.IsOpen())
        return TBookResult::DatabaseError;
    bool failed = false;
    const std::optional<qint64> owner = RowOf(database, "user_id", Owner, &failed);
    const std::optional<qint64> contact =
        RowOf(database, ByEmail ? "email" : "user_id", Key, &failed);
    if (failed)
        return TBookResult::DatabaseError;
    if (!owner || (contact && *contact == *owner))
        return TBookResult::NotValid;
    if (!contact)
        return TBookResult::NotFound;

    QSqlQuery query(database);
    // An explicit test gives AlreadyInBook; the insert alone would fail the UNIQUE constraint and
    // report DatabaseError.
    if (!Exec(query, QStringLiteral("SELECT 1 FROM contacts WHERE owner = ? AND contact = ?"),
              {*owner, *contact}))
        return TBookResult::DatabaseError;
    if (query.next())
        return TBookResult::AlreadyInBook;
    if (!Exec(query, QStringLiteral("INSERT INTO contacts (owner, contact) VALUES (?, ?)"),
              {*owner, *contact}))
        return TBookResult::DatabaseError;
    query.finish();
    return transaction.Commit() ? TBookResult::Done : TBookResult::DatabaseError;
}

TBookResult TDemoDirectory::AddContact(const QString& Owner, const QString& UserId)
{
    return AddContactRow(Owner, UserId, false);
}

TBookResult TDemoDirectory::AddContactByEmail(const QString& Owner, const QString& Email)
{
    return AddContactRow(Owner, Email, true);
}

TBookResult TDemoDirectory::DeleteContact(const QString& Owner, const QString& UserId)
{
    if (!ValidId(Owner) || !ValidId(UserId))
        return TBookResult::NotValid;
    const QSqlDatabase database = QSqlDatabase::database(FConnection, false);
    TTransaction transaction(database);
    if (!transaction.IsOpen())
        return TBookResult::DatabaseError;
    bool failed = false;
    const std::optional<qint64> owner = RowOf(database, "user_id", Owner, &failed);
    if (failed)
        return TBookResult::DatabaseError;
    if (!owner)
        return TBookResult::NotValid;

    QSqlQuery query(database);
    // An unknown UserId makes the subquery NULL, which matches no row, so it ends as NotFound.
    if (!Exec(query,
              QStringLiteral("DELETE FROM contacts WHERE owner = ? AND contact = "
                             "(SELECT id FROM accounts WHERE user_id = ?)"),
              {*owner, UserId}))
        return TBookResult::DatabaseError;
    if (query.numRowsAffected() == 0)
        return TBookResult::NotFound;
    return transaction.Commit() ? TBookResult::Done : TBookResult::DatabaseError;
}

// ---- call history ----

bool TDemoDirectory::RecordCall(const QString& Owner, int Kind, const QString& Peer,
                                const QDateTime& When)
{
    if (!ValidId(Owner) || !ValidId(Peer) || Kind < 3 || Kind > 5 || !When.isValid())
        return false;
    const QSqlDatabase database = QSqlDatabase::database(FConnection, false);
    TTransaction transaction(database);
    if (!transaction.IsOpen())
        return false;
    bool failed = false;
    const std::optional<qint64> owner = RowOf(database, "user_id", Owner, &failed);
    const std::optional<qint64> peer = RowOf(database, "user_id", Peer, &failed);
    if (failed || !owner || !peer)
        return false;

    QSqlQuery query(database);
    // After the insert, only the newest MaxHistory calls of that owner and kind are kept. Example
    // with a limit of 2 and calls at times 10, 20 and 30: the call at 10 is deleted. Calls with
    // the same time are ranked by id.
    return Exec(query,
                QStringLiteral("INSERT INTO calls (owner, kind, peer, at) VALUES (?, ?, ?, ?)"),
                {*owner, Kind, *peer, When.toSecsSinceEpoch()}) &&
           Exec(query,
                QStringLiteral("DELETE FROM calls WHERE owner = ? AND kind = ? AND id NOT IN "
                               "(SELECT id FROM calls WHERE owner = ? AND kind = ? "
                               "ORDER BY at DESC, id DESC LIMIT ?)"),
                {*owner, Kind, *owner, Kind, MaxHistory}) &&
           transaction.Commit();
}

QList<TDirectoryUser> TDemoDirectory::History(const QString& Owner, int Kind) const
{
    if (!ValidId(Owner) || Kind < 3 || Kind > 5)
        return {};
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    if (!Exec(query,
              QStringLiteral("SELECT p.user_id, p.display_name, p.conference, p.status, c.at "
                             "FROM calls c JOIN accounts p ON p.id = c.peer "
                             "JOIN accounts o ON o.id = c.owner "
                             "WHERE o.user_id = ? AND c.kind = ? ORDER BY c.at DESC, c.id DESC"),
              {Owner, Kind}))
        return {};
    return ReadUsers(query, true);
}

// ---- directory search ----

QList<TDirectoryUser> TDemoDirectory::Search(const TSearchCondition& Condition, int Limit) const
{
    // A zero or negative limit, or an oversized prefix, returns nothing without a query.
    if (Limit <= 0 || !Fits(Condition.Prefix, MaxIdBytes))
        return {};
    const char* column = nullptr;
    switch (Condition.Field) {
    case TSearchField::FirstName:
        column = "first_name";
        break;
    case TSearchField::LastName:
        column = "last_name";
        break;
    case TSearchField::Email:
        column = "email";
        break;
    }
    // A Field value outside the three cases leaves column null, and the search gives nothing.
    if (!column)
        return {};
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    // SQLite's LIKE ignores ASCII case by default. The limit is capped: 5000 becomes 1000.
    if (!Exec(query,
              QStringLiteral("SELECT user_id, display_name, conference, status FROM accounts "
                             "WHERE %1 LIKE ? ESCAPE '\\' "
                             "ORDER BY display_name COLLATE NOCASE, user_id LIMIT ?")
                  .arg(QLatin1String(column)),
              {LikePattern(Condition), std::min(Limit, MaxSearchLimit)}))
        return {};
    return ReadUsers(query, false);
}

// ---- server properties ----

QMap<QString, QString> TDemoDirectory::ServerProperties() const
{
    QSqlQuery query(QSqlDatabase::database(FConnection, false));
    QMap<QString, QString> properties;
    // A QMap keeps the properties sorted by name, whatever order the table returns.
    if (Exec(query, QStringLiteral("SELECT name, value FROM server_properties"))) {
        while (query.next())
            properties.insert(query.value(0).toString(), query.value(1).toString());
    }
    return properties;
}

bool TDemoDirectory::SetServerProperty(const QString& Name, const QString& Value)
{
    if (Name.isEmpty() || !Fits(Name, MaxIdBytes) || HasControl(Name) || !Fits(Value, MaxTextBytes))
        return false;
    // Inserts a new name or replaces the value of an existing one, in a transaction of its own.
    return WriteOne(QSqlDatabase::database(FConnection, false),
                    QStringLiteral("INSERT INTO server_properties (name, value) VALUES (?, ?) "
                                   "ON CONFLICT (name) DO UPDATE SET value = excluded.value"),
                    {Name, Value}, false);
}
