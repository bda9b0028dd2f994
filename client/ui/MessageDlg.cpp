/*
 * Puts a message to the user through a QMessageBox with a localized caption and buttons, or, while
 * a test script is installed, records the message and returns the script's answer without showing
 * anything. The script and the record of shown messages live in one static state that every
 * TKrMessageDlg shares, so an installed script answers for all dialogs until RemoveScript.
 */
#include "MessageDlg.h"

#include "platform/Shell.h"
#include "startup/KrStrings.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

namespace {

struct TScriptState
{
    TKrMessageDlg::TScript Script;
    QList<TShownMessage> Shown;
};

TScriptState& Scripted()
{
    static TScriptState state;
    return state;
}

QString DefaultCaption(TMsgDlgType DlgType)
{
    if (DlgType == mtWarning)
        return LoadLocalizedString(55191); // "Warning"
    return ReadResourceText(QStringLiteral("APPNAME"));
}

int AnswerWhenClosed(TMsgDlgButtons Buttons)
{
    if (Buttons & mbCancel)
        return mrCancel;
    if (Buttons & mbNo)
        return mrNo;
    return mrOk;
}

} // namespace

int TKrMessageDlg::MessageDlg(const QString& Text, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                              const QString& Caption) const
{
    // A box with no buttons asked for gets OK alone.
    if (Buttons == 0)
        Buttons = mbOK;
    const TShownMessage message{Caption.isEmpty() ? DefaultCaption(DlgType) : Caption, Text,
                                DlgType, Buttons};
    // The message is recorded with its resolved caption, the one a real box would show.
    if (auto& state = Scripted(); state.Script) {
        state.Shown.append(message);
        return state.Script(message);
    }

    // Indexed by DlgType, so the order follows the enum: mtWarning gets the warning icon,
    // mtConfirmation the question icon.
    static constexpr QMessageBox::Icon Icons[] = {QMessageBox::Warning, QMessageBox::Critical,
                                                  QMessageBox::Information, QMessageBox::Question};
    QMessageBox box(Icons[DlgType], message.Caption, Text, QMessageBox::NoButton, FOwner);
    // Texts carry names from the directory and from peers: shown as they are,
    // never as markup, and nothing in them is a link to follow.
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse); // addresses and names can be copied
    if (auto label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->setOpenExternalLinks(false);
    // Buttons are added in this table's order whatever bit order Buttons has, and the first one
    // added is the default: Yes and No together make Yes the default.
    const struct
    {
        TMsgDlgBtn Button;
        int Result;
        int TextId;
        const char* Fallback;
        QMessageBox::ButtonRole Role;
    } choices[] = {
        {mbYes, mrYes, 55211, "&Yes", QMessageBox::YesRole},
        {mbNo, mrNo, 55212, "&No", QMessageBox::NoRole},
        {mbOK, mrOk, 0, "OK", QMessageBox::AcceptRole},
        {mbCancel, mrCancel, 55214, "&Cancel", QMessageBox::RejectRole},
    };
    QList<std::pair<QAbstractButton*, int>> results;
    for (const auto& choice : choices) {
        if (!(Buttons & choice.Button))
            continue;
        // A zero TextId, or a text the language lacks, falls back to the built-in caption.
        QString caption = choice.TextId ? LoadLocalizedString(choice.TextId) : QString();
        if (caption.isEmpty())
            caption = QString::fromLatin1(choice.Fallback);
        QPushButton* button = box.addButton(caption, choice.Role);
        if (results.isEmpty())
            box.setDefaultButton(button);
        results.append({button, choice.Result});
    }
    box.exec();
    // No button matches when the box was closed without one; then, for Yes and No, the answer is
    // mrNo.
    for (const auto& [button, result] : results)
        if (box.clickedButton() == button)
            return result;
    return AnswerWhenClosed(Buttons);
}

void TKrMessageDlg::InstallScript(TScript Script)
{
    Scripted().Script = std::move(Script);
}

void TKrMessageDlg::RemoveScript()
{
    Scripted().Script = nullptr;
}

QList<TShownMessage> TKrMessageDlg::ShownMessages()
{
    return Scripted().Shown;
}

void TKrMessageDlg::ClearShownMessages()
{
    Scripted().Shown.clear();
}

bool OpenWebPageOrShowAddress(const QString& Address, QWidget* Owner)
{
    if (TShell::OpenWebAddress(Address))
        return true;
    TKrMessageDlg(Owner).MessageDlg(FormatText(LoadLocalizedString(55354), {Address}), mtWarning,
                                    mbOK);
    return false;
}
