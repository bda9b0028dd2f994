/*
 * Asks for a file name to save to, through a save-mode QFileDialog seeded from DefaultExt, Filter
 * and FileName, or through a test script held in one static shared by every dialog.
 */
#include "SaveDialog.h"

#include <QFileDialog>
#include <utility>

namespace {

TKrSaveDialog::TScript& Script()
{
    static TKrSaveDialog::TScript script;
    return script;
}

} // namespace

bool TKrSaveDialog::Execute()
{
    QString chosen;
    if (const TScript& script = Script()) {
        chosen = script(*this);
    } else {
        QFileDialog dialog(FOwner);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(DefaultExt);
        dialog.setNameFilter(Filter);
        dialog.selectFile(FileName);
        if (dialog.exec() == QDialog::Accepted)
            chosen = dialog.selectedFiles().value(0);
    }
    // An empty answer is Cancel and leaves FileName as the suggestion.
    if (chosen.isEmpty())
        return false;
    FileName = chosen;
    return true;
}

void TKrSaveDialog::InstallScript(TScript Script)
{
    ::Script() = std::move(Script);
}

void TKrSaveDialog::RemoveScript()
{
    ::Script() = nullptr;
}
