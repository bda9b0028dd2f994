#pragma once

#include "platform/Download.h"

class QWidget;

// A download the user waits for: a modal progress dialog over Parent, with a
// button to cancel, shown once the download takes a moment.
TDownload::TOutcome DownloadWithProgress(QWidget* Parent, const QUrl& Url, const QString& File,
                                         TDownload::TOptions Options = {});
