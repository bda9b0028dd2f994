/*
 * A dialog that asks for one e-mail address and, when the address passes ValidEmail, hands it to
 * the address book as a friend request and closes with mrOk. An address that fails keeps the
 * dialog open and shows a message instead. Cancel, Escape and the close box all finish the dialog
 * with mrCancel.
 */
#include "AddNew.h"

#include "contacts/AddressBook.h"
#include "mainwindow/MainScreen.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TAddNewForm::TAddNewForm(TKrBooks* Books, QWidget* Parent) : QDialog(Parent), FBooks(Books)
{
    setFixedSize(Scaled(QSize(276, 122)));
    SeSkinLabel1 = Placed<QLabel>(this, {10, 8, 256, 34});
    SeSkinEdit1 = Placed<QLineEdit>(this, {10, 48, 256, 22});
    SeSkinEdit1->setMaxLength(MaxAddressLength);
    AddButton = Placed<QPushButton>(this, {100, 86, 80, 26});
    AddButton->setDefault(true);
    CancelButton = Placed<QPushButton>(this, {186, 86, 80, 26});
    connect(AddButton, &QPushButton::clicked, this, [this] { AddButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
    Localize();
}

void TAddNewForm::Localize()
{
    setWindowTitle(LoadLocalizedString(55092));
    // The text breaks its line with a line feed and a carriage return; show one break.
    QString label = LoadLocalizedString(55093);
    label.replace(QLatin1String("\n\r"), QLatin1String("\n"));
    SeSkinLabel1->setText(label);
    AddButton->setText(LoadLocalizedString(55215));
    CancelButton->setText(LoadLocalizedString(55214));
}

void TAddNewForm::reject()
{
    // Routes Escape and the close box through the same result as the Cancel button, instead of
    // QDialog's own rejected code.
    done(mrCancel);
}

bool TAddNewForm::ValidEmail(const QString& Text)
{
    const qsizetype length = Text.size();
    if (length < 6 || length > MaxAddressLength)
        return false;
    const qsizetype at = Text.indexOf(QLatin1Char('@'));
    if (at <= 0 || Text.count(QLatin1Char('@')) != 1)
        return false;
    if (Text.at(length - 1) == QLatin1Char('.') || Text.at(length - 2) == QLatin1Char('.'))
        return false;
    if (at == length - 1)
        return false;
    // The only rule about dots after the at sign: the first one must not follow it directly, so
    // "ab@.cdef" fails.
    const qsizetype dot = Text.indexOf(QLatin1Char('.'), at + 1);
    return dot != at + 1;
}

void TAddNewForm::AddButtonClick()
{
    QString text = SeSkinEdit1->text();
    // Text longer than the limit is cut, and the cut text is written back so the user sees what
    // was checked.
    if (text.size() > MaxAddressLength) {
        text.truncate(MaxAddressLength);
        SeSkinEdit1->setText(text);
    }
    if (!text.isEmpty() && ValidEmail(text)) {
        if (FBooks)
            FBooks->AddFriendByEmail(text);
        done(mrOk);
        return;
    }
    const TKrMessageDlg own(this);
    // The main window's message dialog is preferred; a dialog owned by this form is used only when
    // there is no main window.
    const TKrMessageDlg& messages = MainForm ? MainForm->IncCallMessage : own;
    messages.MessageDlg(LoadLocalizedString(55091), mtInformation, mbOK);
}
