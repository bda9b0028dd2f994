// Magnetic windows: snapping, adjacency and clusters, on windows that are
// only rectangles.
#include "ui/Magnet.h"

#include <QTest>
#include <algorithm>
#include <memory>

namespace {
// Every fake window reports this as its work area, so the Area rule and soInScreen cases snap to
// its edges at 0, 0, 1280 and 800.
const QRect WorkArea(0, 0, 1280, 800);
// Most cases snap against this rect: its left and top edges are at 200, its right and bottom edges
// at 300 (QRect's right() and bottom() are 299).
const QRect Target(200, 200, 100, 100);
// Cases probe one pixel either side of this value: a window snaps only when it is strictly closer
// than Range.
const int Range = TMagnet::DefaultRange;

// What the fake windows know of the desktop, shared by all of them.
struct TDesktop
{
    // Every fake window reports these as the main window's bounds and client area; snapDuringDrag
    // sets them for its soInMainForm rows.
    QRect MainBounds;
    QRect MainClientArea;
    // Read through CtrlHeld: the drag cases show that a held Ctrl inverts auto snap for that drag.
    bool Ctrl = false;
    // When false, a magnet asked to become active stays inactive and out of
    // TMagnet::ActiveMagnets.
    bool Placeable = true;
};
// A single global shared by all fake windows, reset by init so that a Ctrl or Placeable set in one
// test does not reach the next.
TDesktop Desktop;

// A TMagnetWindow that is only a rectangle: SetBounds just stores the rect, and every desktop
// query is answered from Desktop.
class TFakeWindow : public TMagnetWindow
{
public:
    TFakeWindow(const QRect& Rect, bool Main) : Rect(Rect), Main(Main) {}
    QRect Bounds() const override { return Rect; }
    void SetBounds(const QRect& Bounds) override { Rect = Bounds; }
    bool IsMainWindow() const override { return Main; }
    QRect WorkArea() const override { return ::WorkArea; }
    QRect MainWindowBounds() const override { return Desktop.MainBounds; }
    QRect MainWindowClientArea() const override { return Desktop.MainClientArea; }
    bool CtrlHeld() const override { return Desktop.Ctrl; }
    bool Placeable() const override { return Desktop.Placeable; }

    QRect Rect;
    bool Main;
};

// A window with its magnet, active.
struct TMagnetic
{
    // Activating here registers the magnet in TMagnet::ActiveMagnets unless Desktop.Placeable is
    // false; cleanup checks that destroying the TMagnetic removes it again.
    explicit TMagnetic(const QRect& Rect, bool Main = false) : Window(Rect, Main)
    {
        Magnet.SetActive(true);
    }
    QRect Bounds() const { return Window.Rect; }

    TFakeWindow Window;
    // Members are built in declaration order, so Window already exists when Magnet is constructed
    // from it.
    TMagnet Magnet{Window};
};

// The user drags the window through the given top lefts, as the window
// system would report it, and lets go.
void Drag(TMagnetic& Dragged, const QList<QPoint>& Through)
{
    Dragged.Magnet.MoveStarted();
    for (const QPoint& At : Through) {
        QRect Wanted(At, Dragged.Bounds().size());
        // PositionChanging may rewrite Wanted in place to the snapped rect; SetBounds then applies
        // that result, as a window system applies the geometry it was handed back.
        Dragged.Magnet.PositionChanging(Wanted, true);
        Dragged.Window.SetBounds(Wanted);
    }
    // For magnets without immediate clustering, clusters form here rather than during the drag.
    Dragged.Magnet.MoveEnded();
}

// The clusters as letters, one letter for each window of Windows: "AB" when
// Magnet's cluster holds the first two windows.
QString ClusterOf(const TMagnet& Magnet, const QList<const TMagnetic*>& Windows)
{
    QString Letters;
    // Each member adds the letter of its index in Windows, and members not listed add nothing;
    // sorting makes the result independent of the order Cluster() returns.
    for (const TMagnet* Member : Magnet.Cluster())
        for (qsizetype I = 0; I < Windows.size(); ++I)
            if (&Windows[I]->Magnet == Member)
                Letters += QChar(char16_t(u'A' + I));
    std::sort(Letters.begin(), Letters.end());
    return Letters;
}
} // namespace

class TestMagnet : public QObject
{
    Q_OBJECT
private slots:
    // Desktop is global, so each test starts from the defaults: no Ctrl, placeable, empty main
    // window rects.
    void init() { Desktop = {}; }
    // Every TMagnetic is local to a test and already destroyed here, so any entry left means a
    // magnet was not unregistered.
    void cleanup() { QVERIFY(TMagnet::ActiveMagnets().isEmpty()); }

    void snapToEdgesAndCorners_data();
    void snapToEdgesAndCorners();
    void adjacency_data();
    void adjacency();
    void snapDuringDrag_data();
    void snapDuringDrag();
    void mainWindowDropsInMainFormOption();
    void staysInactiveWhereWindowsCannotBePlaced();
    void clusterFormedAtTheEndOfAMove_data();
    void clusterFormedAtTheEndOfAMove();
    void moveClusterMovesEveryMember();
    void draggedMemberLeavesAndTheRestSplit();
    void settersLeaveTheCluster_data();
    void settersLeaveTheCluster();
    void deactivatedDuringAnotherDrag();
    void programmaticResizeSnapsAndJoins();
    void programmaticResizeKeepsToItsCluster();
    void shownWindowSnapsAndJoins_data();
    void shownWindowSnapsAndJoins();
};

void TestMagnet::snapToEdgesAndCorners_data()
{
    QTest::addColumn<QRect>("target");
    QTest::addColumn<int>("rule");
    QTest::addColumn<QRect>("own");
    QTest::addColumn<QPoint>("snapped");

    // Each case at 14, 15 and 16 pixels away from where it snaps to, in the
    // direction Away: only the first snaps.
    struct TCase
    {
        const char* Name;
        QRect Target;
        TSnapRule Rule;
        QSize Size;
        QPoint Snapped;
        QPoint Away;
    };
    const TSnapRule Window = TSnapRule::Window, Area = TSnapRule::Area;
    const QSize Small(50, 50), Box(200, 100);
    // For example, "left to right edge" starts Small at (314, 220), 14 to the right of (300, 220),
    // and ends at (300, 220) with its left edge on Target's right edge; at 15 and 16 it stays
    // where it started.
    const TCase Cases[] = {
        {"left to right edge", Target, Window, Small, {300, 220}, {1, 0}},
        {"right to left edge", Target, Window, Small, {150, 220}, {-1, 0}},
        {"top to bottom edge", Target, Window, Small, {220, 300}, {0, 1}},
        {"bottom to top edge", Target, Window, Small, {220, 150}, {0, -1}},
        {"below, lining up left edges", Target, Window, Small, {200, 300}, {1, 0}},
        {"above, lining up right edges", Target, Window, Small, {250, 150}, {-1, 0}},
        {"top left corner", Target, Window, Small, {150, 150}, {-1, -1}},
        {"top right corner", Target, Window, Small, {300, 150}, {1, -1}},
        {"bottom left corner", Target, Window, Small, {150, 300}, {-1, 1}},
        {"bottom right corner", Target, Window, Small, {300, 300}, {1, 1}},
        {"work area's top left", WorkArea, Area, Box, {0, 0}, {1, 1}},
        {"work area's bottom right", WorkArea, Area, Box, {1080, 700}, {-1, -1}},
    };
    for (const TCase& Case : Cases)
        for (const int Distance : {Range - 1, Range, Range + 1}) {
            const QPoint At = Case.Snapped + Case.Away * Distance;
            QTest::addRow("%s at %d", Case.Name, Distance)
                << Case.Target << int(Case.Rule) << QRect(At, Case.Size)
                << (Distance < Range ? Case.Snapped : At);
        }

    // At x 260 the window overlaps Target by 40 of its 50 pixels and the Window rule leaves it
    // alone; at x 288 only 12 pixels overlap and its left edge snaps out to 300.
    QTest::newRow("mostly over a window: stays")
        << Target << int(TSnapRule::Window) << QRect(260, 200, 50, 50) << QPoint(260, 200);
    QTest::newRow("a quarter over a window: snaps")
        << Target << int(TSnapRule::Window) << QRect(288, 200, 50, 50) << QPoint(300, 200);
    // Under the Area rule the right edge at 310 is 10 from the area's right edge at 300, so the
    // window snaps inside to 250.
    QTest::newRow("inside an area: snaps")
        << Target << int(TSnapRule::Area) << QRect(260, 200, 50, 50) << QPoint(250, 200);
    // The left edge at -5 is 5 from 0 and the right edge at 1285 is 5 from 1280; applied last, the
    // right edge rule wins: 1280 - 1290 = -10.
    QTest::newRow("wider than the work area: the right edge rule comes last")
        << WorkArea << int(TSnapRule::Area) << QRect(-5, 300, 1290, 100) << QPoint(-10, 300);
    // With an empty target nothing moves and SnapTo reports no change.
    QTest::newRow("empty target") << QRect() << int(TSnapRule::Area) << QRect(5, 5, 50, 50)
                                  << QPoint(5, 5);
}

void TestMagnet::snapToEdgesAndCorners()
{
    QFETCH(QRect, target);
    QFETCH(int, rule);
    QFETCH(QRect, own);
    QFETCH(QPoint, snapped);
    QPoint P = own.topLeft();
    const bool Changed =
        SnapTo(P, own.width(), own.height(), target, static_cast<TSnapRule>(rule), Range);
    QCOMPARE(P, snapped);
    // SnapTo's result is true exactly when P moved.
    QCOMPARE(Changed, snapped != own.topLeft());
}

void TestMagnet::adjacency_data()
{
    QTest::addColumn<QRect>("other");
    QTest::addColumn<bool>("adjacent");
    // Target covers x 200 to 299: a rect starting at 300 touches it, one at 301 leaves a gap and
    // one at 299 overlaps, and neither of those counts; meeting only at a corner counts, an empty
    // rect never does.
    QTest::newRow("shared right edge") << QRect(300, 250, 40, 40) << true;
    QTest::newRow("shared top edge") << QRect(150, 160, 100, 40) << true;
    QTest::newRow("at the bottom left corner") << QRect(160, 300, 40, 40) << true;
    QTest::newRow("one pixel apart") << QRect(301, 250, 40, 40) << false;
    QTest::newRow("overlapping") << QRect(299, 250, 40, 40) << false;
    QTest::newRow("empty, on the edge") << QRect(300, 250, 0, 40) << false;
}

void TestMagnet::adjacency()
{
    QFETCH(QRect, other);
    QFETCH(bool, adjacent);
    QCOMPARE(Adjacent(Target, other), adjacent);
    // Adjacency is checked in both argument orders, so it must be symmetric.
    QCOMPARE(Adjacent(other, Target), adjacent);
}

void TestMagnet::snapDuringDrag_data()
{
    QTest::addColumn<bool>("autoSnap");
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<int>("otherGroup");
    QTest::addColumn<int>("options");
    QTest::addColumn<QPoint>("droppedAt");
    QTest::addColumn<QPoint>("endsAt");

    const int Magnets = soMagnet;
    // Dragged, 50 wide, at x 310 has its left edge 10 from Other's right edge at 300, so where
    // snapping applies it ends at (300, 400); another group index or no snap options leave it
    // where it was dropped.
    const QPoint NearTarget(310, 400);
    QTest::newRow("auto snap") << true << false << 0 << Magnets << NearTarget << QPoint(300, 400);
    QTest::newRow("auto snap, ctrl held")
        << true << true << 0 << Magnets << NearTarget << NearTarget;
    QTest::newRow("no auto snap") << false << false << 0 << Magnets << NearTarget << NearTarget;
    QTest::newRow("no auto snap, ctrl held")
        << false << true << 0 << Magnets << NearTarget << QPoint(300, 400);
    QTest::newRow("other group") << true << false << 1 << Magnets << NearTarget << NearTarget;
    QTest::newRow("no options") << true << false << 0 << 0 << NearTarget << NearTarget;
    // At (1225, 745) the right edge 1275 and bottom 795 are 5 from 1280 and 800, so it snaps to
    // (1230, 750).
    QTest::newRow("work area") << true << false << 0 << int(soInScreen) << QPoint(1225, 745)
                               << QPoint(1230, 750);
    // The main window is (100, 100, 700, 500), its client area (110, 140, 680, 450).
    QTest::newRow("over the main window: into its client area")
        << true << false << 0 << int(soInMainForm) << QPoint(120, 150) << QPoint(110, 140);
    // Over the main window, (120, 150) is 10 from the client area's corner (110, 140); outside it,
    // at (810, 590) the left edge snaps to the main window's right edge at 800 and the top to its
    // bottom edge at 600.
    QTest::newRow("outside the main window: to its outer edges")
        << true << false << 0 << int(soInMainForm) << QPoint(810, 590) << QPoint(800, 600);
}

void TestMagnet::snapDuringDrag()
{
    QFETCH(bool, autoSnap);
    QFETCH(bool, ctrl);
    QFETCH(int, otherGroup);
    QFETCH(int, options);
    QFETCH(QPoint, droppedAt);
    QFETCH(QPoint, endsAt);

    Desktop.MainBounds = QRect(100, 100, 700, 500);
    Desktop.MainClientArea = QRect(110, 140, 680, 450);
    Desktop.Ctrl = ctrl;
    // Other stays where it is; only Dragged moves.
    TMagnetic Other(QRect(200, 400, 100, 100));
    Other.Magnet.SetGroupIndex(otherGroup);
    TMagnetic Dragged(QRect(600, 650, 50, 50));
    Dragged.Magnet.SetAutoSnap(autoSnap);
    Dragged.Magnet.SetSnapOptions(TSnapOptions::fromInt(options));
    // Twice: the main window's client area counts once the window is over it.
    Drag(Dragged, {droppedAt, droppedAt});
    QCOMPARE(Dragged.Bounds().topLeft(), endsAt);
}

void TestMagnet::mainWindowDropsInMainFormOption()
{
    TMagnetic Main(QRect(100, 100, 700, 500), true);
    TMagnetic Side(QRect(800, 100, 200, 500));
    for (TMagnetic* Window : {&Main, &Side})
        Window->Magnet.SetSnapOptions(soInScreen | soInMainForm);
    // For the main window SetSnapOptions drops soInMainForm and keeps the rest, while any other
    // window keeps both.
    QCOMPARE(Main.Magnet.SnapOptions(), TSnapOptions(soInScreen));
    QCOMPARE(Side.Magnet.SnapOptions(), soInScreen | soInMainForm);
}

void TestMagnet::staysInactiveWhereWindowsCannotBePlaced()
{
    Desktop.Placeable = false;
    // With Placeable false the constructor's SetActive(true) has no effect.
    TMagnetic Window(Target);
    QVERIFY(!Window.Magnet.Active());
    QVERIFY(TMagnet::ActiveMagnets().isEmpty());
}

void TestMagnet::clusterFormedAtTheEndOfAMove_data()
{
    QTest::addColumn<int>("clusterIndex");
    QTest::addColumn<int>("groupIndex");
    QTest::addColumn<bool>("immediate");
    QTest::addColumn<QPoint>("endsAt");
    QTest::addColumn<bool>("clusteredDuringDrag");
    QTest::addColumn<bool>("clustered");
    // Dragged snaps from 310 to 300 against Still's right edge; with equal indexes it joins only
    // at MoveEnded, with immediate clustering already during the drag, with another cluster index
    // it snaps but never joins, and with another group index it neither snaps nor joins.
    QTest::newRow("same indexes") << 0 << 0 << false << QPoint(300, 200) << false << true;
    QTest::newRow("immediately") << 0 << 0 << true << QPoint(300, 200) << true << true;
    QTest::newRow("other cluster index: snaps, stays apart")
        << 1 << 0 << false << QPoint(300, 200) << false << false;
    QTest::newRow("other group index: neither")
        << 0 << 1 << false << QPoint(310, 200) << false << false;
}

void TestMagnet::clusterFormedAtTheEndOfAMove()
{
    QFETCH(int, clusterIndex);
    QFETCH(int, groupIndex);
    QFETCH(bool, immediate);
    QFETCH(QPoint, endsAt);
    QFETCH(bool, clusteredDuringDrag);
    QFETCH(bool, clustered);

    TMagnetic Still(Target);
    TMagnetic Dragged(QRect(600, 200, 50, 50));
    Dragged.Magnet.SetClusterIndex(clusterIndex);
    Dragged.Magnet.SetGroupIndex(groupIndex);
    Dragged.Magnet.SetImmediateCluster(immediate);
    const QList<const TMagnetic*> Windows{&Still, &Dragged};

    // Written out rather than using Drag so the cluster can be checked between PositionChanging
    // and MoveEnded.
    Dragged.Magnet.MoveStarted();
    QRect Wanted(QPoint(310, 200), Dragged.Bounds().size());
    Dragged.Magnet.PositionChanging(Wanted, true);
    Dragged.Window.SetBounds(Wanted);
    QCOMPARE(ClusterOf(Dragged.Magnet, Windows), clusteredDuringDrag ? "AB" : "B");
    Dragged.Magnet.MoveEnded();

    QCOMPARE(Dragged.Bounds().topLeft(), endsAt);
    QCOMPARE(ClusterOf(Dragged.Magnet, Windows), clustered ? "AB" : "B");
    QCOMPARE(ClusterOf(Still.Magnet, Windows), clustered ? "AB" : "A");
}

void TestMagnet::moveClusterMovesEveryMember()
{
    // Main's right edge is at 700 and its bottom at 500: Right dropped at x 705 snaps to 700, and
    // Below dropped at y 505 snaps to 500, forming a cluster of three.
    TMagnetic Main(QRect(300, 200, 400, 300), true);
    Main.Magnet.SetMoveCluster(true);
    TMagnetic Right(QRect(720, 210, 200, 300));
    TMagnetic Below(QRect(290, 510, 400, 100));
    const QList<const TMagnetic*> Windows{&Main, &Right, &Below};
    Drag(Right, {QPoint(705, 200)});
    Drag(Below, {QPoint(300, 505)});
    QCOMPARE(ClusterOf(Main.Magnet, Windows), "ABC");

    const QPoint Offset(-37, 21);
    const QRect RightBefore = Right.Bounds(), BelowBefore = Below.Bounds();
    // Main goes through (280, 210) to (263, 221); the members end translated by the total Offset
    // of (-37, 21), not by each step.
    Drag(Main, {QPoint(280, 210), QPoint(300, 200) + Offset});
    QCOMPARE(Main.Bounds().topLeft(), QPoint(300, 200) + Offset);
    QCOMPARE(Right.Bounds(), RightBefore.translated(Offset));
    QCOMPARE(Below.Bounds(), BelowBefore.translated(Offset));
    QCOMPARE(ClusterOf(Right.Magnet, Windows), "ABC");

    // Ctrl turns the magnet off for the drag: the main window goes alone.
    Desktop.Ctrl = true;
    // Main ends alone, out of the cluster, while Right and Below stay where they were.
    Drag(Main, {QPoint(100, 100)});
    QCOMPARE(Right.Bounds(), RightBefore.translated(Offset));
    QCOMPARE(ClusterOf(Main.Magnet, Windows), "A");
    // They still touch at a corner.
    QCOMPARE(ClusterOf(Right.Magnet, Windows), "BC");
    QCOMPARE(ClusterOf(Below.Magnet, Windows), "BC");
}

void TestMagnet::draggedMemberLeavesAndTheRestSplit()
{
    // A main window with B on its right, C on B's right and D below it.
    TMagnetic Main(QRect(100, 100, 400, 300), true);
    Main.Magnet.SetMoveCluster(true);
    // Each Drag snaps a window into place: B to (500, 100) against Main's right edge, C to (700,
    // 100) against B's right edge, D to (100, 400) under Main.
    TMagnetic B(QRect(900, 500, 200, 300));
    TMagnetic C(QRect(1000, 400, 200, 300));
    TMagnetic D(QRect(600, 600, 300, 100));
    const QList<const TMagnetic*> Windows{&Main, &B, &C, &D};
    Drag(B, {QPoint(505, 100)});
    Drag(C, {QPoint(705, 100)});
    Drag(D, {QPoint(100, 405)});
    QCOMPARE(ClusterOf(Main.Magnet, Windows), "ABCD");

    // Dragging B, a member other than the main window, moves it alone and takes it out of the
    // cluster; at (540, 620) nothing is within range, so it stays there, and C, which touched only
    // B, is left alone.
    Drag(B, {QPoint(520, 600), QPoint(540, 620)});
    QCOMPARE(B.Bounds().topLeft(), QPoint(540, 620));
    QCOMPARE(Main.Bounds().topLeft(), QPoint(100, 100));
    QCOMPARE(ClusterOf(B.Magnet, Windows), "B");
    QCOMPARE(ClusterOf(Main.Magnet, Windows), "AD");
    QCOMPARE(ClusterOf(D.Magnet, Windows), "AD");
    QCOMPARE(ClusterOf(C.Magnet, Windows), "C");
}

void TestMagnet::settersLeaveTheCluster_data()
{
    QTest::addColumn<bool>("disableClustering");
    QTest::addColumn<int>("clusterIndex");
    QTest::addColumn<bool>("deactivate");
    QTest::addColumn<bool>("leaves");
    QTest::newRow("clustering off") << true << 0 << false << true;
    QTest::newRow("other cluster index") << false << 1 << false << true;
    QTest::newRow("same cluster index") << false << 0 << false << false;
    QTest::newRow("deactivated") << false << 0 << true << true;
}

void TestMagnet::settersLeaveTheCluster()
{
    QFETCH(bool, disableClustering);
    QFETCH(int, clusterIndex);
    QFETCH(bool, deactivate);
    QFETCH(bool, leaves);

    TMagnetic A(Target);
    TMagnetic B(QRect(600, 500, 100, 100));
    TMagnetic C(QRect(900, 500, 100, 100));
    const QList<const TMagnetic*> Windows{&A, &B, &C};
    // B, 100 wide, snaps from 305 to 300 against A, and C from 405 to 400 against B, so A and C
    // touch only through B.
    Drag(B, {QPoint(305, 200)});
    Drag(C, {QPoint(405, 200)});
    QCOMPARE(ClusterOf(A.Magnet, Windows), "ABC");

    B.Magnet.SetEnableClustering(!disableClustering);
    B.Magnet.SetClusterIndex(clusterIndex);
    B.Magnet.SetActive(!deactivate);
    QCOMPARE(B.Magnet.ClusterIndex(), clusterIndex);
    QCOMPARE(ClusterOf(B.Magnet, Windows), leaves ? "B" : "ABC");
    // B held the others together: without it they touch nothing.
    QCOMPARE(ClusterOf(A.Magnet, Windows), leaves ? "A" : "ABC");
    QCOMPARE(ClusterOf(C.Magnet, Windows), leaves ? "C" : "ABC");
    // Only deactivation takes B out of the active list; the other rows just leave the cluster.
    QCOMPARE(TMagnet::ActiveMagnets().contains(&B.Magnet), !deactivate);
}

void TestMagnet::deactivatedDuringAnotherDrag()
{
    TMagnetic Dragged(QRect(600, 200, 50, 50));
    // Held on the heap so it can be destroyed while Dragged is still mid-drag.
    auto Closing = std::make_unique<TMagnetic>(Target);

    Dragged.Magnet.MoveStarted();
    QRect Wanted(QPoint(305, 200), Dragged.Bounds().size());
    Dragged.Magnet.PositionChanging(Wanted, true);
    Dragged.Window.SetBounds(Wanted);
    // PositionChanging snapped Wanted onto Closing's right edge at 300.
    QCOMPARE(Wanted.topLeft(), QPoint(300, 200));
    Closing.reset();
    Dragged.Magnet.MoveEnded();
    // With Closing destroyed before MoveEnded, Dragged's cluster holds only itself.
    QCOMPARE(Dragged.Magnet.Cluster(), QList<TMagnet*>{&Dragged.Magnet});
}

void TestMagnet::programmaticResizeSnapsAndJoins()
{
    TMagnetic Other(QRect(800, 100, 200, 300));
    TMagnetic Resized(QRect(100, 100, 200, 200));
    const QList<const TMagnetic*> Windows{&Other, &Resized};

    // Grown leftwards: it does not snap back to where it was.
    QRect Wanted(90, 100, 500, 200);
    // No MoveStarted: a change made by the program. The left edge at 90 is 10 from the window's
    // own left edge at 100, but its own bounds are not a target.
    Resized.Magnet.PositionChanging(Wanted, true);
    QCOMPARE(Wanted, QRect(90, 100, 500, 200));
    Resized.Window.SetBounds(Wanted);
    QCOMPARE(ClusterOf(Resized.Magnet, Windows), "B");

    // Grown up to the other window: it touches it and joins it.
    Wanted = QRect(90, 100, 700, 200);
    // The right edge at 790 is 10 short of Other at 800, so the rect is shifted right, keeping its
    // width of 700, and joins Other on this call alone, before SetBounds and with no MoveEnded.
    Resized.Magnet.PositionChanging(Wanted, true);
    QCOMPARE(Wanted, QRect(100, 100, 700, 200));
    QCOMPARE(ClusterOf(Resized.Magnet, Windows), "AB");
    QCOMPARE(ClusterOf(Other.Magnet, Windows), "AB");
}

void TestMagnet::programmaticResizeKeepsToItsCluster()
{
    TMagnetic Main(QRect(100, 100, 400, 300), true);
    TMagnetic Beside(QRect(500, 100, 200, 300));
    const QList<const TMagnetic*> Windows{&Main, &Beside};
    // Beside already touches Main at x 500, and ShownOrHidden alone forms the cluster.
    Beside.Magnet.ShownOrHidden();
    QCOMPARE(ClusterOf(Main.Magnet, Windows), "AB");

    // Grown a little into the window beside it, which is to follow it: it
    // keeps the place it was given rather than snapping back out.
    QRect Wanted(100, 100, 412, 300);
    // Main's right edge now lies 12 pixels inside Beside, within Range, yet with false passed
    // Wanted comes back as given.
    Main.Magnet.PositionChanging(Wanted, false);
    QCOMPARE(Wanted, QRect(100, 100, 412, 300));
}

void TestMagnet::shownWindowSnapsAndJoins_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QRect>("shown");
    QTest::addColumn<QPoint>("endsAt");
    const QRect Main(100, 100, 400, 300);
    // 10 off the main window's right edge and top, the shown window snaps to (500, 100).
    QTest::newRow("a few pixels off") << Main << QRect(510, 110, 200, 300) << QPoint(500, 100);
    QTest::newRow("placed beside it exactly")
        << Main << QRect(500, 100, 200, 300) << QPoint(500, 100);
    // The work area's edge is closer than the range but would part them.
    const QRect NearTheLeft(201, 100, 400, 300);
    // Main's left edge is at 201; Shown, 200 wide at x 1, ends at 200 and touches it, so snapping
    // to the work area's left edge at 0 would open a gap and x stays 1.
    QTest::newRow("beside it, a pixel from the screen's edge")
        << NearTheLeft << QRect(1, 100, 200, 300) << QPoint(1, 100);
    // The top at 10 snaps to the work area's top at 0 while the side contact is kept; Main's top
    // at 100 is 90 away.
    QTest::newRow("beside it, snapping to the screen's top still")
        << NearTheLeft << QRect(1, 10, 200, 300) << QPoint(1, 0);
    // The right edge at 204 snaps 4 left to touch Main at 201, giving x 1, not the screen's 0.
    QTest::newRow("snapped to it, a pixel from the screen's edge")
        << NearTheLeft << QRect(5, 100, 200, 300) << QPoint(1, 100);
}

void TestMagnet::shownWindowSnapsAndJoins()
{
    QFETCH(QRect, main);
    QFETCH(QRect, shown);
    QFETCH(QPoint, endsAt);
    TMagnetic Main(main, true);
    TMagnetic Shown(shown);
    const QList<const TMagnetic*> Windows{&Main, &Shown};
    // Called without MoveStarted: ShownOrHidden alone snaps and joins, and leaves the magnet not
    // moving.
    Shown.Magnet.ShownOrHidden();
    QCOMPARE(Shown.Bounds().topLeft(), endsAt);
    QCOMPARE(ClusterOf(Main.Magnet, Windows), "AB");
    QVERIFY(!Shown.Magnet.Moving());
}

QTEST_GUILESS_MAIN(TestMagnet)
#include "tst_magnet.moc"
