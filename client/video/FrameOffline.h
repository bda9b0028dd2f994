#pragma once

#include "KrFrame.h"
#include "engine/KrClient.h"
#include "startup/KrStrings.h"

class QLabel;

// The notice that the server cannot be reached, and why when the user must act.
class TOfflineFrame : public TKrFrame, public TLocalizable
{
    Q_OBJECT
public:
    explicit TOfflineFrame(QWidget* Owner = nullptr);

    void Localize() override;
    // KnownServersFile: the engine's file of the servers' certificate pins.
    void SetReason(TOfflineReason Reason, const QString& KnownServersFile);

    QLabel* Image1;
    QLabel* TeLabel3;

    static constexpr int FrameWidth = 482;
    static constexpr int FrameHeight = 44;

private:
    TOfflineReason FReason = orNone;
    int FLeastTextHeight = 0;
    QString FKnownServersFile;
};
