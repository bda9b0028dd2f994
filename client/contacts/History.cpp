/*
 * Shows one of the three call lists the service keeps, in a fixed-size window with three tab
 * buttons above a two-column list. Showing the window or clicking a tab asks the address book for
 * a list kind through RequestKind, which greys out the other tabs. The main window then calls
 * ShowHistory when that list has arrived; it enables every tab again, rebuilds the rows and sorts
 * them by an order key stored in each row. The row delegate compares that key with the main
 * window's missed-calls mark and bolds the new calls. Selecting a row remembers its user ID, which
 * double-click calling relies on.
 */
#include "History.h"

#include "contacts/AddressBook.h"
#include "contacts/UserListView.h"
#include "engine/KrClient.h"
#include "mainwindow/MainScreen.h"
#include "ui/Placed.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <algorithm>

THistoryForm* HistoryForm = nullptr;

namespace {

// Design size, passed unscaled to the base window and scaled for the fixed window size.
constexpr QSize ClientSize(242, 500);

// Draws the calls made since the main window's missed-calls mark in bold; the
// mark moves when the user answers the missed-calls notice, so it is read at
// every drawing.
class TNewCallDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override
    {
        // The base fills in text, icon and font first, so only the weight changes here.
        QStyledItemDelegate::initStyleOption(Option, Index);
        // Without a main window, or with an invalid mark (IsNewCall then answers false), every row
        // stays regular.
        if (MainForm && THistoryForm::IsNewCall(Index.data(THistoryForm::OrderKeyRole).toString(),
                                                MainForm->MissedSince()))
            Option->font.setBold(true);
    }
};

} // namespace

THistoryForm::THistoryForm(QWidget* Parent)
    : TSideWindow(QStringLiteral("Call History"), ClientSize, Parent)
{
    // CustomizeWindowHint with only title and close hints leaves the window without minimise or
    // maximise buttons.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(Scaled(ClientSize));

    SeSkinButton5 = new QPushButton(this);
    SeSkinButton6 = new QPushButton(this);
    SeSkinButton7 = new QPushButton(this);
    SeSkinSListView1 = MakeUserList(this);
    // The delegate is parented to the list, so it is destroyed with it; only the call column draws
    // through it.
    SeSkinSListView1->setItemDelegateForColumn(0, new TNewCallDelegate(SeSkinSListView1));

    SeSkinPopupMenu1 = new QMenu(this);
    CustomItem1 = SeSkinPopupMenu1->addAction(QString());
    CustomItem2 = SeSkinPopupMenu1->addAction(QString());

    connect(SeSkinButton5, &QPushButton::clicked, this, [this] { SeSkinButton5Click(); });
    connect(SeSkinButton6, &QPushButton::clicked, this, [this] { SeSkinButton6Click(); });
    connect(SeSkinButton7, &QPushButton::clicked, this, [this] { SeSkinButton7Click(); });
    // User information goes through the main window's profile command, not through
    // OpenSelectedProfile.
    connect(CustomItem1, &QAction::triggered, this, [] {
        if (MainForm)
            MainForm->ActionShowUserProfile->trigger();
    });
    connect(CustomItem2, &QAction::triggered, this, [this] { CustomItem2Click(); });
    connect(SeSkinSListView1, &QTreeWidget::itemSelectionChanged, this,
            [this] { SeSkinSListView1SelectItem(); });
    ConnectUserListActivation(SeSkinSListView1, [this] { SeSkinSListView1DblClick(); });
    ConnectUserListMenu(SeSkinSListView1, SeSkinPopupMenu1,
                        [this](const QTreeWidgetItem* Entry) { SeSkinPopupMenu1Popup(Entry); });

    FormCreate();
}

THistoryForm::~THistoryForm()
{
    // Cleared only while it still points here, so destroying another instance leaves the global
    // pointer alone.
    if (HistoryForm == this)
        HistoryForm = nullptr;
}

void THistoryForm::FormCreate()
{
    FCurrentKind = 0;
    Localize();
    // The three tabs share the window's width and the list fills the rest of it.
    const int buttonHeight = ScaledY(22);
    QPushButton* const tabs[] = {SeSkinButton5, SeSkinButton6, SeSkinButton7};
    for (int tab = 0; tab < 3; ++tab) {
        // Each edge is computed from the full width, so the widths add up exactly: at a width of
        // 242 the tabs start at 0, 80 and 161 and are 80, 81 and 81 wide.
        const int left = width() * tab / 3;
        tabs[tab]->setGeometry(left, 0, width() * (tab + 1) / 3 - left, buttonHeight);
    }
    const int top = buttonHeight + 1;
    // Clamped so that a very short window gets a zero-height list instead of a negative one.
    SeSkinSListView1->setGeometry(0, top, width(), std::max(0, height() - top));
}

void THistoryForm::Localize()
{
    setWindowTitle(LoadLocalizedString(55175));
    SeSkinButton5->setText(LoadLocalizedString(54944));
    SeSkinButton6->setText(LoadLocalizedString(54945));
    SeSkinButton7->setText(LoadLocalizedString(54946));
    CustomItem1->setText(LoadLocalizedString(55173));
    CustomItem2->setText(LoadLocalizedString(55174));
    SetColumnCaption();
}

void THistoryForm::SetColumnCaption()
{
    // The text ID is offset by the current kind: 0 missed, 1 received, 2 placed calls.
    SeSkinSListView1->headerItem()->setText(0, LoadLocalizedString(54973 + FCurrentKind));
}

void THistoryForm::FormShow()
{
    if (MainForm)
        MainForm->ActionHistory->setChecked(true);
    // Rows from an earlier showing are dropped at once; the missed calls fill the list only when
    // ShowHistory is called.
    SeSkinSListView1->clear();
    if (SeSkinButton5->isEnabled())
        SeSkinButton5->setFocus();
    // Below StatusMode 2 RequestKind does nothing, so the list then stays empty.
    RequestKind(3);
}

void THistoryForm::FormHide()
{
    if (MainForm)
        MainForm->ActionHistory->setChecked(false);
}

void THistoryForm::FormDeactivate()
{
    // Only the selection is dropped; FSelectedUID stays, so double-clicking still knows the user.
    SeSkinSListView1->clearSelection();
}

QTreeWidgetItem* THistoryForm::SelectedItem() const
{
    // value(0) yields null on an empty selection, which every caller checks.
    return SeSkinSListView1->selectedItems().value(0);
}

// ---- Rows ---------------------------------------------------------------------------------

QString THistoryForm::CallCaption(const TBookRecord& Record)
{
    // The date and time read "MM-dd-yyyy hh:mm:ss": the year is left out.
    return Record.DateTime.left(5) + QLatin1Char(' ') + Record.DateTime.mid(10, 6) +
           QLatin1String("  ") + Record.DisplayName;
}

// Characters 6 to 9 of "MM-dd-yyyy hh:mm:ss" are the year, so the key reads "yyyyMM-dd  hh:mm
// Name" and plain string comparison orders calls across years.
QString THistoryForm::CallOrderKey(const TBookRecord& Record)
{
    // The caption leaves the year out, so a call of last December would
    // otherwise come before one of this January and count as new.
    const QString year = Record.DateTime.mid(6, 4);
    const bool readable = year.size() == 4 && std::all_of(year.begin(), year.end(),
                                                          [](QChar C) { return C.isDigit(); });
    // "0000" sorts below every four-digit year, so an unreadable record counts as the oldest call.
    return (readable ? year : QStringLiteral("0000")) + CallCaption(Record);
}

bool THistoryForm::IsNewCall(const QString& OrderKey, const QDateTime& Since)
{
    if (!Since.isValid())
        return false;
    // The mark has the same layout as a key's first 16 characters, so comparing only that prefix
    // orders year, month, day, hour and minute; a call in the mark's own minute therefore counts
    // as new.
    const QString mark = Since.toString(QStringLiteral("yyyyMM-dd  hh:mm"));
    return QStringView(OrderKey).left(mark.size()).compare(mark) >= 0;
}

// ---- The lists ----------------------------------------------------------------------------

void THistoryForm::SeSkinButton5Click()
{
    RequestKind(3);
}

void THistoryForm::SeSkinButton6Click()
{
    RequestKind(5);
}

void THistoryForm::SeSkinButton7Click()
{
    RequestKind(4);
}

void THistoryForm::RequestKind(int Kind)
{
    // Lists are only asked for with a core in StatusMode 2 or above; otherwise tabs and rows stay
    // as they were.
    if (!KrCore || KrCore->StatusMode() < 2)
        return;
    // The clicked tab stays enabled and the other two stay grey until ShowHistory answers, so no
    // other kind can be asked for while a request is on its way.
    const QPushButton* own = Kind == 3 ? SeSkinButton5 : Kind == 5 ? SeSkinButton6 : SeSkinButton7;
    for (QPushButton* button : {SeSkinButton5, SeSkinButton6, SeSkinButton7})
        if (button != own)
            button->setEnabled(false);
    SeSkinSListView1->clearSelection();
    if (KrBooks)
        KrBooks->RequestList(Kind);
}

void THistoryForm::ShowHistory(int Kind)
{
    // Other kinds leave this window untouched.
    if (Kind < 3 || Kind > 5)
        return;
    // Kind 3 becomes 0, 4 becomes 1 and 5 becomes 2, the offset SetColumnCaption adds to its text
    // ID.
    FCurrentKind = Kind - 3;
    SetColumnCaption();
    // Every kind can be asked for again, also one whose own answer never came
    // (the session ended while it was on its way).
    for (QPushButton* button : {SeSkinButton5, SeSkinButton6, SeSkinButton7})
        button->setEnabled(true);

    QList<const TBookRecord*> records;
    if (KrBooks)
        KrBooks->CopyList(records, 3);
    QList<QTreeWidgetItem*> items;
    for (const TBookRecord* record : std::as_const(records)) {
        // Column 1 holds the user ID that selection, calling and adding to the book read back.
        auto item = new QTreeWidgetItem(QStringList{CallCaption(*record), record->UserID});
        item->setData(0, OrderKeyRole, CallOrderKey(*record));
        items.append(item);
    }
    // The newest call on top.
    std::stable_sort(items.begin(), items.end(),
                     [](const QTreeWidgetItem* A, const QTreeWidgetItem* B) {
                         // The greater key comes first; stable_sort keeps the book's order among
                         // rows with equal keys, such as two calls with one user in one minute.
                         return A->data(0, OrderKeyRole)
                                    .toString()
                                    .compare(B->data(0, OrderKeyRole).toString()) > 0;
                     });
    // Blocking the signals keeps clear() from running the selection handler for rows that are
    // about to go.
    const QSignalBlocker blocker(SeSkinSListView1);
    SeSkinSListView1->clear();
    SeSkinSListView1->addTopLevelItems(items);
}

void THistoryForm::SeSkinSListView1SelectItem()
{
    const QTreeWidgetItem* item = SelectedItem();
    if (!item)
        return;
    // Kept apart from the selection, which FormDeactivate clears.
    FSelectedUID = UserIDOf(item);
    if (!MainForm)
        return;
    MainForm->UserListClick(this, {FSelectedUID});
    // When the main window reports that its profile view follows this user, focus returns to the
    // list.
    if (MainForm->FollowInUserProfile(this, FSelectedUID))
        SeSkinSListView1->setFocus();
}

void THistoryForm::OpenSelectedProfile()
{
    if (!FSelectedUID.isEmpty() && MainForm)
        MainForm->ShowUserProfile(this, FSelectedUID, true);
}

void THistoryForm::SeSkinSListView1DblClick()
{
    // Only a user still listed is called; without one the calling box keeps what it holds.
    if (FSelectedUID.isEmpty() || !MainForm ||
        SeSkinSListView1->findItems(FSelectedUID, Qt::MatchExactly | Qt::MatchCaseSensitive, 1)
            .isEmpty())
        return;
    // Without an address book the call is placed with an empty name.
    const QString name = KrBooks ? KrBooks->GetUserField(FSelectedUID, 2, 0) : QString();
    MainForm->CallFromList(-1, FSelectedUID, name);
}

void THistoryForm::SeSkinPopupMenu1Popup(const QTreeWidgetItem* Entry)
{
    const bool selected = Entry != nullptr;
    CustomItem1->setEnabled(selected);
    // Adding to the book needs the core's right to change it as well as a row under the menu.
    CustomItem2->setEnabled(selected && CanModifyBook(KrCore));
}

void THistoryForm::CustomItem2Click()
{
    const QTreeWidgetItem* item = SelectedItem();
    if (!item || !KrBooks)
        return;
    const QString userID = UserIDOf(item);
    // The friend is added under the book's field for this user, fetched with GetUserField(ID, 2,
    // 3), together with the ID itself.
    KrBooks->AddFriend(KrBooks->GetUserField(userID, 2, 3), userID);
}
