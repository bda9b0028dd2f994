/*
 * Serves localized texts from language files loaded as string tables, each kept in a locked map
 * under a handle made here, with the built-in English table as the fallback. It also keeps the
 * registry of localizable windows and small text, resource and picture helpers. LoadLanguageModule
 * gives a handle, UseLanguageModule makes it current and frees the previous one, and
 * LoadLocalizedString reads the current table first and English second. Handles start at 1 and
 * only grow, so 0 is never a loaded table and a freed handle is not issued again.
 */
#include "KrStrings.h"

#include "LanguageFile.h"
#include "platform/Logging.h"
#include "platform/Resources.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMutex>
#include <QPixmap>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

HMODULE LanguageModule = 0;

namespace {

// The built-in English texts, compiled in from the text table.
const TStringTable& BuiltInTable()
{
    // Built once, on first use; if the resource cannot be opened or parsed, a warning is logged
    // and the table is used as parsing left it.
    static const TStringTable table = [] {
        TStringTable builtIn;
        QFile file(QStringLiteral(":/strings/en.txt"));
        QString error;
        if (!file.open(QIODevice::ReadOnly) ||
            !TLanguageFile::ParseTextTable(file.readAll(), builtIn, &error))
            qCWarning(lcUi) << "the built-in string table is damaged:" << error;
        return builtIn;
    }();
    return table;
}

struct TModuleTable
{
    QMutex Lock;
    std::map<HMODULE, std::shared_ptr<const TStringTable>> Modules;
    HMODULE Next = 1;
};

TModuleTable& Modules()
{
    static TModuleTable modules;
    return modules;
}

std::vector<TLocalizable*>& LocalizableWindows()
{
    static std::vector<TLocalizable*> windows;
    return windows;
}

} // namespace

HMODULE LoadLanguageModule(const QString& Path)
{
    if (Path.isEmpty())
        return 0;
    auto table = std::make_shared<TStringTable>();
    QString error;
    if (!TLanguageFile::Load(Path, *table, &error)) {
        qCWarning(lcUi) << "language file" << Path << "refused:" << error;
        return 0;
    }
    QMutexLocker locker(&Modules().Lock);
    // The counter goes up under the same lock as the map, so two loads at the same time never get
    // the same handle.
    const HMODULE handle = Modules().Next++;
    Modules().Modules.emplace(handle, std::move(table));
    return handle;
}

void FreeLanguageModule(HMODULE Module)
{
    QMutexLocker locker(&Modules().Lock);
    Modules().Modules.erase(Module);
}

void UseLanguageModule(HMODULE Module)
{
    // Freeing 0 or an unknown handle erases nothing; passing the current handle again keeps its
    // table loaded.
    if (LanguageModule != Module)
        FreeLanguageModule(LanguageModule);
    LanguageModule = Module;
}

QString LoadModuleString(HMODULE Module, int Id)
{
    if (Id < 0)
        throw EKrError("String ID must be more than 0.");
    // The table is held through its shared pointer outside the lock, so a FreeLanguageModule on
    // another thread cannot destroy it while value() reads it.
    std::shared_ptr<const TStringTable> table;
    {
        QMutexLocker locker(&Modules().Lock);
        const auto found = Modules().Modules.find(Module);
        if (found != Modules().Modules.end())
            table = found->second;
    }
    if (!table)
        throw EKrError("Invalid module handle");
    return table->value(Id);
}

QString LoadLocalizedString(int Id)
{
    QString text;
    if (LanguageModule != 0)
        text = LoadModuleString(LanguageModule, Id);
    // An Id the language file lacks, or holds as empty, falls back to English; the cut to
    // MaxLocalizedLength applies to either source.
    if (text.isEmpty())
        text = BuiltInTable().value(Id);
    return text.left(MaxLocalizedLength);
}

TLocalizable::TLocalizable()
{
    LocalizableWindows().push_back(this);
}

TLocalizable::~TLocalizable()
{
    auto& windows = LocalizableWindows();
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
}

void LocalizeAllForms()
{
    // A Localize may open or close windows; those that go away are skipped.
    const std::vector<TLocalizable*> windows = LocalizableWindows();
    for (TLocalizable* window : windows) {
        const auto& current = LocalizableWindows();
        if (std::find(current.begin(), current.end(), window) != current.end())
            window->Localize();
    }
}

QString FormatText(const QString& Pattern, const QStringList& Args)
{
    QString result;
    result.reserve(Pattern.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < Pattern.size(); ++i) {
        // A "%" as the last character, or followed by anything but s, d or %, is copied as it is.
        // Example: "%s of %d%%" with {"3", "5"} gives "3 of 5%"; with {"3"} alone it gives "3 of
        // %".
        if (Pattern.at(i) == QLatin1Char('%') && i + 1 < Pattern.size()) {
            const QChar kind = Pattern.at(i + 1);
            if (kind == QLatin1Char('s') || kind == QLatin1Char('d')) {
                result += Args.value(next++);
                ++i;
                continue;
            }
            if (kind == QLatin1Char('%')) {
                result += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        result += Pattern.at(i);
    }
    return result;
}

bool ResourceExists(const QString& Name)
{
    return TResources::Exists(Name);
}

QString ReadResourceText(const QString& Name)
{
    const QByteArray bytes = TResources::Read(Name);
    // The text ends at the first zero byte, so a zero-terminated resource gives no trailing null
    // character.
    const qsizetype end = bytes.indexOf('\0');
    return QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
}

void LoadPictureFromBuffer(QLabel* Image, const void* Buffer, int Size, const QString& FormatName)
{
    if (!Image || !Buffer || Size <= 0)
        return;
    const QString format = FormatName.toUpper();
    // "JPEG" and "JPG" are tested first, so a FormatName containing both a JPEG and a PNG name
    // decodes as JPEG.
    const char* decoder =
        format.contains(QLatin1String("JPEG")) || format.contains(QLatin1String("JPG")) ? "JPEG"
        : format.contains(QLatin1String("GIF"))                                         ? "GIF"
        : format.contains(QLatin1String("PNG"))                                         ? "PNG"
                                                                                        : nullptr;
    if (!decoder)
        return;
    const QImage picture =
        QImage::fromData(QByteArray::fromRawData(static_cast<const char*>(Buffer), Size), decoder);
    if (!picture.isNull())
        Image->setPixmap(QPixmap::fromImage(picture));
}
