#pragma once

#include <QFlags>
#include <QList>
#include <QPoint>
#include <QRect>

// Magnetic windows: while the user drags a window its edges snap to the edges
// of the other magnetic windows, the screen's work area and, optionally, the
// main window's client area; windows touching after a move form a cluster
// that follows the window owning it. Rectangles are frame rectangles in
// screen coordinates. Nothing here knows a window system: a magnet reaches
// its window through TMagnetWindow.

enum TSnapOption
{
    soInScreen = 0x1,
    soMagnet = 0x2,
    soInMainForm = 0x4
};
Q_DECLARE_FLAGS(TSnapOptions, TSnapOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TSnapOptions)

// What a target of SnapTo is: another window, which is not snapped to when
// the rectangle lies mostly over it, or an area to stay within.
enum class TSnapRule
{
    Window,
    Area
};

// Moves (X, Y) of a W x H rectangle so that edges closer than Range to one of
// Target's edges (an edge snaps when strictly closer) line up with it. The
// left/right tests run before the top/bottom ones, each on the values the
// previous ones left, so a rectangle wider than an area ends at its right
// edge. Returns whether X or Y changed.
bool SnapTo(QPoint& P, int W, int H, const QRect& Target, TSnapRule Rule, int Range);

// A and B do not overlap but touch along an edge or at a corner; an empty
// rectangle is adjacent to nothing.
bool Adjacent(const QRect& A, const QRect& B);

// The window a magnet sits on, and what it needs to know of the desktop.
class TMagnetWindow
{
public:
    virtual ~TMagnetWindow() = default;
    virtual QRect Bounds() const = 0;
    // Placed without the magnet snapping it again.
    virtual void SetBounds(const QRect& Bounds) = 0;
    virtual bool IsMainWindow() const = 0;
    // The usable area of the window's screen (the whole screen when that
    // cannot be read).
    virtual QRect WorkArea() const = 0;
    // Empty when there is no main window.
    virtual QRect MainWindowBounds() const = 0;
    virtual QRect MainWindowClientArea() const = 0;
    virtual bool CtrlHeld() const = 0;
    // Whether the window system lets the program place its windows at all.
    virtual bool Placeable() const = 0;
};

class TMagnet
{
public:
    static constexpr int DefaultRange = 15;

    explicit TMagnet(TMagnetWindow& Window);
    virtual ~TMagnet();
    TMagnet(const TMagnet&) = delete;
    TMagnet& operator=(const TMagnet&) = delete;

    // Every active magnet of the process, in the order they were activated.
    static const QList<TMagnet*>& ActiveMagnets();

    bool Active() const { return FActive; }
    // A window that cannot be placed keeps its magnet inactive.
    void SetActive(bool Value);
    bool AutoSnap() const { return FAutoSnap; }
    void SetAutoSnap(bool Value) { FAutoSnap = Value; }
    // Only magnets of equal group index snap to each other.
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int Value) { FGroupIndex = Value; }
    // Only magnets of equal cluster index join a cluster at the end of a move.
    int ClusterIndex() const { return FClusterIndex; }
    void SetClusterIndex(int Value);
    int Range() const { return FRange; }
    void SetRange(int Value) { FRange = Value; }
    TSnapOptions SnapOptions() const { return FSnapOptions; }
    // The main window cannot snap into its own client area.
    void SetSnapOptions(TSnapOptions Value);
    bool EnableClustering() const { return FEnableClustering; }
    void SetEnableClustering(bool Value);
    // While the cluster moves, the other members look for windows to snap to.
    bool ClusterSnapping() const { return FClusterSnapping; }
    void SetClusterSnapping(bool Value) { FClusterSnapping = Value; }
    // Clusters form during a drag, not only at its end.
    bool ImmediateCluster() const { return FImmediateCluster; }
    void SetImmediateCluster(bool Value) { FImmediateCluster = Value; }
    // Dragging this window moves its whole cluster; without it, dragging
    // the window takes it out of its cluster.
    bool MoveCluster() const { return FMoveCluster; }
    void SetMoveCluster(bool Value) { FMoveCluster = Value; }

    // The magnets of this window's cluster, itself always among them.
    const QList<TMagnet*>& Cluster() const { return FCluster; }
    // Between the start and the end of a user move or size operation.
    bool Moving() const { return FMoving; }

    // Where a W x H window placed at P would snap to.
    void Snap(QPoint& P, int W, int H);
    void LeaveCluster();

    // What the window system reports of the window.
    void MoveStarted();
    void MoveEnded();
    void ShownOrHidden();
    // The window is about to take Wanted (it moves when Moves is set).
    // Returns whether the magnet placed it, at Wanted's new top left.
    bool PositionChanging(QRect& Wanted, bool Moves);

protected:
    // The window system's part follows the window while the magnet is active.
    virtual void ActiveChanged() {}

private:
    bool InCluster() const { return FCluster.size() > 1; }
    void AddCandidate(TMagnet* Magnet);
    void AddToCluster(const QList<TMagnet*>& List);
    // Joins the clusters of the candidates that touch Bounds, the window's
    // place.
    void FormCluster(const QRect& Bounds);
    void JoinCandidatesOnResize();
    void MoveClusterBy(QPoint Offset);
    void RebuildCluster();
    // Every member takes in every other one.
    void ShareCluster();
    void SnapToMagnets(QPoint& P, int W, int H);
    // The bounds of the windows outside this cluster that a window at
    // Bounds would touch.
    QList<QRect> TouchedWindows(const QRect& Bounds) const;

    TMagnetWindow& FWindow;
    bool FActive = false;
    bool FAutoSnap = true;
    int FGroupIndex = 0;
    int FClusterIndex = 0;
    int FRange = DefaultRange;
    TSnapOptions FSnapOptions = soInScreen | soMagnet;
    bool FEnableClustering = true;
    bool FClusterSnapping = true;
    bool FImmediateCluster = false;
    bool FMoveCluster = false;

    QList<TMagnet*> FCluster{this};
    QList<TMagnet*> FCandidates;
    bool FMoving = false;
    QRect FLastBounds;
    QRect FSnapOrigin;
};
