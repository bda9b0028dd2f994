/*
 * Gives a message's wire type and splits a user list into messages of at most MaxListUsers users.
 */
#include "WireMessages.h"

namespace Wire {

QLatin1StringView TypeName(const TMessage& Message)
{
    return std::visit([](const auto& M) { return M.Type; }, Message);
}

QList<TUserList> SplitUserList(int Kind, const QList<TServiceUser>& Users)
{
    QList<TUserList> parts;
    // The isEmpty test still yields one message for an empty list; 1200 users give 500, 500 and
    // 200, with More true, true, false.
    for (qsizetype first = 0; first < Users.size() || parts.isEmpty(); first += MaxListUsers)
        parts.append({Kind, Users.mid(first, MaxListUsers), first + MaxListUsers < Users.size()});
    return parts;
}

} // namespace Wire
