// The magnet on real windows: who may carry one, and a cluster following its
// main window as the window system moves it.
#include "WindowDrag.h"
#include "startup/KrStrings.h"
#include "ui/WindowMagnet.h"

#include <QMainWindow>
#include <QTest>
#include <QWindow>
#include <memory>

class TestWindowMagnet : public QObject
{
    Q_OBJECT
private slots:
    void ownerMustBeAWindowWithoutAMagnet();
    void dockedWindowFollowsTheMainWindow();
    void memberDraggedInOneMoveSnapsToAnotherMember();
};

void TestWindowMagnet::ownerMustBeAWindowWithoutAMagnet()
{
    QObject NotAWidget;
    QWidget Form;
    auto* Child = new QWidget(&Form);
    const auto Refused = [](QObject* Owner, const char* Message) {
        try {
            new TWindowMagnet(Owner);
            QFAIL("created");
        } catch (const EKrError& Error) {
            QCOMPARE(Error.what(), Message);
        }
    };
    Refused(&NotAWidget, "TMagnet.Owner must be a TForm");
    Refused(Child, "TMagnet.Owner must be a TForm");
    Refused(nullptr, "TMagnet.Owner must be a TForm");
    auto* First = new TWindowMagnet(&Form);
    Refused(&Form, "TMagnet can occur only once in a TForm");
    QCOMPARE(Form.findChildren<TWindowMagnet*>(), QList<TWindowMagnet*>{First});
}

void TestWindowMagnet::dockedWindowFollowsTheMainWindow()
{
    QMainWindow Main;
    Main.setGeometry(100, 100, 400, 300);
    auto* MainMagnet = new TWindowMagnet(&Main);
    MainMagnet->SetMoveCluster(true);
    Main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Main));
    MainMagnet->SetActive(true);

    // Shown a few pixels off the main window's right edge: it snaps to it
    // and joins its cluster.
    QWidget Side;
    Side.resize(200, 300);
    auto* SideMagnet = new TWindowMagnet(&Side);
    const QRect MainFrame = Main.frameGeometry();
    Side.move(MainFrame.x() + MainFrame.width() + 6, MainFrame.y() + 4);
    SideMagnet->SetActive(true);
    Side.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Side));
    QTRY_COMPARE(Side.frameGeometry().topLeft(), MainFrame.topRight() + QPoint(1, 0));
    QCOMPARE(MainMagnet->Cluster().size(), 2);

    // The window manager drags the main window.
    const QPoint Offset(60, 40);
    const QRect SideBefore = Side.frameGeometry();
    QVERIFY(UserDrags(Main, Offset));
    QCOMPARE(Main.frameGeometry(), MainFrame.translated(Offset));
    QCOMPARE(Side.frameGeometry(), SideBefore.translated(Offset));
    QCOMPARE(SideMagnet->Cluster().size(), 2);
}

void TestWindowMagnet::memberDraggedInOneMoveSnapsToAnotherMember()
{
    QMainWindow Main;
    Main.setGeometry(100, 100, 400, 300);
    TWindowMagnet::WhileShown(&Main)->SetMoveCluster(true);
    Main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Main));
    const QRect MainFrame = Main.frameGeometry();

    // One window beside the main window, taller than it, one below it.
    QWidget Side, Below;
    Side.resize(200, 400);
    Below.resize(150, 100);
    Side.move(MainFrame.topRight() + QPoint(1, 0));
    Below.move(MainFrame.bottomLeft() + QPoint(0, 1));
    for (QWidget* Window : {&Side, &Below}) {
        TWindowMagnet::WhileShown(Window);
        Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(Window));
    }
    auto* BelowMagnet = Below.findChild<TWindowMagnet*>();
    QCOMPARE(BelowMagnet->Cluster().size(), 3);

    // The window manager reports the whole drag as one move: taken out of
    // the cluster, the window still snaps under the side window and joins
    // the cluster again through it.
    const QRect SideFrame = Side.frameGeometry();
    const QPoint Near = SideFrame.bottomLeft() + QPoint(8, 1 + 7);
    QVERIFY(UserDrags(Below, Near - Below.frameGeometry().topLeft(), 1));
    QCOMPARE(Below.frameGeometry().topLeft(), SideFrame.bottomLeft() + QPoint(0, 1));
    QCOMPARE(BelowMagnet->Cluster().size(), 3);

    const QPoint Offset(30, 20);
    const QRect BelowBefore = Below.frameGeometry();
    QVERIFY(UserDrags(Main, Offset));
    QCOMPARE(Side.frameGeometry(), SideFrame.translated(Offset));
    QCOMPARE(Below.frameGeometry(), BelowBefore.translated(Offset));
}

QTEST_MAIN(TestWindowMagnet)
#include "tst_windowmagnet.moc"
