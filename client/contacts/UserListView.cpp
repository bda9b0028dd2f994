/*
 * Creates and wires the user lists that other windows share. MakeUserList builds a two-column tree
 * whose second column is hidden, and UserIDOf reads the user ID back from that column.
 * ConnectUserListMenu and ConnectUserListActivation add behaviour after creation; the activation
 * filter is parented to the list, so it lives and dies with it. SortByName orders rows, and
 * CanModifyBook checks the account's rights.
 */
#include "UserListView.h"

#include "engine/KrClient.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTreeWidget>
#include <algorithm>

namespace {

// Runs one action for two gestures. It is the list's QObject child, so deleting the list deletes
// the filter too.
class TActivationFilter : public QObject
{
public:
    TActivationFilter(QTreeWidget* List, std::function<void()> Action)
        : QObject(List), FList(List), FAction(std::move(Action))
    {
        // Both objects are watched: key presses reach the list widget, but mouse events reach its
        // viewport.
        List->installEventFilter(this);
        List->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        // The double click is not consumed, so the list still handles it as usual after the action
        // has run.
        if (Event->type() == QEvent::MouseButtonDblClick && Watched == FList->viewport()) {
            FAction();
        } else if (Event->type() == QEvent::KeyPress && Watched == FList) {
            const int key = static_cast<QKeyEvent*>(Event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                FAction();
                // Enter is consumed, so the view does not also act on it after the action.
                return true;
            }
        }
        return false;
    }

private:
    QTreeWidget* FList;
    std::function<void()> FAction;
};

} // namespace

QTreeWidget* MakeUserList(QWidget* Parent)
{
    auto list = new QTreeWidget(Parent);
    list->setColumnCount(2);
    list->hideColumn(1);
    list->setRootIsDecorated(false);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformRowHeights(true);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->header()->setSectionResizeMode(QHeaderView::Fixed);
    list->header()->setSectionsMovable(false);
    // The one shown column fills the list, with or without a vertical scroll
    // bar, so the list never scrolls sideways.
    list->header()->setStretchLastSection(true);
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, Qt::white);
    list->setPalette(palette);
    return list;
}

void ConnectUserListMenu(QTreeWidget* List, QMenu* Menu,
                         std::function<void(const QTreeWidgetItem* Entry)> Popup)
{
    // Menu is the connection's context object, so the connection ends when the menu is destroyed.
    // Pos is in viewport coordinates, which is what itemAt expects and what mapToGlobal converts
    // from.
    QObject::connect(List, &QWidget::customContextMenuRequested, Menu,
                     [List, Menu, Popup = std::move(Popup)](const QPoint& Pos) {
                         const QTreeWidgetItem* pointed = List->itemAt(Pos);
                         Popup(pointed && pointed->isSelected() ? pointed : nullptr);
                         Menu->popup(List->viewport()->mapToGlobal(Pos));
                     });
}

void ConnectUserListActivation(QTreeWidget* List, std::function<void()> Action)
{
    // Nothing keeps the pointer: the list owns the filter through its parent.
    new TActivationFilter(List, std::move(Action));
}

void SortByName(QList<QTreeWidgetItem*>& Items)
{
    std::stable_sort(
        Items.begin(), Items.end(), [](const QTreeWidgetItem* A, const QTreeWidgetItem* B) {
            const int order = QString::compare(A->text(0), B->text(0), Qt::CaseInsensitive);
            // When two names differ only in case, the exact comparison breaks the tie. For
            // example, "bob" and "Bob" compare equal at first, and then "Bob" sorts first because
            // uppercase letters have lower codes. Names that are exactly equal keep their input
            // order, because the sort is stable.
            return order != 0 ? order < 0 : A->text(0) < B->text(0);
        });
}

QString UserIDOf(const QTreeWidgetItem* Item)
{
    return Item->text(1);
}

bool CanModifyBook(const TKrCore* KrCore)
{
    // A missing core means no rights.
    return KrCore && KrCore->Rights().count(arModifyAB) != 0;
}
