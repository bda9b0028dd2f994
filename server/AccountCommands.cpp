/*
 * Carries out the server's account commands against a TDemoDirectory store and turns each result
 * into the program's exit code. RunAccountCommand first checks the verb, the number of words and
 * that --name and --email come only with add-user. It then lists accounts to standard output or
 * calls the store's remove, set-password or create operation. Reason turns a TAccountResult into a
 * message, and Outcome reports either the success text or that message. The password is read only
 * after every argument check has passed, so a usage error never prompts for one.
 */
#include "AccountCommands.h"

#include "Console.h"
#include "ExitCodes.h"

#include "service/DemoDirectory.h"

#include <cstdio>
#include <unistd.h>

namespace {

// Every length limit is quoted from TDemoDirectory::MaxIdBytes, so the messages follow the store's
// own limit; Done gives no text because Outcome never asks for it.
QString Reason(TAccountResult Result, const QString& UserId, const QString& Email)
{
    const QString limit = QString::number(TDemoDirectory::MaxIdBytes);
    switch (Result) {
    case TAccountResult::Done:
        break;
    case TAccountResult::BadUserId:
        return QStringLiteral("a user id is 1 to %1 bytes without blanks or control characters")
            .arg(limit);
    case TAccountResult::BadDisplayName:
        return QStringLiteral("a name is 1 to %1 bytes without control characters").arg(limit);
    case TAccountResult::BadEmail:
        return QStringLiteral(
                   "an e-mail address is 1 to %1 bytes without blanks or control characters")
            .arg(limit);
    case TAccountResult::BadPassword:
        return QStringLiteral("a password is 1 to %1 bytes").arg(limit);
    case TAccountResult::UserIdTaken:
        return QStringLiteral("the user id %1 is taken").arg(UserId);
    case TAccountResult::EmailTaken:
        return QStringLiteral("the e-mail address %1 belongs to another account").arg(Email);
    case TAccountResult::NotFound:
        return QStringLiteral("there is no account %1").arg(UserId);
    case TAccountResult::DatabaseError:
        return QStringLiteral("the store could not be changed");
    }
    // Reached only for a value outside the listed cases.
    return {};
}

// Only the add-user path passes Email, which is the one reason text that names an address.
int Outcome(TAccountResult Result, const QString& Done, const QString& UserId,
            const QString& Email = {})
{
    if (Result == TAccountResult::Done) {
        Report(Done);
        return ExitSuccess;
    }
    Report(QStringLiteral("pellory-server: ") + Reason(Result, UserId, Email));
    return ExitFailure;
}

// The new password; on a terminal it is asked for twice.
std::optional<QString> NewPassword()
{
    // Far more than a password may have: the store refuses a long one with
    // its reason rather than have it cut here.
    constexpr int MaxLineBytes = 4096;
    // No line at all gives nullopt, which is different from an empty line.
    const std::optional<QString> password =
        ReadSecretLine(QStringLiteral("New password: "), MaxLineBytes);
    if (!password) {
        Report(QStringLiteral("pellory-server: no password given (one line on standard input)"));
        return std::nullopt;
    }
    // Confirmation is asked only on a terminal, so a script pipes the password once; a failed
    // second read gives nullopt, which also counts as a difference.
    if (::isatty(STDIN_FILENO) == 1 &&
        ReadSecretLine(QStringLiteral("Again: "), MaxLineBytes) != password) {
        Report(QStringLiteral("pellory-server: the passwords differ"));
        return std::nullopt;
    }
    return password;
}

// Usage errors get ExitUsage rather than ExitFailure, so callers can tell a bad command line from
// a failed change.
int Usage(const QString& Message)
{
    Report(QStringLiteral("pellory-server: %1 (see --help)").arg(Message));
    return ExitUsage;
}

} // namespace

int RunAccountCommand(TDemoDirectory& Store, const QStringList& Command, const QString& Name,
                      const QString& Email)
{
    const QString verb = Command.value(0);
    // The count includes the verb: "list" stands alone, while "passwd alice" has 2 words.
    const qsizetype wanted = verb == QLatin1String("list") ? 1 : 2;
    // The verb is checked before the count, so "foo bar baz" reports an unknown command.
    if (verb != QLatin1String("add-user") && verb != QLatin1String("passwd") &&
        verb != QLatin1String("remove") && verb != QLatin1String("list"))
        return Usage(QStringLiteral("unknown command \"%1\"").arg(verb));
    if (Command.size() != wanted)
        return Usage(wanted == 1 ? QStringLiteral("list takes no user")
                                 : QStringLiteral("%1 takes one user id").arg(verb));
    if ((!Name.isEmpty() || !Email.isEmpty()) && verb != QLatin1String("add-user"))
        return Usage(QStringLiteral("--name and --email belong to add-user"));
    const QString user = Command.value(1);

    // Each account gives one UTF-8 line with the user id, name and e-mail separated by tabs; a
    // failed flush (for example, a closed pipe) makes the exit code a failure.
    if (verb == QLatin1String("list")) {
        for (const TDemoAccount& account : Store.Accounts()) {
            const QByteArray line = QStringLiteral("%1\t%2\t%3\n")
                                        .arg(account.UserId, account.DisplayName, account.Email)
                                        .toUtf8();
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        }
        return std::fflush(stdout) == 0 ? ExitSuccess : ExitFailure;
    }
    // Removing needs no password, so it returns before the prompt.
    if (verb == QLatin1String("remove"))
        return Outcome(Store.RemoveAccount(user), QStringLiteral("removed %1").arg(user), user);

    // Checked before NewPassword so a missing option never costs the user a prompt.
    if (verb == QLatin1String("add-user") && (Name.isEmpty() || Email.isEmpty()))
        return Usage(QStringLiteral("add-user needs --name and --email"));
    const std::optional<QString> password = NewPassword();
    if (!password)
        return ExitFailure;
    if (verb == QLatin1String("passwd"))
        return Outcome(Store.SetPassword(user, *password),
                       QStringLiteral("changed the password of %1").arg(user), user);
    // Only add-user reaches here.
    return Outcome(Store.CreateAccount(user, Name, Email, *password),
                   QStringLiteral("added %1").arg(user), user, Email);
}
