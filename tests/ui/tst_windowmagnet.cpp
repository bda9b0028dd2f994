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

QTEST_MAIN(TestWindowMagnet)
#include "tst_windowmagnet.moc"
