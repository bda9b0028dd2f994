#pragma once

#include <QString>
#include <functional>

class QWidget;

// The program's "save as" question: offers a file name in the current
// folder, lets the user pick the folder and the type, and asks before an
// existing file is replaced.
class TKrSaveDialog
{
public:
    explicit TKrSaveDialog(QWidget* Owner = nullptr) : FOwner(Owner) {}

    QString DefaultExt; // added to a name typed without an extension
    QString Filter;     // the types offered: "Name (patterns)" entries joined by ";;"
    QString FileName;   // the suggestion; after a confirmed Execute, the chosen file

    // Asks modally; true when the user confirmed a file.
    bool Execute();

    // For tests: while a script is installed no dialog is shown; the script
    // sees the dialog as it would open and answers the chosen file, or an
    // empty text for Cancel.
    using TScript = std::function<QString(const TKrSaveDialog& Dialog)>;
    static void InstallScript(TScript Script);
    static void RemoveScript();

private:
    QWidget* FOwner;
};
