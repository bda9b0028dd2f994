#pragma once

#include <QString>

#include <vector>

// Who has whom in the address book: user i's friends, and, the other way
// round, whose books hold user i (who hears of i's presence).
struct TFriendGraph
{
    enum class TShape
    {
        Ring,  // user i has i+1 .. i+K
        Random // K distinct others, chosen with a fixed seed
    };

    TFriendGraph(int Users, int Friends, TShape Shape);

    std::vector<std::vector<int>> Books;
    std::vector<std::vector<int>> Watchers;
};

QString LoadUserId(int Index);

// Makes the store of a fresh data folder with one account per user of Graph,
// each with Password and the friends of the graph in its address book.
bool PrepareStore(const QString& Folder, const TFriendGraph& Graph, const QString& Password,
                  QString* Error);
