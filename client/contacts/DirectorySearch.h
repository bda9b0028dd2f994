#pragma once

#include "startup/KrStrings.h"
#include "ui/SideWindow.h"

#include <QIcon>
#include <QList>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TKrBooks;
class TKrCore;

// The directory search window: finds users of the service by the beginning
// of a first name, last name or e-mail address, adds them to the address
// book and calls them.
class TSearchForm : public TSideWindow, public TLocalizable
{
    Q_OBJECT
public:
    explicit TSearchForm(QWidget* Parent = nullptr);
    ~TSearchForm() override;

    void Localize() override;

    // Set by the main window.
    TKrBooks* KrBooks = nullptr;
    TKrCore* KrCore = nullptr;

    // Controls
    QLineEdit* SeSkinEdit6;        // the search text
    QPushButton* SeSkinButton4;    // "Search"
    QComboBox* SeSkinComboBox1;    // the field searched
    QPushButton* SeSkinButton3;    // "Add to address book"
    QPushButton* SeSkinButton1;    // "User info"
    QTreeWidget* SeSkinSListView1; // column 0 the name, column 1 (hidden) the user ID
    QFrame* SeSkinPanel1;
    QLabel* TeLabel2; // panel header
    QToolButton* TeButton2;
    QLabel* SeSkinLabel1; // "Nick:"
    QLineEdit* SeSkinEdit1;
    QLabel* SeSkinLabel2; // "First name:"
    QLineEdit* SeSkinEdit2;
    QLabel* SeSkinLabel3; // "Last name:"
    QLineEdit* SeSkinEdit3;
    QLabel* SeSkinLabel4; // "E-mail:"
    QLineEdit* SeSkinEdit4;
    QLabel* SeSkinLabel5; // "Company:"
    QLineEdit* SeSkinEdit5;
    QPushButton* TeButton1; // "Add to address book"
    QMenu* SeSkinPopupMenu1;
    QAction* CustomItem1; // "&Add to address book"
    QAction* CustomItem2; // "&User information"

    // The details panel, in design units; folded in, its top is at PanelTop.
    static constexpr int PanelHeight = 162;
    static constexpr int PanelTop = 475;

    // The condition the directory is searched with: the field's value starts
    // with Text, taken literally. Field 0 first name, 1 last name, 2 e-mail;
    // empty for any other.
    static QString SearchFilter(const QString& Text, int Field);

    // -- Operations the main window calls
    void ShowResults();
    void ClearResults();

    // -- Handlers
    void SeSkinButton4Click();
    void SeSkinButton3Click();
    void SeSkinButton1Click();
    void CustomItem2Click();
    void SeSkinSListView1SelectItem();
    void SeSkinSListView1DblClick();
    void SeSkinPopupMenu1Popup(const QTreeWidgetItem* Entry);
    void TeButton2Click();

    // State
    bool PanelCollapsed() const { return FCollapsed; }
    QTreeWidgetItem* SelectedItem() const;

protected:
    void FormShow() override;
    void FormHide() override;

private:
    void FormCreate();
    void PlaceList();
    void ShowSelectedDetails();
    void ClearDetails();
    void Inform(int TextId);

    QList<QIcon> FFoldGlyphs;
    bool FCollapsed = true;
    bool FToggling = false;
};

extern TSearchForm* SearchForm;
