#pragma once

#include "ListRows.h"
#include "OrvantaFake.h"

#include <QList>
#include <QPair>
#include <QStringList>

// Users as the engine lists them, and what the windows of users show and send.
namespace ContactsFixture {

struct TListedUser
{
    TListedUser(const QString& ID, const QString& Name, int State = 1, const QString& Conf = {},
                const QString& When = {})
        : UserID(ID), DisplayName(Name), Status(State), Conference(Conf), DateTime(When)
    {
    }
    QString UserID;
    QString DisplayName;
    int Status;
    QString Conference;
    QString DateTime; // call history only
};

// The strings the engine component hands over for a list: five per user.
inline QStringList ListStrings(const QList<TListedUser>& Users)
{
    QStringList strings;
    for (const TListedUser& user : Users)
        strings << user.UserID << user.DisplayName << user.Conference
                << QString::number(user.Status) << user.DateTime;
    return strings;
}

// The engine's address book requests other than list requests: operation and text.
inline QList<QPair<int, QByteArray>> BookRequests()
{
    QList<QPair<int, QByteArray>> requests;
    for (const TFakeCall& call : TOrvantaFake::Calls("KrAddressBook"))
        if (call.Args.value(1).toInt() != 0)
            requests.append({call.Args.value(1).toInt(), call.Args.value(2).toByteArray()});
    return requests;
}

// The kinds of the lists asked for, in order.
inline QList<int> ListRequests()
{
    QList<int> kinds;
    for (const TFakeCall& call : TOrvantaFake::Calls("KrAddressBook"))
        if (call.Args.value(1).toInt() == 0)
            kinds.append(call.Args.value(3).toInt());
    return kinds;
}

} // namespace ContactsFixture
