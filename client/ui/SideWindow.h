#pragma once

#include <QWidget>

// A window that lives for the whole run beside the main window and is only
// shown and hidden (chat, call history, address book, directory search,
// network test). Closing it hides it.
class TSideWindow : public QWidget
{
    Q_OBJECT
public:
    // ClientSize is in design units (ui/Placed.h).
    TSideWindow(const QString& Caption, QSize ClientSize, QWidget* Parent = nullptr);

protected:
    // The program showed or hid the window; the system iconifying or
    // restoring it does not count.
    virtual void FormShow() {}
    virtual void FormHide() {}
    // The window stopped being the active one.
    virtual void FormDeactivate() {}

    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void changeEvent(QEvent* Event) override;
};
