/*
 * Qt Test cases for the video window's controls: a button shaped by its glyph, the offline notice
 * frame, and the self-view tool window. Helpers in the anonymous namespace build glyphs with a
 * cut-out border and a red-filled parent window, and send raw mouse events straight to a widget.
 * Tests that read pixels or window positions first show the window and wait for it to be exposed,
 * since grabs and moves depend on it. Each data-driven test reads the rows of its _data function
 * through QFETCH columns.
 */
#include "startup/KrStrings.h"
#include "ui/Placed.h"
#include "video/FrameOffline.h"
#include "video/SelfPanel.h"
#include "video/SelfViewUnit.h"
#include "video/VideoPanel.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

namespace {

// The border colour of BorderedGlyph; the tests expect a glyph's top-left pixel colour to be cut
// out, and for these glyphs that pixel is this colour.
const QColor Cut(255, 0, 255);

// A glyph of Size filled with Fill, with a one-pixel border of the cut-out colour.
QImage BorderedGlyph(QSize Size, QColor Fill)
{
    QImage glyph(Size, QImage::Format_RGB32);
    glyph.fill(Cut);
    QPainter painter(&glyph);
    painter.fillRect(QRect(QPoint(1, 1), Size - QSize(2, 2)), Fill);
    return glyph;
}

QWidget* RedWindow(QSize Size)
{
    auto* window = new QWidget;
    window->resize(Size);
    QPalette red;
    red.setColor(QPalette::Window, Qt::red);
    window->setPalette(red);
    window->setAutoFillBackground(true);
    return window;
}

void SendMouse(QWidget* Target, QEvent::Type Type, QPoint At, Qt::MouseButton Button)
{
    // Buttons still held after the event: none after a release, and the given button during a
    // press or a drag move.
    const Qt::MouseButtons held = Type == QEvent::MouseButtonRelease ? Qt::NoButton
                                  : Type == QEvent::MouseMove        ? Qt::MouseButtons(Button)
                                                                     : Button;
    QMouseEvent event(Type, At, Target->mapToGlobal(At),
                      Type == QEvent::MouseMove ? Qt::NoButton : Button, held, Qt::NoModifier);
    QApplication::sendEvent(Target, &event);
}

} // namespace

class TestVideoControls : public QObject
{
    Q_OBJECT
private slots:
    void regionLeavesOutTheTopLeftColour_data();
    void regionLeavesOutTheTopLeftColour();
    void borderNeitherShowsNorTakesClicks();
    void offlineNoticeShowsWhatIsBehindIt();
    void selfViewClosesByHidingAndTelling();
    void selfViewDragsWithTheLeftButtonOnly_data();
    void selfViewDragsWithTheLeftButtonOnly();
};

void TestVideoControls::regionLeavesOutTheTopLeftColour_data()
{
    QTest::addColumn<QImage>("glyph");
    QTest::addColumn<QRegion>("shape");

    // A 10x8 glyph with a one-pixel border leaves an 8x6 interior starting at (1,1).
    QTest::newRow("bordered") << BorderedGlyph(QSize(10, 8), Qt::blue) << QRegion(1, 1, 8, 6);
    QImage holed = BorderedGlyph(QSize(6, 3), Qt::blue);
    // The 6x3 glyph's only interior row spans x 1 to 4, so cutting x 3 splits it into x 1 to 2 and
    // x 4.
    holed.setPixelColor(3, 1, Cut);
    QTest::newRow("two runs in a row") << holed << (QRegion(1, 1, 2, 1) + QRegion(4, 1, 1, 1));
    QImage corner(3, 2, QImage::Format_RGB32);
    corner.fill(Qt::green);
    // The cut colour comes from the top-left pixel, so here only (0,0) is dropped even though no
    // magenta appears.
    corner.setPixelColor(0, 0, Qt::black);
    QTest::newRow("only the corner is cut")
        << corner << QRegion(QRect(0, 0, 3, 2)).subtracted(QRegion(0, 0, 1, 1));
    QImage plain(4, 4, QImage::Format_RGB32);
    plain.fill(Cut);
    // When every pixel matches the corner, nothing is left and the shape is empty, as it is for a
    // null image.
    QTest::newRow("all one colour") << plain << QRegion();
    QTest::newRow("no picture") << QImage() << QRegion();
}

void TestVideoControls::regionLeavesOutTheTopLeftColour()
{
    QFETCH(QImage, glyph);
    QFETCH(QRegion, shape);
    TRegionButton button;
    button.SetGlyph(glyph);
    QCOMPARE(button.size(), glyph.size());
    QCOMPARE(button.Shape(), shape);
    QCOMPARE(button.mask(), shape);
    // Nothing of an empty shape may take the clicks of what is behind it.
    QCOMPARE(button.testAttribute(Qt::WA_TransparentForMouseEvents), shape.isEmpty());
}

void TestVideoControls::borderNeitherShowsNorTakesClicks()
{
    // The window owns the button, so both are freed when this pointer goes out of scope.
    std::unique_ptr<QWidget> window(RedWindow(QSize(60, 40)));
    auto* button = new TRegionButton(window.get());
    button->move(10, 10);
    button->SetGlyph(BorderedGlyph(QSize(10, 8), Qt::blue));
    int clicks = 0;
    button->OnClick = [&clicks] { ++clicks; };
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    const QImage picture = window->grab().toImage();
    // (10,10) is the button's top-left border pixel and must show the red window; (15,14) is
    // button point (5,4), inside the blue interior.
    QCOMPARE(picture.pixelColor(10, 10), QColor(Qt::red));
    QCOMPARE(picture.pixelColor(15, 14), QColor(Qt::blue));

    // Left clicks on the border at (0,1) and (9,4), and a right click inside, must not count.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(0, 1));
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(9, 4));
    QTest::mouseClick(button, Qt::RightButton, {}, QPoint(5, 4));
    QCOMPARE(clicks, 0);
    // A press inside released over the border is no click either: the press and the release must
    // both land inside the shape.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 4));
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(9, 4));
    QCOMPARE(clicks, 0);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 4));
    QCOMPARE(clicks, 1);
}

void TestVideoControls::offlineNoticeShowsWhatIsBehindIt()
{
    std::unique_ptr<QWidget> window(RedWindow(QSize(500, 60)));
    // A video panel under the notice does not show through: the window's own drawing does.
    auto* covered = new QWidget(window.get());
    covered->setGeometry(0, 0, 500, 60);
    QPalette blue;
    blue.setColor(QPalette::Window, Qt::blue);
    covered->setPalette(blue);
    covered->setAutoFillBackground(true);
    // Created after the blue sibling, so the frame lies above it.
    auto* frame = new TOfflineFrame(window.get());
    // Only the position is scaled; the 32x32 image size is not.
    QCOMPARE(frame->Image1->geometry(), QRect(Scaled(QPoint(8, 4)), QSize(32, 32)));
    QCOMPARE(frame->Image1->pixmap().size(), QSize(32, 32));
    // At least as tall as designed, and taller where the font needs it for the whole text.
    const QLabel* text = frame->TeLabel3;
    QCOMPARE(text->geometry().topLeft(), QPoint(ScaledX(50), ScaledY(5)));
    QCOMPARE(text->geometry().right(), 474);
    QVERIFY(text->height() >= qMax(ScaledY(41) - ScaledY(5), text->heightForWidth(text->width())));
    QCOMPARE(frame->width(), 482);
    QVERIFY(frame->height() >= ScaledY(44));
    QVERIFY(frame->rect().contains(text->geometry()));
    QCOMPARE(text->text(), LoadLocalizedString(55132));

    // Whatever colours or style sheet a skin gives it.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QPalette green;
    green.setColor(QPalette::Window, Qt::green);
    frame->setPalette(green);
    // Red here means neither the blue widget beneath nor the frame's green palette is drawn at
    // this point.
    QCOMPARE(window->grab().toImage().pixelColor(44, 40), QColor(Qt::red));
    window->setStyleSheet(QStringLiteral("TKrFrame { background: green; }"));
    QCOMPARE(window->grab().toImage().pixelColor(44, 40), QColor(Qt::red));
}

void TestVideoControls::selfViewClosesByHidingAndTelling()
{
    QWidget owner;
    // The stack-owned owner parents the form and frees it at scope end.
    auto* form = new TSelfMainForm(&owner);
    QCOMPARE(form->windowTitle(), LoadLocalizedString(55347));
    QVERIFY(form->windowFlags() & Qt::Tool);
    QCOMPARE(form->size(), QSize(168, 126));
    // Equal minimum and maximum sizes keep the tool window from being resized.
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QCOMPARE(form->SelfVideoPanel->geometry(), QRect(4, 2, 160, 120));
    QCOMPARE(form->SelfVideoPanel->mapTo(form, QPoint(0, 0)), QPoint(4, 2));

    int closed = 0;
    form->OnClosed = [&closed] { ++closed; };
    // The guarded pointer turns null if the form is deleted, so staying non-null shows closing
    // only hides it.
    QPointer<TSelfMainForm> alive(form);
    form->show();
    QVERIFY(form->close());
    QVERIFY(alive);
    QVERIFY(!form->isVisible());
    QCOMPARE(closed, 1);
}

void TestVideoControls::selfViewDragsWithTheLeftButtonOnly_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QPoint>("moved");
    // A left press at (10,10) and a move to (25,30) should move the form by (15,20).
    QTest::newRow("left") << Qt::LeftButton << QPoint(15, 20);
    QTest::newRow("right") << Qt::RightButton << QPoint(0, 0);
    QTest::newRow("middle") << Qt::MiddleButton << QPoint(0, 0);
}

void TestVideoControls::selfViewDragsWithTheLeftButtonOnly()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(QPoint, moved);
    TSelfMainForm form;
    form.move(100, 100);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QPoint start = form.pos();
    TVideoPanel* panel = form.SelfVideoPanel;

    SendMouse(panel, QEvent::MouseButtonPress, QPoint(10, 10), button);
    SendMouse(panel, QEvent::MouseMove, QPoint(25, 30), button);
    // Polled, because a window move may take effect only after the event loop runs.
    QTRY_COMPARE(form.pos(), start + moved);
    SendMouse(panel, QEvent::MouseButtonRelease, QPoint(25, 30), button);
    // A buttonless move after the release, then a wait, checks that the drag ended with the
    // release.
    SendMouse(panel, QEvent::MouseMove, QPoint(50, 50), Qt::NoButton);
    QTest::qWait(20);
    QCOMPARE(form.pos(), start + moved);
}

QTEST_MAIN(TestVideoControls)
#include "tst_videocontrols.moc"
