#include "FrameOffline.h"

#include "platform/Resources.h"
#include "ui/Placed.h"

#include <QLabel>

namespace {
constexpr int TextRightMargin = 7;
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
    if (ResourceExists(QStringLiteral("OFFLINE"))) {
        const QByteArray picture = TResources::Read(QStringLiteral("OFFLINE"));
        LoadPictureFromBuffer(Image1, picture.constData(), int(picture.size()),
                              QStringLiteral("PNG"));
    }
    TeLabel3->setWordWrap(true);
    Localize();
}

void TOfflineFrame::Localize()
{
    TeLabel3->setText(LoadLocalizedString(55132));
}
