/*
 * Loads skin packages. Raw bytes, unpacked by a registered filter when their extension asks for
 * one, are checked as a Qt binary resource by TResourceCheck. They are then registered with
 * QResource under a fresh root, so their manifest, style sheet and pictures read as
 * ":/kr-skin/N/..." paths. The style sheet's url() references are rewritten to those rooted paths
 * before the package is accepted. TSkinEngine, reached through Instance(), applies a package's
 * style sheet to the widget application and keeps the package alive while that sheet is applied.
 * The filter list is process-wide state that callers fill through TSkinFilters.
 */
#include "platform/Skin.h"

#include "platform/JsonFile.h"
#include "platform/Logging.h"
#include "platform/Resources.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QResource>
#include <QSet>
#include <QtEndian>

namespace {

// Marks the start of a packed skin; what follows it is qCompress output, as Encode writes it.
const QByteArray PackedMagic = QByteArrayLiteral("KRK1");
const QString ManifestFile = QStringLiteral("manifest.json");
const QString StyleSheetFile = QStringLiteral("skin.qss");
// Longest manifest name kept, in characters; anything beyond is cut off.
constexpr int NameLimit = 64;

// What Qt reads of a binary resource file without checking the offsets it
// finds in it: a damaged or hostile file would have it read out of bounds.
class TResourceCheck
{
public:
    explicit TResourceCheck(const QByteArray& Data) : FData(Data) {}

    // Empty when the package passes, otherwise a short reason. Header fields are read only once
    // the size test has shown that the first 20 bytes exist. It records the three section offsets
    // and the node size that CheckTree relies on.
    QString Problem()
    {
        // A version 3 header carries four more bytes than a version 1 header.
        constexpr qsizetype HeaderV1 = 20;
        constexpr qsizetype HeaderV3 = 24;
        if (FData.size() < HeaderV1 || !FData.startsWith("qres"))
            return QStringLiteral("it is not a skin package");
        const quint32 version = Int32(4);
        if (version < 1 || version > 3)
            return QStringLiteral("its package version %1 is not known").arg(version);
        if (version == 3 && FData.size() < HeaderV3)
            return QStringLiteral("it is truncated");
        FTree = Int32(8);
        FPayload = Int32(12);
        FNames = Int32(16);
        // Nodes are 14 bytes in version 1 and 22 from version 2 on; every node sits at FTree plus
        // a multiple of this.
        FNodeSize = version >= 2 ? 22 : 14;
        // Each section must at least start inside the data; CheckTree checks every later read
        // against the end itself.
        if (FTree >= quint64(FData.size()) || FPayload >= quint64(FData.size()) ||
            FNames >= quint64(FData.size()))
            return QStringLiteral("it is truncated");
        return CheckTree();
    }

private:
    // Node flag bits as they appear in each node's 16-bit flags field.
    enum : quint16
    {
        Compressed = 1,
        Directory = 2,
        CompressedZstd = 4
    };

    // True when Length bytes from Offset lie inside the data. Subtracting instead of adding keeps
    // a huge Length from wrapping around: with 100 bytes, Fits(90, 20) compares 20 with 10 and
    // fails.
    bool Fits(quint64 Offset, quint64 Length) const
    {
        return Offset <= quint64(FData.size()) && Length <= quint64(FData.size()) - Offset;
    }
    // Big-endian reads with no bounds check of their own; every caller first confirms the bytes
    // exist through Fits or the header size test.
    quint32 Int32(quint64 Offset) const
    {
        return qFromBigEndian<quint32>(FData.constData() + Offset);
    }
    quint16 Int16(quint64 Offset) const
    {
        return qFromBigEndian<quint16>(FData.constData() + Offset);
    }

    // A name entry starts with six bytes, the first two a count of 16-bit characters that follow
    // them. Both parts must lie in the data, and Offset counts from the names section.
    bool NameFits(quint32 Offset) const
    {
        const quint64 start = FNames + Offset;
        return Fits(start, 6) && Fits(start + 6, quint64(Int16(start)) * 2);
    }

    // Every node is reached once from the root, so walking it ends.
    QString CheckTree()
    {
        // Nodes are numbered from the root, 0, and a node's bytes sit at FTree plus its number
        // times FNodeSize. pending is a stack of numbers still to check.
        QList<quint32> pending{0};
        QSet<quint32> seen;
        while (!pending.isEmpty()) {
            const quint32 node = pending.takeLast();
            const quint64 at = FTree + quint64(node) * FNodeSize;
            // A node reached a second time, through shared children or a loop, is refused; this is
            // also what keeps the walk finite.
            if (seen.contains(node) || !Fits(at, FNodeSize))
                return QStringLiteral("it is damaged");
            seen.insert(node);
            const quint16 flags = Int16(at + 4);
            // The root has no name to check; every other node names itself through the names
            // section.
            if (node != 0 && !NameFits(Int32(at)))
                return QStringLiteral("it is damaged");
            if (node == 0 && !(flags & Directory))
                return QStringLiteral("it is damaged");
            if (flags & Directory) {
                // A directory lists its children as a count and the number of the first, and they
                // are consecutive: count 3 with first 7 queues 7, 8 and 9.
                const quint32 count = Int32(at + 6);
                const quint32 first = Int32(at + 10);
                // No more children than nodes could fit in the whole data, so a forged count
                // cannot swell the pending list: 1000 bytes of 22-byte nodes allow at most 45.
                if (count > quint32(FData.size()) / FNodeSize)
                    return QStringLiteral("it is damaged");
                for (quint32 child = 0; child < count; ++child)
                    pending.append(first + child);
                continue;
            }
            if (flags & CompressedZstd)
                return QStringLiteral(
                    "its pictures are compressed in a way this program does not read");
            // A file node points into the payload section at a 4-byte length followed by that many
            // bytes. The compressed test below reads its expected size only after the length has
            // shown that four bytes are there.
            const quint64 data = FPayload + Int32(at + 10);
            if (!Fits(data, 4) || !Fits(data + 4, Int32(data)))
                return QStringLiteral("it is damaged");
            // qUncompress is told the size to expect; it must be a size we accept.
            if ((flags & Compressed) && (Int32(data) < 4 || Int32(data + 4) > SkinFileLimit))
                return QStringLiteral("it is damaged");
        }
        // Every node reachable from the root fits in the data.
        return {};
    }

    // Refers to the caller's array, so a check must not outlive it; FromBytes uses one within a
    // single statement.
    const QByteArray& FData;
    quint64 FTree = 0;
    quint64 FPayload = 0;
    quint64 FNames = 0;
    quint64 FNodeSize = 0;
};

// Registered filters, not owned here, in registration order; Decoded uses the first whose
// extension matches. Being a function-local static, it exists before any registration.
QList<const TSkinFilter*>& Filters()
{
    static QList<const TSkinFilter*> filters;
    return filters;
}

// The plain resource bytes for a file with this Extension. Native skin files pass through
// unchanged; others go through the first registered filter with the same extension, ignoring case.
// On failure the filter or this function sets Reason.
std::optional<QByteArray> Decoded(const QByteArray& Bytes, const QString& Extension,
                                  QString* Reason)
{
    if (Extension.compare(SkinExtension, Qt::CaseInsensitive) == 0)
        return Bytes;
    for (const TSkinFilter* filter : std::as_const(Filters()))
        if (Extension.compare(filter->Extension(), Qt::CaseInsensitive) == 0)
            return filter->Decode(Bytes, Reason);
    *Reason = QStringLiteral("no skin filter reads \"%1\" files").arg(Extension);
    return std::nullopt;
}

// Each package gets its own root, "/kr-skin/1", "/kr-skin/2" and so on, so two packages registered
// at once never share paths.
QString NextMapRoot()
{
    static int next = 0;
    return QStringLiteral("/kr-skin/%1").arg(++next);
}

// At most SkinFileLimit bytes of the file, or nothing when it cannot be opened; callers treat
// empty as absent.
QByteArray ReadResource(const QString& Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.read(SkinFileLimit) : QByteArray();
}

// A picture's path inside the package: relative, and never leaving it.
bool IsInsidePackage(const QString& Path)
{
    // Refuses absolute paths, anything with a colon (resource prefixes and drive letters) and
    // backslashes.
    if (Path.isEmpty() || Path.startsWith(QLatin1Char('/')) || Path.contains(QLatin1Char(':')) ||
        Path.contains(QLatin1Char('\\')))
        return false;
    const QStringList parts = Path.split(QLatin1Char('/'));
    // ".." could climb out, and an empty part comes from "a//b" or a leading or trailing slash:
    // "img/a.png" passes, while "img/../a.png" and "img/" do not.
    return !parts.contains(QStringLiteral("..")) && !parts.contains(QString());
}

// The style sheet with every url() leading to the package's own file under
// Root; nothing when one leads elsewhere or to a file the package lacks.
std::optional<QString> Rooted(const QString& StyleSheet, const QString& Root, QString* Reason)
{
    // Matches url( with an optional quote, a path free of quotes and parentheses, and the same
    // closing quote; the backreference makes url("a.png') fail.
    static const QRegularExpression url(QStringLiteral(R"(url\(\s*(["']?)([^"'()]*)\1\s*\))"),
                                        QRegularExpression::CaseInsensitiveOption);
    QString result;
    qsizetype done = 0;
    qsizetype count = 0;
    for (const QRegularExpressionMatch& match : url.globalMatch(StyleSheet)) {
        ++count;
        const QString path = match.captured(2).trimmed();
        if (!IsInsidePackage(path)) {
            *Reason = QStringLiteral("its style sheet names a picture outside the package");
            return std::nullopt;
        }
        const QString rooted = Root + QLatin1Char('/') + path;
        if (!QFileInfo(rooted).isFile()) {
            *Reason = QStringLiteral("its style sheet names a picture it does not hold");
            return std::nullopt;
        }
        // Text between matches is copied as it is, and each url() is replaced whole: with Root
        // ":/kr-skin/3", url(img/a.png) becomes url(":/kr-skin/3/img/a.png").
        result += StyleSheet.mid(done, match.capturedStart() - done);
        result += QStringLiteral("url(\"%1\")").arg(rooted);
        done = match.capturedEnd();
    }
    // Any url( the pattern did not match, such as url(a(1).png), leaves the counts unequal; it
    // would otherwise stay unrewritten.
    if (count != StyleSheet.count(QStringLiteral("url("), Qt::CaseInsensitive)) {
        *Reason =
            QStringLiteral("its style sheet names a picture in a way this program does not read");
        return std::nullopt;
    }
    return result + StyleSheet.mid(done);
}

// The program's windows, when it has any.
QApplication* WidgetApplication()
{
    // Null for a console-only application, where there are no widgets to style.
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Applies the sheet to every widget of the application; returns false with a warning when there
// are none.
bool SetStyleSheet(const QString& StyleSheet)
{
    QApplication* application = WidgetApplication();
    if (!application) {
        qCWarning(lcPlatform) << "a skin needs the program's windows to be drawn with";
        return false;
    }
    application->setStyleSheet(StyleSheet);
    return true;
}

} // namespace

QString TSkinMaxCompressedFilter::Extension() const
{
    return QStringLiteral("krm");
}

QString TSkinMaxCompressedFilter::Description() const
{
    return QStringLiteral("Compressed");
}

// Reverses Encode. After the four-byte marker comes qCompress output, whose first four bytes are
// the expected unpacked size, big-endian. That size is held to SkinFileLimit before qUncompress
// allocates for it.
std::optional<QByteArray> TSkinMaxCompressedFilter::Decode(const QByteArray& Bytes,
                                                           QString* Reason) const
{
    constexpr qsizetype SizeField = 4;
    if (!Bytes.startsWith(PackedMagic) || Bytes.size() < PackedMagic.size() + SizeField) {
        *Reason = QStringLiteral("it is not a packed skin");
        return std::nullopt;
    }
    const QByteArray packed = Bytes.mid(PackedMagic.size());
    if (qFromBigEndian<quint32>(packed.constData()) > quint32(SkinFileLimit)) {
        *Reason = QStringLiteral("it unpacks to more than a skin may hold");
        return std::nullopt;
    }
    QByteArray package = qUncompress(packed);
    // qUncompress gives an empty array for a broken stream; an empty package would fail the
    // resource check anyway.
    if (package.isEmpty()) {
        *Reason = QStringLiteral("it is damaged");
        return std::nullopt;
    }
    return package;
}

// Output that Decode reads back: the marker, then the package compressed at level 9, the strongest
// zlib offers.
QByteArray TSkinMaxCompressedFilter::Encode(const QByteArray& Package)
{
    constexpr int MaximumCompression = 9;
    return PackedMagic + qCompress(Package, MaximumCompression);
}

QString TSeSkinFilterOrvanta::Extension() const
{
    return QStringLiteral("krk");
}

QString TSeSkinFilterOrvanta::Description() const
{
    return QStringLiteral("Maximum Compressed");
}

namespace TSkinFilters {

// Null and already registered filters are ignored, so one Unregister undoes any number of Register
// calls. The list holds only the pointer, so the filter must stay alive until it is unregistered.
void Register(const TSkinFilter* Filter)
{
    if (Filter && !Filters().contains(Filter))
        Filters().append(Filter);
}

// A filter that was never registered leaves the list unchanged.
void Unregister(const TSkinFilter* Filter)
{
    Filters().removeAll(Filter);
}

// A copy, so callers can iterate over it while filters come and go.
QList<const TSkinFilter*> Registered()
{
    return Filters();
}

} // namespace TSkinFilters

// FMapRoot is set only once registration has succeeded, so a failed package unregisters nothing;
// unregistering passes the same pointer and root that were registered.
TSkinPackage::~TSkinPackage()
{
    if (!FMapRoot.isEmpty())
        QResource::unregisterResource(reinterpret_cast<const uchar*>(FData.constData()), FMapRoot);
}

// Steps run in order and stop at the first refusal, leaving Reason set: size limit, filter
// decoding, resource check, registration, manifest format and name, then the style sheet. A
// package released partway still unregisters its resource through the destructor. On success
// Reason is cleared.
std::unique_ptr<TSkinPackage> TSkinPackage::FromBytes(const QByteArray& Bytes,
                                                      const QString& Extension, QString* Reason)
{
    // Lets every step write a reason without testing for null.
    QString ignored;
    if (!Reason)
        Reason = &ignored;
    // Checked on the raw bytes; a filter's output is limited inside the filter.
    if (Bytes.size() > SkinFileLimit) {
        *Reason = QStringLiteral("it is larger than a skin may be");
        return nullptr;
    }
    std::optional<QByteArray> data = Decoded(Bytes, Extension, Reason);
    if (!data)
        return nullptr;
    *Reason = TResourceCheck(*data).Problem();
    if (!Reason->isEmpty())
        return nullptr;

    // Registration follows the resource check because Qt then walks the tree itself. The data is
    // stored in the package first because Qt reads registered memory in place: FData must stay
    // alive and unchanged while the root is registered.
    std::unique_ptr<TSkinPackage> package(new TSkinPackage);
    package->FData = *data;
    const QString mapRoot = NextMapRoot();
    if (!QResource::registerResource(reinterpret_cast<const uchar*>(package->FData.constData()),
                                     mapRoot)) {
        *Reason = QStringLiteral("it is damaged");
        return nullptr;
    }
    package->FMapRoot = mapRoot;
    package->FRoot = QLatin1Char(':') + mapRoot;

    // FRoot begins with a colon, the resource prefix, so these reads come from this package's data
    // only.
    const std::optional<QJsonObject> manifest =
        TJsonFile::Parse(ReadResource(package->FRoot + QLatin1Char('/') + ManifestFile));
    if (!manifest) {
        *Reason = QStringLiteral("it has no manifest");
        return nullptr;
    }
    // A missing or non-numeric format reads as 0.
    if (manifest->value(QStringLiteral("format")).toInt() != SkinFormatVersion) {
        *Reason = QStringLiteral("its format is not one this program reads");
        return nullptr;
    }
    package->FName = manifest->value(QStringLiteral("name")).toString().left(NameLimit);
    // A name of blanks only is refused.
    if (package->FName.trimmed().isEmpty()) {
        *Reason = QStringLiteral("it has no name");
        return nullptr;
    }
    const QByteArray styleSheet = ReadResource(package->FRoot + QLatin1Char('/') + StyleSheetFile);
    // An empty style sheet counts as missing.
    if (styleSheet.isEmpty()) {
        *Reason = QStringLiteral("it has no style sheet");
        return nullptr;
    }
    // The sheet is read as UTF-8, and Rooted also confirms that each named picture exists under
    // FRoot.
    const std::optional<QString> rooted =
        Rooted(QString::fromUtf8(styleSheet), package->FRoot, Reason);
    if (!rooted)
        return nullptr;
    package->FStyleSheet = *rooted;
    Reason->clear();
    return package;
}

// Hands the file's bytes and suffix to FromBytes; the suffix is what follows the last dot, so
// "night.old.krm" uses the "krm" filter.
std::unique_ptr<TSkinPackage> TSkinPackage::FromFile(const QString& Path, QString* Reason)
{
    QString ignored;
    if (!Reason)
        Reason = &ignored;
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly)) {
        *Reason = file.errorString();
        return nullptr;
    }
    // One byte more than allowed tells an oversized file from one at the limit.
    const QByteArray bytes = file.read(SkinFileLimit + 1);
    return FromBytes(bytes, QFileInfo(Path).suffix(), Reason);
}

// Created on first use and kept until the program ends.
TSkinEngine& TSkinEngine::Instance()
{
    static TSkinEngine engine;
    return engine;
}

// A refused file is logged and leaves the current skin in place, since UsePackage returns false
// for null. Reason gets the load error, or is cleared when loading succeeded.
bool TSkinEngine::UseFile(const QString& Path, QString* Reason)
{
    QString reason;
    std::unique_ptr<TSkinPackage> package = TSkinPackage::FromFile(Path, &reason);
    if (!package)
        qCWarning(lcPlatform).noquote() << "the skin" << Path << "is refused:" << reason;
    if (Reason)
        *Reason = reason;
    return UsePackage(std::move(package));
}

// The sheet goes on first; only when that works does the package replace the current one and
// SkinChanged fire.
bool TSkinEngine::UsePackage(std::unique_ptr<TSkinPackage> Package)
{
    if (!Package || !SetStyleSheet(Package->StyleSheet()))
        return false;
    // The previous package goes only now, when nothing is drawn from it any more.
    FCurrent = std::move(Package);
    emit SkinChanged();
    return true;
}

void TSkinEngine::UseBuiltIn()
{
    // The built-in sheet comes from the program's own resources, not from a package.
    const QString builtIn = QString::fromUtf8(TResources::Read(QStringLiteral("SKIN")));
    // Set again, the same style sheet would have every window drawn anew.
    if (const QApplication* application = WidgetApplication();
        !FCurrent && application && application->styleSheet() == builtIn)
        return;
    if (!SetStyleSheet(builtIn))
        return;
    // Released only after the built-in sheet has replaced the package's own.
    FCurrent.reset();
    emit SkinChanged();
}

// Empty while the built-in skin is in use.
QString TSkinEngine::CurrentName() const
{
    return FCurrent ? FCurrent->Name() : QString();
}

// The bytes of whichever skin is in use.
QByteArray TSkinEngine::CurrentSkin() const
{
    return FCurrent ? FCurrent->Bytes() : TResources::Read(QStringLiteral("SKIN"));
}
