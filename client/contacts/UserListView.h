#pragma once

#include <QList>
#include <QString>
#include <functional>

class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TKrCore;

// The lists of users in the address book, search and history windows: the
// name in the one visible column, the user ID in a hidden second column; read
// only, one row at a time, on white, with a pop-up menu.
QTreeWidget* MakeUserList(QWidget* Parent);

// Opens Menu over the list where it was asked for, after Popup has set its
// items for Entry: the selected row when the pointer is on it, else none (over
// empty space the row still selected is not the one the user points at).
void ConnectUserListMenu(QTreeWidget* List, QMenu* Menu,
                         std::function<void(const QTreeWidgetItem* Entry)> Popup);

// Runs Action on a double click in the list and on Enter in it.
void ConnectUserListActivation(QTreeWidget* List, std::function<void()> Action);

// Rows in text order of their names: without regard to case, then exactly.
void SortByName(QList<QTreeWidgetItem*>& Items);

// The user ID a row holds.
QString UserIDOf(const QTreeWidgetItem* Item);

// Whether the account may add to and delete from its address book.
bool CanModifyBook(const TKrCore* KrCore);
