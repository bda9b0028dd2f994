#pragma once

#include "engine/KrClient.h"
#include "startup/KrStrings.h"

#include <QDialog>
#include <QPixmap>
#include <QString>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;

// The user's details ready to be shown: Gender reads "Male", "Female" or
// "N\A" for "m", "f" and an empty or one-space text (any other text stays);
// an empty Age or Location reads "N\A".
void NormaliseDetails(TUserInfoRecord& Info);
// Reads and normalises the user's details; with an empty UserID nothing is
// read and Info stays empty. False when the engine did not answer.
bool ReadDetails(TKrCore& Core, const QString& UserID, TUserInfoRecord& Info);

// The picture for users without a photo; none when the program lacks it.
QPixmap LoadNoPhotoPicture();
// Shows Blank in Image while the user's photo loads, then the photo; a
// missing or undecodable photo shows NoPhoto, or leaves Blank when that is
// empty. True when the photo is shown.
bool ShowUserPhoto(TKrCore* Core, const QString& UserID, QLabel* Image, const QPixmap& Blank,
                   const QPixmap& NoPhoto);

// The user profile window: photo and everything the service publishes about
// one user, with a button to call him. The main window owns the one there is;
// it frees itself when closed.
class TfrmUserAdvInfo : public QDialog, public TLocalizable
{
    Q_OBJECT
    Q_PROPERTY(QString UserCallID READ UserCallID)
public:
    explicit TfrmUserAdvInfo(TKrCore* Core, QWidget* Parent = nullptr);
    ~TfrmUserAdvInfo() override;

    void Localize() override;

    TKrCore* KrCore;

    // Controls
    QFrame* ImageFrame;
    QLabel* Image1;
    QTextEdit* memInfo;
    QLabel* TeLabel8; // "Interests:"
    QLineEdit* edtInterests;
    QLabel* TeLabel5; // "Description:"
    QLineEdit* edtAbout;
    QPlainTextEdit* MemDescription;
    QPushButton* btnCall;
    QPushButton* btnOk;

    static constexpr QSize PhotoSize{160, 120};

    // Shows the user's details and photo; an empty UserID only clears the user.
    void ShowUser(const QString& UserID);
    QString UserCallID() const { return FUserCallID; }
    // The black picture shown while the photo loads.
    const QPixmap& BlankPicture() const { return FBlank; }
    const QPixmap& NoPhotoPicture() const { return FNoPhoto; }

    // -- Handlers
    void btnOkClick();
    void btnCallClick();
    void Image1DblClick();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void FormCreate();
    void FillTexts();
    void AddLine(int LabelId, const QString& Value);

    QString FUserCallID;
    QPixmap FBlank;
    QPixmap FNoPhoto;
};
