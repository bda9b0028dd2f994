/*
 * Tests the main window's skin and language menus against a fake engine and a local HTTP server.
 * It covers which files each menu lists from the shipped and user folders, and what choosing one
 * does to the skin engine, the language and the ticks. It covers how a choice is written on exit
 * and read back at the next start, and how an offer list named by the server is fetched, filtered
 * and downloaded into the user's folder. Each test lays out its files and fake answers before
 * CreateForm, because the form reads folders and kept settings while it is built. OfferFrom must
 * run before a Get More submenu is opened.
 */
#include "HttpTestServer.h"
#include "MainFormFixture.h"
#include "OrvantaFake.h"
#include "TestSupport.h"
#include "mainwindow/AddOnFiles.h"
#include "mainwindow/MainScreen.h"
#include "platform/Paths.h"
#include "platform/Skin.h"
#include "startup/KrStrings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QTimer>

namespace {

// A missing or unreadable file reads as an empty array, the same as an empty file.
QByteArray ReadFile(const QString& Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The parent folder is made first, since the user's add-on folders need not exist in a fresh
// platform root; true only when every byte was written.
bool WriteFile(const QString& Path, const QByteArray& Bytes)
{
    QDir().mkpath(QFileInfo(Path).path());
    QFile file(Path);
    return file.open(QIODevice::WriteOnly) && file.write(Bytes) == Bytes.size();
}

// Path of a file shipped beside the program, e.g. Shipped("skin/Dark.kr1") is the program folder
// joined with skin/Dark.kr1.
QString Shipped(const QString& Relative)
{
    return QDir(TPaths::ProgramDir()).filePath(Relative);
}

// The captions of a submenu's items as the user sees them: separators as
// "-", submenus by their title, hidden items left out.
QStringList Captions(const QMenu* Menu)
{
    QStringList captions;
    for (const QAction* item : Menu->actions()) {
        if (!item->isVisible())
            continue;
        captions << (item->isSeparator() ? QStringLiteral("-") : item->text());
    }
    return captions;
}

// Joins the texts of all ticked items with commas, hidden ones included, so two ticks never
// compare equal to a single caption.
QString Checked(const QMenu* Menu)
{
    QStringList checked;
    for (const QAction* item : Menu->actions())
        if (item->isChecked())
            checked << item->text();
    return checked.join(QLatin1Char(','));
}

// First item whose text matches exactly, ampersands included; nullptr when none, which the tests
// use to check that an item is gone.
QAction* Item(const QMenu* Menu, const QString& Caption)
{
    for (QAction* item : Menu->actions())
        if (item->text() == Caption)
            return item;
    return nullptr;
}

// What the user sees when a get-more submenu opens.
void Open(QMenu* Menu)
{
    // Emitting aboutToShow runs whatever fills the submenu, without any popup appearing.
    emit Menu->aboutToShow();
}

// Files shipped with the program, used as sources for the user's copies.
const QString DarkName = QStringLiteral("Dark.kr1");
const QString GermanName = QStringLiteral("Deutsch.ln0");

} // namespace

class TestSkinsAndLanguages : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void offeredNames_data();
    void offeredNames();
    void offerAddresses();
    void menusListBothFolders();
    void choosingSkins();
    void choosingLanguages();
    void choicesAreKeptAcrossStarts();
    void offerIsFetchedOnlyWhileItOffersNothing();
    void downloadingFromTheOffer();
    void failedDownloads_data();
    void failedDownloads();
    void cancelledDownload();

private:
    // The form is built only after a test has placed its files and fake texts, because it reads
    // them while being built; WA_DontShowOnScreen keeps it off screen.
    void CreateForm();
    // The user's folder of Kind, where fetched files go.
    static QString UserFile(const TAddOnKind& Kind, const QString& Name)
    {
        return QDir(TAddOnFiles::UserFolder(Kind)).filePath(Name);
    }
    void OfferFrom(THttpTestServer& Server);
    // The form learns of the server's properties, the offer addresses among them, from a status
    // word carrying Online and PropertiesEvent.
    void PropertiesArrive()
    {
        MainFormFixture::Post(*FForm, KR_WM_STATUS, MainFormFixture::Online | PropertiesEvent);
    }
    static constexpr quint32 PropertiesEvent = 1280;

    // Owns the test's platform folders; cleanup resets it last, after the form that uses them.
    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TMainForm> FForm;
};

void TestSkinsAndLanguages::init()
{
    // A fresh root and fake for each test, so files and recorded calls of one test never reach the
    // next.
    FRoot = std::make_unique<TTestPlatformRoot>();
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
}

void TestSkinsAndLanguages::cleanup()
{
    // The form goes first, so it no longer uses the skin and language that the next lines set back
    // to the built-in skin and English.
    FForm.reset();
    TSkinEngine::Instance().UseBuiltIn();
    UseLanguageModule(0);
    TKrMessageDlg::RemoveScript();
    TOrvantaFake::Reset();
    FRoot.reset();
}

void TestSkinsAndLanguages::CreateForm()
{
    FForm = std::make_unique<TMainForm>();
    FForm->setAttribute(Qt::WA_DontShowOnScreen);
}

// Points both offer properties at the test server's /skins/ and /lang/ folders, then logs in and
// delivers the properties; the checks stop a test early if Get More was not enabled.
void TestSkinsAndLanguages::OfferFrom(THttpTestServer& Server)
{
    TOrvantaFake::SetProperty("skin_url", Server.Url("/skins/").toEncoded());
    TOrvantaFake::SetProperty("lang_url", Server.Url("/lang/").toEncoded());
    MainFormFixture::LogIn(*FForm);
    PropertiesArrive();
    QVERIFY(FForm->GetMoreItem->menuAction()->isEnabled());
    QVERIFY(FForm->GetMoreLItem->menuAction()->isEnabled());
}

void TestSkinsAndLanguages::offeredNames_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("offered");
    const QStringList none;
    // Each row gives the raw list bytes, the installed names and the names expected on offer, in
    // order.
    QTest::newRow("plain names, in order")
        << QByteArray("Ocean.kr1\nSand.kr1\n") << none << QStringList{"Ocean.kr1", "Sand.kr1"};
    // Only the exact lower-case extension counts, so just Reef.kr1 remains; the last line needs no
    // line end.
    QTest::newRow("extension with its letter case")
        << QByteArray("Ocean.KR1\nSand.Kr1\nReef.kr1") << none << QStringList{"Reef.kr1"};
    // A name needs something before the dot and must end in .kr1 itself, so only b.kr1 passes.
    QTest::newRow("other extensions and bare ones")
        << QByteArray("a.ln0\n.kr1\nkr1\nb.kr1.zip\nb.kr1") << none << QStringList{"b.kr1"};
    // Installed names are compared without letter case, so dark.kr1 hides Dark.kr1 and Light.kr1
    // hides LIGHT.kr1.
    QTest::newRow("installed in any letter case")
        << QByteArray("Dark.kr1\nLIGHT.kr1\nOcean.kr1") << QStringList{"dark.kr1", "Light.kr1"}
        << QStringList{"Ocean.kr1"};
    QTest::newRow("line ends of either kind")
        << QByteArray("Ocean.kr1\r\nSand.kr1\r\n") << none << QStringList{"Ocean.kr1", "Sand.kr1"};
    // Folder parts, drive or backslash paths, control characters and the ?, # and % that a URL
    // would read past a name all drop a line.
    QTest::newRow("no folder parts, no control characters, nothing a URL reads further")
        << QByteArray("../up.kr1\nsub/x.kr1\nc:\\\\x.kr1\n\\\\x.kr1\nbell\a.kr1\ntab\t.kr1\n"
                      "q?.kr1\nf#.kr1\np%2e.kr1\nok.kr1")
        << none << QStringList{"ok.kr1"};
    // Repeats are compared without letter case, and the first spelling is kept.
    QTest::newRow("each once") << QByteArray("Ocean.kr1\nocean.kr1\nOcean.kr1") << none
                               << QStringList{"Ocean.kr1"};
    // The explicit size of 5 keeps the leading zero byte in the array.
    QTest::newRow("empty and binary") << QByteArray("\0\xff\xfe\n\n", 5) << none << none;
}

void TestSkinsAndLanguages::offeredNames()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, installed);
    QFETCH(QStringList, offered);
    // Given the skin kind, OfferedNames drops names with other extensions such as .ln0.
    QCOMPARE(TAddOnFiles::OfferedNames(list, SkinAddOns, installed), offered);
}

void TestSkinsAndLanguages::offerAddresses()
{
    // For a web base the name is encoded as UTF-8 percent escapes, ñ becoming %C3%B1.
    QCOMPARE(TAddOnFiles::OfferUrl("http://x/skins/", "Español.ln0").toEncoded(),
             QByteArray("http://x/skins/Espa%C3%B1ol.ln0"));
    // A file base gives back the local path with its space as written.
    QCOMPARE(TAddOnFiles::OfferUrl("file:///opt/offer/", "A b.kr1").toLocalFile(),
             QStringLiteral("/opt/offer/A b.kr1"));
    // The name is put after the base as it stands, as a list file names it.
    QCOMPARE(TAddOnFiles::OfferUrl("http://x/get?f=", "a.kr1").toEncoded(),
             QByteArray("http://x/get?f=a.kr1"));
    // An empty or relative base yields an invalid URL.
    QVERIFY(!TAddOnFiles::OfferUrl(QString(), "a.kr1").isValid());
    QVERIFY(!TAddOnFiles::OfferUrl("offer/skins/", "a.kr1").isValid());
}

void TestSkinsAndLanguages::menusListBothFolders()
{
    // When the user's folder does not exist yet, the first copy fails, so the folder is made and
    // the copy tried again.
    QVERIFY(QFile::copy(Shipped("skin/" + DarkName), UserFile(SkinAddOns, "Mine.kr1")) ||
            (QDir().mkpath(TAddOnFiles::UserFolder(SkinAddOns)) &&
             QFile::copy(Shipped("skin/" + DarkName), UserFile(SkinAddOns, "Mine.kr1"))));
    // Only the exact extension is a skin; a packed skin is not listed.
    QVERIFY(WriteFile(UserFile(SkinAddOns, "Upper.KR1"), "x"));
    // A folder with a skin's extension is not a file and is not listed.
    QVERIFY(QDir().mkpath(UserFile(SkinAddOns, "Folder.kr1")));
    QVERIFY(WriteFile(UserFile(LanguageAddOns, "Klingon.ln0"), "x"));
    // The fake engine names Mine.kr1 as the kept skin, so the form ticks Mine at start.
    TOrvantaFake::SetTexts("KrGetSkinName", {UserFile(SkinAddOns, "Mine.kr1").toUtf8()});
    CreateForm();

    // Shipped skins come before the user's ones, captions lose their extension, and Upper.KR1 and
    // Folder.kr1 are absent.
    QCOMPARE(Captions(FForm->SkinItem),
             (QStringList{"Default &Skin", "-", "Dark", "Light", "Mine", "-", "Get More..."}));
    QCOMPARE(Checked(FForm->SkinItem), QStringLiteral("Mine"));
    QCOMPARE(Captions(FForm->LangItem),
             (QStringList{"English", "-", "Deutsch", "Français", "Klingon", "-", "Get More..."}));
    QCOMPARE(Checked(FForm->LangItem), QStringLiteral("English"));
    // Before the server names an offer the get-more submenus hold their placeholder only.
    QVERIFY(!FForm->GetMoreItem->menuAction()->isEnabled());
    // The only item in the get-more submenu is FakeItem.
    QCOMPARE(FForm->GetMoreItem->actions(), QList<QAction*>{FForm->FakeItem});
}

void TestSkinsAndLanguages::choosingSkins()
{
    QDir().mkpath(TAddOnFiles::UserFolder(SkinAddOns));
    QVERIFY(QFile::copy(Shipped("skin/" + DarkName), UserFile(SkinAddOns, "Doomed.kr1")));
    QVERIFY(WriteFile(UserFile(SkinAddOns, "Broken.kr1"), "qres but not really"));
    CreateForm();
    int announced = 0;
    // Counts skin changes, which should rise only when a skin was actually applied.
    FForm->OnSkinChangeHook = [&announced] { ++announced; };

    Item(FForm->SkinItem, "Dark")->trigger();
    QCOMPARE(TSkinEngine::Instance().CurrentName(), QStringLiteral("Dark"));
    // KrCore keeps the full path of the chosen file, not its caption.
    QCOMPARE(FForm->KrCore->SkinName, Shipped("skin/" + DarkName));
    QCOMPARE(Checked(FForm->SkinItem), QStringLiteral("Dark"));
    QCOMPARE(announced, 1);

    // A file the program cannot use is refused with a message; the skin in
    // use stays, ticked.
    TKrMessageDlg::ClearShownMessages();
    // Broken.kr1 holds plain text, so loading it fails.
    Item(FForm->SkinItem, "Broken")->trigger();
    QCOMPARE(TKrMessageDlg::ShownMessages().size(), 1);
    QVERIFY(TKrMessageDlg::ShownMessages().first().Text.contains("Broken.kr1"));
    QCOMPARE(TSkinEngine::Instance().CurrentName(), QStringLiteral("Dark"));
    QCOMPARE(Checked(FForm->SkinItem), QStringLiteral("Dark"));
    QCOMPARE(announced, 1);

    // A file deleted meanwhile: the same, and its item goes.
    QVERIFY(QFile::remove(UserFile(SkinAddOns, "Doomed.kr1")));
    Item(FForm->SkinItem, "Doomed")->trigger();
    QCOMPARE(TSkinEngine::Instance().CurrentName(), QStringLiteral("Dark"));
    QVERIFY(!Item(FForm->SkinItem, "Doomed"));
    QCOMPARE(Checked(FForm->SkinItem), QStringLiteral("Dark"));

    // The default item clears both the engine's name and KrCore's path; this is the second change
    // announced.
    FForm->DefaultItem->trigger();
    QCOMPARE(TSkinEngine::Instance().CurrentName(), QString());
    QCOMPARE(FForm->KrCore->SkinName, QString());
    QCOMPARE(Checked(FForm->SkinItem), QStringLiteral("Default &Skin"));
    QCOMPARE(announced, 2);
}

void TestSkinsAndLanguages::choosingLanguages()
{
    QDir().mkpath(TAddOnFiles::UserFolder(LanguageAddOns));
    QVERIFY(QFile::copy(Shipped("lang/" + GermanName), UserFile(LanguageAddOns, "Doomed.ln0")));
    QVERIFY(WriteFile(UserFile(LanguageAddOns, "Broken.ln0"), "KRLN garbage"));
    CreateForm();
    // The Setup submenu's title shows whether the forms were localized anew.
    const QString englishSetup = FForm->SetupItem->title();

    Item(FForm->LangItem, "Deutsch")->trigger();
    QCOMPARE(FForm->LanguageFile(), GermanName);
    QVERIFY(FForm->SetupItem->title() != englishSetup);
    // LoadLocalizedString reads from the language module in use, so here it gives the German text.
    QCOMPARE(FForm->SetupItem->title(), LoadLocalizedString(55155));
    QCOMPARE(Checked(FForm->LangItem), QStringLiteral("Deutsch"));
    const QString germanSetup = FForm->SetupItem->title();

    // Refused and deleted files leave the language in use, and its tick.
    for (const char* refused : {"Broken", "Doomed"}) {
        // The file is removed only on the second pass, so Broken is refused for its content and
        // Doomed for being gone.
        if (QByteArray(refused) == "Doomed")
            QVERIFY(QFile::remove(UserFile(LanguageAddOns, "Doomed.ln0")));
        TKrMessageDlg::ClearShownMessages();
        Item(FForm->LangItem, refused)->trigger();
        QCOMPARE(TKrMessageDlg::ShownMessages().size(), 1);
        QCOMPARE(FForm->LanguageFile(), GermanName);
        QCOMPARE(FForm->SetupItem->title(), germanSetup);
        QCOMPARE(Checked(FForm->LangItem), QStringLiteral("Deutsch"));
    }
    // A refused file stays listed; a missing one loses its item.
    QVERIFY(Item(FForm->LangItem, "Broken"));
    QVERIFY(!Item(FForm->LangItem, "Doomed"));

    FForm->DefaultLItem->trigger();
    QCOMPARE(FForm->LanguageFile(), QString());
    QCOMPARE(FForm->SetupItem->title(), englishSetup);
    QCOMPARE(Checked(FForm->LangItem), QStringLiteral("English"));
}

void TestSkinsAndLanguages::choicesAreKeptAcrossStarts()
{
    CreateForm();
    Item(FForm->SkinItem, "Light")->trigger();
    Item(FForm->LangItem, "Français")->trigger();
    // On exit the form writes its choices: the skin path as argument 1 of the first KrSetSkinName
    // call, and the language as a single Locale setting write.
    FForm->Exit1->trigger();
    const QByteArray skin =
        TOrvantaFake::Calls("KrSetSkinName").value(0).Args.value(1).toByteArray();
    QCOMPARE(skin, Shipped("skin/Light.kr1").toUtf8());
    const QList<TFakeCall> locale = TOrvantaFake::ProcessCalls("Locale", KR_OP_WRITE_SETTING);
    QCOMPARE(locale.size(), 1);
    // The same teardown as cleanup, so the next form starts as a new run of the program would.
    FForm.reset();
    TSkinEngine::Instance().UseBuiltIn();
    UseLanguageModule(0);

    // Reset also clears recorded calls, so later checks see only the next run's calls.
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    TOrvantaFake::SetTexts("KrGetSkinName", {skin});
    TOrvantaFake::SetSetting("Locale", locale.first().Value());
    CreateForm();
    QCOMPARE(TSkinEngine::Instance().CurrentName(), QStringLiteral("Light"));
    QCOMPARE(Checked(FForm->SkinItem), QStringLiteral("Light"));
    QCOMPARE(FForm->LanguageFile(), QStringLiteral("Français.ln0"));
    QCOMPARE(Checked(FForm->LangItem), QStringLiteral("Français"));
    FForm->Exit1->trigger();
    FForm.reset();

    // A kept skin that cannot be used any more is forgotten; the built-in one shows.
    const QString damaged = UserFile(SkinAddOns, "Gone.kr1");
    QVERIFY(WriteFile(damaged, "damaged"));
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    TOrvantaFake::SetTexts("KrGetSkinName", {damaged.toUtf8()});
    CreateForm();
    QCOMPARE(TSkinEngine::Instance().CurrentName(), QString());
    QCOMPARE(Checked(FForm->SkinItem), FForm->DefaultItem->text());
    FForm->Exit1->trigger();
    // The forgotten skin is written back as an empty name.
    QCOMPARE(TOrvantaFake::Calls("KrSetSkinName").value(0).Args.value(1).toByteArray(),
             QByteArray());
}

void TestSkinsAndLanguages::offerIsFetchedOnlyWhileItOffersNothing()
{
    THttpTestServer server;
    // français.ln0 matches the installed Français.ln0 despite the letter case, so the language
    // offer is empty.
    server.Serve("/lang/lang.kll", "Deutsch.ln0\nfrançais.ln0\n"); // both installed
    server.Serve("/skins/skins1.txt", "Ocean.kr1\n");
    CreateForm();
    OfferFrom(server);

    // Nothing new on offer: each opening asks again.
    Open(FForm->GetMoreLItem);
    Open(FForm->GetMoreLItem);
    // An empty offer is fetched again at every opening: two openings, two requests.
    QCOMPARE(server.Requests("/lang/lang.kll"), 2);
    QCOMPARE(Captions(FForm->GetMoreLItem), QStringList());

    // Something on offer: asked once.
    Open(FForm->GetMoreItem);
    Open(FForm->GetMoreItem);
    // A non-empty offer is kept, so the second opening makes no request.
    QCOMPARE(server.Requests("/skins/skins1.txt"), 1);
    QCOMPARE(Captions(FForm->GetMoreItem), QStringList{"Ocean"});

    // A server's properties arriving anew are a new offer.
    PropertiesArrive();
    Open(FForm->GetMoreItem);
    QCOMPARE(server.Requests("/skins/skins1.txt"), 2);

    // The list went to the cache folder and is gone; nothing was left in the current one.
    QVERIFY(QDir(TPaths::CacheDir() + "/skin").entryList(QDir::Files).isEmpty());
    QVERIFY(!QFile::exists("skins1.txt"));

    // The connection lost, Get More waits for the next server.
    MainFormFixture::Post(*FForm, KR_WM_STATUS, 0);
    QVERIFY(!FForm->GetMoreItem->menuAction()->isEnabled());
    QVERIFY(!FForm->GetMoreLItem->menuAction()->isEnabled());
}

void TestSkinsAndLanguages::downloadingFromTheOffer()
{
    THttpTestServer server;
    // Dark.kr1 is shipped, so only Reef and Ocean are offered.
    server.Serve("/skins/skins1.txt", "Ocean.kr1\nDark.kr1\nReef.kr1\n");
    // Ocean is served with Light's bytes, so the engine reports Light while the menu item is named
    // Ocean after the file.
    server.Serve("/skins/Ocean.kr1", ReadFile(Shipped("skin/Light.kr1")));
    server.Serve("/lang/lang.kll", "Deutsch.ln0\nEspañol.ln0\n");
    // The served path is percent-encoded the way OfferUrl encodes the name.
    server.Serve("/lang/Espa%C3%B1ol.ln0", ReadFile(Shipped("lang/Français.ln0")));
    CreateForm();
    OfferFrom(server);

    Open(FForm->GetMoreItem);
    QCOMPARE(Captions(FForm->GetMoreItem), (QStringList{"Reef", "Ocean"}));
    // The checks right after trigger expect the download, the save and the switch to have finished
    // when trigger returns.
    Item(FForm->GetMoreItem, "Ocean")->trigger();
    const QString ocean = UserFile(SkinAddOns, "Ocean.kr1");
    QCOMPARE(ReadFile(ocean), ReadFile(Shipped("skin/Light.kr1")));
    QCOMPARE(FForm->KrCore->SkinName, ocean);
    QCOMPARE(TSkinEngine::Instance().CurrentName(), QStringLiteral("Light"));
    QVERIFY(Item(FForm->SkinItem, "Ocean"));
    QCOMPARE(Checked(FForm->SkinItem), QStringLiteral("Ocean"));
    // A downloaded skin leaves the offer.
    QCOMPARE(Captions(FForm->GetMoreItem), QStringList{"Reef"});
    QVERIFY(TKrMessageDlg::ShownMessages().isEmpty());

    Open(FForm->GetMoreLItem);
    Item(FForm->GetMoreLItem, "Español")->trigger();
    QCOMPARE(FForm->LanguageFile(), QStringLiteral("Español.ln0"));
    QCOMPARE(Checked(FForm->LangItem), QStringLiteral("Español"));
    QCOMPARE(FForm->SetupItem->title(), LoadLocalizedString(55155));
    // "&Setup" is the English title, so a different one shows Español took effect.
    QVERIFY(FForm->SetupItem->title() != QStringLiteral("&Setup"));
    QCOMPARE(Captions(FForm->GetMoreLItem), QStringList());

    // Used at the next start.
    FForm->Exit1->trigger();
    // Exit and a new start, as in choicesAreKeptAcrossStarts, but with the downloaded skin's path.
    const QByteArray kept =
        TOrvantaFake::Calls("KrSetSkinName").value(0).Args.value(1).toByteArray();
    QCOMPARE(kept, ocean.toUtf8());
    const QList<TFakeCall> locale = TOrvantaFake::ProcessCalls("Locale", KR_OP_WRITE_SETTING);
    QCOMPARE(locale.size(), 1);
    FForm.reset();
    TSkinEngine::Instance().UseBuiltIn();
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    TOrvantaFake::SetTexts("KrGetSkinName", {kept});
    TOrvantaFake::SetSetting("Locale", locale.first().Value());
    CreateForm();
    QCOMPARE(Checked(FForm->SkinItem), QStringLiteral("Ocean"));
    QCOMPARE(TSkinEngine::Instance().CurrentName(), QStringLiteral("Light"));
    QCOMPARE(Checked(FForm->LangItem), QStringLiteral("Español"));
}

void TestSkinsAndLanguages::failedDownloads_data()
{
    QTest::addColumn<bool>("skin");
    QTest::addColumn<QByteArray>("answer"); // empty: not found; "hold": never
    QTest::addColumn<bool>("itemStays");
    // A skin that failed leaves the offer; a language that failed stays on it.
    QTest::newRow("skin not found") << true << QByteArray() << false;
    // The explicit length of 17 keeps the embedded zero bytes.
    QTest::newRow("skin damaged") << true << QByteArray("qres\0\0\0\3 damaged", 17) << false;
    QTest::newRow("skin too slow") << true << QByteArray("hold") << false;
    QTest::newRow("language not found") << false << QByteArray() << true;
    QTest::newRow("language damaged") << false << QByteArray("KRLN\1\0\0\0 damaged") << true;
    QTest::newRow("language too slow") << false << QByteArray("hold") << true;
}

void TestSkinsAndLanguages::failedDownloads()
{
    QFETCH(bool, skin);
    QFETCH(QByteArray, answer);
    QFETCH(bool, itemStays);
    const TAddOnKind& kind = skin ? SkinAddOns : LanguageAddOns;
    const QByteArray name = skin ? "Ocean.kr1" : "Klingon.ln0";
    const QByteArray file = (skin ? "/skins/" : "/lang/") + name;
    THttpTestServer server;
    // The offer list holds just the one name, without a line end.
    server.Serve(skin ? "/skins/skins1.txt" : "/lang/lang.kll", name);
    if (answer == "hold")
        server.Hold(file);
    else if (!answer.isEmpty())
        server.Serve(file, answer);
    // A short timeout ends the hold rows quickly; the scope guard restores 60000 even when a check
    // fails and the test returns early.
    TMainForm::OfferDownloadTimeoutMs = 300;
    const auto restore = qScopeGuard([] { TMainForm::OfferDownloadTimeoutMs = 60000; });
    CreateForm();
    OfferFrom(server);
    QMenu* getMore = skin ? FForm->GetMoreItem : FForm->GetMoreLItem;
    QMenu* menu = skin ? FForm->SkinItem : FForm->LangItem;
    // Taken before the download so the check can show that a failed one adds no item.
    const QStringList before = Captions(menu);

    Open(getMore);
    TKrMessageDlg::ClearShownMessages();
    // The caption is the name up to its first dot, e.g. Ocean for Ocean.kr1.
    Item(getMore, QString::fromUtf8(name).section('.', 0, 0))->trigger();
    QCOMPARE(TKrMessageDlg::ShownMessages().size(), 1);
    QVERIFY(TKrMessageDlg::ShownMessages().first().Text.contains(QString::fromUtf8(name)));
    // A failed skin leaves the offer (0 items); a failed language stays on it (1 item).
    QCOMPARE(Captions(getMore).size(), itemStays ? 1 : 0);
    QCOMPARE(Captions(menu), before);
    QCOMPARE(TSkinEngine::Instance().CurrentName(), QString());
    QCOMPARE(FForm->LanguageFile(), QString());
    // Nothing of it is left in the user's folder or the cache.
    QVERIFY(QDir(TAddOnFiles::UserFolder(kind)).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QVERIFY(QDir(TPaths::CacheDir() + "/" + kind.Folder)
                .entryList(QDir::Files | QDir::Hidden)
                .isEmpty());
}

void TestSkinsAndLanguages::cancelledDownload()
{
    THttpTestServer server;
    server.Serve("/skins/skins1.txt", "Ocean.kr1\n");
    // The file is held, so the download can end only by cancelling or by the 60000 ms timeout.
    server.Hold("/skins/Ocean.kr1");
    CreateForm();
    OfferFrom(server);
    Open(FForm->GetMoreItem);

    // The progress dialog comes up after a moment; its button cancels.
    bool cancelled = false;
    QTimer clicker;
    // Every 50 ms it clicks each button of any visible dialog; it can fire only because trigger
    // keeps events running while it waits.
    connect(&clicker, &QTimer::timeout, this, [&cancelled] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
                for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
                    button->click();
                    cancelled = true;
                }
    });
    clicker.start(50);
    QElapsedTimer clock;
    clock.start();
    TKrMessageDlg::ClearShownMessages();
    Item(FForm->GetMoreItem, "Ocean")->trigger();
    QVERIFY(cancelled);
    // Ending well before the timeout shows that the cancel, not the timeout, ended the wait.
    QVERIFY(clock.elapsed() < TMainForm::OfferDownloadTimeoutMs);
    // The user's own cancel needs no message.
    QVERIFY(TKrMessageDlg::ShownMessages().isEmpty());
    // A cancelled download leaves no file in the user's folder.
    QVERIFY(!QFile::exists(UserFile(SkinAddOns, "Ocean.kr1")));
}

QTEST_MAIN(TestSkinsAndLanguages)
#include "tst_skinsandlanguages.moc"
