// The user profile window on the fake engine, the country table, and how the
// main window and the address book window open and refresh the profile.
#include "OrvantaFake.h"
#include "TestSupport.h"
#include "contacts/AddressBook.h"
#include "contacts/Countries.h"
#include "contacts/HotList.h"
#include "contacts/untUserAdvInfo.h"
#include "mainwindow/FormIncomming.h"
#include "mainwindow/MainFormFixture.h"
#include "mainwindow/MainScreen.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"
#include "video/VideoPanel.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTreeWidget>
#include <memory>

namespace {

using MainFormFixture::Connected;
using MainFormFixture::Online;

// Me is the address given to LogIn wherever the own-profile case and the E-mail line matter; Bob
// and Carol are other users shown in the window.
const QString Me = QStringLiteral("alice@demo.pellory");
const QString Bob = QStringLiteral("bob@demo.pellory");
const QString Carol = QStringLiteral("carol@demo.pellory");

// The engine's twelve detail texts, by meaning.
struct TDetails
{
    // Every field starts empty, so a designated initializer sets only what a case needs and the
    // rest read as empty texts.
    QByteArray Nick{}, Description{}, About{}, Gender{}, Marital{}, Age{}, Occupation{}, Location{},
        Interests{}, Country{};

    // Lays the fields out in the engine's twelve slots, with slots 0 and 2 always empty: Nick 1,
    // Description 3, About 4, Gender 5, Marital 6, Age 7, Occupation 8, Location 9, Interests 10,
    // Country 11.
    QByteArrayList Texts() const
    {
        return {"",      Nick, "",         Description, About,     Gender,
                Marital, Age,  Occupation, Location,    Interests, Country};
    }
};

// The lines of a rich text box, the bold parts between asterisks.
QStringList Lines(const QTextEdit* Edit)
{
    QStringList lines;
    for (QTextBlock block = Edit->document()->begin(); block.isValid(); block = block.next()) {
        QString line;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // A fragment counts as bold at Bold weight or heavier.
            const bool bold = fragment.charFormat().fontWeight() >= QFont::Bold;
            line += bold ? QLatin1Char('*') + fragment.text() + QLatin1Char('*') : fragment.text();
        }
        // Only an empty last block is dropped, so a document ending in a paragraph break gives no
        // trailing empty line; empty lines in between are kept.
        if (!line.isEmpty() || block.next().isValid())
            lines << line;
    }
    return lines;
}

// A one-colour picture of the photo size, encoded as PNG in memory, so a test can tell which photo
// is shown by its colour.
QByteArray PngOf(const QColor& Color)
{
    QImage image(TfrmUserAdvInfo::PhotoSize, QImage::Format_RGB32);
    image.fill(Color);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QColor CentreOf(const QLabel* Image)
{
    // Reads the centre pixel of whatever picture the label currently holds; for a one-colour photo
    // that is the photo's colour.
    const QImage picture = Image->pixmap().toImage();
    return picture.pixelColor(picture.width() / 2, picture.height() / 2);
}

// The engine's answer to every photo request: Data in Format, or none when
// Data is empty. During runs while the request is being answered.
void ScriptPhoto(const QByteArray& Data, const QByteArray& Format,
                 std::function<void()> During = {})
{
    // Shared with the handler so the bytes stay alive after ScriptPhoto returns, because the
    // handler hands out pointers into them.
    auto kept = std::make_shared<std::pair<QByteArray, QByteArray>>(Data, Format);
    // Runs During first, then answers -1 when there is no data. Otherwise it writes through the
    // addresses held in array elements 1, 2 and 3 (the data pointer, its size as 32 bits, and the
    // format text) and answers 0.
    TOrvantaFake::SetProcessHandler(KR_OP_RUN, "Protocol\\UserPhoto", [kept, During](KrVariant* V) {
        if (During)
            During();
        if (kept->first.isEmpty())
            return -1;
        // Each element's integer holds the address of one output slot of the request.
        const auto at = [V](int Index) { return intptr_t(V->Value.Array[Index].Value.Integer); };
        *reinterpret_cast<const void**>(at(1)) = kept->first.constData();
        *reinterpret_cast<int32_t*>(at(2)) = int32_t(kept->first.size());
        *reinterpret_cast<const char**>(at(3)) = kept->second.constData();
        return 0;
    });
}

// Collects every top-level profile window, not only the one the main window keeps, so a stray
// second window would show up.
QList<TfrmUserAdvInfo*> ProfileWindows()
{
    QList<TfrmUserAdvInfo*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto form = qobject_cast<TfrmUserAdvInfo*>(widget))
            windows << form;
    return windows;
}

// The address of each call placed, taken from the second element of each Protocol\Call run.
QByteArrayList PlacedCalls()
{
    QByteArrayList called;
    for (const TFakeCall& call : TOrvantaFake::ProcessCalls("Protocol\\Call", KR_OP_RUN))
        called << call.Value().toList().value(1).toByteArray();
    return called;
}

} // namespace

// Lets TDetails sit in a QTest data column.
Q_DECLARE_METATYPE(TDetails)

class TestUserProfile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void readDetailsNormalises_data();
    void readDetailsNormalises();
    void noUserReadsNothing();
    void countryTable();
    void findCountry_data();
    void findCountry();

    void profileLines_data();
    void profileLines();
    void photo_data();
    void photo();
    void callPutsTheUserIntoTheCallingBox_data();
    void callPutsTheUserIntoTheCallingBox();

    void oneWindowRefreshedInPlace();
    void closingForgetsTheWindow();
    void callButtonFollowsTheCallAction();
    void myProfile_data();
    void myProfile();
    void detailAndPictureNoticesRefresh();
    void incomingCallShowsTheCaller_data();
    void incomingCallShowsTheCaller();
    void addressBookOpensAndFollows();

private:
    TfrmUserAdvInfo* Open(const QString& UserID);

    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TMainForm> FMain;
};

void TestUserProfile::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    FMain = std::make_unique<TMainForm>();
    FMain->setAttribute(Qt::WA_DontShowOnScreen);
}

void TestUserProfile::cleanup()
{
    FMain.reset(); // takes its profile window along
    // No profile window may outlive the main window.
    QVERIFY(ProfileWindows().isEmpty());
    TKrMessageDlg::RemoveScript();
    TOrvantaFake::Reset();
    FRoot.reset();
}

TfrmUserAdvInfo* TestUserProfile::Open(const QString& UserID)
{
    // Passing true lets ShowUserProfile open a window when none is open; with false it only
    // updates one already open, as oneWindowRefreshedInPlace shows.
    FMain->ShowUserProfile(nullptr, UserID, true);
    return FMain->ProfileForm();
}

// ---- Details and countries ----------------------------------------------------------------

void TestUserProfile::readDetailsNormalises_data()
{
    QTest::addColumn<QByteArray>("gender");
    QTest::addColumn<QByteArray>("age");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QString>("shownGender");
    QTest::addColumn<QString>("shownAge");
    QTest::addColumn<QString>("shownLocation");
    // Gender m and f become Male and Female. A one-space or empty gender, an empty age and an
    // empty location become N\A. Any other gender, even upper-case M, is shown as given.
    QTest::newRow("m") << QByteArray("m") << QByteArray("41") << QByteArray("Oslo") << "Male"
                       << "41"
                       << "Oslo";
    QTest::newRow("f") << QByteArray("f") << QByteArray("") << QByteArray("") << "Female"
                       << "N\\A"
                       << "N\\A";
    QTest::newRow("M stays") << QByteArray("M") << QByteArray("7") << QByteArray("") << "M"
                             << "7"
                             << "N\\A";
    QTest::newRow("one space") << QByteArray(" ") << QByteArray("") << QByteArray("Rome") << "N\\A"
                               << "N\\A"
                               << "Rome";
    QTest::newRow("empty") << QByteArray("") << QByteArray("") << QByteArray("") << "N\\A"
                           << "N\\A"
                           << "N\\A";
    QTest::newRow("other text") << QByteArray("other") << QByteArray("") << QByteArray("")
                                << "other"
                                << "N\\A"
                                << "N\\A";
}

void TestUserProfile::readDetailsNormalises()
{
    QFETCH(QByteArray, gender);
    QFETCH(QByteArray, age);
    QFETCH(QByteArray, location);
    QFETCH(QString, shownGender);
    QFETCH(QString, shownAge);
    QFETCH(QString, shownLocation);
    TDetails details;
    details.Nick = "bobq";
    details.Gender = gender;
    details.Age = age;
    details.Location = location;
    details.Occupation = "Boat builder";
    TOrvantaFake::SetTexts("KrReadUserInfo", details.Texts());
    TUserInfoRecord info;
    // The read succeeds for a non-empty address, and the engine is asked with that address as its
    // second argument.
    QVERIFY(ReadDetails(*FMain->KrCore, Bob, info));
    QCOMPARE(TOrvantaFake::Calls("KrReadUserInfo").last().Args.value(1), QVariant(Bob.toUtf8()));
    QCOMPARE(info.Gender, shownGender);
    QCOMPARE(info.Age, shownAge);
    QCOMPARE(info.Location, shownLocation);
    QCOMPARE(info.Nick, QStringLiteral("bobq"));
    QCOMPARE(info.Occupation, QStringLiteral("Boat builder"));
}

void TestUserProfile::noUserReadsNothing()
{
    TOrvantaFake::SetTexts("KrReadUserInfo", TDetails{.Nick = "bobq"}.Texts());
    TUserInfoRecord info;
    info.Nick = QStringLiteral("left over");
    // An empty address gives false without asking the engine, and still clears what the record
    // held before.
    QVERIFY(!ReadDetails(*FMain->KrCore, QString(), info));
    QVERIFY(TOrvantaFake::Calls("KrReadUserInfo").isEmpty());
    QCOMPARE(info.Nick, QString());
    QCOMPARE(info.Gender, QString());
    QCOMPARE(info.Age, QString());
}

void TestUserProfile::countryTable()
{
    QSet<QString> alpha2, alpha3;
    QSet<int> numbers;
    // Each entry needs a name of 1 to 128 characters and a two-letter alpha-2 code. The alpha-2,
    // alpha-3 and number sets must each have one member per entry, so no code or number repeats.
    for (const TCountry& country : Countries) {
        alpha2.insert(QLatin1String(country.Alpha2));
        alpha3.insert(QLatin1String(country.Alpha3));
        numbers.insert(country.Number);
        QVERIFY(qstrlen(country.Name) > 0 && qstrlen(country.Name) <= 128);
        QCOMPARE(qstrlen(country.Alpha2), size_t(2));
    }
    QCOMPARE(alpha2.size(), CountryCount);
    QCOMPARE(alpha3.size(), CountryCount);
    QCOMPARE(numbers.size(), CountryCount);
    // Pins both ends of the table: Australia first and the outlying islands last.
    QCOMPARE(QLatin1String(Countries[0].Alpha2), QLatin1String("AU"));
    QCOMPARE(QLatin1String(Countries[CountryCount - 1].Name),
             QLatin1String("United States Minor Outlying Islands"));
}

void TestUserProfile::findCountry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("alpha2");
    QTest::addColumn<QString>("alpha3");
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("foundName");
    QTest::addColumn<QString>("foundAlpha2");
    QTest::addColumn<QString>("foundAlpha3");
    QTest::addColumn<int>("foundNumber");
    // FindCountry takes the four keys by reference. When it finds an entry it fills all four from
    // it; otherwise it leaves them as given. -2 stands where no number is given and matches
    // nothing here.
    const QString none;
    QTest::newRow("alpha-2") << none << "DE" << none << -2 << true << "Germany"
                             << "DE"
                             << "DEU" << 276;
    // Codes match only in the table's case, so "de" finds nothing.
    QTest::newRow("lower case") << none << "de" << none << -2 << false << none << "de" << none
                                << -2;
    QTest::newRow("name") << "Romania" << none << none << -2 << true << "Romania"
                          << "RO"
                          << "ROM" << 642;
    QTest::newRow("alpha-3") << none << none << "TMP" << -2 << true << "East Timor"
                             << "TP"
                             << "TMP" << 626;
    QTest::newRow("number") << none << none << none << 891 << true << "Yugoslavia"
                            << "YU"
                            << "YUG" << 891;
    QTest::newRow("sample rows") << none << "AN" << none << -2 << true << "Netherlands' Antilles"
                                 << "AN"
                                 << "ANT" << 530;
    QTest::newRow("outlying islands")
        << none << "UM" << none << -2 << true << "United States Minor Outlying Islands"
        << "UM"
        << "UMI" << 581;
    // This entry's alpha-3 is ? and its number is -1, and both are returned like any other values.
    QTest::newRow("no codes of its own")
        << none << "PS" << none << -2 << true << "Palestinian Territory (occupied)"
        << "PS"
        << "?" << -1;
    // The name Austria and the code AU given together yield Australia, the table's first entry,
    // not Austria.
    QTest::newRow("first in table order") << "Austria"
                                          << "AU" << none << -2 << true << "Australia"
                                          << "AU"
                                          << "AUS" << 36;
    QTest::newRow("nothing given")
        << none << none << none << -2 << false << none << none << none << -2;
    QTest::newRow("unknown") << "Atlantis"
                             << "XX"
                             << "XXX" << 999 << false << "Atlantis"
                             << "XX"
                             << "XXX" << 999;
}

void TestUserProfile::findCountry()
{
    QFETCH(QString, name);
    QFETCH(QString, alpha2);
    QFETCH(QString, alpha3);
    QFETCH(int, number);
    QFETCH(bool, found);
    QCOMPARE(FindCountry(name, alpha2, alpha3, number), found);
    // QTEST compares each variable, which FindCountry may have rewritten, with its expected
    // column.
    QTEST(name, "foundName");
    QTEST(alpha2, "foundAlpha2");
    QTEST(alpha3, "foundAlpha3");
    QTEST(number, "foundNumber");
}

// ---- The window ---------------------------------------------------------------------------

void TestUserProfile::profileLines_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<TDetails>("details");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("caption");

    const TDetails bob{.Nick = "bobq",
                       .Description = "Builds boats.",
                       .About = "Second demo login",
                       .Gender = "m",
                       .Marital = "m",
                       .Age = "41",
                       .Occupation = "Boat builder",
                       .Location = "Harbour",
                       .Interests = "Woodwork, jazz",
                       .Country = "IE"};
    // Lines come in a fixed order. Nick, Occupation, Marital status and Country appear only when
    // known, while Age, Gender and Location always show, with N\A when empty. Marital m reads
    // Married and s reads Single. Description, About and Interests go to their own boxes instead.
    QTest::newRow("another user") << Bob << bob
                                  << QStringList{"*Nick:* bobq",
                                                 "*Age:* 41",
                                                 "*Gender:* Male",
                                                 "*Location:* Harbour",
                                                 "*Occupation:* Boat builder",
                                                 "*Marital status:* Married",
                                                 "*Country:* Ireland"}
                                  << "User profile: bobq";
    const TDetails own{
        .Nick = "alice", .Gender = "f", .Marital = "s", .Age = "34", .Country = "GB"};
    // Only the own profile ends with an E-mail line holding the account's address.
    QTest::newRow("own profile") << Me << own
                                 << QStringList{"*Nick:* alice",
                                                "*Age:* 34",
                                                "*Gender:* Female",
                                                "*Location:* N\\A",
                                                "*Marital status:* Single",
                                                "*Country:* Great Britain (United Kingdom)",
                                                "*E-mail:* alice@demo.pellory"}
                                 << "User profile: alice";
    // With no nick the caption stays plain, without the colon.
    QTest::newRow("nothing known")
        << Bob << TDetails{} << QStringList{"*Age:* N\\A", "*Gender:* N\\A", "*Location:* N\\A"}
        << "User profile";
    TDetails raw;
    raw.Gender = "M";
    raw.Marital = "x";
    raw.Country = "de";
    // An unknown marital x gives no line, and lower-case de is an unknown country, so its line
    // shows with an empty name.
    QTest::newRow("raw gender, marital x, unknown country")
        << Bob << raw
        << QStringList{"*Age:* N\\A", "*Gender:* M", "*Location:* N\\A", "*Country:* "}
        << "User profile";
    TDetails space;
    space.Gender = " ";
    space.Marital = "S";
    space.Country = "PS";
    // Upper-case S gives no marital line either, and PS shows its name even though it has no
    // alpha-3 or number of its own.
    QTest::newRow("one-space gender, upper-case marital")
        << Bob << space
        << QStringList{"*Age:* N\\A", "*Gender:* N\\A", "*Location:* N\\A",
                       "*Country:* Palestinian Territory (occupied)"}
        << "User profile";
    TDetails markup;
    markup.Nick = "<b>x</b>";
    // Markup in the nick is shown as plain characters, in the lines and the caption alike.
    QTest::newRow("markup stays text")
        << Bob << markup
        << QStringList{"*Nick:* <b>x</b>", "*Age:* N\\A", "*Gender:* N\\A", "*Location:* N\\A"}
        << "User profile: <b>x</b>";
}

void TestUserProfile::profileLines()
{
    QFETCH(QString, user);
    QFETCH(TDetails, details);
    QFETCH(QStringList, lines);
    QFETCH(QString, caption);
    MainFormFixture::LogIn(*FMain, Me.toUtf8());
    TOrvantaFake::SetTexts("KrReadUserInfo", details.Texts());
    TfrmUserAdvInfo* form = Open(user);
    QVERIFY(form);
    QCOMPARE(form->UserCallID(), user);
    // The address is exposed both through the accessor and as a Qt property.
    QCOMPARE(form->property("UserCallID").toString(), user);
    QCOMPARE(Lines(form->memInfo), lines);
    QCOMPARE(form->windowTitle(), caption);
    QCOMPARE(form->MemDescription->toPlainText(), QString::fromUtf8(details.Description));
    QCOMPARE(form->edtAbout->text(), QString::fromUtf8(details.About));
    QCOMPARE(form->edtInterests->text(), QString::fromUtf8(details.Interests));
    QVERIFY(form->memInfo->isReadOnly() && form->edtAbout->isReadOnly() &&
            form->edtInterests->isReadOnly() && form->MemDescription->isReadOnly());
    // The window has a fixed scaled size, and its top lines up with the main window's frame top.
    QCOMPARE(form->size(), Scaled(QSize(359, 335)));
    QCOMPARE(form->btnCall->text(), QStringLiteral("&Call"));
    QCOMPARE(form->btnOk->text(), QStringLiteral("&OK"));
    QCOMPARE(form->y(), FMain->frameGeometry().top());

    // A refresh for a user without nick goes back to the plain caption.
    TOrvantaFake::SetTexts("KrReadUserInfo", TDetails{}.Texts());
    form->ShowUser(Carol);
    QCOMPARE(form->windowTitle(), QStringLiteral("User profile"));
    // After the switch the E-mail line is gone, since Carol is not the logged-in user.
    QVERIFY(!Lines(form->memInfo).contains(QStringLiteral("*E-mail:* ") + Me));
}

void TestUserProfile::photo_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("shown"); // else the no-photo picture
    QTest::newRow("PNG photo") << PngOf(Qt::red) << QByteArray("PNG") << true;
    QTest::newRow("no photo") << QByteArray() << QByteArray() << false;
    QTest::newRow("undecodable photo") << QByteArray("not a picture") << QByteArray("PNG") << false;
}

void TestUserProfile::photo()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, format);
    QFETCH(bool, shown);
    MainFormFixture::LogIn(*FMain);
    QColor whileLoading;
    // Samples the picture while the photo request is being answered, and it must still be the
    // black loading picture then. The window may not yet be the main window's ProfileForm at that
    // point, hence the search of top-level windows.
    ScriptPhoto(data, format, [&] {
        if (TfrmUserAdvInfo* form = FMain->ProfileForm())
            whileLoading = CentreOf(form->Image1);
        else if (const QList<TfrmUserAdvInfo*> windows = ProfileWindows(); !windows.isEmpty())
            whileLoading = CentreOf(windows.first()->Image1);
    });
    TfrmUserAdvInfo* form = Open(Bob);
    const QList<TFakeCall> requests = TOrvantaFake::ProcessCalls("Protocol\\UserPhoto");
    // Opening the window asks for the photo exactly once.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(whileLoading, QColor(Qt::black));
    QVERIFY(!form->NoPhotoPicture().isNull());
    // A decoded photo is shown; no data and undecodable data both fall back to the no-photo
    // picture.
    if (shown)
        QCOMPARE(CentreOf(form->Image1), QColor(Qt::red));
    else
        QCOMPARE(form->Image1->pixmap().toImage(), form->NoPhotoPicture().toImage());
}

void TestUserProfile::callPutsTheUserIntoTheCallingBox_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("photoDoubleClick");
    QTest::newRow("hint in the box, Call button") << QString() << false;
    QTest::newRow("empty box, Call button") << "" << false;
    QTest::newRow("another address, photo double click") << "erin@demo.pellory" << true;
    QTest::newRow("the user already there") << Bob << false;
}

void TestUserProfile::callPutsTheUserIntoTheCallingBox()
{
    QFETCH(QString, box);
    QFETCH(bool, photoDoubleClick);
    MainFormFixture::LogIn(*FMain);
    // A null box leaves the calling box untouched, hint and all; an empty string sets it empty.
    if (!box.isNull())
        FMain->CallingID->setEditText(box);
    TfrmUserAdvInfo* form = Open(Bob);
    QVERIFY(form->btnCall->isEnabled());
    // Call starts enabled and as the default button.
    QVERIFY(form->btnCall->isDefault());
    if (photoDoubleClick)
        QTest::mouseDClick(form->Image1, Qt::LeftButton);
    else
        form->btnCall->click();
    // Whatever the box held, both ways put the user's address there and place exactly one call to
    // it.
    QCOMPARE(FMain->CallingID->currentText(), Bob);
    QCOMPARE(PlacedCalls(), QByteArrayList{Bob.toUtf8()});
}

// ---- The main window's bookkeeping --------------------------------------------------------

void TestUserProfile::oneWindowRefreshedInPlace()
{
    MainFormFixture::LogIn(*FMain);
    // With false and no window open, neither showing nor refreshing creates a window.
    FMain->ShowUserProfile(nullptr, Bob, false);
    FMain->RefreshUserProfile(Bob);
    QVERIFY(!FMain->ProfileForm());
    QVERIFY(ProfileWindows().isEmpty());

    TOrvantaFake::SetTexts("KrReadUserInfo", TDetails{.Nick = "bobq"}.Texts());
    TfrmUserAdvInfo* form = Open(Bob);
    QVERIFY(form && form->isVisible());
    QCOMPARE(form->windowTitle(), QStringLiteral("User profile: bobq"));

    TOrvantaFake::SetTexts("KrReadUserInfo", TDetails{.Nick = "carol"}.Texts());
    // Opening another user reuses the same window and rereads it for that user.
    QCOMPARE(Open(Carol), form);
    QCOMPARE(form->UserCallID(), Carol);
    QCOMPARE(form->windowTitle(), QStringLiteral("User profile: carol"));
    // With a window open, false still moves it to the given user, and RefreshUserProfile likewise
    // switches it to its argument.
    FMain->ShowUserProfile(nullptr, Bob, false);
    QCOMPARE(form->UserCallID(), Bob);
    FMain->RefreshUserProfile(Carol);
    QCOMPARE(form->UserCallID(), Carol);
    QCOMPARE(ProfileWindows(), QList<TfrmUserAdvInfo*>{form});

    // An empty address leaves the window as it was, but forgets the user.
    FMain->ShowUserProfile(nullptr, QString(), true);
    QCOMPARE(FMain->ProfileForm(), form);
    QCOMPARE(form->UserCallID(), QString());
    QCOMPARE(form->windowTitle(), QStringLiteral("User profile: carol"));
}

void TestUserProfile::closingForgetsTheWindow()
{
    MainFormFixture::LogIn(*FMain);
    QPointer<TfrmUserAdvInfo> form = Open(Bob);
    form->btnOk->click();
    // OK closes the window and it gets deleted; QTRY_VERIFY gives the event loop time until the
    // guarded pointer turns null, and the main window no longer holds it.
    QTRY_VERIFY(!form);
    QVERIFY(!FMain->ProfileForm());

    // Escape closes it as well; a new one comes afterwards.
    form = Open(Carol);
    QVERIFY(form);
    QTest::keyClick(form, Qt::Key_Escape);
    QTRY_VERIFY(!form);
    QVERIFY(!FMain->ProfileForm());
    form = Open(Bob);
    QVERIFY(form && form->isVisible());
    QCOMPARE(ProfileWindows().size(), 1);
}

void TestUserProfile::callButtonFollowsTheCallAction()
{
    using MainFormFixture::Post;
    MainFormFixture::LogIn(*FMain);
    TfrmUserAdvInfo* form = Open(Bob);
    QVERIFY(FMain->ActionConnect->isEnabled());
    QVERIFY(form->btnCall->isEnabled());

    // A conference: the call action goes off, and the window shows the peer.
    TOrvantaFake::SetTexts("KrGetOtherName", {Carol.toUtf8(), "Carol", ""});
    // The first of these texts is the address the window switches to once the call is established.
    FMain->CallingID->setEditText(Carol);
    FMain->ActionConnect->trigger();
    Post(*FMain, KR_WM_STATUS, Online | KR_STATUS_LINK_UP);
    Post(*FMain, KR_WM_CALL, KR_CALL_ESTABLISHED);
    // Status mode 4 during the conference disables both the call action and the window's Call
    // button.
    QCOMPARE(FMain->StatusMode(), 4);
    QVERIFY(!FMain->ActionConnect->isEnabled());
    QVERIFY(!form->btnCall->isEnabled());
    QCOMPARE(form->UserCallID(), Carol);

    // The conference ends: on again.
    Post(*FMain, KR_WM_STATUS, Online);
    QCOMPARE(FMain->StatusMode(), 2);
    QVERIFY(form->btnCall->isEnabled());

    // Logged out: off, and a click or a double click on the photo calls nobody.
    Post(*FMain, KR_WM_STATUS, Connected);
    // Status mode 1 after a plain Connected status disables the button. The click and the double
    // click below place nothing, leaving only the conference call to Carol.
    QCOMPARE(FMain->StatusMode(), 1);
    QVERIFY(!form->btnCall->isEnabled());
    form->btnCall->click();
    QTest::mouseDClick(form->Image1, Qt::LeftButton);
    QCOMPARE(PlacedCalls(), QByteArrayList{Carol.toUtf8()});

    // Logging in again turns the button back on.
    MainFormFixture::LogIn(*FMain);
    QVERIFY(form->btnCall->isEnabled());
}

void TestUserProfile::myProfile_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("menu") << "menu" << true;
    QTest::newRow("video panel") << "video panel" << true;
    QTest::newRow("status bar") << "status bar" << true;
    QTest::newRow("not logged in, video panel") << "video panel" << false;
    QTest::newRow("not logged in, status bar") << "status bar" << false;
}

void TestUserProfile::myProfile()
{
    QFETCH(QString, how);
    QFETCH(bool, loggedIn);
    // When not logged in, only Connected is posted, so the own-profile action stays off.
    if (loggedIn)
        MainFormFixture::LogIn(*FMain, Me.toUtf8());
    else
        MainFormFixture::Post(*FMain, KR_WM_STATUS, Connected);
    QCOMPARE(FMain->ActionShowSelfProfile->isEnabled(), loggedIn);
    if (how == QLatin1String("menu"))
        FMain->ActionShowSelfProfile->trigger();
    else if (how == QLatin1String("video panel"))
        QTest::mouseDClick(FMain->MainVideoPanel, Qt::LeftButton);
    else
        QTest::mouseDClick(FMain->statusBar(), Qt::LeftButton, {}, QPoint(4, 4));
    // When not logged in, none of the three ways opens a window.
    if (!loggedIn) {
        QVERIFY(!FMain->ProfileForm());
        return;
    }
    TfrmUserAdvInfo* form = FMain->ProfileForm();
    QVERIFY(form && form->isVisible());
    QCOMPARE(form->UserCallID(), Me);
    // The own profile ends with the E-mail line for the account.
    QCOMPARE(Lines(form->memInfo).last(), QStringLiteral("*E-mail:* ") + Me);
}

void TestUserProfile::detailAndPictureNoticesRefresh()
{
    MainFormFixture::LogIn(*FMain);
    TOrvantaFake::SetTexts("KrReadUserInfo", TDetails{.Nick = "bobq"}.Texts());
    TfrmUserAdvInfo* form = Open(Bob);
    QCOMPARE(Lines(form->memInfo).first(), QStringLiteral("*Nick:* bobq"));

    TOrvantaFake::SetTexts("KrReadUserInfo", TDetails{.Nick = "bobby"}.Texts());
    // A detail notice for the shown user rereads the texts into the open window.
    FMain->KrCore->OnUserDetail(FMain->KrCore, Bob);
    QCOMPARE(Lines(form->memInfo).first(), QStringLiteral("*Nick:* bobby"));

    ScriptPhoto(PngOf(Qt::blue), "PNG");
    // A picture notice reloads the photo in the same window instead of opening another.
    FMain->KrCore->OnUserPicture(FMain->KrCore, Bob);
    QCOMPARE(CentreOf(form->Image1), QColor(Qt::blue));
    QCOMPARE(ProfileWindows().size(), 1);

    // News about another user leaves the window with its own.
    TOrvantaFake::SetTexts("KrReadUserInfo", TDetails{.Nick = "ann"}.Texts());
    // Notices about a user the window does not show change neither its address nor its lines.
    FMain->KrCore->OnUserDetail(FMain->KrCore, QStringLiteral("ann@demo.pellory"));
    FMain->KrCore->OnUserPicture(FMain->KrCore, QStringLiteral("ann@demo.pellory"));
    QCOMPARE(form->UserCallID(), Bob);
    QCOMPARE(Lines(form->memInfo).first(), QStringLiteral("*Nick:* bobby"));
}

void TestUserProfile::incomingCallShowsTheCaller_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("shown");
    QTest::newRow("offered") << "offered" << true;
    QTest::newRow("invitation offered") << "invitation" << true;
    QTest::newRow("refused while the preferences are open") << "preferences" << false;
    QTest::newRow("answered by itself") << "auto answer" << false;
}

void TestUserProfile::incomingCallShowsTheCaller()
{
    QFETCH(QString, situation);
    QFETCH(bool, shown);
    MainFormFixture::LogIn(*FMain);
    TOrvantaFake::SetTexts("KrGetOtherName", {Carol.toUtf8(), "Carol", ""});
    // Open preferences or the auto-answer setting keep both the incoming dialog and the profile
    // window away.
    if (situation == QLatin1String("preferences"))
        FMain->SetPreferencesOpen(true);
    if (situation == QLatin1String("auto answer"))
        TOrvantaFake::SetSetting("AutoResponce", QVariant(true));
    // The last argument is 1 only in the invitation row.
    FMain->KrCore->OnIncommingQuery(FMain->KrCore, true,
                                    situation == QLatin1String("invitation") ? 1 : 0);
    if (!shown) {
        QVERIFY(!FMain->IncomingDialogOpen());
        QVERIFY(!FMain->ProfileForm());
        return;
    }
    QVERIFY(FMain->IncomingDialogOpen());
    QVERIFY(FMain->ProfileForm());
    // The window shows the caller, taken from the first of the KrGetOtherName texts.
    QCOMPARE(FMain->ProfileForm()->UserCallID(), Carol);
    // Declining closes the dialog but leaves the profile window, which the next caller then
    // reuses.
    FMain->IncomingStarter()->Dialog()->NoButton->click();

    // The next caller takes the same window.
    TOrvantaFake::SetTexts("KrGetOtherName", {Bob.toUtf8(), "Bob", ""});
    TfrmUserAdvInfo* form = FMain->ProfileForm();
    FMain->KrCore->OnIncommingQuery(FMain->KrCore, true, 0);
    QCOMPARE(FMain->ProfileForm(), form);
    QCOMPARE(form->UserCallID(), Bob);
    FMain->IncomingStarter()->Dialog()->NoButton->click();
}

void TestUserProfile::addressBookOpensAndFollows()
{
    MainFormFixture::TAddressBookWindow addressBook(*FMain);
    THotListForm& book = addressBook.Window;
    MainFormFixture::LogIn(*FMain);
    QVERIFY(book.isVisible());
    // Two users in rows of five strings each, address first, then the name.
    FMain->KrBooks->HandleUserList(1, {Bob, "Bob", "", "1", "", Carol, "Carol", "", "1", ""});
    book.RefreshFromBook();
    // Finds a row by its exact address in column 1 and makes it current.
    const auto select = [&](const QString& UserID) {
        QTreeWidgetItem* item = book.UserList->findItems(UserID, Qt::MatchExactly, 1).value(0);
        QVERIFY(item);
        book.UserList->setCurrentItem(item);
    };

    // Without a profile window, selecting opens none.
    select(Bob);
    // Selecting alone opens no profile window; the action below does.
    QVERIFY(!FMain->ProfileForm());

    FMain->ActionShowUserProfile->trigger();
    TfrmUserAdvInfo* form = FMain->ProfileForm();
    QVERIFY(form && form->isVisible());
    QCOMPARE(form->UserCallID(), Bob);

    // Another friend takes the window over; the list keeps the focus.
    TOrvantaFake::Reset();
    // After the reset, any KrReadUserInfo call below comes from this selection.
    select(Carol);
    QCOMPARE(FMain->ProfileForm(), form);
    QCOMPARE(form->UserCallID(), Carol);
    // Following the selection does not take the focus away from the list.
    QCOMPARE(book.focusWidget(), book.UserList);
    QVERIFY(!TOrvantaFake::Calls("KrReadUserInfo").isEmpty());

    // The window already showing the friend is left alone.
    book.UserList->clearSelection();
    // Reselecting the user the window already shows does not reread the details, so the new nick
    // never appears.
    TOrvantaFake::SetTexts("KrReadUserInfo", TDetails{.Nick = "carrie"}.Texts());
    select(Carol);
    QVERIFY(!Lines(form->memInfo).contains(QStringLiteral("*Nick:* carrie")));

    // Once it is closed, selecting opens nothing again.
    form->close();
    // Once closed there is no window to follow, so the next selection opens nothing until
    // OpenSelectedProfile is called.
    QTRY_VERIFY(!FMain->ProfileForm());
    select(Bob);
    QVERIFY(!FMain->ProfileForm());
    book.OpenSelectedProfile();
    QVERIFY(FMain->ProfileForm());
    QCOMPARE(FMain->ProfileForm()->UserCallID(), Bob);
}

QTEST_MAIN(TestUserProfile)
#include "tst_userprofile.moc"
