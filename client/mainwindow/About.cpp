/*
 * Builds the fixed-size About dialog. Widgets are placed by scaled geometry, the picture comes
 * from the SPLASH resource as JPEG, and the labels show KrCore's version, its full name and the
 * server's site_url property. The URL label is hidden when that text is empty. It is centred in
 * its group box once the dialog is shown, and a left-button release inside it opens the address.
 */
#include "About.h"

#include "engine/KrClient.h"
#include "platform/Resources.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"

#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

TAboutForm::TAboutForm(QWidget* Owner, TKrCore& KrCore)
    : QDialog(Owner), Label1(new QLabel(this)), AboutImage(new QLabel(this)),
      GroupBox1(new QGroupBox(this)), VersionLabel(new QLabel(GroupBox1)),
      URLLabel(new QLabel(GroupBox1)), OkButton(new QPushButton(this))
{
    setFixedSize(Scaled(QSize(422, 398)));
    Label1->setGeometry(Scaled(QRect(8, 4, 406, 14)));
    QFont small = Label1->font();
    small.setPixelSize(10);
    Label1->setFont(small);
    // The picture keeps its own size, centred in the window.
    const QSize pictureSize(406, 268);
    // Only the picture keeps its unscaled size, so it is centred by hand: at scale 1 its left edge
    // is (422 - 406) / 2 = 8.
    AboutImage->setGeometry(
        QRect(QPoint((width() - pictureSize.width()) / 2, ScaledY(20)), pictureSize));
    AboutImage->setScaledContents(true);
    GroupBox1->setGeometry(Scaled(QRect(8, 294, 406, 64)));
    VersionLabel->setGeometry(Scaled(QRect(8, 16, 390, 18)));
    VersionLabel->setAlignment(Qt::AlignCenter);
    QFont link = URLLabel->font();
    link.setBold(true);
    link.setUnderline(true);
    URLLabel->setFont(link);
    URLLabel->setTextFormat(Qt::PlainText); // the server's text, never markup
    URLLabel->setCursor(Qt::PointingHandCursor);
    // Only the height is final here; showEvent centres the label once its width fits the text.
    URLLabel->move(Scaled(QPoint(0, 38)));
    URLLabel->installEventFilter(this);
    OkButton->setGeometry(Scaled(QRect(174, 366, 75, 25)));
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &TAboutForm::accept);

    const QByteArray picture = TResources::Read(QStringLiteral("SPLASH"));
    LoadPictureFromBuffer(AboutImage, picture.constData(), int(picture.size()),
                          QStringLiteral("JPEG"));
    Label1->setText(KrCore.Version);
    VersionLabel->setText(KrCore.FullName);
    URLLabel->setText(KrCore.GetServerProperty(QStringLiteral("site_url")));
    // Fits the label's width to the text, which the centring in showEvent relies on.
    URLLabel->adjustSize();
    URLLabel->setVisible(!URLLabel->text().isEmpty());
    Localize();
}

void TAboutForm::Localize()
{
    setWindowTitle(LoadLocalizedString(54824));
    OkButton->setText(LoadLocalizedString(55213));
}

void TAboutForm::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    // Example: with a group box 406 wide and a label 200 wide, the label's left edge is 103.
    URLLabel->move(qRound((GroupBox1->width() - URLLabel->width()) / 2.0), URLLabel->y());
}

bool TAboutForm::eventFilter(QObject* Watched, QEvent* Event)
{
    // The release must fall inside the label, so pressing and then moving off it opens nothing; a
    // handled click is consumed.
    if (Watched == URLLabel && Event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton &&
        URLLabel->rect().contains(static_cast<QMouseEvent*>(Event)->position().toPoint())) {
        URLLabelClick();
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

void TAboutForm::URLLabelClick()
{
    OpenWebPageOrShowAddress(URLLabel->text(), this);
}
