/*
 * Shows the address book in a fixed side window: two tab buttons pick which of the book's lists
 * fills a two-column list (name, hidden user ID), and a panel below the list folds open to show
 * the selected friend's photo and profile fields. ShowTab and FillList rebuild the list, and
 * RefreshUser changes it one row at a time; both keep it sorted by name and keep the selected
 * friend selected while that friend is still listed. Selection changes go through
 * UserListSelectItem, which remembers the friend's ID in FSelectedUID, enables deleting and loads
 * the details; FLastIndex holds the selected row so that folding the panel can restore it. An
 * event filter maps mouse and key events on child widgets to the handlers.
 */
#include "HotList.h"

#include "contacts/AddNew.h"
#include "contacts/UserListView.h"
#include "contacts/untUserAdvInfo.h"
#include "mainwindow/ImageLists.h"
#include "mainwindow/MainScreen.h"
#include "ui/ElidedLabel.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>

THotListForm* HotListForm = nullptr;

namespace {

// Extra item data roles right after the state image role; ShowRecord sets them and the
// double-click path reads them back for the main window.
constexpr int StatusRole = THotListForm::StateImageRole + 1;
constexpr int ConferenceRole = THotListForm::StateImageRole + 2;
// In pixels and never scaled, unlike the rest of the layout.
constexpr QSize PhotoSize(160, 120);

} // namespace

THotListForm::THotListForm(QWidget* Parent)
    : TSideWindow(QStringLiteral("Address Book"), {301, 498}, Parent)
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(Scaled(QSize(301, 498)));
    // Loaded before any control, because the fold button's icon comes from it: index 7 while
    // folded, 6 while unfolded.
    UserStatusList = MakeUserStatusImages();

    SeSkinButton3 = Placed<QToolButton>(this, {1, 1, 110, 22});
    SeSkinButton3->setEnabled(false);
    SeSkinButton4 = Placed<QToolButton>(this, {112, 1, 110, 22});
    SeSkinButton4->setEnabled(false);
    SeSkinButton5 = new QPushButton(this);
    SeSkinButton5->resize(Scaled(QSize(110, 22)));
    SeSkinButton6 = new QPushButton(this);
    SeSkinButton6->resize(Scaled(QSize(110, 22)));

    UserList = MakeUserList(this);

    SeSkinPanel1 = new QFrame(this);
    SeSkinPanel1->setFrameShape(QFrame::StyledPanel);
    TeLabel2 = new QLabel(SeSkinPanel1);
    TeLabel2->setGeometry(Scaled(QRect(6, 2, 260, 20)));
    TeButton2 = Placed<QToolButton>(SeSkinPanel1, {276, 1, 20, 20});
    TeButton2->setIcon(UserStatusList.value(7));
    auto photoFrame = new QFrame(SeSkinPanel1);
    photoFrame->setFrameShape(QFrame::Box);
    // The frame is two pixels larger than the photo, so its one-pixel box border surrounds Image1,
    // which sits at 1,1 inside it.
    photoFrame->setGeometry(QRect(Scaled(QPoint(5, 28)), PhotoSize + QSize(2, 2)));
    Image1 = new QLabel(photoFrame);
    Image1->setGeometry(1, 1, PhotoSize.width(), PhotoSize.height());
    Image1->setAlignment(Qt::AlignCenter);
    TeLabel1 = Placed<QLabel>(SeSkinPanel1, {172, 28, 124, 16});
    // The friend's own texts are cut with an ellipsis where they are long; the
    // location shares its row with its caption, as the age does, clear of "Get more".
    TeLabel3 = Placed<TElidedLabel>(SeSkinPanel1, {172, 44, 124, 16});
    TeLabel4 = Placed<QLabel>(SeSkinPanel1, {172, 62, 124, 16});
    TeLabel5 = Placed<TElidedLabel>(SeSkinPanel1, {172, 78, 124, 16});
    TeLabel7 = Placed<QLabel>(SeSkinPanel1, {172, 96, 60, 16});
    TeLabel6 = Placed<TElidedLabel>(SeSkinPanel1, {232, 96, 64, 16});
    TeLabel8 = Placed<QLabel>(SeSkinPanel1, {172, 112, 60, 16});
    TeLabel9 = Placed<TElidedLabel>(SeSkinPanel1, {232, 112, 64, 16});
    btnGetMore = Placed<QPushButton>(SeSkinPanel1, {196, 134, 100, 24});

    SeSkinPopupMenu1 = new QMenu(this);
    citUserProfile = SeSkinPopupMenu1->addAction(QString());
    CustomItem4 = SeSkinPopupMenu1->addAction(QString());

    connect(SeSkinButton3, &QToolButton::clicked, this, [this] { SeSkinButton3Click(); });
    connect(SeSkinButton4, &QToolButton::clicked, this, [this] { SeSkinButton4Click(); });
    // The menu's delete item shares the delete button's handler.
    connect(CustomItem4, &QAction::triggered, this, [this] { SeSkinButton4Click(); });
    // Each tab passes its button as sender, which makes ShowTab fold an open panel;
    // RefreshFromBook passes null instead.
    connect(SeSkinButton5, &QPushButton::clicked, this,
            [this] { SeSkinButton5Click(SeSkinButton5); });
    connect(SeSkinButton6, &QPushButton::clicked, this,
            [this] { SeSkinButton6Click(SeSkinButton6); });
    connect(UserList, &QTreeWidget::itemSelectionChanged, this, [this] { UserListSelectItem(); });
    ConnectUserListMenu(UserList, SeSkinPopupMenu1,
                        [this](const QTreeWidgetItem* Entry) { SeSkinPopupMenu1Popup(Entry); });
    connect(TeButton2, &QToolButton::clicked, this, [this] { TeButton2Click(); });
    // The menu item and "Get more" both go through the main window's profile command, as does a
    // double-click on the photo.
    const auto showProfile = [] {
        if (MainForm)
            MainForm->ActionShowUserProfile->trigger();
    };
    connect(citUserProfile, &QAction::triggered, this, showProfile);
    connect(btnGetMore, &QPushButton::clicked, this, showProfile);
    // The viewport is watched too, because mouse double-clicks arrive there and not at the list
    // itself.
    for (QObject* watched : std::initializer_list<QObject*>{SeSkinButton5, SeSkinButton6, UserList,
                                                            UserList->viewport(), TeLabel2, Image1})
        watched->installEventFilter(this);

    FormCreate();
}

THotListForm::~THotListForm()
{
    if (HotListForm == this)
        HotListForm = nullptr;
}

void THotListForm::FormCreate()
{
    // Set before Localize, which reads FCurrentTab for the header caption.
    FLastIndex = -1;
    FCurrentTab = 1;
    Localize();
    // The panel starts unfolded at design y 341 with full height; FormShow folds it before the
    // window is first seen.
    SeSkinPanel1->setGeometry(0, ScaledY(341), width(), ScaledY(PanelHeight));
    SeSkinButton5->move(Scaled(QPoint(1, 24)));
    // The second tab sits one pixel to the right of the first, whose scaled size was set in the
    // constructor.
    SeSkinButton6->move(SeSkinButton5->geometry().right() + 1, ScaledY(24));
    PlaceList();

    // A black picture of photo size, shown whenever nobody is selected.
    FBlank = QPixmap(PhotoSize);
    FBlank.fill(Qt::black);
    FNoPhoto = LoadNoPhotoPicture();
    // No friend is remembered yet, which disables "Get more".
    RememberFriend(QString());
}

void THotListForm::Localize()
{
    setWindowTitle(LoadLocalizedString(55138));
    SeSkinButton3->setText(LoadLocalizedString(55095));
    SeSkinButton3->setToolTip(SeSkinButton3->text());
    SeSkinButton4->setText(LoadLocalizedString(55097));
    SeSkinButton4->setToolTip(SeSkinButton4->text());
    SeSkinButton5->setText(LoadLocalizedString(55099));
    SeSkinButton6->setText(LoadLocalizedString(55100));
    CustomItem4->setText(LoadLocalizedString(55098));
    citUserProfile->setText(LoadLocalizedString(55327));
    TeLabel2->setText(LoadLocalizedString(55172));
    TeLabel1->setText(LoadLocalizedString(55178));
    TeLabel4->setText(LoadLocalizedString(55363));
    TeLabel7->setText(LoadLocalizedString(55365));
    TeLabel8->setText(LoadLocalizedString(55367));
    btnGetMore->setText(LoadLocalizedString(55324));
    // The header caption follows the current tab's button text.
    UserList->headerItem()->setText(
        0, ColumnCaption(FCurrentTab == 1 ? SeSkinButton5->text() : SeSkinButton6->text()));
}

// ---- Pure rules --------------------------------------------------------------------------

int THotListForm::StatusImage(int Status)
{
    // -1 maps to image 3, 3 and 4 both map to image 4, and any other status is its own image
    // index, so 0 stays 0 and 5 stays 5.
    switch (Status) {
    case -1:
        return 3;
    case 3:
    case 4:
        return 4;
    default:
        return Status;
    }
}

void THotListForm::UserListInfoTip(int StateImage, QString& Tip)
{
    static constexpr int Texts[] = {55311, 55310, 55312, 55313, 55314, 55315};
    // Only images 0 to 5 have a tip; for any other the caller's Tip is left as it was, which is
    // why ShowRecord passes in the row's current tooltip.
    if (StateImage >= 0 && StateImage < int(std::size(Texts)))
        Tip = LoadLocalizedString(Texts[StateImage]);
}

QString THotListForm::ColumnCaption(const QString& TabText)
{
    // Left padding of 45 spaces less half the text length: a 12-character text gets 39 spaces, and
    // from 90 characters on the text is returned unpadded.
    const qsizetype spaces = 45 - TabText.size() / 2;
    return spaces > 0 ? QString(spaces, QLatin1Char(' ')) + TabText : TabText;
}

// ---- Showing and hiding -------------------------------------------------------------------

void THotListForm::FormDeactivate()
{
    UserList->clearSelection();
}

void THotListForm::FormShow()
{
    if (MainForm)
        MainForm->ActionBook->setChecked(true);
    // Shown with this window as sender, so an open panel is folded before the refill.
    SeSkinButton5Click(this);
    SeSkinButton5->setFocus();
    // The folded state is then set directly: the panel is moved so that only its top 22 design
    // units show above the window's bottom edge.
    FCollapsed = true;
    TeButton2->setIcon(UserStatusList.value(7));
    SeSkinPanel1->move(0, height() - ScaledY(22));
    PlaceList();
    btnGetMore->setText(LoadLocalizedString(55324));
}

void THotListForm::FormHide()
{
    if (MainForm)
        MainForm->ActionBook->setChecked(false);
    // An open panel is folded while hiding, so the next showing starts from the folded layout.
    if (!FCollapsed)
        TeButton2Click();
}

void THotListForm::PlaceList()
{
    const int top = SeSkinButton5->geometry().bottom() + 2;
    // The list runs from two pixels below the tabs to one pixel above the panel, clamped at zero
    // height.
    UserList->setGeometry(0, top, width(), std::max(0, SeSkinPanel1->y() - top - 1));
}

bool THotListForm::eventFilter(QObject* Watched, QEvent* Event)
{
    switch (Event->type()) {
    case QEvent::MouseButtonPress:
        // A press on a tab clears the selection before the button's clicked handler refills the
        // list.
        if (Watched == SeSkinButton5 || Watched == SeSkinButton6)
            SeSkinButton5MouseDown();
        else if (Watched == TeLabel2)
            TeButton2Click();
        break;
    case QEvent::MouseButtonDblClick:
        if (Watched == UserList->viewport())
            UserListDblClick();
        else if (Watched == Image1)
            Image1DblClick();
        break;
    case QEvent::FocusIn:
        if (Watched == UserList)
            UserListEnter();
        break;
    case QEvent::KeyPress:
        if (Watched == UserList) {
            const int key = static_cast<QKeyEvent*>(Event)->key();
            // Delete is consumed even while the delete button is disabled, so the list never
            // handles it itself.
            if (key == Qt::Key_Delete) {
                if (SeSkinButton4->isEnabled())
                    SeSkinButton4->click();
                return true;
            }
            // Return and Enter act like a double-click on the selected row.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                UserListDblClick();
                return true;
            }
        }
        break;
    default:
        break;
    }
    // Every other event, and any key not handled above, goes on to the base filter.
    return TSideWindow::eventFilter(Watched, Event);
}

// ---- The list -----------------------------------------------------------------------------

QTreeWidgetItem* THotListForm::SelectedItem() const
{
    return UserList->selectedItems().value(0);
}

bool THotListForm::CanModifyBook() const
{
    return ::CanModifyBook(KrCore);
}

void THotListForm::SeSkinButton5Click(QObject* Sender)
{
    ShowTab(1, Sender);
}

void THotListForm::SeSkinButton6Click(QObject* Sender)
{
    ShowTab(2, Sender);
}

void THotListForm::ShowTab(int Tab, QObject* Sender)
{
    // Only a user's tab click or a showing folds the panel; a refresh from the book leaves it
    // open.
    if (!FCollapsed && Sender)
        TeButton2Click();
    QList<const TBookRecord*> records;
    // Tab 1 copies book list 1 and tab 2 book list 0; RefreshUser treats tab 1 as the friends that
    // are online and tab 2 as every record.
    if (KrBooks)
        KrBooks->CopyList(records, Tab == 1 ? 1 : 0);
    FillList(records);
    UserList->headerItem()->setText(
        0, ColumnCaption(Tab == 1 ? SeSkinButton5->text() : SeSkinButton6->text()));
    // Set after the fill, so that RefreshUser and Localize see the tab now on screen.
    FCurrentTab = Tab;
}

void THotListForm::FillList(const QList<const TBookRecord*>& Records)
{
    const QTreeWidgetItem* selected = SelectedItem();
    // Remembered by user ID, because the rows below are overwritten in place and the old row may
    // end up holding another friend.
    const QString selectedUID = selected ? selected->text(1) : QString();
    QTreeWidgetItem* reselected = nullptr;
    {
        // The refill is one change to the user: the selection handler runs
        // at most once, afterwards, and only when the selected friend left.
        const QSignalBlocker blocker(UserList);
        UserList->setUpdatesEnabled(false);
        for (qsizetype i = 0; i < Records.size(); ++i) {
            const TBookRecord& record = *Records.at(i);
            // Existing rows are reused in their current order and new ones are appended only past
            // the end.
            QTreeWidgetItem* item = i < UserList->topLevelItemCount()
                                        ? UserList->topLevelItem(int(i))
                                        : new QTreeWidgetItem(UserList, {QString(), QString()});
            ShowRecord(item, record);
        }
        // Surplus rows are deleted from the end.
        while (UserList->topLevelItemCount() > Records.size())
            delete UserList->takeTopLevelItem(UserList->topLevelItemCount() - 1);

        // Every row is taken out, sorted by name and put back in one batch.
        QList<QTreeWidgetItem*> items = UserList->invisibleRootItem()->takeChildren();
        SortByName(items);
        UserList->addTopLevelItems(items);

        if (!selectedUID.isEmpty())
            for (QTreeWidgetItem* item : std::as_const(items))
                if (item->text(1) == selectedUID) {
                    reselected = item;
                    UserList->setCurrentItem(item);
                    break;
                }
        // With the selected friend gone, nothing stays selected.
        if (!reselected)
            UserList->clearSelection();
        UserList->setUpdatesEnabled(true);
    }
    if (reselected) {
        // FLastIndex follows the row to its new place, and the row is scrolled into view.
        FLastIndex = UserList->indexOfTopLevelItem(reselected);
        UserList->scrollToItem(reselected);
    } else if (!selectedUID.isEmpty()) {
        // Running with no row selected, the handler disables deleting and leaves FSelectedUID as
        // it was.
        UserListSelectItem();
    }
}

void THotListForm::ShowRecord(QTreeWidgetItem* Item, const TBookRecord& Record)
{
    const int image = StatusImage(Record.Status);
    Item->setText(0, Record.DisplayName);
    Item->setText(1, Record.UserID);
    Item->setIcon(0, UserStatusList.value(image));
    Item->setData(0, StateImageRole, image);
    Item->setData(0, StatusRole, Record.Status);
    Item->setData(0, ConferenceRole, Record.Conference);
    // The current tooltip goes in, so a state image without a tip of its own keeps the row's
    // earlier text.
    QString tip = Item->toolTip(0);
    UserListInfoTip(image, tip);
    Item->setToolTip(0, tip);
}

void THotListForm::InsertSorted(QTreeWidgetItem* Item)
{
    // Behind the rows that sort before it or level with it, as a refill places it.
    int row = 0;
    // One comparison per row: with rows A, C and E and a new row D, SortByName keeps A and C
    // ahead, then puts D before E, so D goes in at row 2; with no stop it is appended at the end.
    while (row < UserList->topLevelItemCount()) {
        QList<QTreeWidgetItem*> pair{UserList->topLevelItem(row), Item};
        SortByName(pair);
        if (pair.first() == Item)
            break;
        ++row;
    }
    UserList->insertTopLevelItem(row, Item);
}

void THotListForm::RefreshUser(const QString& UserID)
{
    const TBookRecord* record = KrBooks ? KrBooks->FindRecord(UserID, 0) : nullptr;
    // Tab 2 shows every record the book has, while tab 1 shows only online ones.
    const bool shown = record && (FCurrentTab == 2 || record->Online());
    const QList<QTreeWidgetItem*> found =
        UserList->findItems(UserID, Qt::MatchExactly | Qt::MatchCaseSensitive, 1);
    QTreeWidgetItem* row = found.value(0);
    // A row that stays listed is updated in place; its sort position is not checked again.
    if (shown && row) {
        ShowRecord(row, *record);
        return;
    }
    QTreeWidgetItem* selected = SelectedItem();
    // A row reaching this point is about to be deleted, so the selection handler has to run only
    // when it was the selected one.
    const bool selectedLeft = row && row == selected;
    {
        const QSignalBlocker blocker(UserList);
        if (shown) {
            row = new QTreeWidgetItem({QString(), QString()});
            ShowRecord(row, *record);
            InsertSorted(row);
        } else {
            // With neither a record to show nor a row, row is null and delete does nothing.
            delete row;
        }
        // Removing the current row would hand the selection to its neighbour.
        if (selectedLeft)
            UserList->clearSelection();
    }
    // Otherwise an inserted or deleted row above the selection shifts its index, so FLastIndex is
    // read again.
    if (selectedLeft)
        UserListSelectItem();
    else if (selected)
        FLastIndex = UserList->indexOfTopLevelItem(selected);
}

void THotListForm::RefreshFromBook()
{
    // While the flag is set, UserListSelectItem skips reloading an open panel's details; the null
    // sender keeps the panel open.
    FRefreshing = true;
    if (FCurrentTab == 2)
        SeSkinButton6Click(nullptr);
    else
        SeSkinButton5Click(nullptr);
    FRefreshing = false;
}

void THotListForm::UserListSelectItem()
{
    QTreeWidgetItem* item = SelectedItem();
    if (item)
        FLastIndex = UserList->indexOfTopLevelItem(item);
    // Details and photo load when the panel is open outside a refresh, or whenever no photo has
    // been shown yet.
    if ((!FCollapsed && !FRefreshing) || !FPhotoShown)
        LoadSelectedFriend(true);
    // Deleting needs both a selected row and the right to change the book; the main window hears
    // of the click only then.
    if (item && CanModifyBook()) {
        if (MainForm)
            MainForm->UserListClick(this, {item->text(1)});
        SeSkinButton4->setEnabled(true);
    } else {
        SeSkinButton4->setEnabled(false);
    }
    if (!item)
        return;
    RememberFriend(item->text(1));
    // Focus returns to the list when the main window's profile view follows this friend.
    if (MainForm && MainForm->FollowInUserProfile(this, FSelectedUID))
        UserList->setFocus();
}

void THotListForm::UserListEnter()
{
    // Deleting needs the right to change the address book, however the list got the focus.
    if (SelectedItem() && CanModifyBook())
        SeSkinButton4->setEnabled(true);
}

void THotListForm::UserListDblClick()
{
    QTreeWidgetItem* item = SelectedItem();
    // When the selection was cleared, for example by deactivation or a refill, the remembered
    // friend is looked up by ID in column 1.
    if (!item && !FSelectedUID.isEmpty()) {
        const QList<QTreeWidgetItem*> found =
            UserList->findItems(FSelectedUID, Qt::MatchExactly | Qt::MatchCaseSensitive, 1);
        item = found.value(0);
    }
    if (!item || !MainForm)
        return;
    // Conference, status and state image come from the roles ShowRecord stored on the row.
    MainForm->UserListDblClick(item->text(1), item->data(0, ConferenceRole).toString(),
                               item->data(0, StatusRole).toInt(),
                               item->data(0, StateImageRole).toInt());
}

void THotListForm::SeSkinButton5MouseDown()
{
    ClearSelection();
}

void THotListForm::ClearSelection()
{
    // The list's signals are not blocked here, so the selection handler also runs and disables
    // deleting.
    UserList->clearSelection();
    RememberFriend(QString());
    ShowBlankPicture();
    // The details record and the visible fields are reset together, so the panel shows nobody.
    FDetails = TUserInfoRecord();
    for (QLabel* label : {TeLabel3, TeLabel5, TeLabel6, TeLabel9})
        label->clear();
}

void THotListForm::RememberFriend(const QString& UserID)
{
    FSelectedUID = UserID;
    // "Get more" opens the remembered friend's profile: without one there is nothing to open.
    btnGetMore->setEnabled(!FSelectedUID.isEmpty());
}

void THotListForm::SeSkinPopupMenu1Popup(const QTreeWidgetItem* Entry)
{
    // Only the menu's own items: the main window's profile command also serves "Get more",
    // the photo and the history window, and stays with the session.
    const bool enabled = Entry && CanModifyBook();
    CustomItem4->setEnabled(enabled);
    citUserProfile->setEnabled(enabled);
}

// ---- Adding and deleting ------------------------------------------------------------------

void THotListForm::SeSkinButton3Click()
{
    TAddNewForm dialog(KrBooks, this);
    dialog.setObjectName(QStringLiteral("AddNewForm"));
    // During a private conference (StatusMode 4) the dialog starts with the peer's name filled in.
    if (KrCore && KrCore->StatusMode() == 4 && KrCore->ConferenceType() == ctPrivate)
        dialog.SeSkinEdit1->setText(KrCore->GetPeerName());
    dialog.exec();
}

void THotListForm::SeSkinButton4Click()
{
    const QTreeWidgetItem* item = SelectedItem();
    if (!item)
        return;
    // Copies: the list may be refilled while the question is open.
    const QString caption = item->text(0);
    const QString userID = item->text(1);
    const TKrMessageDlg own(this);
    // The main window's message box asks the question when there is a main window, and a local one
    // otherwise.
    const TKrMessageDlg& messages = MainForm ? MainForm->IncCallMessage : own;
    // Nothing is deleted unless the answer is Yes.
    if (messages.MessageDlg(FormatText(LoadLocalizedString(55320), {caption}), mtConfirmation,
                            mbYes | mbNo) != mrYes)
        return;
    if (KrBooks)
        KrBooks->DeleteFriend(caption, userID);
    // The row is assumed gone, so deleting is disabled and the panel shows nobody.
    SeSkinButton4->setEnabled(false);
    ClearSelection();
}

// ---- Details panel ------------------------------------------------------------------------

void THotListForm::TeButton2Click()
{
    if (FCollapsed) {
        // Unfolding loads the selected friend first, then moves the panel up by FoldStep with full
        // height, and the list shrinks to end above it.
        LoadSelectedFriend(true);
        SeSkinPanel1->setGeometry(SeSkinPanel1->x(), SeSkinPanel1->y() - ScaledY(FoldStep),
                                  SeSkinPanel1->width(), ScaledY(PanelHeight));
        PlaceList();
        FCollapsed = false;
        TeButton2->setIcon(UserStatusList.value(6));
    } else {
        // Folding moves the panel down again at FoldedHeight and restores the current row at
        // FLastIndex while that index is still in range.
        SeSkinPanel1->setGeometry(SeSkinPanel1->x(), SeSkinPanel1->y() + ScaledY(FoldStep),
                                  SeSkinPanel1->width(), ScaledY(FoldedHeight));
        PlaceList();
        UserList->viewport()->update();
        if (FLastIndex >= 0 && FLastIndex < UserList->topLevelItemCount())
            UserList->setCurrentItem(UserList->topLevelItem(FLastIndex));
        FCollapsed = true;
        TeButton2->setIcon(UserStatusList.value(7));
    }
    if (isVisible()) {
        UserList->setFocus();
        // The list's height changed: keep the selected friend in view.
        if (QTreeWidgetItem* item = SelectedItem())
            UserList->scrollToItem(item);
    }
}

void THotListForm::Image1DblClick()
{
    if (MainForm)
        MainForm->ActionShowUserProfile->trigger();
}

void THotListForm::ShowBlankPicture()
{
    Image1->setPixmap(FBlank);
}

void THotListForm::LoadSelectedFriend(bool WithPhoto)
{
    const QTreeWidgetItem* item = SelectedItem();
    // Nothing loads while hidden or without a selection; the next selection change tries again.
    if (!isVisible() || !item)
        return;
    const QString userID = item->text(1);
    ShowUserDetails(userID);
    if (!WithPhoto)
        return;
    // FPhotoShown records whether a photo was set, which decides whether later selections reload
    // it.
    FPhotoShown = ShowUserPhoto(KrCore, userID, Image1, FBlank, FNoPhoto);
}

void THotListForm::ShowUserDetails(const QString& UserID)
{
    // Cleared first, so a reply for another user leaves no stale details behind.
    FDetails = TUserInfoRecord();
    const QTreeWidgetItem* item = SelectedItem();
    // Replies for a user other than the selected row are dropped.
    if (!item || item->text(1) != UserID || !KrCore)
        return;
    KrCore->ReadUserInfo(UserID, FDetails);
    // Only the shown copy is normalised; FDetails keeps what the core read.
    TUserInfoRecord shown = FDetails;
    NormaliseDetails(shown);
    TeLabel3->setText(shown.Nick);
    TeLabel5->setText(shown.Gender);
    TeLabel6->setText(shown.Age);
    TeLabel9->setText(shown.Location);
}

void THotListForm::ShowUserPicture(const QString& UserID)
{
    const QTreeWidgetItem* item = SelectedItem();
    if (!item || item->text(1) != UserID || !KrCore)
        return;
    const void* data = nullptr;
    int size = 0;
    QString format;
    if (!KrCore->GetUserPhoto(UserID, data, size, format))
        return;
    // LoadPictureFromBuffer returns nothing, so a changed pixmap cache key shows whether a picture
    // was set; a failed load leaves FPhotoShown as it was.
    const qint64 before = Image1->pixmap().cacheKey();
    LoadPictureFromBuffer(Image1, data, size, format);
    if (Image1->pixmap().cacheKey() != before)
        FPhotoShown = true;
}

void THotListForm::OpenSelectedProfile()
{
    // Without a remembered friend or a main window nothing opens.
    if (!FSelectedUID.isEmpty() && MainForm)
        MainForm->ShowUserProfile(this, FSelectedUID, true);
}
