#include "FormIncomming.h"

#include "MainScreen.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TIncommingForm::TIncommingForm(TMainForm* Owner) : QDialog(Owner), FOwner(Owner)
{
    setWindowFlag(Qt::WindowStaysOnTopHint);
    // A call rings in while the user may be typing elsewhere: the dialog
    // must not take the keyboard, so no stray key answers it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    ConfirmLabel_ = PlainLabel(this);
    ConfirmLabel = PlainLabel(this); // the caller line is the peer's chosen name
    for (QLabel* label : {ConfirmLabel_, ConfirmLabel}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
    }
    QFont bold = ConfirmLabel->font();
    bold.setBold(true);
    ConfirmLabel->setFont(bold);
    YesButton = new QPushButton(this);
    NoButton = new QPushButton(this);
    // Enter answers nothing: a call is taken by a click or a mnemonic only.
    for (QPushButton* button : {YesButton, NoButton})
        button->setAutoDefault(false);
    connect(YesButton, &QPushButton::clicked, this, &TIncommingForm::YesButtonClick);
    connect(NoButton, &QPushButton::clicked, this, &TIncommingForm::NoButtonClick);

    auto layout = new QVBoxLayout(this);
    layout->addWidget(ConfirmLabel_);
    layout->addWidget(ConfirmLabel);
    auto buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(YesButton);
    buttons->addWidget(NoButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    setMinimumWidth(300);
    Localize();
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TIncommingForm::Localize()
{
    setWindowTitle(LoadLocalizedString(55360));
    YesButton->setText(LoadLocalizedString(55211));
    NoButton->setText(LoadLocalizedString(55212));
}

void TIncommingForm::YesButtonClick()
{
    if (FAnswer != anNone)
        return;
    FAnswer = anYes;
    FOwner->YesButtonClick();
    QDialog::done(mrYes);
}

void TIncommingForm::NoButtonClick()
{
    if (FAnswer != anNone)
        return;
    FAnswer = anNo;
    FOwner->NoButtonClick();
    QDialog::done(mrNo);
}

void TIncommingForm::reject()
{
    NoButtonClick();
}

void TIncommingForm::done(int Result)
{
    // Taken away without an answer (the caller gave up): refuse.
    if (FAnswer == anNone && !FOwner->KrCore->Closing()) {
        NoButtonClick();
        return;
    }
    QDialog::done(Result);
}

TIncommingStarter::~TIncommingStarter()
{
    Dismiss();
}

void TIncommingStarter::Show(const QString& Prompt, const QString& CallerLine)
{
    Dismiss();
    auto dialog = new TIncommingForm(FOwner);
    FDialog = dialog;
    dialog->ConfirmLabel_->setText(Prompt);
    dialog->ConfirmLabel->setText(CallerLine);
    QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog] { Finished(dialog); });
    FOwner->UpdateControls();
    // Not modal: the main window keeps the keyboard while the call rings.
    // Some desktops activate every new window all the same; the window the
    // user was typing in gets the keyboard back.
    const QPointer<QWidget> typing = QApplication::activeWindow();
    dialog->show();
    if (typing && typing != dialog)
        typing->activateWindow();
}

void TIncommingStarter::Finished(TIncommingForm* Dialog)
{
    QObject::disconnect(Dialog, &QDialog::finished, nullptr, nullptr);
    if (FDialog == Dialog)
        FDialog = nullptr;
    // The dialog's own handlers are still on the stack: free it afterwards.
    Dialog->deleteLater();
    FOwner->UpdateControls();
}

void TIncommingStarter::Dismiss()
{
    if (FDialog)
        FDialog->done(mrCancel);
}
