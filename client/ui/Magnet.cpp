#include "ui/Magnet.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Right and bottom past the last pixel, as edges that touch share them.
int RightOf(const QRect& R)
{
    return R.x() + R.width();
}
int BottomOf(const QRect& R)
{
    return R.y() + R.height();
}

long long AreaOf(const QRect& R)
{
    return R.isEmpty() ? 0 : static_cast<long long>(R.width()) * R.height();
}

// One edge test: Own is moved to Wanted when Edge is closer than Range to Target.
void SnapEdge(int& Own, int Edge, int Target, int Wanted, int Range)
{
    if (std::abs(Edge - Target) < Range)
        Own = Wanted;
}

// The areas' edges do not pull a window off the windows it touches: one
// placed beside the main window a pixel from the screen's edge stays beside
// it, and so in its cluster. Returns Snapped, or Snapped with the axis that
// broke the contact taken back, or AtWindows.
QPoint KeptTouching(QPoint Snapped, QPoint AtWindows, QSize Size, const QList<QRect>& Touched)
{
    const auto Touching = [&](QPoint At) {
        const QRect Own(At, Size);
        return std::all_of(Touched.begin(), Touched.end(),
                           [&Own](const QRect& Other) { return Adjacent(Own, Other); });
    };
    for (const QPoint At :
         {Snapped, QPoint(Snapped.x(), AtWindows.y()), QPoint(AtWindows.x(), Snapped.y())})
        if (Touching(At))
            return At;
    return AtWindows;
}

QList<TMagnet*>& ActiveList()
{
    static QList<TMagnet*> Active;
    return Active;
}

} // namespace

bool SnapTo(QPoint& P, int W, int H, const QRect& Target, TSnapRule Rule, int Range)
{
    if (Target.isEmpty())
        return false;
    const QRect Own(P, QSize(W, H));
    if (!Target.adjusted(-Range, -Range, Range, Range).intersects(Own))
        return false;
    if (Rule == TSnapRule::Window && AreaOf(Target.intersected(Own)) >= AreaOf(Own) / 2)
        return false;
    const QPoint Before = P;
    int& X = P.rx();
    int& Y = P.ry();
    const int Left = Target.x(), Right = RightOf(Target);
    const int Top = Target.y(), Bottom = BottomOf(Target);
    SnapEdge(X, X, Right, Right, Range);
    SnapEdge(X, X, Left, Left, Range);
    SnapEdge(X, X + W, Left, Left - W, Range);
    SnapEdge(X, X + W, Right, Right - W, Range);
    SnapEdge(Y, Y, Bottom, Bottom, Range);
    SnapEdge(Y, Y, Top, Top, Range);
    SnapEdge(Y, Y + H, Top, Top - H, Range);
    SnapEdge(Y, Y + H, Bottom, Bottom - H, Range);
    return P != Before;
}

bool Adjacent(const QRect& A, const QRect& B)
{
    if (A.isEmpty() || B.isEmpty() || A.intersects(B))
        return false;
    return A.adjusted(-1, -1, 1, 1).intersects(B);
}

TMagnet::TMagnet(TMagnetWindow& Window) : FWindow(Window) {}

TMagnet::~TMagnet()
{
    // A subclass deactivates while its window is still there; this only
    // makes sure no list keeps a dangling magnet.
    if (FActive) {
        LeaveCluster();
        ActiveList().removeAll(this);
    }
    for (TMagnet* Other : ActiveList())
        Other->FCandidates.removeAll(this);
}

const QList<TMagnet*>& TMagnet::ActiveMagnets()
{
    return ActiveList();
}

void TMagnet::SetActive(bool Value)
{
    if (Value == FActive || (Value && !FWindow.Placeable()))
        return;
    if (Value) {
        ActiveList().append(this);
    } else {
        if (InCluster())
            LeaveCluster();
        ActiveList().removeAll(this);
        // A window going away in the middle of another window's drag must
        // not be left among that drag's candidates.
        for (TMagnet* Other : ActiveList())
            Other->FCandidates.removeAll(this);
        FCandidates.clear();
        FMoving = false;
    }
    FActive = Value;
    ActiveChanged();
}

void TMagnet::SetClusterIndex(int Value)
{
    if (Value != FClusterIndex && InCluster())
        LeaveCluster();
    FClusterIndex = Value;
}

void TMagnet::SetSnapOptions(TSnapOptions Value)
{
    if (FWindow.IsMainWindow())
        Value &= ~TSnapOptions(soInMainForm);
    FSnapOptions = Value;
}

void TMagnet::SetEnableClustering(bool Value)
{
    if (!Value && InCluster())
        LeaveCluster();
    FEnableClustering = Value;
}

void TMagnet::AddCandidate(TMagnet* Magnet)
{
    if (!FCandidates.contains(Magnet))
        FCandidates.append(Magnet);
}

void TMagnet::SnapToMagnets(QPoint& P, int W, int H)
{
    // The magnet activated last wins, as it is tried first. A window that
    // already touches another one is a candidate as much as one snapped to
    // it: the program places windows beside each other exactly.
    for (auto It = ActiveList().crbegin(); It != ActiveList().crend(); ++It) {
        TMagnet* Other = *It;
        if (FCluster.contains(Other) || Other->FGroupIndex != FGroupIndex)
            continue;
        const QRect Bounds = Other->FWindow.Bounds();
        if (SnapTo(P, W, H, Bounds, TSnapRule::Window, FRange) ||
            Adjacent(QRect(P, QSize(W, H)), Bounds))
            AddCandidate(Other);
    }
}

QList<QRect> TMagnet::TouchedWindows(const QRect& Bounds) const
{
    QList<QRect> Touched;
    for (TMagnet* Other : ActiveList())
        if (!FCluster.contains(Other) && Other->FGroupIndex == FGroupIndex &&
            Adjacent(Bounds, Other->FWindow.Bounds()))
            Touched.append(Other->FWindow.Bounds());
    return Touched;
}

void TMagnet::Snap(QPoint& P, int W, int H)
{
    if (!FSnapOptions)
        return;
    const QPoint Offset = P - FWindow.Bounds().topLeft();
    if (FSnapOptions & soMagnet)
        SnapToMagnets(P, W, H);
    const QPoint AtWindows = P;
    const QList<QRect> Touched =
        FSnapOptions & soMagnet ? TouchedWindows(QRect(P, QSize(W, H))) : QList<QRect>();
    if (InCluster() && FMoving && FClusterSnapping && FMoveCluster) {
        // Only what the members would snap to matters: it decides the
        // clusters at the end of the move, the members stay where they are.
        for (TMagnet* Member : FCluster) {
            if (Member == this)
                continue;
            const QRect Bounds = Member->FWindow.Bounds();
            QPoint MemberAt = Bounds.topLeft() + Offset;
            Member->Snap(MemberAt, Bounds.width(), Bounds.height());
            for (TMagnet* Candidate : std::as_const(Member->FCandidates))
                AddCandidate(Candidate);
            Member->FCandidates.clear();
        }
    }
    if ((FSnapOptions & soInMainForm) && FMoving) {
        const QRect Main = FWindow.MainWindowBounds();
        const QRect Target =
            Main.intersects(FWindow.Bounds()) ? FWindow.MainWindowClientArea() : Main;
        SnapTo(P, W, H, Target, TSnapRule::Area, FRange);
    }
    if (FSnapOptions & soInScreen)
        SnapTo(P, W, H, FWindow.WorkArea(), TSnapRule::Area, FRange);
    P = KeptTouching(P, AtWindows, QSize(W, H), Touched);
}

void TMagnet::AddToCluster(const QList<TMagnet*>& List)
{
    if (!FEnableClustering)
        return;
    for (TMagnet* Magnet : List)
        if (!FCluster.contains(Magnet) && Magnet->FEnableClustering)
            FCluster.append(Magnet);
}

void TMagnet::FormCluster(const QRect& Bounds)
{
    if (!FCandidates.isEmpty() && FEnableClustering) {
        for (TMagnet* Candidate : std::as_const(FCandidates))
            if (Candidate->FClusterIndex == FClusterIndex &&
                Adjacent(Bounds, Candidate->FWindow.Bounds()))
                AddToCluster(Candidate->FCluster);
        ShareCluster();
    }
    FCandidates.clear();
}

void TMagnet::ShareCluster()
{
    const QList<TMagnet*> Members = FCluster;
    for (TMagnet* Member : Members)
        Member->AddToCluster(Members);
}

void TMagnet::MoveClusterBy(QPoint Offset)
{
    if (!FMoving)
        return;
    if (!FMoveCluster) {
        LeaveCluster();
        return;
    }
    if (Offset.isNull())
        return;
    for (TMagnet* Member : std::as_const(FCluster))
        if (Member != this)
            Member->FWindow.SetBounds(Member->FWindow.Bounds().translated(Offset));
}

void TMagnet::LeaveCluster()
{
    // The place the window left: where the move began while one goes on,
    // else where it is (it may have been moved with its cluster since).
    const QRect Left = FMoving ? FLastBounds : FWindow.Bounds();
    QList<TMagnet*> Touching;
    for (auto It = FCluster.crbegin(); It != FCluster.crend(); ++It) {
        TMagnet* Member = *It;
        if (Member == this)
            continue;
        Member->FCluster.removeAll(this);
        if (Adjacent(Left, Member->FWindow.Bounds()))
            Touching.append(Member);
    }
    while (!Touching.isEmpty()) {
        TMagnet* First = Touching.first();
        First->RebuildCluster();
        Touching.removeAll(First);
        for (TMagnet* Member : std::as_const(First->FCluster))
            Touching.removeAll(Member);
    }
    FCluster = {this};
}

void TMagnet::RebuildCluster()
{
    QList<TMagnet*> Reached;
    const auto Visit = [&Reached](auto& Self, TMagnet* Visited) -> void {
        Reached.append(Visited);
        const QRect Bounds = Visited->FWindow.Bounds();
        for (TMagnet* Member : std::as_const(Visited->FCluster))
            if (!Reached.contains(Member) && Adjacent(Bounds, Member->FWindow.Bounds()))
                Self(Self, Member);
    };
    Visit(Visit, this);
    const QList<TMagnet*> Former = FCluster;
    for (TMagnet* Member : Former)
        for (TMagnet* Magnet : std::as_const(Reached))
            Member->FCluster.removeAll(Magnet);
    for (TMagnet* Magnet : std::as_const(Reached))
        Magnet->FCluster = Reached;
}

void TMagnet::MoveStarted()
{
    FLastBounds = FSnapOrigin = FWindow.Bounds();
    FMoving = true;
}

void TMagnet::MoveEnded()
{
    FormCluster(FWindow.Bounds());
    FLastBounds = FWindow.Bounds();
    FMoving = false;
}

void TMagnet::ShownOrHidden()
{
    FCandidates.clear();
    const QRect Bounds = FWindow.Bounds();
    QPoint P = Bounds.topLeft();
    FLastBounds = FSnapOrigin = Bounds;
    FMoving = true;
    Snap(P, Bounds.width(), Bounds.height());
    FWindow.SetBounds(QRect(P, Bounds.size()));
    FormCluster(FWindow.Bounds());
    FMoving = false;
    FLastBounds = FWindow.Bounds();
}

void TMagnet::JoinCandidatesOnResize()
{
    if (!FCandidates.isEmpty() && FEnableClustering && !InCluster()) {
        for (TMagnet* Candidate : std::as_const(FCandidates))
            AddToCluster(Candidate->FCluster);
        ShareCluster();
    }
    FCandidates.clear();
}

bool TMagnet::PositionChanging(QRect& Wanted, bool Moves)
{
    const QRect Bounds = FWindow.Bounds();
    if (Wanted.size() != Bounds.size() && !FMoving) {
        // Resized by the program: the new rectangle snaps to the other
        // windows (never to where this one was, nor to its own cluster,
        // which keeps to it) and joins what it touches.
        FCandidates.clear();
        QPoint P = Wanted.topLeft();
        for (TMagnet* Other : ActiveList()) {
            if (FCluster.contains(Other) || Other->FGroupIndex != FGroupIndex)
                continue;
            if (SnapTo(P, Wanted.width(), Wanted.height(), Other->FWindow.Bounds(),
                       TSnapRule::Window, FRange) &&
                !InCluster())
                AddCandidate(Other);
        }
        JoinCandidatesOnResize();
        Wanted.moveTopLeft(P);
        FSnapOrigin = FLastBounds = Bounds;
    }
    FCandidates.clear();
    bool Placed = false;
    const bool Snapping = FAutoSnap != FWindow.CtrlHeld();
    if (Snapping && FMoving) {
        if (Moves && Wanted.size() == FLastBounds.size()) {
            QPoint P = Wanted.topLeft();
            Snap(P, Wanted.width(), Wanted.height());
            MoveClusterBy(P - FSnapOrigin.topLeft());
            FSnapOrigin = QRect(P, Wanted.size());
            Wanted.moveTopLeft(P);
            Placed = true;
        }
        // The window is not there yet: it is where it is going that touches.
        if (FImmediateCluster)
            FormCluster(Wanted);
    } else if (!Snapping && FMoving && InCluster()) {
        LeaveCluster();
    }
    return Placed;
}
