// The main window's skins and languages: the two submenus of Setup, choosing
// from them, and fetching further files from the server's offer.
#include "mainwindow/AddOnFiles.h"
#include "mainwindow/MainScreen.h"
#include "platform/Download.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/Skin.h"
#include "ui/DownloadProgress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QSaveFile>

namespace {

TDownload::TOptions OfferDownload(qint64 MaxBytes)
{
    TDownload::TOptions options;
    options.Schemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file")};
    options.TimeoutMs = TMainForm::OfferDownloadTimeoutMs;
    options.MaxBytes = MaxBytes;
    return options;
}

// Fills Menu: the default item checked, a separator, one item for each
// installed file of Kind, a separator and the get-more submenu; the item of
// the file Current is checked instead when there is one.
void BuildAddOnMenu(QMenu* Menu, QAction* DefaultItem, QMenu* GetMore, const TAddOnKind& Kind,
                    const QString& Current, const std::function<void(QAction*)>& Select)
{
    Menu->clear();
    Menu->addAction(DefaultItem);
    DefaultItem->setChecked(true);
    Menu->addSeparator();
    TPaths::EnsureDir(TAddOnFiles::UserFolder(Kind));
    for (const QString& name : TAddOnFiles::Installed(Kind)) {
        QAction* item = Menu->addAction(TAddOnFiles::Caption(name, Kind));
        item->setCheckable(true);
        QObject::connect(item, &QAction::triggered, Menu, [Select, item] { Select(item); });
        if (name == Current) {
            item->setChecked(true);
            DefaultItem->setChecked(false);
        }
    }
    Menu->addSeparator();
    Menu->addMenu(GetMore);
}

// The item of an installed file in Menu, by its caption.
QAction* MenuItem(const QMenu* Menu, const QString& Caption)
{
    for (QAction* item : Menu->actions())
        if (item->isCheckable() && item->text() == Caption)
            return item;
    return nullptr;
}

void CheckOnly(QMenu* Menu, QAction* Chosen)
{
    for (QAction* item : Menu->actions())
        item->setChecked(item == Chosen);
}

} // namespace

int TMainForm::OfferDownloadTimeoutMs = 60000;

// ---- Skins ------------------------------------------------------------------------

void TMainForm::BuildSkinMenu()
{
    BuildAddOnMenu(SkinItem, DefaultItem, GetMoreItem, SkinAddOns,
                   KrCore->SkinName.isEmpty() ? QString() : QFileInfo(KrCore->SkinName).fileName(),
                   [this](QAction* Item) { SelectSkin(Item); });
}

void TMainForm::SelectSkin(QAction* Item)
{
    if (Item == DefaultItem) {
        TSkinEngine::Instance().UseBuiltIn();
        KrCore->SkinName.clear();
        CheckOnly(SkinItem, DefaultItem);
        return;
    }
    const QString name = TAddOnFiles::FileName(Item->text(), SkinAddOns);
    const QString path = TAddOnFiles::Locate(SkinAddOns, name);
    if (path.isEmpty() || !TSkinEngine::Instance().UseFile(path)) {
        // The skin in use stays, and so does its tick; a file that is gone leaves the menu.
        IncCallMessage.MessageDlg(FormatText(LoadLocalizedString(SkinAddOns.RefusedText), {name}),
                                  mtWarning, mbOK);
        BuildSkinMenu();
        return;
    }
    KrCore->SkinName = path;
    CheckOnly(SkinItem, Item);
}

void TMainForm::ApplyStartSkin()
{
    if (KrCore->SkinName.isEmpty() || TSkinEngine::Instance().UseFile(KrCore->SkinName))
        return;
    // A skin that cannot be used any more is forgotten; the built-in one stays.
    KrCore->SkinName.clear();
}

// ---- Languages --------------------------------------------------------------------

void TMainForm::BuildLanguageMenu()
{
    BuildAddOnMenu(LangItem, DefaultLItem, GetMoreLItem, LanguageAddOns, FLanguageFile,
                   [this](QAction* Item) { SelectLanguage(Item); });
}

void TMainForm::SelectLanguage(QAction* Item)
{
    if (Item == DefaultLItem) {
        UseLanguageModule(0);
        FLanguageFile.clear();
    } else {
        // The language in use goes only once the chosen one has loaded.
        const QString name = TAddOnFiles::FileName(Item->text(), LanguageAddOns);
        const HMODULE module = LoadLanguageModule(TAddOnFiles::Locate(LanguageAddOns, name));
        if (!module) {
            IncCallMessage.MessageDlg(
                FormatText(LoadLocalizedString(LanguageAddOns.RefusedText), {name}), mtWarning,
                mbOK);
            BuildLanguageMenu();
            return;
        }
        UseLanguageModule(module);
        FLanguageFile = name;
    }
    LocalizeAllForms();
    CheckOnly(LangItem, Item);
}

// ---- The offer --------------------------------------------------------------------

void TMainForm::ResetOffers()
{
    for (auto [menu, placeholder] : {std::pair{GetMoreItem, FakeItem}, {GetMoreLItem, FakeLItem}}) {
        menu->clear();
        menu->addAction(placeholder);
    }
}

void TMainForm::GetMoreItemClick()
{
    FetchOffer(SkinAddOns, GetMoreItem, &TMainForm::LoadSkinFromWeb);
}

void TMainForm::GetMoreLItemBeforeDropDown()
{
    FetchOffer(LanguageAddOns, GetMoreLItem, &TMainForm::LoadLangFromWeb);
}

void TMainForm::FetchOffer(const TAddOnKind& Kind, QMenu* Menu, void (TMainForm::*Load)(QAction*))
{
    // Offered items stay until downloads have taken them all; only a submenu
    // with nothing offered is fetched again.
    if (Menu->actions().size() > 1)
        return;
    Menu->clear();
    const QUrl address =
        TAddOnFiles::OfferUrl(KrCore->GetServerProperty(Kind.UrlProperty), Kind.ListFile);
    const QString listFile = TDownload::CacheFile(Kind.Folder, address);
    QByteArray list;
    if (address.isValid() &&
        DownloadWithProgress(this, address, listFile, OfferDownload(OfferListLimit)).Succeeded()) {
        QFile file(listFile);
        if (file.open(QIODevice::ReadOnly))
            list = file.read(OfferListLimit);
        file.close();
        file.remove();
    }
    for (const QString& name :
         TAddOnFiles::OfferedNames(list, Kind, TAddOnFiles::Installed(Kind))) {
        QAction* item = new QAction(TAddOnFiles::Caption(name, Kind), Menu);
        connect(item, &QAction::triggered, this, [this, item, Load] { (this->*Load)(item); });
        // Each goes to the top: the menu shows the offer in reverse order.
        Menu->insertAction(Menu->actions().value(0), item);
    }
    QAction* marker = Menu->addAction(QString());
    marker->setVisible(false);
}

bool TMainForm::InstallFromOffer(const TAddOnKind& Kind, const QString& Name)
{
    const QUrl address = TAddOnFiles::OfferUrl(KrCore->GetServerProperty(Kind.UrlProperty), Name);
    if (!address.isValid() || !TAddOnFiles::IsPlainFileName(Name))
        return false;
    const QString fetched = TDownload::CacheFile(Kind.Folder, address);
    const TDownload::TOutcome outcome =
        DownloadWithProgress(this, address, fetched, OfferDownload(Kind.MaxBytes));
    if (outcome.Status == TDownload::TStatus::Cancelled)
        return false;
    if (!outcome.Succeeded()) {
        IncCallMessage.MessageDlg(FormatText(LoadLocalizedString(55403), {Name, outcome.Error}),
                                  mtWarning, mbOK);
        return false;
    }
    QFile file(fetched);
    const QByteArray bytes =
        file.open(QIODevice::ReadOnly) ? file.read(Kind.MaxBytes) : QByteArray();
    file.close();
    file.remove();

    // Only a file the program can use takes its name in the folder, and whole.
    QString reason;
    if (!Kind.Usable(bytes, &reason)) {
        qCWarning(lcUi).noquote() << "the offered file" << Name << "is refused:" << reason;
        IncCallMessage.MessageDlg(FormatText(LoadLocalizedString(Kind.RefusedText), {Name}),
                                  mtWarning, mbOK);
        return false;
    }
    const QString folder = TAddOnFiles::UserFolder(Kind);
    QSaveFile target(QDir(folder).filePath(Name));
    if (!TPaths::EnsureDir(folder) || !target.open(QIODevice::WriteOnly) ||
        target.write(bytes) != bytes.size() || !target.commit()) {
        IncCallMessage.MessageDlg(
            FormatText(LoadLocalizedString(55403), {Name, target.errorString()}), mtWarning, mbOK);
        return false;
    }
    return true;
}

void TMainForm::LoadSkinFromWeb(QAction* Item)
{
    const QString caption = Item->text();
    // The item goes whether or not the download succeeds.
    GetMoreItem->removeAction(Item);
    Item->deleteLater();
    const QString name = TAddOnFiles::FileName(caption, SkinAddOns);
    if (!InstallFromOffer(SkinAddOns, name))
        return;
    KrCore->SkinName = TAddOnFiles::Locate(SkinAddOns, name);
    BuildSkinMenu();
    if (QAction* item = MenuItem(SkinItem, caption))
        SelectSkin(item);
}

void TMainForm::LoadLangFromWeb(QAction* Item)
{
    // The download runs events: the offer may be replaced meanwhile.
    const QPointer<QAction> offered = Item;
    const QString caption = Item->text();
    const QString name = TAddOnFiles::FileName(caption, LanguageAddOns);
    // A language that could not be fetched stays on offer.
    if (!InstallFromOffer(LanguageAddOns, name))
        return;
    if (offered) {
        GetMoreLItem->removeAction(offered);
        offered->deleteLater();
    }
    FLanguageFile = name;
    BuildLanguageMenu();
    if (QAction* item = MenuItem(LangItem, caption))
        SelectLanguage(item);
}
