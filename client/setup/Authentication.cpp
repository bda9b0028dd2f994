/*
 * Asks for proxy credentials on the engine's behalf. The dialog has no parent and stays on top,
 * centred on the primary screen. RunProxyAuthentication pre-fills the edits from the engine's
 * buffers and runs the dialog modally. On OK, TeButton1Click copies the edits into FPOptions and
 * stores the whole proxy set if the save box is checked. The entered texts are then written back
 * into the buffers with WriteBuffer. Localize sets every text and then FitToTexts moves the
 * controls so that longer translations still fit.
 */
#include "Authentication.h"

#include "engine/KrClient.h"
#include "ui/Placed.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <cstring>

namespace {

// Writes Text zero-terminated into an engine buffer of KR_PROXY_TEXT_SIZE
// bytes: at most the edits' number of characters, and never a partial UTF-8
// sequence when the bytes would not fit.
void WriteBuffer(char* Buffer, const QString& Text)
{
    // The character limit matches the edits' maximum length, so text set from outside cannot go
    // beyond it.
    qsizetype characters = qMin<qsizetype>(Text.size(), TAuthenticationForm::MaxTextLength);
    // A cut just after a high surrogate would leave half a pair, so that character is dropped too.
    if (characters > 0 && Text.at(characters - 1).isHighSurrogate())
        --characters;
    const QByteArray bytes = ToEngineText(Text.left(characters));
    // One byte is always kept for the terminating zero.
    qsizetype length = qMin<qsizetype>(bytes.size(), KR_PROXY_TEXT_SIZE - 1);
    // Only when bytes were cut does the end step back over continuation bytes (10xxxxxx). For
    // example, with "abé" (61 62 C3 A9) and room for 3 bytes, byte 3 is A9, so the length drops to
    // 2 and "ab" is written.
    if (length < bytes.size())
        while (length > 0 && (quint8(bytes.at(length)) & 0xC0) == 0x80)
            --length;
    std::memcpy(Buffer, bytes.constData(), size_t(length));
    Buffer[length] = '\0';
}

// Design places of the controls whose texts translations may lengthen.
constexpr QRect UserLabelPlace(8, 40, 64, 21);
constexpr QRect UserEditPlace(76, 38, 127, 23);
constexpr QRect PasswordLabelPlace(8, 66, 64, 21);
constexpr QRect PasswordEditPlace(76, 64, 127, 23);
constexpr QRect OkPlace(30, 110, 72, 23);
constexpr QRect CancelPlace(110, 110, 72, 23);

} // namespace

TAuthenticationForm::TAuthenticationForm(TKrCore& KrCore)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), TeLabel3(new QLabel(this)),
      TeLabel1(new QLabel(this)), UserEdit(new QLineEdit(this)), TeLabel2(new QLabel(this)),
      PasswordEdit(new QLineEdit(this)), SavePropBox(new QCheckBox(this)),
      TeButton1(new QPushButton(this)), TeButton2(new QPushButton(this)), FKrCore(KrCore)
{
    // Scaled applies the same factor to every design size and place, so the layout keeps its
    // proportions.
    setFixedSize(Scaled(QSize(ClientWidth, ClientHeight)));
    TeLabel3->setGeometry(Scaled(QRect(4, 4, 203, 30)));
    TeLabel3->setAlignment(Qt::AlignCenter);
    SavePropBox->setGeometry(Scaled(QRect(8, 90, 195, 19)));

    TeLabel1->setBuddy(UserEdit);
    TeLabel2->setBuddy(PasswordEdit);
    UserEdit->setMaxLength(MaxTextLength);
    PasswordEdit->setMaxLength(MaxTextLength);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    TeButton1->setDefault(true);
    // With no primary screen the window keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    connect(TeButton1, &QPushButton::clicked, this, &TAuthenticationForm::TeButton1Click);
    connect(TeButton2, &QPushButton::clicked, this, &TAuthenticationForm::TeButton2Click);
    Localize();
}

void TAuthenticationForm::Localize()
{
    setWindowTitle(LoadLocalizedString(55239));
    TeLabel3->setText(LoadLocalizedString(55047));
    TeLabel1->setText(LoadLocalizedString(55240));
    TeLabel2->setText(LoadLocalizedString(55241));
    SavePropBox->setText(LoadLocalizedString(55048));
    TeButton1->setText(LoadLocalizedString(55213));
    TeButton2->setText(LoadLocalizedString(55214));
    // Must follow the texts: the size hints that FitToTexts reads depend on them.
    FitToTexts();
}

void TAuthenticationForm::FitToTexts()
{
    // Where a translation needs more room than designed, the labels widen
    // into their edits and the buttons outwards, away from each other.
    QWidget* const texts[] = {TeLabel1, TeLabel2, TeButton1, TeButton2};
    // Polishing first makes the size hints use the style's final font and margins.
    for (QWidget* text : texts)
        text->ensurePolished();
    const QRect userLabel = Scaled(UserLabelPlace);
    // The wider label decides for both. If its hint is 80 and the scaled design width 64, both
    // labels grow by 16, and both edits start 16 further right while their right edges stay put.
    const int labelGrowth = qMax(
        0, qMax(TeLabel1->sizeHint().width(), TeLabel2->sizeHint().width()) - userLabel.width());
    TeLabel1->setGeometry(userLabel.adjusted(0, 0, labelGrowth, 0));
    UserEdit->setGeometry(Scaled(UserEditPlace).adjusted(labelGrowth, 0, 0, 0));
    TeLabel2->setGeometry(Scaled(PasswordLabelPlace).adjusted(0, 0, labelGrowth, 0));
    PasswordEdit->setGeometry(Scaled(PasswordEditPlace).adjusted(labelGrowth, 0, 0, 0));
    const QRect ok = Scaled(OkPlace);
    // The same for the buttons: OK's left edge moves left and Cancel's right edge moves right by
    // the same amount, so the gap between them stays.
    const int buttonGrowth =
        qMax(0, qMax(TeButton1->sizeHint().width(), TeButton2->sizeHint().width()) - ok.width());
    TeButton1->setGeometry(ok.adjusted(-buttonGrowth, 0, 0, 0));
    TeButton2->setGeometry(Scaled(CancelPlace).adjusted(0, 0, buttonGrowth, 0));
}

void TAuthenticationForm::keyPressEvent(QKeyEvent* Event)
{
    // Escape goes through Cancel so DialogResult becomes 2; only the window frame leaves it 0.
    if (Event->matches(QKeySequence::Cancel)) {
        TeButton2Click();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void TAuthenticationForm::TeButton1Click()
{
    TFPSettings& options = FKrCore.FPOptions;
    options.UserName = UserEdit->text();
    options.Password = PasswordEdit->text();
    DialogResult = 1;
    if (SavePropBox->isChecked()) {
        // Refresh type, address and port from the engine but keep the
        // credentials just entered, then store the whole set.
        options.bCanSavePassword = true;
        FKrCore.ReadProxySettings();
        // The flag is set only for the duration of the read.
        options.bCanSavePassword = false;
        FKrCore.WriteProxySettings();
    }
    accept();
}

void TAuthenticationForm::TeButton2Click()
{
    DialogResult = 2;
    reject();
}

int RunProxyAuthentication(TKrCore& KrCore, char* UserName, char* Password)
{
    // Without both buffers no dialog is shown and the engine gets 0.
    if (!UserName || !Password)
        return 0;
    // A modal, stack-owned dialog: it is gone when this function returns.
    TAuthenticationForm form(KrCore);
    // Reading is bounded by the buffer size, so a buffer without a terminator is not read past its
    // end.
    form.UserEdit->setText(EngineText(UserName, KR_PROXY_TEXT_SIZE));
    form.PasswordEdit->setText(EngineText(Password, KR_PROXY_TEXT_SIZE));
    form.exec();
    // Cancel (2) and closing by the frame (0) both leave the buffers as they were.
    if (form.DialogResult != 1)
        return 0;
    // FPOptions holds what TeButton1Click copied from the edits.
    WriteBuffer(UserName, KrCore.FPOptions.UserName);
    WriteBuffer(Password, KrCore.FPOptions.Password);
    return 2;
}
