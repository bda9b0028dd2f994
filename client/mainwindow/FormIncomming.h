#pragma once

#include "startup/KrStrings.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;
class TMainForm;

// Asks whether to take an incoming call or invitation. It stays on top and
// rings until it is answered or the caller gives up; closing it without an
// answer refuses.
class TIncommingForm : public QDialog, public TLocalizable
{
    Q_OBJECT
public:
    enum TAnswer
    {
        anNone,
        anYes,
        anNo
    };

    explicit TIncommingForm(TMainForm* Owner);

    void Localize() override;
    TAnswer Answer() const { return FAnswer; }

    QLabel* ConfirmLabel_; // the prompt
    QLabel* ConfirmLabel;  // the caller
    QPushButton* YesButton;
    QPushButton* NoButton;

    void YesButtonClick();
    void NoButtonClick();
    // Ends the dialog; without an answer given, that refuses the call.
    void done(int Result) override;

protected:
    void reject() override; // Escape and the window's close button answer No

private:
    TMainForm* FOwner;
    TAnswer FAnswer = anNone;
};

// Opens the incoming-call dialog and takes it away again when the caller
// gives up. The dialog runs in the program's own event loop, so no handler
// waits on the stack for it: Show returns at once, and a later query simply
// dismisses the open dialog. While Showing, the main window counts a dialog
// as open and places no call of its own.
class TIncommingStarter
{
public:
    explicit TIncommingStarter(TMainForm* Owner) : FOwner(Owner) {}
    ~TIncommingStarter();

    void Show(const QString& Prompt, const QString& CallerLine);
    void Dismiss();
    bool Showing() const { return !FDialog.isNull(); }
    TIncommingForm* Dialog() const { return FDialog; }

private:
    void Finished(TIncommingForm* Dialog);

    TMainForm* FOwner;
    QPointer<TIncommingForm> FDialog;
};
