/*
 * A side window for searching the user directory, showing the results and adding found users as
 * friends. A search turns the typed text and the chosen field into a LIKE filter and sends it
 * through KrBooks. ShowResults then fills the list from list 2 of KrBooks. Selecting an entry
 * enables the add and details controls and reports the user to the main window. The details panel
 * slides between a collapsed position at PanelTop and an open one at the window's bottom;
 * PlaceList resizes the list to fill the space above it. FToggling keeps the selection handler
 * from acting while the panel moves.
 */
#include "DirectorySearch.h"

#include "contacts/AddressBook.h"
#include "contacts/UserListView.h"
#include "engine/KrClient.h"
#include "mainwindow/ImageLists.h"
#include "mainwindow/MainScreen.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>

// Cleared by the destructor only when it still points to that instance.
TSearchForm* SearchForm = nullptr;

namespace {

// Unscaled client size; Scaled converts it for the screen.
constexpr QSize ClientSize(250, 502);

} // namespace

TSearchForm::TSearchForm(QWidget* Parent)
    : TSideWindow(QStringLiteral("Directory Search"), ClientSize, Parent)
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(Scaled(ClientSize));
    const QList<QIcon> images = MakeUserStatusImages();
    // Glyph 0 is shown while the details panel is open and glyph 1 while it is collapsed; value()
    // yields an empty icon when an image is missing.
    FFoldGlyphs = {images.value(6), images.value(7)};

    SeSkinEdit6 = Placed<QLineEdit>(this, {4, 4, 164, 22});
    SeSkinButton4 = Placed<QPushButton>(this, {172, 4, 74, 22});
    SeSkinComboBox1 = Placed<QComboBox>(this, {4, 30, 242, 22});
    SeSkinButton3 = Placed<QPushButton>(this, {4, 56, 158, 24});
    SeSkinButton3->setEnabled(false);
    SeSkinButton1 = Placed<QPushButton>(this, {166, 56, 80, 24});
    SeSkinButton1->setEnabled(false);

    SeSkinSListView1 = MakeUserList(this);

    SeSkinPanel1 = new QFrame(this);
    SeSkinPanel1->setFrameShape(QFrame::StyledPanel);
    TeLabel2 = Placed<QLabel>(SeSkinPanel1, {6, 4, 200, 18});
    TeButton2 = Placed<QToolButton>(SeSkinPanel1, {224, 3, 20, 20});
    // Rows sit 22 units apart from 28 (row 4 at 116), leaving room for TeButton1 at 138. The edits
    // only display details.
    const auto field = [this](int Row, QLabel*& Label, QLineEdit*& Edit) {
        const int top = 28 + Row * 22;
        Label = Placed<QLabel>(SeSkinPanel1, {6, top, 74, 20});
        Edit = Placed<QLineEdit>(SeSkinPanel1, {82, top, 162, 20});
        Edit->setReadOnly(true);
    };
    field(0, SeSkinLabel1, SeSkinEdit1);
    field(1, SeSkinLabel2, SeSkinEdit2);
    field(2, SeSkinLabel3, SeSkinEdit3);
    field(3, SeSkinLabel4, SeSkinEdit4);
    field(4, SeSkinLabel5, SeSkinEdit5);
    TeButton1 = Placed<QPushButton>(SeSkinPanel1, {82, 138, 162, 22});
    TeButton1->setEnabled(false);

    SeSkinPopupMenu1 = new QMenu(this);
    CustomItem1 = SeSkinPopupMenu1->addAction(QString());
    CustomItem2 = SeSkinPopupMenu1->addAction(QString());

    connect(SeSkinButton4, &QPushButton::clicked, this, [this] { SeSkinButton4Click(); });
    connect(SeSkinEdit6, &QLineEdit::returnPressed, this, [this] { SeSkinButton4Click(); });
    // Both add buttons and the first menu entry all lead to SeSkinButton3Click.
    for (QPushButton* add : {SeSkinButton3, TeButton1})
        connect(add, &QPushButton::clicked, this, [this] { SeSkinButton3Click(); });
    connect(CustomItem1, &QAction::triggered, this, [this] { SeSkinButton3Click(); });
    connect(SeSkinButton1, &QPushButton::clicked, this, [this] { SeSkinButton1Click(); });
    connect(CustomItem2, &QAction::triggered, this, [this] { CustomItem2Click(); });
    connect(TeButton2, &QToolButton::clicked, this, [this] { TeButton2Click(); });
    connect(SeSkinSListView1, &QTreeWidget::itemSelectionChanged, this,
            [this] { SeSkinSListView1SelectItem(); });
    ConnectUserListActivation(SeSkinSListView1, [this] { SeSkinSListView1DblClick(); });
    ConnectUserListMenu(SeSkinSListView1, SeSkinPopupMenu1,
                        [this](const QTreeWidgetItem* Entry) { SeSkinPopupMenu1Popup(Entry); });

    FormCreate();
}

TSearchForm::~TSearchForm()
{
    if (SearchForm == this)
        SearchForm = nullptr;
}

void TSearchForm::FormCreate()
{
    // The three entries are in the same order as the columns in SearchFilter (first name, last
    // name, e-mail); the current index is passed as its Field.
    for (int i = 0; i < 3; ++i)
        SeSkinComboBox1->addItem(QString());
    SeSkinComboBox1->setCurrentIndex(0);
    Localize();
    // The panel starts collapsed at PanelTop, which is what FCollapsed and glyph 1 state.
    SeSkinPanel1->setGeometry(ScaledX(1), ScaledY(PanelTop), width(), ScaledY(PanelHeight));
    TeButton2->setIcon(FFoldGlyphs.value(1));
    PlaceList();
}

void TSearchForm::Localize()
{
    setWindowTitle(LoadLocalizedString(55141));
    SeSkinButton4->setText(LoadLocalizedString(54972));
    SeSkinButton1->setText(LoadLocalizedString(54971));
    SeSkinButton3->setText(LoadLocalizedString(55344));
    TeButton1->setText(LoadLocalizedString(55344));
    SeSkinComboBox1->setItemText(0, LoadLocalizedString(55330));
    SeSkinComboBox1->setItemText(1, LoadLocalizedString(55331));
    SeSkinComboBox1->setItemText(2, LoadLocalizedString(55332));
    SeSkinSListView1->headerItem()->setText(0, LoadLocalizedString(54969));
    TeLabel2->setText(LoadLocalizedString(55172));
    SeSkinLabel1->setText(LoadLocalizedString(55178));
    SeSkinLabel2->setText(LoadLocalizedString(55179));
    SeSkinLabel3->setText(LoadLocalizedString(55180));
    SeSkinLabel4->setText(LoadLocalizedString(55177));
    SeSkinLabel5->setText(LoadLocalizedString(55176));
    CustomItem1->setText(LoadLocalizedString(55174));
    CustomItem2->setText(LoadLocalizedString(55173));
}

void TSearchForm::FormShow()
{
    if (MainForm)
        MainForm->ActionDSearch->setChecked(true);
    // FCollapsed is set without moving the panel; FormHide folds an open panel so that this
    // assumption holds when the window is shown again.
    FCollapsed = true;
}

void TSearchForm::FormHide()
{
    if (MainForm)
        MainForm->ActionDSearch->setChecked(false);
    if (!FCollapsed)
        TeButton2Click();
}

void TSearchForm::PlaceList()
{
    const int top = SeSkinButton1->y() + SeSkinButton1->height() + 6;
    // The list runs from 6 units below the buttons to 1 unit above the panel; max keeps the height
    // from going negative.
    SeSkinSListView1->setGeometry(0, top, width(), std::max(0, SeSkinPanel1->y() - top - 1));
}

void TSearchForm::Inform(int TextId)
{
    const TKrMessageDlg own(this);
    const TKrMessageDlg& messages = MainForm ? MainForm->IncCallMessage : own;
    messages.MessageDlg(LoadLocalizedString(TextId), mtInformation, mbOK);
}

QTreeWidgetItem* TSearchForm::SelectedItem() const
{
    // Null when nothing is selected, because value() gives a default for an empty list.
    return SeSkinSListView1->selectedItems().value(0);
}

// ---- Searching ----------------------------------------------------------------------------

QString TSearchForm::SearchFilter(const QString& Text, int Field)
{
    static const QLatin1StringView Columns[] = {QLatin1StringView("p.first_name"),
                                                QLatin1StringView("p.last_name"),
                                                QLatin1StringView("p.email")};
    if (Field < 0 || Field >= int(std::size(Columns)))
        return {};
    // "[" opens a character class in the server's patterns, "%" and "_" are
    // wildcards: each is bracketed to stand for itself, "[" first so that the
    // brackets added for the others stay as they are.
    QString literal = Text;
    for (const QChar special : {u'[', u'%', u'_'})
        literal = TKrBooks::BracketChar(literal, special);
    // A lone quote would end the literal early; doubled it stands for itself.
    literal.replace(QLatin1Char('\''), QLatin1String("''"));
    // Example: Text "O'_a" with Field 1 gives p.last_name LIKE N'O''[_]a%'. The trailing % makes
    // the search match by prefix. A Field out of range, such as -1 with no combo entry chosen,
    // gives empty text.
    return Columns[Field] + QLatin1String(" LIKE N'") + literal + QLatin1String("%'");
}

void TSearchForm::SeSkinButton4Click()
{
    const QString text = SeSkinEdit6->text();
    // Fewer than two characters: the user is told, and nothing is sent.
    if (text.size() < 2) {
        Inform(54967);
        return;
    }
    if (KrBooks)
        KrBooks->SearchUsers(SearchFilter(text, SeSkinComboBox1->currentIndex()));
}

void TSearchForm::ShowResults()
{
    QList<const TBookRecord*> records;
    if (KrBooks)
        KrBooks->CopyList(records, 2);
    {
        // Blocks itemSelectionChanged while the list is cleared and refilled, so the selection
        // handler runs only once, after the list is complete.
        const QSignalBlocker blocker(SeSkinSListView1);
        SeSkinSListView1->clear();
        QList<QTreeWidgetItem*> items;
        for (const TBookRecord* record : std::as_const(records))
            items.append(new QTreeWidgetItem(QStringList{record->DisplayName, record->UserID}));
        SortByName(items);
        SeSkinSListView1->addTopLevelItems(items);
    }
    SeSkinSListView1SelectItem();
    if (records.isEmpty())
        Inform(54966);
}

void TSearchForm::ClearResults()
{
    SeSkinSListView1->clear();
    // Called directly as well, so the buttons are disabled even if clearing raised no selection
    // signal.
    SeSkinSListView1SelectItem();
}

// ---- The list -----------------------------------------------------------------------------

void TSearchForm::SeSkinSListView1SelectItem()
{
    // Does nothing while TeButton2Click is running, so that run cannot be re-entered from here.
    if (FToggling)
        return;
    // An open panel is cleared and folded so it never shows the previously selected user.
    if (!FCollapsed) {
        ClearDetails();
        TeButton2Click();
    }
    const QTreeWidgetItem* item = SelectedItem();
    // Adding needs a selected user and CanModifyBook; showing details needs only a selection.
    const bool canAdd = item && CanModifyBook(KrCore);
    SeSkinButton3->setEnabled(canAdd);
    TeButton1->setEnabled(canAdd);
    SeSkinButton1->setEnabled(item != nullptr);
    if (item && MainForm)
        MainForm->UserListClick(this, {UserIDOf(item)});
}

void TSearchForm::SeSkinSListView1DblClick()
{
    // Without a user there is nobody to call: the calling box keeps what it holds.
    const QTreeWidgetItem* item = SelectedItem();
    if (item && MainForm)
        MainForm->CallFromList(-1, UserIDOf(item), item->text(0));
}

void TSearchForm::SeSkinPopupMenu1Popup(const QTreeWidgetItem* Entry)
{
    // Entry is the item under the menu; the same rules as for the buttons apply.
    const bool selected = Entry != nullptr;
    CustomItem1->setEnabled(selected && CanModifyBook(KrCore));
    CustomItem2->setEnabled(selected);
}

void TSearchForm::SeSkinButton3Click()
{
    const QTreeWidgetItem* item = SelectedItem();
    if (item && KrBooks)
        KrBooks->AddFriend(item->text(0), UserIDOf(item));
}

// ---- Details panel ------------------------------------------------------------------------

void TSearchForm::SeSkinButton1Click()
{
    // Opening the panel re-enables the button at the end of TeButton2Click when an item is
    // selected. If the panel is already open, the button stays disabled.
    SeSkinButton1->setEnabled(false);
    if (FCollapsed)
        TeButton2Click();
}

void TSearchForm::CustomItem2Click()
{
    CustomItem2->setEnabled(false);
    SeSkinButton1Click();
}

void TSearchForm::TeButton2Click()
{
    FToggling = true;
    // FCollapsed tells the direction: collapsed means this call opens the panel.
    const bool opening = FCollapsed;
    // Open, the panel reaches down to the window's bottom edge.
    SeSkinPanel1->move(SeSkinPanel1->x(),
                       opening ? height() - SeSkinPanel1->height() : ScaledY(PanelTop));
    PlaceList();
    FCollapsed = !opening;
    TeButton2->setIcon(FFoldGlyphs.value(opening ? 0 : 1));
    if (opening)
        ShowSelectedDetails();
    SeSkinButton1->setEnabled(SelectedItem() != nullptr);
    FToggling = false;
}

void TSearchForm::ShowSelectedDetails()
{
    // Only the first row gets a value; the other four stay empty after this clear.
    ClearDetails();
    const QTreeWidgetItem* item = SelectedItem();
    if (!item || !KrCore)
        return;
    // The service's details carry a nick; names, address and company are not among them.
    TUserInfoRecord details;
    KrCore->ReadUserInfo(UserIDOf(item), details);
    SeSkinEdit1->setText(details.Nick);
}

void TSearchForm::ClearDetails()
{
    for (QLineEdit* edit : {SeSkinEdit1, SeSkinEdit2, SeSkinEdit3, SeSkinEdit4, SeSkinEdit5})
        edit->clear();
}
