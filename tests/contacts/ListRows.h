#pragma once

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

} // namespace ContactsFixture
