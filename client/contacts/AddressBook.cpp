/*
 * Keeps the client's copies of the address book, search results and call history, and tracks add
 * and delete requests until their results arrive. SetKrCore installs the engine hooks that feed
 * HandleUserList and HandleBookResult. Every request stores the number the engine returned for it,
 * and HandleBookResult matches a result to its request by that number. A delivered list replaces
 * its copy completely, while a status change edits a single book record in place.
 */
#include "AddressBook.h"

#include "engine/KrClient.h"

#include <algorithm>

namespace {

// The first record of List with this exact UserID, or null.
template <typename TList> auto FindByUserID(TList& List, const QString& Key)
{
    // A template, so it serves both the const lists of FindRecord and the mutable book in
    // ApplyStatusChange. The pointer it returns points into the list itself.
    const auto found = std::find_if(List.begin(), List.end(),
                                    [&Key](const TBookRecord& R) { return R.UserID == Key; });
    return found != List.end() ? &*found : nullptr;
}

} // namespace

TKrBooks::TKrBooks(QObject* Owner) : QObject(Owner) {}

void TKrBooks::SetKrCore(TKrCore* Value)
{
    FKrCore = Value;
    if (!FKrCore)
        return;
    // Replaces any hook the core already held for lists and results; only this object receives
    // them afterwards.
    FKrCore->OnListArrival = [this](TKrCore*, int Kind, const QStringList& List) {
        HandleUserList(Kind, List);
    };
    FKrCore->OnBookResult = [this](TKrCore*, int Result, int RequestId) {
        HandleBookResult(Result, RequestId);
    };
}

void TKrBooks::AddRequest(const QString& Name, const QString& UserID, TActionEnum Action,
                          int Number)
{
    // Name and user ID are cut to MaxText (255) characters before they are stored.
    FRequests.append(
        {Name.left(TBookRecord::MaxText), UserID.left(TBookRecord::MaxText), Action, Number});
}

void TKrBooks::AddFriendByEmail(const QString& Email)
{
    if (!FKrCore)
        return;
    // The e-mail address serves as the request's name, so the result notice can name it. The book
    // (kind 1) is asked for again right away rather than after the result.
    AddRequest(Email, QString(), aeAdd, FKrCore->BookAddByEmail(Email));
    RequestList(1);
}

void TKrBooks::AddFriend(const QString& Name, const QString& UserID)
{
    if (!FKrCore)
        return;
    AddRequest(Name, QString(), aeAdd, FKrCore->BookAddContact(UserID));
    RequestList(1);
}

void TKrBooks::DeleteFriend(const QString& Name, const QString& UserID)
{
    if (!FKrCore)
        return;
    AddRequest(Name, UserID, aeDelete, FKrCore->BookDeleteUser(UserID));
    RequestList(1);
}

void TKrBooks::RequestList(int Kind)
{
    if (FKrCore)
        FKrCore->BookRequestList(Kind);
}

void TKrBooks::SearchUsers(const QString& Filter)
{
    if (FKrCore)
        FKrCore->BookSearch(Filter);
}

// Example: "50%" with Ch '%' gives "50[%]".
QString TKrBooks::BracketChar(const QString& Text, QChar Ch)
{
    QString result;
    result.reserve(Text.size());
    for (const QChar c : Text) {
        if (c == Ch) {
            result += QLatin1Char('[');
            result += c;
            result += QLatin1Char(']');
        } else {
            result += c;
        }
    }
    return result;
}

const QList<TBookRecord>* TKrBooks::List(int ListSel) const
{
    switch (ListSel) {
    case 0:
    case 1:
        // Lists 0 and 1 are both the book; CopyList filters 1 down to its online records.
        return &FBook;
    case 2:
        return &FSearchResults;
    case 3:
        return &FHistory;
    default:
        return nullptr;
    }
}

QString TKrBooks::GetUserField(const QString& Key, int Field, int ListSel) const
{
    const TBookRecord* record = FindRecord(Key, ListSel);
    if (!record)
        return {};
    switch (Field) {
    case 0:
        return record->Conference;
    case 1:
        return record->UserID;
    case 2:
        return record->DisplayName;
    case 3:
        // The status is returned as decimal text, for example "5" for a conference owner.
        return QString::number(record->Status);
    case 4:
        return record->DateTime;
    default:
        return {};
    }
}

const TBookRecord* TKrBooks::FindRecord(const QString& Key, int ListSel) const
{
    const QList<TBookRecord>* list = List(ListSel);
    return list ? FindByUserID(*list, Key) : nullptr;
}

void TKrBooks::CopyList(QList<const TBookRecord*>& Dest, int Which) const
{
    const QList<TBookRecord>* list = List(Which); // 1 is the book too, its online part
    if (!list)
        return;
    for (const TBookRecord& record : *list)
        if (Which != 1 || record.Online())
            Dest.append(&record);
}

void TKrBooks::ClearAll()
{
    FBook.clear();
    FSearchResults.clear();
    FHistory.clear();
    // Pending requests are dropped too, so any result that arrives later matches nothing and is
    // ignored.
    FRequests.clear();
}

void TKrBooks::HandleUserList(int Kind, const QStringList& Strings)
{
    if (Kind == 10) {
        if (Strings.size() < 4)
            return;
        ApplyStatusChange(Strings);
        // The third string is passed on as the ID, which may be a conference rather than the user.
        if (OnStatusNotify)
            OnStatusNotify(this, Strings.at(2), Strings.at(3).toInt());
        return;
    }
    // Kinds other than 1, 3 to 5, 6 and 10 are ignored without any notice.
    QList<TBookRecord>* target = Kind == 1                ? &FBook
                                 : Kind == 6              ? &FSearchResults
                                 : Kind >= 3 && Kind <= 5 ? &FHistory
                                                          : nullptr;
    if (!target)
        return;
    const bool history = Kind >= 3 && Kind <= 5;
    // Cleared before filling, so an empty delivery empties the list and still raises OnUserList.
    target->clear();
    // Five strings a user; a short last group is read as far as it goes.
    for (qsizetype i = 0; i < Strings.size(); i += 5) {
        TBookRecord record;
        record.UserID = Strings.value(i).left(TBookRecord::MaxText);
        record.DisplayName = Strings.value(i + 1).left(TBookRecord::MaxText);
        record.Conference = Strings.value(i + 2).left(TBookRecord::MaxText);
        // Example: with 7 strings the second record reads indices 5 and 6; value() gives empty
        // text for 7 and up, so its Status becomes 0.
        record.Status = Strings.value(i + 3).toInt();
        if (history)
            record.DateTime = Strings.value(i + 4).left(TBookRecord::MaxDateTime);
        target->append(record);
    }
    if (OnUserList)
        OnUserList(this, unsigned(Kind));
}

// A status change names its user first; its third text is that user's id
// again, or else the conference the user now runs.
void TKrBooks::ApplyStatusChange(const QStringList& Strings)
{
    // Only the book is updated here; search results and history keep their old status.
    const QString userID = Strings.at(0).left(TBookRecord::MaxText);
    TBookRecord* found = FindByUserID(FBook, userID);
    if (!found)
        return;
    found->Status = Strings.at(3).toInt();
    const QString third = Strings.at(2).left(TBookRecord::MaxText);
    // A third text that is empty or equal to the user ID clears the conference, except for a
    // status-5 owner, who keeps the one on record.
    if (!third.isEmpty() && third != userID)
        found->Conference = third;
    else if (found->Status != TBookRecord::ConferenceOwnerStatus)
        found->Conference.clear();
    if (OnBookUserChanged)
        OnBookUserChanged(this, userID);
}

void TKrBooks::HandleBookResult(int Result, int RequestNumber)
{
    for (qsizetype i = 0; i < FRequests.size(); ++i) {
        if (FRequests.at(i).RequestNumber != RequestNumber)
            continue;
        // Only the first request with this number is removed and reported; a result with no
        // matching request is dropped without any notice.
        const TBookRequest request = FRequests.takeAt(i);
        // Result is cast to TBookMessages as it stands: 0 is bmDone, 1 bmNotFound, and so on.
        if (OnBookNotify)
            OnBookNotify(request.Name, request.Action, TBookMessages(Result));
        return;
    }
}
