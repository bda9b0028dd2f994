#pragma once

#include <QString>
#include <functional>

// The system's "open": a web address or a file goes to the handler the user
// chose for it. Only web (http, https), mail (mailto) and file addresses, and
// local paths, are opened; they are handed over as one address and never
// reach a command line.
class TShell
{
public:
    // For the program's own targets (its files, its pages): true when the
    // target was handed to its handler. A target without a scheme is a local
    // path. Hidden asks the handler to stay out of sight; most ignore it.
    static bool Open(const QString& Target, bool Hidden = false);

    // Opens an address that came from outside (the service's pages, a link a
    // peer gave) in the web browser. Only http and https addresses with a host
    // are opened: anything that could name a local file or another handler
    // is refused and logged.
    static bool OpenWebAddress(const QString& WebAddress);

    // For tests: while a recorder is installed, targets that pass the checks
    // are recorded (as given) instead of opened.
    using TRecorder = std::function<void(const QString& Target, bool Hidden)>;
    static void InstallRecorder(TRecorder Recorder);
    static void RemoveRecorder();
};
