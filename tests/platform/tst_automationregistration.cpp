/*
 * Checks TAutomationRegistration, which writes a D-Bus service file and an interface description
 * beneath a fresh TTestPlatformRoot set up for each test. The description is parsed into
 * "interface.member" to "in->out" signature pairs and compared both with a hand-written contract
 * and with the member tables that the dispatch objects check calls against. The remaining tests
 * cover the written files: exact service content with an awkward program path quoted, no
 * replacement of unchanged files, symlinks replaced rather than written through, a repeatable
 * Unregister, and refusal of paths it cannot write safely.
 */
#include "TestSupport.h"
#include "platform/automation/KrGUIIds.h"
#include "platform/automation/KrGUIInterfaces.h"
#include "platform/automation/Registration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>
#include <sys/stat.h>

namespace {

// The space, quotes and dollar sign test Exec quoting: the expected line wraps the path in quotes
// and puts a backslash before each inner quote and before the dollar sign.
const QString Program = QStringLiteral("/opt/my \"odd\" $dir/Tavrilo");

QByteArray Read(const QString& Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// lstat describes a link itself, not its target; a failed call leaves the zeroed 0. An unchanged
// number after a second Register is taken to mean the file was not replaced.
ino_t Inode(const QString& Path)
{
    struct stat info = {};
    lstat(QFile::encodeName(Path).constData(), &info);
    return info.st_ino;
}

// "interface.method" -> "in signature->out signature", as the XML declares.
QMap<QString, QString> Members(const QByteArray& Xml)
{
    QMap<QString, QString> members;
    QXmlStreamReader reader(Xml);
    // interface carries over to each following method until the next interface element.
    QString interface, method, in, out;
    while (!reader.atEnd()) {
        reader.readNext();
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.isStartElement() && reader.name() == QLatin1String("interface")) {
            interface = attributes.value("name").toString();
        } else if (reader.isStartElement() && reader.name() == QLatin1String("method")) {
            method = attributes.value("name").toString();
            in.clear();
            out.clear();
        } else if (reader.isStartElement() && reader.name() == QLatin1String("arg")) {
            (attributes.value("direction") == QLatin1String("out") ? out : in) +=
                attributes.value("type");
        } else if (reader.isEndElement() && reader.name() == QLatin1String("method")) {
            members.insert(interface + QLatin1Char('.') + method, in + QStringLiteral("->") + out);
        }
    }
    if (reader.hasError())
        qWarning() << "interface description:" << reader.errorString();
    return reader.hasError() ? QMap<QString, QString>() : members;
}

// The contract other programs are written against.
QMap<QString, QString> ContractMembers()
{
    const QString plugins = QLatin1String(KrGUI::IOrvantaPluginsInterface);
    const QString events = QLatin1String(KrGUI::IOrvantaPluginsEventsInterface);
    const QString internal = QLatin1String(KrGUI::IOrvantaInternalInterface);
    // Nine strings and an int; SetCall2 takes the same plus a Boolean.
    const QString callArguments = QStringLiteral("sssssssssi");
    QMap<QString, QString> members = {
        {QLatin1String(KrGUI::ClassFactoryInterface) + ".CreateInstance", "->o"},
        {plugins + ".ServerStatus", "->i"},
        {plugins + ".ClientStatus", "->i"},
        {plugins + ".ConferenceType", "->i"},
        {plugins + ".OtherID", "->s"},
        {plugins + ".OtherName", "->s"},
        {plugins + ".SendCommand", "sss->"},
        {plugins + ".MyID", "->s"},
        {plugins + ".MyName", "->s"},
        {plugins + ".MyFormat", "->(iii)"},
        {plugins + ".OtherFormat", "->(iii)"},
        {plugins + ".QueryKey", "->"},
        {plugins + ".GetEndpointProperty", "s->s"},
        {plugins + ".SetEndpointProperty", "ss->"},
        {plugins + ".SetCall", callArguments + "->"},
        {plugins + ".PostURL", "s->"},
        {plugins + ".QueryStatus", "s->"},
        {plugins + ".SetCall2", callArguments + "b->"},
        {events + ".OnSrvStatusChange", "i->"},
        {events + ".OnClientStatusChange", "i->"},
        {events + ".OnClose", "->"},
        {events + ".OnCommandRcv", "s->"},
        {events + ".OnTrack", "siiay->"},
        {events + ".OnStatusResult", "si->"},
        {QLatin1String(KrGUI::IPlugInOutgoingInterface) + ".PlugInName", "->s"},
        {internal + ".Skin", "->ay"},
        {QLatin1String(KrGUI::IOrvantaInternalEventsInterface) + ".OnSkinChange", "->"},
    };
    // Both object interfaces carry the same five members for lifetime and event connections.
    for (const QString& object : {plugins, internal}) {
        members.insert(object + ".Release", "->");
        members.insert(object + ".LockExternal", "b->");
        members.insert(object + ".Advise", "so->u");
        members.insert(object + ".Unadvise", "u->");
        members.insert(object + ".EnumConnections", "->a(uso)");
    }
    return members;
}

// The D-Bus signature of a value of Type; the interfaces' records are formats.
QString Signature(TVarType Type)
{
    switch (Type) {
    case TVarType::Int32:
        return QStringLiteral("i");
    case TVarType::Bool:
        return QStringLiteral("b");
    case TVarType::Text:
        return QStringLiteral("s");
    case TVarType::Bytes:
        return QStringLiteral("ay");
    case TVarType::IntRecord:
        return QStringLiteral("(iii)");
    case TVarType::Empty:
    case TVarType::Object:
        break;
    }
    return QString();
}

} // namespace

class TestAutomationRegistration : public QObject
{
    Q_OBJECT
private slots:
    void init() { FRoot = std::make_unique<TTestPlatformRoot>(); }
    void cleanup() { FRoot.reset(); }

    void descriptionHoldsTheContract();
    void memberTablesAgreeWithTheDescription();
    void registerWritesServiceAndDescription();
    void unchangedFilesAreNotRewritten();
    void plantedLinksAreReplacedNotFollowed();
    void unregisterRemovesBoth();
    void refusesWhatItCannotWrite_data();
    void refusesWhatItCannotWrite();

private:
    std::unique_ptr<TTestPlatformRoot> FRoot;
};

void TestAutomationRegistration::descriptionHoldsTheContract()
{
    // Map equality means no member is missing, extra or differently typed.
    QCOMPARE(Members(TAutomationRegistration::InterfaceDescription()), ContractMembers());
}

// What the objects check their calls against is what callers on the bus see.
void TestAutomationRegistration::memberTablesAgreeWithTheDescription()
{
    const QMap<QString, QString> described =
        Members(TAutomationRegistration::InterfaceDescription());
    const QList<std::pair<const char*, const TDispInterface*>> tables = {
        {KrGUI::IOrvantaPluginsInterface, &KrGUI::OrvantaPluginsInterface()},
        {KrGUI::IOrvantaPluginsEventsInterface, &KrGUI::OrvantaPluginsEventsInterface()},
        {KrGUI::IPlugInOutgoingInterface, &KrGUI::PlugInOutgoingInterface()},
        {KrGUI::IOrvantaInternalInterface, &KrGUI::OrvantaInternalInterface()},
        {KrGUI::IOrvantaInternalEventsInterface, &KrGUI::OrvantaInternalEventsInterface()},
    };
    // The bridge's own members of every object, beside the described ones.
    const QStringList objectMembers = {"Release", "LockExternal", "Advise", "Unadvise",
                                       "EnumConnections"};
    for (const auto& [busInterface, table] : tables) {
        QCOMPARE(KrGUI::KrGUIInterface(table->Iid), table);
        const QString prefix = QLatin1String(busInterface) + QLatin1Char('.');
        QStringList names;
        for (const TDispMember& member : table->Members) {
            QString in;
            for (const TDispParam& param : member.Params)
                in += Signature(param.Type);
            QCOMPARE(described.value(prefix + member.Name),
                     in + QStringLiteral("->") + Signature(member.Returns));
            names << member.Name;
        }
        QStringList busNames;
        for (const QString& key : described.keys())
            if (key.startsWith(prefix) && !objectMembers.contains(key.mid(prefix.size())))
                busNames << key.mid(prefix.size());
        names.sort();
        QCOMPARE(names, busNames);
    }
    QCOMPARE(KrGUI::KrGUIInterface(IID_IDispatch), nullptr);
}

void TestAutomationRegistration::registerWritesServiceAndDescription()
{
    TAutomationRegistration registration(Program);
    QVERIFY(registration.Register());
    // Paths are expected under the test root.
    const QString services = QDir(FRoot->Path()).filePath("data/dbus-1/services");
    QCOMPARE(TAutomationRegistration::ServiceFile(),
             QDir(services).filePath("com.orvanta.KrGUI.service"));
    QCOMPARE(Read(TAutomationRegistration::ServiceFile()),
             QByteArray("[D-BUS Service]\n"
                        "Name=com.orvanta.KrGUI\n"
                        "Exec=\"/opt/my \\\"odd\\\" \\$dir/Tavrilo\" -AUTOMATION\n"));
    // Exactly one file, hidden ones included, so nothing else is left in the services folder.
    QCOMPARE(QDir(services).entryList(QDir::Files | QDir::Hidden),
             QStringList{"com.orvanta.KrGUI.service"});
    QCOMPARE(TAutomationRegistration::InterfaceFile(),
             QDir(FRoot->Path()).filePath("data/dbus-1/interfaces/com.orvanta.KrGUI.xml"));
    QCOMPARE(Read(TAutomationRegistration::InterfaceFile()),
             TAutomationRegistration::InterfaceDescription());
}

void TestAutomationRegistration::unchangedFilesAreNotRewritten()
{
    QVERIFY(TAutomationRegistration(Program).Register());
    // Both inodes must survive a second Register with the same program.
    const ino_t service = Inode(TAutomationRegistration::ServiceFile());
    const ino_t description = Inode(TAutomationRegistration::InterfaceFile());
    QVERIFY(TAutomationRegistration(Program).Register());
    QCOMPARE(Inode(TAutomationRegistration::ServiceFile()), service);
    QCOMPARE(Inode(TAutomationRegistration::InterfaceFile()), description);

    // A moved program is registered anew.
    QVERIFY(TAutomationRegistration(QStringLiteral("/usr/bin/Tavrilo")).Register());
    QVERIFY(Read(TAutomationRegistration::ServiceFile())
                .contains("Exec=\"/usr/bin/Tavrilo\" -AUTOMATION\n"));
}

// Links planted at both destinations point at a file of ours. Register must replace them with
// regular files and leave the target holding "mine". Unregister then removes a link without
// touching its target.
void TestAutomationRegistration::plantedLinksAreReplacedNotFollowed()
{
    const QString target = QDir(FRoot->Path()).filePath("target");
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    for (const QString& path :
         {TAutomationRegistration::ServiceFile(), TAutomationRegistration::InterfaceFile()}) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(QFile::link(target, path));
    }

    QVERIFY(TAutomationRegistration(Program).Register());
    QCOMPARE(Read(target), QByteArray("mine"));
    QVERIFY(!QFileInfo(TAutomationRegistration::ServiceFile()).isSymLink());
    QVERIFY(Read(TAutomationRegistration::ServiceFile()).startsWith("[D-BUS Service]\n"));
    QVERIFY(!QFileInfo(TAutomationRegistration::InterfaceFile()).isSymLink());

    QVERIFY(QFile::remove(TAutomationRegistration::ServiceFile()));
    QVERIFY(QFile::link(target, TAutomationRegistration::ServiceFile()));
    QVERIFY(TAutomationRegistration(Program).Unregister());
    QCOMPARE(Read(target), QByteArray("mine"));
}

void TestAutomationRegistration::unregisterRemovesBoth()
{
    QVERIFY(TAutomationRegistration(Program).Register());
    // A separate instance from the one that registered, so Unregister works from the program path
    // alone.
    TAutomationRegistration registration(Program);
    QVERIFY(registration.Unregister());
    QVERIFY(!QFileInfo::exists(TAutomationRegistration::ServiceFile()));
    QVERIFY(!QFileInfo::exists(TAutomationRegistration::InterfaceFile()));
    // Succeeds a second time, with nothing left to remove.
    QVERIFY(registration.Unregister()); // nothing left to remove
}

// The line break would add a second Name entry to the service file; the relative path cannot serve
// as an Exec; a regular file at the dbus-1 folder's path blocks creating folders.
void TestAutomationRegistration::refusesWhatItCannotWrite_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("folderBlocked");
    QTest::newRow("a line break in the path") << QStringLiteral("/opt/x\nName=other") << false;
    QTest::newRow("a relative path") << QStringLiteral("bin/Tavrilo") << false;
    QTest::newRow("a file where the folder belongs") << Program << true;
}

void TestAutomationRegistration::refusesWhatItCannotWrite()
{
    QFETCH(QString, program);
    QFETCH(bool, folderBlocked);
    if (folderBlocked) {
        // Parent of the services folder, the dbus-1 folder, made into a regular file.
        const QString dbus =
            QFileInfo(QFileInfo(TAutomationRegistration::ServiceFile()).path()).path();
        QVERIFY(QDir().mkpath(QFileInfo(dbus).path()));
        QFile blocker(dbus);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    TAutomationRegistration registration(program);
    // A refusal must be logged with this prefix, and must also leave an error string and no
    // service file.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^automation registration: "));
    QVERIFY(!registration.Register());
    QVERIFY(!registration.ErrorString().isEmpty());
    QVERIFY(!QFileInfo::exists(TAutomationRegistration::ServiceFile()));
}

QTEST_GUILESS_MAIN(TestAutomationRegistration)
#include "tst_automationregistration.moc"
