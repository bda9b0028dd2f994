#pragma once

#include "ui/Magnet.h"

#include <QMargins>
#include <QObject>
#include <QTimer>

class QWidget;

// The magnet of a top-level window: it follows the window's move, resize,
// show and hide events while it is active. The window system tells no start
// or end of the user's move: a run of moves it reports is one, ended by the
// mouse button's release or a short pause. The window itself is placed where
// it snaps once the move ends, so that it does not fight the window manager
// dragging it; its cluster follows it all along.
class TWindowMagnet : public QObject, private TMagnetWindow, public TMagnet
{
    Q_OBJECT
public:
    // Raises EKrError when Owner is not a top-level window or already has
    // a magnet.
    explicit TWindowMagnet(QObject* Owner);
    ~TWindowMagnet() override;

    // No move reported for this long ends the user's move.
    static constexpr int MoveEndDelayMs = 250;

    // A magnet on Form that is active while Form is shown, its first show
    // included.
    static TWindowMagnet* WhileShown(QWidget* Form);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void ActiveChanged() override;

private:
    QRect Bounds() const override;
    void SetBounds(const QRect& Bounds) override;
    bool IsMainWindow() const override;
    QRect WorkArea() const override;
    QRect MainWindowBounds() const override;
    QRect MainWindowClientArea() const override;
    bool CtrlHeld() const override;
    bool Placeable() const override;

    void Moved(bool ByUser);
    void EndMove();
    void Remember();
    // The program moved or resized the window: with MoveCluster, its cluster
    // keeps to it as it would to the user's move.
    void KeepClusterBeside(const QRect& AreaBefore);

    QWidget* FForm;
    // The window's own area as far as the magnet knows: the window system
    // reports a move only once it is done.
    QRect FKnownArea;
    // The margins of its frame then, as far as the window system had told them.
    QMargins FKnownMargins;
    QTimer FMoveEnd;
    bool FWhileShown = false;
};
