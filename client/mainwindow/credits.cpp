/*
 * Shows the notice that a call was refused for lack of credits. OK only closes it. Add Credits
 * opens the server's account page, with the user's escaped name added to its address, and then
 * closes it. The account address is read once, at construction, from the server property
 * "account_url". When that address is empty, Add Credits stays disabled.
 */
#include "credits.h"

#include "engine/KrClient.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

QString EscapeURLText(const QString& Text)
{
    // Only these ASCII characters are escaped; every other byte below 128 passes through
    // unchanged.
    static const QByteArray escaped = QByteArrayLiteral(" *#%<>");
    static const char digits[] = "0123456789ABCDEF";
    QByteArray result;
    for (const char c : Text.toUtf8()) {
        const quint8 byte = quint8(c);
        // Works on the UTF-8 bytes, so "é" (C3 A9) becomes "%C3%A9" and a blank becomes "%20".
        if (byte >= 128 || escaped.contains(c))
            result.append('%').append(digits[byte >> 4]).append(digits[byte & 0x0F]);
        else
            result.append(c);
    }
    // Every byte left in the result is below 128, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(result);
}

TCreditsForm::TCreditsForm(QWidget* Owner, TKrCore& KrCore)
    : QDialog(Owner), Image1(new QLabel(this)), Label1(PlainLabel(this)),
      TeButton1(new QPushButton(this)), TeButton2(new QPushButton(this)), FKrCore(KrCore),
      FAccountURL(KrCore.GetServerProperty(QStringLiteral("account_url")))
{
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    Label1->setMinimumWidth(220);
    TeButton1->setDefault(true);
    // Without an account address there is no page to open.
    TeButton2->setEnabled(!FAccountURL.isEmpty());
    connect(TeButton1, &QPushButton::clicked, this, &TCreditsForm::accept);
    connect(TeButton2, &QPushButton::clicked, this, &TCreditsForm::TeButton2Click);

    auto text = new QHBoxLayout;
    text->addWidget(Image1, 0, Qt::AlignTop);
    text->addWidget(Label1, 1);
    auto buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(TeButton1);
    buttons->addWidget(TeButton2);
    buttons->addStretch(1);
    auto layout = new QVBoxLayout(this);
    layout->addLayout(text);
    layout->addLayout(buttons);
    // The dialog takes the size its layout needs and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Localize();
}

void TCreditsForm::Localize()
{
    setWindowTitle(LoadLocalizedString(55191));
    Label1->setText(LoadLocalizedString(54950));
    TeButton1->setText(LoadLocalizedString(55213));
    TeButton2->setText(LoadLocalizedString(54949));
}

void TCreditsForm::TeButton2Click()
{
    // The escaped name is appended directly to the server's address, so that address must end
    // where the name belongs.
    OpenWebPageOrShowAddress(FAccountURL + EscapeURLText(FKrCore.MyName()), this);
    accept();
}
