#pragma once

#include "startup/KrStrings.h"

#include <QDialog>

class QCheckBox;
class QPushButton;
class QWidget;
class TKrCore;

// The user's three options (answer calls by themselves, start with the
// session, keep running in the tray) and a few fixed engine values that every
// apply writes again.
class TPreferencesForm : public QDialog, public TLocalizable
{
    Q_OBJECT
public:
    TPreferencesForm(QWidget* Owner, TKrCore& KrCore);

    static constexpr int ClientWidth = 392;
    static constexpr int ClientHeight = 187;

    QWidget* Panel1;
    QCheckBox* AutoRespondCheck;
    QCheckBox* RunAtStartUpBox;
    QCheckBox* CloseToTrayBox;
    QPushButton* OkButton;
    QPushButton* ApplyButton;
    QPushButton* CancelButton;

    // A check box was clicked since the options were last applied.
    bool Changed = false;

    void Localize() override;
    void ApplyOptions();
    void CheckBoxClick();
    void OkButtonClick();
    void ApplyButtonClick();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void FormShow();

    TKrCore& FKrCore;
};

// Runs the dialog modally for Owner's engine component; PreferencesOpen is
// set meanwhile, so that incoming calls are refused.
void RunPreferences(QWidget* Owner, TKrCore& KrCore, bool& PreferencesOpen);
