#pragma once

#include <QMenu>
#include <QStringList>
#include <QTest>
#include <QTreeWidget>

namespace ContactsFixture {

// The texts of one column of a list of users, top to bottom.
inline QStringList Column(const QTreeWidget* List, int Index)
{
    QStringList texts;
    for (int i = 0; i < List->topLevelItemCount(); ++i)
        texts << List->topLevelItem(i)->text(Index);
    return texts;
}

// Selects the row of this user, as a click on it does.
inline void SelectUser(QTreeWidget* List, const QString& UserID)
{
    const QList<QTreeWidgetItem*> found = List->findItems(UserID, Qt::MatchExactly, 1);
    QVERIFY(!found.isEmpty());
    List->setCurrentItem(found.first());
}

// Asks for List's pop-up menu as a right click does, on the selected row or on
// the empty space below the rows, and closes the menu again.
inline void RightClick(QTreeWidget* List, QMenu* Menu, bool OnSelected)
{
    QVERIFY(!List->selectedItems().isEmpty());
    const QRect row = List->visualItemRect(List->selectedItems().first());
    const QPoint at =
        OnSelected ? row.center() : QPoint(row.center().x(), List->viewport()->height() - 2);
    QCOMPARE(List->itemAt(at) != nullptr, OnSelected);
    emit List->customContextMenuRequested(at);
    Menu->close();
}

} // namespace ContactsFixture
