/*
 * Wraps an optional system tray icon. The setters keep the icon, hint and visibility in fields,
 * and UpdateTrayIcon pushes all three to the tray icon, counting each push even when no tray icon
 * exists. Activation reasons from the system come in through Activated and are turned into down/up
 * mouse messages. HandleTrayMessage passes each one to Dispatch, which runs whichever handlers are
 * assigned. A right-button down also opens the pop-up menu unless OnPopUpQuery vetoes it.
 */
#include "SysTray.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

// This is read only in the constructor, so replacing it later neither adds nor removes a tray
// icon.
std::function<bool()> TSysTray::SystemTrayAvailable = [] {
    return QSystemTrayIcon::isSystemTrayAvailable();
};

TSysTray::TSysTray(QObject* Owner) : QObject(Owner)
{
    // Without a notification area FTrayIcon stays null, and every setter then only updates the
    // fields.
    if (SystemTrayAvailable()) {
        FTrayIcon = new QSystemTrayIcon(this);
        connect(FTrayIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason Reason) { Activated(int(Reason)); });
    }
}

TSysTray::~TSysTray()
{
    if (FTrayIcon)
        FTrayIcon->hide();
}

void TSysTray::SetVisible(bool Value)
{
    FVisible = Value;
    UpdateTrayIcon();
}

void TSysTray::SetPopupMenu(QMenu* Menu)
{
    FPopupMenu = Menu;
}

void TSysTray::SetIcon(const QIcon& Icon)
{
    FIcon = Icon;
    UpdateTrayIcon();
}

void TSysTray::SetHint(const QString& Hint)
{
    // The hint is cut before comparing, so a 70-character hint whose first 63 characters equal the
    // current hint changes nothing and counts no update.
    const QString hint = Hint.left(MaxHintLength);
    if (hint == FHint)
        return;
    FHint = hint;
    UpdateTrayIcon();
}

void TSysTray::UpdateTrayIcon()
{
    // Counted before the null check, so updates are seen even where there is no tray.
    ++FTrayUpdates;
    if (!FTrayIcon)
        return;
    // A null icon falls back to the application's window icon, read afresh at each update.
    FTrayIcon->setIcon(FIcon.isNull() ? QApplication::windowIcon() : FIcon);
    FTrayIcon->setToolTip(FHint);
    FTrayIcon->setVisible(FVisible);
}

// The system reports whole actions, not single button changes.
void TSysTray::Activated(int Reason)
{
    switch (QSystemTrayIcon::ActivationReason(Reason)) {
    // A single click becomes a down then an up, so OnMouseDown runs before OnClick and OnMouseUp,
    // as with a real button.
    case QSystemTrayIcon::Trigger:
        HandleTrayMessage(tmLButtonDown);
        HandleTrayMessage(tmLButtonUp);
        break;
    case QSystemTrayIcon::DoubleClick:
        HandleTrayMessage(tmLButtonDblClk);
        break;
    case QSystemTrayIcon::Context:
        // The down half opens the pop-up menu through Dispatch.
        HandleTrayMessage(tmRButtonDown);
        HandleTrayMessage(tmRButtonUp);
        break;
    case QSystemTrayIcon::MiddleClick:
        HandleTrayMessage(tmMButtonDown);
        HandleTrayMessage(tmMButtonUp);
        break;
    default:
        break;
    }
}

void TSysTray::HandleTrayMessage(TTrayMouseMessage MouseMessage)
{
    try {
        Dispatch(MouseMessage);
    } catch (...) {
        // A failing handler must not cost the program its tray icon.
    }
}

void TSysTray::Dispatch(TTrayMouseMessage MouseMessage)
{
    // Only the double-click messages pass true for Double; up events always pass false.
    const auto down = [this](Qt::MouseButton Button, bool Double) {
        if (OnMouseDown)
            OnMouseDown(this, Button, Double);
    };
    const auto up = [this](Qt::MouseButton Button) {
        if (OnMouseUp)
            OnMouseUp(this, Button, false);
    };
    switch (MouseMessage) {
    case tmMouseMove:
        if (OnMouseMove)
            OnMouseMove(this);
        break;
    case tmLButtonDown:
        down(Qt::LeftButton, false);
        break;
    case tmLButtonUp:
        // OnClick runs before OnMouseUp for the same release.
        if (OnClick)
            OnClick(this);
        up(Qt::LeftButton);
        break;
    case tmLButtonDblClk:
        // OnDblClick runs first, then OnMouseDown with Double set to true.
        if (OnDblClick)
            OnDblClick(this);
        down(Qt::LeftButton, true);
        break;
    case tmRButtonDown:
        down(Qt::RightButton, false);
        ShowPopupMenu();
        break;
    case tmRButtonUp:
        up(Qt::RightButton);
        break;
    case tmRButtonDblClk:
        down(Qt::RightButton, true);
        break;
    case tmMButtonDown:
        down(Qt::MiddleButton, false);
        break;
    case tmMButtonUp:
        up(Qt::MiddleButton);
        break;
    case tmMButtonDblClk:
        down(Qt::MiddleButton, true);
        break;
    }
}

void TSysTray::ShowPopupMenu()
{
    if (!FPopupMenu)
        return;
    // Defaults to showing the menu; OnPopUpQuery may set it to false to suppress it.
    bool popUp = true;
    if (OnPopUpQuery)
        OnPopUpQuery(this, popUp);
    // The handler may have destroyed the menu.
    if (popUp && FPopupMenu)
        FPopupMenu->popup(QCursor::pos());
}
