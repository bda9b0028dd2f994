// Every text of every window fits its control and no text control covers
// another, in English and in every language the build makes, at the fonts the
// windows get here (run once at 96 dpi and once at scale factor 2), on the
// fake engine.
#include "EveryWindow.h"
#include "ModalSupport.h"
#include "TestSupport.h"
#include "startup/KrStrings.h"
#include "ui/ElidedLabel.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <memory>
#include <optional>

namespace {

QString Described(const QWidget* Control)
{
    QString text;
    if (auto button = qobject_cast<const QAbstractButton*>(Control))
        text = button->text();
    else if (auto label = qobject_cast<const QLabel*>(Control))
        text = label->text();
    const QString name = Control->objectName().isEmpty()
                             ? QString::fromLatin1(Control->metaObject()->className())
                             : Control->objectName();
    return QStringLiteral("%1 \"%2\"")
        .arg(name, text.replace(QLatin1Char('\n'), QLatin1String("\\n")));
}

// The width a push button needs for its text: the text's advance and the
// style's margins around it (the style's minimum button width aside).
QSize PushButtonNeeds(const QPushButton* Button)
{
    QStyleOptionButton option;
    option.initFrom(Button);
    option.features = Button->autoDefault() || Button->isDefault()
                          ? QStyleOptionButton::AutoDefaultButton
                          : QStyleOptionButton::None;
    option.icon = Button->icon();
    option.iconSize = Button->iconSize();
    QString text = Button->text();
    text.remove(QLatin1Char('&'));
    QSize contents(Button->fontMetrics().horizontalAdvance(text), Button->fontMetrics().height());
    if (!option.icon.isNull())
        contents.rwidth() += option.iconSize.width() + 4;
    return Button->style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, Button);
}

// What a text control needs and has, when it has text that can be cut.
struct TNeed
{
    QSize Needed;
    QSize Given;
};

std::optional<TNeed> TextNeed(const QWidget* Control)
{
    if (auto button = qobject_cast<const QPushButton*>(Control)) {
        if (button->text().isEmpty())
            return {};
        return TNeed{PushButtonNeeds(button), button->size()};
    }
    if (auto button = qobject_cast<const QAbstractButton*>(Control)) {
        if (button->text().isEmpty())
            return {};
        return TNeed{button->sizeHint(), button->size()};
    }
    auto label = qobject_cast<const QLabel*>(Control);
    if (!label || label->text().isEmpty() || qobject_cast<const TElidedLabel*>(label))
        return {};
    // A wrapped label needs its longest word's width and the height of its lines.
    if (label->wordWrap())
        return TNeed{{label->minimumSizeHint().width(), label->heightForWidth(label->width())},
                     label->size()};
    return TNeed{label->sizeHint(), label->size()};
}

bool IsTextControl(const QWidget* Control)
{
    return TextNeed(Control).has_value() || qobject_cast<const TElidedLabel*>(Control);
}

// Every visible text control of Window whose text is cut, and every pair of
// visible sibling text controls that cover each other.
QStringList TextFaults(QWidget* Window, const QString& Name)
{
    // A window laid out by a layout gets its size when it is shown.
    if (QLayout* layout = Window->layout()) {
        if (!Window->testAttribute(Qt::WA_Resized))
            Window->adjustSize();
        layout->activate();
    }
    QStringList faults;
    // A tool window (the self view) is as big as its picture; its small title bar is the desktop's.
    const bool titled = Window->isWindow() && Window->windowType() != Qt::Tool;
    if (titled && TitleBarWidth(Window) > Window->width())
        faults << QStringLiteral("%1: the title \"%2\" needs %3, has %4")
                      .arg(Name, ShownTitle(Window))
                      .arg(TitleBarWidth(Window))
                      .arg(Window->width());
    QList<QWidget*> controls;
    for (QWidget* control : Window->findChildren<QWidget*>())
        if (control->isVisibleTo(Window))
            controls << control;
    for (QWidget* control : controls) {
        control->ensurePolished();
        const std::optional<TNeed> need = TextNeed(control);
        if (!need)
            continue;
        if (need->Needed.width() > need->Given.width() ||
            need->Needed.height() > need->Given.height())
            faults << QStringLiteral("%1: %2 needs %3x%4, has %5x%6")
                          .arg(Name, Described(control))
                          .arg(need->Needed.width())
                          .arg(need->Needed.height())
                          .arg(need->Given.width())
                          .arg(need->Given.height());
    }
    for (QWidget* control : controls) {
        if (!IsTextControl(control))
            continue;
        for (QWidget* other : controls)
            if (control < other && other->parentWidget() == control->parentWidget() &&
                IsTextControl(other) && control->geometry().intersects(other->geometry()))
                faults << QStringLiteral("%1: %2 and %3 cover each other")
                              .arg(Name, Described(control), Described(other));
    }
    return faults;
}

} // namespace

class TestTextFit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyTextFits_data();
    void everyTextFits();

private:
    void Check(QWidget* Window, const QString& Name);

    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TMainForm> FMain;
    QStringList FFaults;
};

void TestTextFit::initTestCase()
{
    QGuiApplication::setApplicationDisplayName(ReadResourceText(QStringLiteral("APPTITLE")));
}

void TestTextFit::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    FMain = std::make_unique<TMainForm>();
    FMain->setAttribute(Qt::WA_DontShowOnScreen);
    FFaults.clear();
}

void TestTextFit::cleanup()
{
    UseLanguageModule(0);
    FMain.reset();
    TKrMessageDlg::RemoveScript();
    TOrvantaFake::Reset();
    FRoot.reset();
}

void TestTextFit::Check(QWidget* Window, const QString& Name)
{
    Window->setAttribute(Qt::WA_DontShowOnScreen);
    FFaults << TextFaults(Window, Name);
}

void TestTextFit::everyTextFits_data()
{
    QTest::addColumn<QString>("languageFile");
    QTest::newRow("English") << QString();
    for (const QString& file : QString::fromUtf8(KR_LANGUAGE_FILES).split(QLatin1Char(',')))
        QTest::newRow(qPrintable(QFileInfo(file).completeBaseName())) << file;
}

void TestTextFit::everyTextFits()
{
    // The language is chosen as at the program's start: the main window is
    // open, every other window opens in that language.
    QFETCH(QString, languageFile);
    if (!languageFile.isEmpty()) {
        UseLanguageModule(LoadLanguageModule(languageFile));
        QVERIFY2(LanguageModule != 0, qPrintable(languageFile));
        LocalizeAllForms();
    }
    TEveryWindow windows(*FMain);
    windows.Incoming.ConfirmLabel_->setText(LoadLocalizedString(54876)); // its longest prompt
    windows.Incoming.ConfirmLabel->setText(QStringLiteral("Carol Ashdown (carol@demo.pellory)"));
    windows.Warning.SetQuestion(LoadLocalizedString(54888)); // end the conference?
    windows.ForEachPage([this](QWidget* Window, const QString& Name) { Check(Window, Name); });

    // A message box, as the user meets it.
    TKrMessageDlg::RemoveScript();
    WhenModal([this](QWidget* Box) {
        Check(Box, QStringLiteral("message box"));
        qobject_cast<QDialog*>(Box)->done(0);
    });
    FMain->IncCallMessage.MessageDlg(LoadLocalizedString(55273), // the network test failed
                                     mtWarning, mbYes | mbNo | mbCancel);

    for (const QString& fault : std::as_const(FFaults))
        qWarning().noquote() << fault;
    QVERIFY2(FFaults.isEmpty(), "texts are cut or covered: the list is above");
}

QTEST_MAIN(TestTextFit)
#include "tst_textfit.moc"
