/*
 * Reads a user's published details and photo from the engine and shows them in the profile dialog.
 * NormaliseDetails turns raw gender, age and location values into the localized texts. ReadDetails
 * resets the record, reads it and normalises it. ShowUserPhoto puts a black placeholder in the
 * label, then the photo or the no-photo picture. ShowUser stores the ID, then calls FillTexts and
 * ShowUserPhoto. Localize fills the texts again only once a user is set. The call button copies
 * the ID into the main window's calling box and triggers its connect action.
 */
#include "untUserAdvInfo.h"

#include "contacts/Countries.h"
#include "mainwindow/MainScreen.h"
#include "ui/Placed.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>

// ---- Details ------------------------------------------------------------------------------

void NormaliseDetails(TUserInfoRecord& Info)
{
    // The same none text serves as the fallback for all three fields.
    const QString none = LoadLocalizedString(55321);
    if (Info.Gender == QLatin1String("m"))
        Info.Gender = LoadLocalizedString(55322);
    else if (Info.Gender == QLatin1String("f"))
        Info.Gender = LoadLocalizedString(55323);
    else if (Info.Gender.isEmpty() || Info.Gender == QLatin1String(" "))
        Info.Gender = none;
    if (Info.Age.isEmpty())
        Info.Age = none;
    if (Info.Location.isEmpty())
        Info.Location = none;
}

bool ReadDetails(TKrCore& Core, const QString& UserID, TUserInfoRecord& Info)
{
    // The record is reset first, so a skipped or failed read leaves no values from an earlier
    // user.
    Info = TUserInfoRecord();
    if (UserID.isEmpty())
        return false;
    const bool read = Core.ReadUserInfo(UserID, Info);
    // The details are normalised even after a failed read, so the empty fields still show the none
    // text.
    NormaliseDetails(Info);
    return read;
}

QPixmap LoadNoPhotoPicture()
{
    QPixmap picture;
    // Without the resource the pixmap stays null, and ShowUserPhoto then leaves the black
    // placeholder in place.
    if (ResourceExists(QStringLiteral("NOPHOTO")))
        picture.load(QStringLiteral(":/raw/NOPHOTO"), "GIF");
    return picture;
}

bool ShowUserPhoto(TKrCore* Core, const QString& UserID, QLabel* Image, const QPixmap& Blank,
                   const QPixmap& NoPhoto)
{
    Image->setPixmap(Blank);
    // The repaint puts the placeholder on screen at once, before the photo is requested.
    Image->repaint();
    // The placeholder's cache key is kept so the code can tell afterwards whether
    // LoadPictureFromBuffer replaced the pixmap.
    const qint64 blank = Image->pixmap().cacheKey();
    const void* data = nullptr;
    int size = 0;
    QString format;
    if (Core && Core->GetUserPhoto(UserID, data, size, format)) {
        LoadPictureFromBuffer(Image, data, size, format);
        // A photo that does not decode counts as none.
        if (Image->pixmap().cacheKey() != blank)
            return true;
    }
    if (!NoPhoto.isNull())
        Image->setPixmap(NoPhoto);
    return false;
}

// ---- The window ---------------------------------------------------------------------------

TfrmUserAdvInfo::TfrmUserAdvInfo(TKrCore* Core, QWidget* Parent) : QDialog(Parent), KrCore(Core)
{
    setObjectName(QStringLiteral("frmUserAdvInfo"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // Closing the dialog deletes it, so the destructor runs and reports to the main window.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(Scaled(QSize(359, 335)));

    ImageFrame = new QFrame(this);
    ImageFrame->setFrameShape(QFrame::Box);
    // The frame is two pixels larger than the photo in each direction, so its one-pixel box border
    // surrounds the label placed at (1,1).
    ImageFrame->setGeometry(QRect(Scaled(QPoint(8, 8)), PhotoSize + QSize(2, 2)));
    Image1 = new QLabel(ImageFrame);
    Image1->setGeometry(1, 1, PhotoSize.width(), PhotoSize.height());
    Image1->setAlignment(Qt::AlignCenter);
    // This filter is what routes a double click on the photo to eventFilter.
    Image1->installEventFilter(this);

    memInfo = Placed<QTextEdit>(this, {178, 8, 173, 122});
    memInfo->setReadOnly(true);
    // Values come from the service: they are added as text, never as markup.
    memInfo->setAcceptRichText(false);
    memInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memInfo->setLineWrapMode(QTextEdit::WidgetWidth);

    TeLabel8 = Placed<QLabel>(this, {8, 136, 343, 16});
    edtInterests = Placed<QLineEdit>(this, {8, 153, 343, 21});
    edtInterests->setReadOnly(true);
    TeLabel5 = Placed<QLabel>(this, {8, 180, 343, 16});
    edtAbout = Placed<QLineEdit>(this, {8, 197, 343, 21});
    edtAbout->setReadOnly(true);
    MemDescription = Placed<QPlainTextEdit>(this, {8, 222, 343, 74});
    MemDescription->setReadOnly(true);
    MemDescription->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    btnCall = Placed<QPushButton>(this, {192, 303, 75, 25});
    btnCall->setDefault(true);
    btnCall->setEnabled(false);
    btnOk = Placed<QPushButton>(this, {276, 303, 75, 25});
    // With auto-default off, focusing OK does not make it the default, so Enter keeps going to the
    // call button.
    btnOk->setAutoDefault(false);

    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCall, &QPushButton::clicked, this, [this] { btnCallClick(); });

    FormCreate();
}

TfrmUserAdvInfo::~TfrmUserAdvInfo()
{
    // The main window is told only when this dialog is its current profile; any other dialog
    // leaves that registration alone.
    if (MainForm && MainForm->ProfileForm() == this)
        MainForm->UserProfileClosed();
}

void TfrmUserAdvInfo::FormCreate()
{
    Localize();
    // The black placeholder is exactly the photo's size.
    FBlank = QPixmap(PhotoSize);
    FBlank.fill(Qt::black);
    FNoPhoto = LoadNoPhotoPicture();
    if (MainForm) {
        const QRect main = MainForm->frameGeometry();
        // The dialog is centred horizontally over the main window, with the top edges aligned. For
        // example, a main window at x 100 with width 800 and this dialog at width 359 gives x =
        // 100 + 441/2 = 320.
        move(main.left() + (main.width() - width()) / 2, main.top());
    }
}

void TfrmUserAdvInfo::Localize()
{
    TeLabel8->setText(LoadLocalizedString(55368));
    TeLabel5->setText(LoadLocalizedString(55361));
    btnCall->setText(LoadLocalizedString(55328));
    btnOk->setText(LoadLocalizedString(55213));
    setWindowTitle(LoadLocalizedString(55327));
    // Before any user is shown there is nothing to translate in the texts.
    if (!FUserCallID.isEmpty())
        FillTexts();
}

// ---- Showing a user -----------------------------------------------------------------------

void TfrmUserAdvInfo::ShowUser(const QString& UserID)
{
    // The ID is stored before the empty check, so an empty ID clears the user but leaves the shown
    // texts and photo as they are.
    FUserCallID = UserID;
    if (UserID.isEmpty())
        return;
    FillTexts();
    ShowUserPhoto(KrCore, FUserCallID, Image1, FBlank, FNoPhoto);
}

void TfrmUserAdvInfo::FillTexts()
{
    memInfo->clear();
    // The title is reset on every fill, so a previous user's nick does not stay in it.
    setWindowTitle(LoadLocalizedString(55327));
    TUserInfoRecord info;
    if (KrCore)
        ReadDetails(*KrCore, FUserCallID, info);

    if (!info.Nick.isEmpty()) {
        AddLine(55178, info.Nick);
        setWindowTitle(LoadLocalizedString(55327) + QStringLiteral(": ") + info.Nick);
    }
    if (!info.Age.isEmpty())
        AddLine(55365, info.Age);
    if (!info.Gender.isEmpty())
        AddLine(55363, info.Gender);
    if (!info.Location.isEmpty())
        AddLine(55367, info.Location);
    if (!info.Occupation.isEmpty())
        AddLine(55366, info.Occupation);
    // Only "s" and "m" produce a marital status line; any other value adds none.
    if (info.MaritalStatus == QLatin1String("s"))
        AddLine(55364, LoadLocalizedString(55325));
    else if (info.MaritalStatus == QLatin1String("m"))
        AddLine(55364, LoadLocalizedString(55326));
    if (!info.CountryCode.isEmpty()) {
        QString name;
        QString alpha2 = info.CountryCode;
        QString alpha3;
        int number = -2;
        FindCountry(name, alpha2, alpha3, number);
        AddLine(55369, name);
    }
    // The account's own ID is shown only on its own profile.
    if (KrCore && FUserCallID == KrCore->MyName())
        AddLine(55177, FUserCallID);
    // Moving the cursor to the start makes the box show from the first line instead of scrolling
    // to the end.
    memInfo->moveCursor(QTextCursor::Start);

    MemDescription->setPlainText(info.Description);
    edtAbout->setText(info.About);
    // Moving the cursor to 0 makes long values show their beginning.
    edtAbout->setCursorPosition(0);
    edtInterests->setText(info.Interests);
    edtInterests->setCursorPosition(0);
}

void TfrmUserAdvInfo::AddLine(int LabelId, const QString& Value)
{
    QTextCursor cursor(memInfo->document());
    cursor.movePosition(QTextCursor::End);
    // A new block is started only after the first line, so the text never opens with an empty
    // line.
    if (!memInfo->document()->isEmpty())
        cursor.insertBlock();
    QTextCharFormat label;
    label.setFontWeight(QFont::Bold);
    QTextCharFormat value;
    value.setFontWeight(QFont::Normal);
    // The label is bold and the value normal, separated by a space. Both go in through insertText,
    // so a value is never read as markup.
    cursor.insertText(LoadLocalizedString(LabelId), label);
    cursor.insertText(QStringLiteral(" ") + Value, value);
}

// ---- Buttons ------------------------------------------------------------------------------

void TfrmUserAdvInfo::btnOkClick()
{
    close();
}

void TfrmUserAdvInfo::btnCallClick()
{
    if (!MainForm)
        return;
    // ActionConnect then places the call to whatever the calling box holds.
    if (MainForm->CallingID->currentText() != FUserCallID)
        MainForm->CallingID->setEditText(FUserCallID);
    MainForm->ActionConnect->trigger();
}

void TfrmUserAdvInfo::Image1DblClick()
{
    // This goes through the button, so while the button is disabled a double click does nothing.
    btnCall->click();
}

bool TfrmUserAdvInfo::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == Image1 && Event->type() == QEvent::MouseButtonDblClick) {
        Image1DblClick();
        // The double click is consumed so the label does not handle it as well.
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

void TfrmUserAdvInfo::keyPressEvent(QKeyEvent* Event)
{
    // Only a bare Escape closes through OK; with modifiers, and for all other keys, QDialog's
    // handling applies.
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        btnOk->click();
        return;
    }
    QDialog::keyPressEvent(Event);
}
