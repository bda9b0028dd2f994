#pragma once

#include <QObject>
#include <QString>
#include <optional>

// True when the session's screen saver reports that it is running. Asks over
// the session bus with a short time-out; false when there is no bus or no
// screen saver service.
bool ScreenSaverActive();

// Keeps the session's screen saver from starting while it is inhibited. The
// screen saver service is asked without waiting for its answer, so a slow or
// missing service never holds up the caller; without one nothing happens.
class TScreenSaverInhibitor : public QObject
{
    Q_OBJECT
public:
    // Reason is what the screen saver may show of who holds it off.
    TScreenSaverInhibitor(const QString& ApplicationName, const QString& Reason,
                          QObject* Parent = nullptr);
    ~TScreenSaverInhibitor() override; // lifts a held inhibition

    void SetInhibited(bool Value);
    bool Inhibited() const { return FWanted; }

private:
    void Release();

    QString FApplicationName;
    QString FReason;
    bool FWanted = false;
    bool FAsking = false; // an inhibition request awaits its answer
    std::optional<quint32> FCookie;
};
