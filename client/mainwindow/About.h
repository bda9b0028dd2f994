#pragma once

#include "startup/KrStrings.h"

#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;
class TKrCore;

// The program's name and file version, and a link to the service's site.
class TAboutForm : public QDialog, public TLocalizable
{
    Q_OBJECT
public:
    TAboutForm(QWidget* Owner, TKrCore& KrCore);

    QLabel* Label1; // the program file's version
    QLabel* AboutImage;
    QGroupBox* GroupBox1;
    QLabel* VersionLabel;
    QLabel* URLLabel; // hidden when the server names no site
    QPushButton* OkButton;

    void Localize() override;
    void URLLabelClick();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
};
