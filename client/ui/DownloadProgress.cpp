/*
 * Runs a download behind a progress dialog that lives on the stack for the whole call. The
 * download's progress callback updates the bar, shows the dialog once the delay has passed and
 * turns the user's cancel into a false return that stops the download.
 */
#include "ui/DownloadProgress.h"

#include "startup/KrStrings.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int ShowAfterMs = 400;

// Shown by the download's own progress reports rather than run, so that no
// second event loop turns inside the download's.
class TDownloadDialog : public QDialog
{
public:
    TDownloadDialog(QWidget* Parent, const QString& Name) : QDialog(Parent)
    {
        setWindowModality(Qt::ApplicationModal);
        auto* layout = new QVBoxLayout(this);
        auto* label = new QLabel(FormatText(LoadLocalizedString(55400), {Name}), this);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
        FBar = new QProgressBar(this);
        // A 0..0 range shows a busy bar until a report brings the total size.
        FBar->setRange(0, 0);
        layout->addWidget(FBar);
        auto* buttons = new QDialogButtonBox(this);
        QPushButton* cancel =
            buttons->addButton(LoadLocalizedString(55214), QDialogButtonBox::RejectRole);
        connect(cancel, &QPushButton::clicked, this, [this] { FCancelled = true; });
        layout->addWidget(buttons);
        FClock.start();
    }

    // The download goes on while this is true.
    bool Report(qint64 Received, qint64 Total)
    {
        if (Total > 0) {
            // Kilobytes, so that any size fits the bar's range.
            FBar->setRange(0, int(Total / 1024) + 1);
            FBar->setValue(int(std::min(Received, Total) / 1024));
        }
        // Checked only when a report arrives, so a download that stalls shows the dialog no
        // earlier than its next report.
        if (!isVisible() && FClock.elapsed() >= ShowAfterMs)
            show();
        return !FCancelled;
    }

protected:
    // Escape or closing the window only sets the flag and leaves the dialog open; the download
    // stops at its next report.
    void reject() override { FCancelled = true; }

private:
    QProgressBar* FBar;
    QElapsedTimer FClock;
    bool FCancelled = false;
};

} // namespace

TDownload::TOutcome DownloadWithProgress(QWidget* Parent, const QUrl& Url, const QString& File,
                                         TDownload::TOptions Options)
{
    TDownloadDialog dialog(Parent, Url.fileName());
    // The callback refers to the dialog on this stack frame, so it must not be kept after ToFile
    // returns.
    Options.Progress = [&dialog](qint64 Received, qint64 Total) {
        return dialog.Report(Received, Total);
    };
    return TDownload::ToFile(Url, File, Options);
}
