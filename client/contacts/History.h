#pragma once

#include "startup/KrStrings.h"
#include "ui/SideWindow.h"

#include <QDateTime>

class QAction;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TKrBooks;
class TKrCore;
struct TBookRecord;

// The call history window: the missed, received or placed calls the service
// keeps, newest first, the ones since the user last looked in bold.
class THistoryForm : public TSideWindow, public TLocalizable
{
    Q_OBJECT
public:
    explicit THistoryForm(QWidget* Parent = nullptr);
    ~THistoryForm() override;

    void Localize() override;

    // Set by the main window.
    TKrBooks* KrBooks = nullptr;
    TKrCore* KrCore = nullptr;

    // Controls
    QPushButton* SeSkinButton5;    // "Missed"
    QPushButton* SeSkinButton6;    // "Placed"
    QPushButton* SeSkinButton7;    // "Received"
    QTreeWidget* SeSkinSListView1; // column 0 the call, column 1 (hidden) the user ID
    QMenu* SeSkinPopupMenu1;
    QAction* CustomItem1; // "&User information"
    QAction* CustomItem2; // "&Add to address book"

    // A call's row: month-day, hours:minutes and the other party's name, each
    // two spaces apart, as far as the record's date and time reach.
    static QString CallCaption(const TBookRecord& Record);
    // What rows are ordered by: the call's year, then its caption. A record
    // without a readable year counts as the oldest.
    static QString CallOrderKey(const TBookRecord& Record);
    // The row's data that holds its order key.
    static constexpr int OrderKeyRole = Qt::UserRole;
    // Whether the call of a row with this order key was made at or after
    // Since, to the minute.
    static bool IsNewCall(const QString& OrderKey, const QDateTime& Since);

    // -- Operation the main window calls: list Kind (3 missed, 4 received,
    // 5 placed calls) has arrived.
    void ShowHistory(int Kind);
    // The profile of the remembered user (User information).
    void OpenSelectedProfile();

    // -- Handlers
    void SeSkinButton5Click();
    void SeSkinButton6Click();
    void SeSkinButton7Click();
    void SeSkinSListView1SelectItem();
    void SeSkinSListView1DblClick();
    void SeSkinPopupMenu1Popup(const QTreeWidgetItem* Entry);
    void CustomItem2Click();

    // State: 0 missed, 1 received, 2 placed calls.
    int CurrentKind() const { return FCurrentKind; }
    QString RememberedUserID() const { return FSelectedUID; }
    QTreeWidgetItem* SelectedItem() const;

protected:
    void FormShow() override;
    void FormHide() override;
    void FormDeactivate() override;

private:
    void FormCreate();
    void RequestKind(int Kind);
    void SetColumnCaption();

    int FCurrentKind = 0;
    QString FSelectedUID;
};

extern THistoryForm* HistoryForm;
