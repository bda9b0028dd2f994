// Every open window follows a change of language at once: with every kind of
// window open, the German language file is loaded and all windows are
// re-localized; then no shown text may still be an English text of the program
// that German translates differently. Back in English, the English texts return.
#include "EveryWindow.h"
#include "TestSupport.h"
#include "startup/KrStrings.h"
#include "startup/LanguageFile.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <memory>

namespace {

// A text as the user reads it: no mnemonic marks, no markup, one blank between words.
QString Readable(QString Text)
{
    if (Qt::mightBeRichText(Text))
        Text = QTextDocumentFragment::fromHtml(Text).toPlainText();
    Text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return Text.simplified();
}

// The English texts of the program that the loaded language translates
// differently, by what the user reads; a pattern ("User %s") matches any text
// it can make.
class TUntranslated
{
public:
    TUntranslated()
    {
        QFile file(QStringLiteral(":/strings/en.txt"));
        TStringTable english;
        if (!file.open(QIODevice::ReadOnly) ||
            !TLanguageFile::ParseTextTable(file.readAll(), english, nullptr))
            qFatal("the built-in string table cannot be read");
        static const QRegularExpression placeholder(QStringLiteral("%[sd]"));
        static const QRegularExpression letters(QStringLiteral("[A-Za-z]{3}"));
        for (auto it = english.begin(); it != english.end(); ++it) {
            const QString text = Readable(it.value());
            if (text.isEmpty() || text == Readable(LoadLocalizedString(it.key())))
                continue;
            if (!text.contains(placeholder)) {
                FTexts.insert(text, it.key());
                continue;
            }
            // A pattern counts only by its own words, not by what it is filled with.
            QStringList parts = text.split(placeholder);
            if (!parts.join(QString()).contains(letters))
                continue;
            for (QString& part : parts)
                part = QRegularExpression::escape(part);
            FPatterns.append(
                {QRegularExpression(QStringLiteral("^") + parts.join(QStringLiteral(".*")) +
                                    QStringLiteral("$")),
                 it.key()});
        }
    }

    // The id of the English text that Text still is, or 0.
    int Id(const QString& Text) const
    {
        const QString readable = Readable(Text);
        if (const int id = FTexts.value(readable))
            return id;
        for (const auto& [pattern, id] : FPatterns)
            if (pattern.match(readable).hasMatch())
                return id;
        return 0;
    }

private:
    QHash<QString, int> FTexts;
    QList<std::pair<QRegularExpression, int>> FPatterns;
};

// Control is shown as part of Window: nothing between them is hidden, except
// that every page of a paged control counts (a wizard's other steps).
bool Shown(const QWidget* Control, const QWidget* Window)
{
    for (const QWidget* w = Control; w && w != Window; w = w->parentWidget())
        if (w->isHidden() && !qobject_cast<const QStackedWidget*>(w->parentWidget()))
            return false;
    return true;
}

// Every text of Window the user can read: its title, the texts, tooltips and
// placeholders of its shown controls, list items and column headers, and the
// texts and tooltips of its menus' actions.
QStringList ReadableTexts(QWidget* Window)
{
    QStringList texts{Window->windowTitle(), Window->toolTip()};
    const auto addModel = [&texts](const QAbstractItemModel* Model) {
        if (!Model)
            return;
        for (int column = 0; column < Model->columnCount(); ++column)
            texts << Model->headerData(column, Qt::Horizontal).toString();
        for (int row = 0; row < Model->rowCount(); ++row)
            for (int column = 0; column < Model->columnCount(); ++column)
                texts << Model->index(row, column).data().toString()
                      << Model->index(row, column).data(Qt::ToolTipRole).toString();
    };
    for (QWidget* control : Window->findChildren<QWidget*>()) {
        if (qobject_cast<QMenu*>(control) || !Shown(control, Window))
            continue;
        texts << control->toolTip();
        if (auto label = qobject_cast<QLabel*>(control))
            texts << label->text();
        else if (auto button = qobject_cast<QAbstractButton*>(control))
            texts << button->text();
        else if (auto box = qobject_cast<QGroupBox*>(control))
            texts << box->title();
        else if (auto edit = qobject_cast<QLineEdit*>(control))
            texts << edit->placeholderText();
        else if (auto combo = qobject_cast<QComboBox*>(control))
            addModel(combo->model());
        else if (auto view = qobject_cast<QAbstractItemView*>(control))
            addModel(view->model());
        else if (auto tabs = qobject_cast<QTabBar*>(control))
            for (int tab = 0; tab < tabs->count(); ++tab)
                texts << tabs->tabText(tab) << tabs->tabToolTip(tab);
    }
    for (const QAction* action : Window->findChildren<QAction*>())
        if (action->isVisible())
            texts << action->text() << action->toolTip();
    return texts;
}

} // namespace

class TestRelocalize : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyOpenWindowFollowsTheLanguage();

private:
    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TMainForm> FMain;
};

void TestRelocalize::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    FMain = std::make_unique<TMainForm>();
    FMain->setAttribute(Qt::WA_DontShowOnScreen);
}

void TestRelocalize::cleanup()
{
    UseLanguageModule(0);
    FMain.reset();
    TKrMessageDlg::RemoveScript();
    TOrvantaFake::Reset();
    FRoot.reset();
}

void TestRelocalize::everyOpenWindowFollowsTheLanguage()
{
    // The first-run window is on its language page when the language changes;
    // its other pages are shown after the change.
    TEveryWindow windows(*FMain);
    QCOMPARE(windows.NetTest.ResultLabel->text(), LoadLocalizedString(55272));

    const QString german = QStringLiteral(KR_GERMAN_FILE);
    UseLanguageModule(LoadLanguageModule(german));
    QVERIFY2(LanguageModule != 0, qPrintable(german));
    LocalizeAllForms();
    const TUntranslated english;
    QStringList faults;
    // A window with pages shows its other pages' texts too: each text is told once.
    QSet<std::pair<const QWidget*, QString>> told;
    windows.ForEachPage([&](QWidget* Window, const QString& Name) {
        for (const QString& text : ReadableTexts(Window)) {
            const int id = english.Id(text);
            if (id && !told.contains({Window, text})) {
                told.insert({Window, text});
                faults << QStringLiteral("%1: \"%2\" (English text %3)").arg(Name, text).arg(id);
            }
        }
    });
    for (const QString& fault : std::as_const(faults))
        qWarning().noquote() << fault;
    QVERIFY2(faults.isEmpty(),
             "English texts are left after the change to German: the list is above");

    // Back to English.
    UseLanguageModule(0);
    LocalizeAllForms();
    QCOMPARE(FMain->ConnectButton->text(), LoadLocalizedString(54878));
    QCOMPARE(windows.FirstRun.NextButton->text(), LoadLocalizedString(54998));
    QCOMPARE(windows.FirstRun.windowTitle(), QStringLiteral("Login wizard"));
    QCOMPARE(windows.Login.OkButton->text(), QStringLiteral("&OK"));
    QCOMPARE(windows.NetTest.ResultLabel->text(), QStringLiteral("Good connection speed."));
}

QTEST_MAIN(TestRelocalize)
#include "tst_relocalize.moc"
