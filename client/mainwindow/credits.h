#pragma once

#include "startup/KrStrings.h"

#include <QDialog>

class QLabel;
class QPushButton;
class TKrCore;

// The user name as it goes into the account page's address: blanks, "*",
// "#", "%", "<", ">" and every byte of 128 or more of its UTF-8 form become
// "%" and two upper-case hexadecimal digits; everything else is kept.
QString EscapeURLText(const QString& Text);

// Tells that the server refused a call because the account has no credits
// left, and offers the service's account page to buy more.
class TCreditsForm : public QDialog, public TLocalizable
{
    Q_OBJECT
public:
    TCreditsForm(QWidget* Owner, TKrCore& KrCore);

    QLabel* Image1;
    QLabel* Label1;
    QPushButton* TeButton1; // OK
    QPushButton* TeButton2; // Add Credits

    void Localize() override;
    void TeButton2Click();

private:
    TKrCore& FKrCore;
    QString FAccountURL;
};
