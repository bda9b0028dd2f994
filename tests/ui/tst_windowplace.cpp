// Where windows open: beside another window and on the screens there are.
#include "ui/WindowPlace.h"

#include <QTest>

namespace {
// Every placement case uses this single 1280 by 800 screen.
const QRect Screen(0, 0, 1280, 800);

// "RLB": right, then left, then below.
QList<TSide> Order(const QString& Sides)
{
    // Any letter other than R or L becomes Below.
    QList<TSide> order;
    for (const QChar side : Sides)
        order << (side == u'R' ? TSide::Right : side == u'L' ? TSide::Left : TSide::Below);
    return order;
}
// Lies right of Screen, for the two-screen cases.
const QRect RightScreen(1280, 0, 1920, 1080);
// Size of the window being placed.
const QSize Side(300, 500);
} // namespace

class TestWindowPlace : public QObject
{
    Q_OBJECT
private slots:
    void besideTheAnchor_data();
    void besideTheAnchor();
    void dockedWindowsFollow_data();
    void dockedWindowsFollow();
    void dockedWindowsIgnoreMarginsArriving();
    void keptPlaceOnTheScreensThereAre_data();
    void keptPlaceOnTheScreensThereAre();
    void placeTextRoundTrip();
};

void TestWindowPlace::besideTheAnchor_data()
{
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QPoint>("placed");
    // The anchor's right edge is at 600, so the window goes there with its top at 50; with the
    // anchor at 700, 1200 + 300 passes 1280 and it goes left at 700 - 300 = 400.
    QTest::newRow("room on the right") << QRect(100, 50, 500, 450) << "RL" << QPoint(600, 50);
    QTest::newRow("room only on the left") << QRect(700, 50, 500, 450) << "RL" << QPoint(400, 50);
    QTest::newRow("left first") << QRect(400, 50, 500, 450) << "LR" << QPoint(100, 50);
    QTest::newRow("left first, no room there")
        << QRect(100, 50, 500, 450) << "LR" << QPoint(600, 50);
    // Neither 1100 + 300 nor 200 - 300 fits, so it sits flush with the screen's right edge at 1280
    // - 300 = 980, over the anchor.
    QTest::newRow("no room on either side: at the screen's edge")
        << QRect(200, 50, 900, 450) << "RL" << QPoint(980, 50);
    // Below the anchor: y = 50 + 200 = 250, left edges lined up.
    QTest::newRow("no room beside: below") << QRect(200, 50, 900, 200) << "RLB" << QPoint(200, 250);
    // At y 600 its height of 500 would pass 800, so it is lifted to 800 - 500 = 300; the
    // off-screen anchor gives x 100 and a top clamped from -30 to 0.
    QTest::newRow("low on the screen: lifted onto it")
        << QRect(100, 600, 500, 450) << "RL" << QPoint(600, 300);
    QTest::newRow("anchor partly off the screen")
        << QRect(-400, -30, 500, 450) << "RL" << QPoint(100, 0);
}

void TestWindowPlace::besideTheAnchor()
{
    QFETCH(QRect, anchor);
    QFETCH(QString, order);
    QFETCH(QPoint, placed);
    QCOMPARE(PlaceBeside(anchor, Side, Screen, Order(order)), placed);
}

void TestWindowPlace::dockedWindowsFollow_data()
{
    const QRect anchor(300, 100, 500, 450);
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("moved");
    QTest::addColumn<QPoint>("follows"); // null: stays
    // A window on the anchor's right keeps that contact: 800 - 40 = 760 with y following by 30, or
    // 800 + 70 = 870 when widened; one on the left follows only the anchor's left edge.
    QTest::newRow("right, moved") << QRect(800, 100, 300, 500) << anchor.translated(-40, 30)
                                  << QPoint(760, 130);
    QTest::newRow("right, wider") << QRect(800, 120, 300, 500) << anchor.adjusted(0, 0, 70, 0)
                                  << QPoint(870, 120);
    QTest::newRow("left, moved") << QRect(0, 200, 300, 500) << anchor.translated(25, -50)
                                 << QPoint(25, 150);
    QTest::newRow("left, wider to the right")
        << QRect(0, 200, 300, 500) << anchor.adjusted(0, 0, 70, 0) << QPoint(0, 200);
    // A 2-pixel gap still counts as docked and follows by 10; a 100-pixel gap, or touching below
    // the anchor's bottom at 550, gives no position.
    QTest::newRow("frame guessed a little off")
        << QRect(802, 100, 300, 500) << anchor.translated(10, 0) << QPoint(812, 100);
    QTest::newRow("apart") << QRect(900, 100, 300, 500) << anchor.translated(10, 0) << QPoint();
    QTest::newRow("touching but below")
        << QRect(800, 600, 300, 500) << anchor.translated(10, 0) << QPoint();
}

// A window manager that tells the frame's margins only after the window
// showed: their arrival moves nothing, a move after it still counts.
void TestWindowPlace::dockedWindowsIgnoreMarginsArriving()
{
    const QRect area(300, 100, 500, 450);
    const QMargins margins(1, 20, 1, 1);
    const QRect beside(801, 80, 300, 500);
    // Beside sits at 801, the margins-added right edge; only the fourth argument changed, so it
    // stays, while a real 30-pixel move is followed.
    QCOMPARE(FollowingDock(beside, area, area, area.marginsAdded(margins)), beside.topLeft());
    const QRect moved = area.translated(0, 30);
    QCOMPARE(FollowingDock(beside, area, moved, moved.marginsAdded(margins)),
             beside.topLeft() + QPoint(0, 30));
}

void TestWindowPlace::dockedWindowsFollow()
{
    QFETCH(QRect, window);
    QFETCH(QRect, moved);
    QFETCH(QPoint, follows);
    const QRect anchor(300, 100, 500, 450);
    // The fourth argument equals the third: no frame margins.
    QCOMPARE(FollowingDock(window, anchor, moved, moved).value_or(QPoint()), follows);
}

void TestWindowPlace::keptPlaceOnTheScreensThereAre_data()
{
    QTest::addColumn<QRect>("kept");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QRect>("opens"); // null: nowhere, the caller centres it
    const QList<QRect> one{Screen};
    const QList<QRect> two{Screen, RightScreen};
    QTest::newRow("on the screen") << QRect(40, 30, 500, 450) << one << QRect(40, 30, 500, 450);
    QTest::newRow("on the second screen")
        << QRect(1500, 100, 500, 450) << two << QRect(1500, 100, 500, 450);
    QTest::newRow("second screen gone") << QRect(1500, 100, 500, 450) << one << QRect();
    // The rect spans x 1200 to 1699, 80 on Screen and 420 on RightScreen, so it moves onto
    // RightScreen at 1280.
    QTest::newRow("across both: on the one holding more of it")
        << QRect(1200, 100, 500, 450) << two << QRect(1280, 100, 500, 450);
    // Its bottom at 1150 is lifted to 800 - 450 = 350 and its left from -100 to 0; a rect larger
    // than the screen is cut to the screen.
    QTest::newRow("partly off") << QRect(-100, 700, 500, 450) << one << QRect(0, 350, 500, 450);
    QTest::newRow("larger than the screen") << QRect(0, 0, 2000, 900) << one << Screen;
    QTest::newRow("no screen") << QRect(40, 30, 500, 450) << QList<QRect>() << QRect();
}

void TestWindowPlace::keptPlaceOnTheScreensThereAre()
{
    QFETCH(QRect, kept);
    QFETCH(QList<QRect>, screens);
    QFETCH(QRect, opens);
    QCOMPARE(OnAScreen(kept, screens).value_or(QRect()), opens);
}

void TestWindowPlace::placeTextRoundTrip()
{
    const QRect place(-1280, 40, 500, 450);
    // A negative x survives the round trip; empty text, three or five fields, a non-number, a
    // negative width or an oversized height are rejected.
    QCOMPARE(PlaceFromText(PlaceText(place)), std::optional(place));
    for (const char* text : {"", "1,2,3", "1,2,3,4,5", "a,2,3,4", "1,2,-3,4", "1,2,3,99999999"})
        QVERIFY2(!PlaceFromText(QString::fromLatin1(text)), text);
}

QTEST_MAIN(TestWindowPlace)
#include "tst_windowplace.moc"
