#include "FrameOffline.h"

#include "platform/Resources.h"
#include "ui/Placed.h"

#include <QLabel>
#include <QTextDocument>

namespace {
constexpr int TextRightMargin = 7;

// The string id of the notice's text for an offline reason.
int TextId(TOfflineReason Reason)
{
    switch (Reason) {
    case orCertificateChanged:
        return 55370;
    case orCertificateNotNamed:
        return 55371;
    case orPinNotKept:
        return 55372;
    case orProxyRefusedCredentials:
        return 55362;
    case orNone:
        break;
    }
    return 55132;
}
} // namespace

TOfflineFrame::TOfflineFrame(QWidget* Owner)
    : TKrFrame(Owner), Image1(new QLabel(this)), TeLabel3(PlainLabel(this))
{
    // As wide as the main window at its narrowest; its texts grow with the font.
    resize(FrameWidth, ScaledY(FrameHeight));
    Image1->setGeometry(QRect(Scaled(QPoint(8, 4)), QSize(32, 32)));
    const QRect text = Scaled(QRect(50, 5, 425, 36));
    TeLabel3->setGeometry(text.left(), text.top(), FrameWidth - TextRightMargin - text.left(),
                          text.height());
    FLeastTextHeight = text.height();
    if (ResourceExists(QStringLiteral("OFFLINE"))) {
        const QByteArray picture = TResources::Read(QStringLiteral("OFFLINE"));
        LoadPictureFromBuffer(Image1, picture.constData(), int(picture.size()),
                              QStringLiteral("PNG"));
    }
    TeLabel3->setWordWrap(true);
    // A path in the text is for the user to copy.
    TeLabel3->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Localize();
}

void TOfflineFrame::SetReason(TOfflineReason Reason, const QString& KnownServersFile)
{
    FReason = Reason;
    FKnownServersFile = KnownServersFile;
    Localize();
}

void TOfflineFrame::Localize()
{
    const QString text = FormatText(LoadLocalizedString(TextId(FReason)), {FKnownServersFile});
    TeLabel3->setText(text);
    // A word longer than the line (a path) is cut off: the tip shows it whole, never as markup.
    TeLabel3->setToolTip(Qt::convertFromPlainText(text));
    // The notice grows downwards for a longer text.
    const int textHeight = qMax(FLeastTextHeight, TeLabel3->heightForWidth(TeLabel3->width()));
    TeLabel3->resize(TeLabel3->width(), textHeight);
    resize(width(), ScaledY(FrameHeight) + textHeight - FLeastTextHeight);
}
