#pragma once

#include "engine/KrClient.h"
#include "startup/KrStrings.h"
#include "ui/ElidedLabel.h"
#include "ui/MessageDlg.h"

#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QSlider;
class QTimer;
class QToolButton;
class TIncommingStarter;
class TInfoFormForm;
class TKrBooks;
class TMissedForm;
class TMainForm;
class TOfflineFrame;
class TRegionButton;
class TScreenSaverInhibitor;
class TSelfMainForm;
class TSysTray;
class TVideoPanel;
class TWavePlayer;
struct TAddOnKind;
class TfrmUserAdvInfo;

// Carries out a scripted request handed in from outside (automation or a
// link): select the server, log in, then call, one step per mode change, for
// at most a minute.
class TCallProcess
{
public:
    explicit TCallProcess(TMainForm* Owner) : FOwner(Owner) {}

    static constexpr quint32 LifetimeMs = 60000;

    void Start(const QString& Server, const QString& Host, const QString& Port,
               const QString& ServerFile, const QString& UserID, const QString& Login,
               const QString& Password, const QString& CallTo, const QString& CallPassword,
               int ConfType, bool Activate);
    void Step();
    bool Idle() const { return FStartTick == -1; }

private:
    void Drop();

    TMainForm* FOwner;
    qint64 FStartTick = -1;
    QString FServer;
    QString FHost;
    QString FPort;
    QString FServerFile;
    QString FUserID;
    QString FLogin;
    QString FPassword;
    QString FCallTo;
    QString FCallPassword;
    quint8 FConfType = 0;
};

// One panel of the status bar: an optional picture and a text, at a set width.
class TStatusPanel;

// The program's central window: owns the engine component, the tray icon, the
// sounds and the timers, and turns the engine's news into what the user sees.
class TMainForm : public QMainWindow, public TLocalizable
{
    Q_OBJECT
public:
    explicit TMainForm(QWidget* Parent = nullptr);
    ~TMainForm() override;

    // Window messages of the engine and of the window itself.
    static constexpr std::uint32_t WM_MISSED_CALLS = WM_USER + 34;

    // The tick count the window's timeouts are measured with; tests may move it.
    static std::function<quint32()> TickCount;
    // How long closing waits for a running network test to end; tests may shorten it.
    static int NetTestShutdownWaitMs;
    // How long a file of the server's offer may take to arrive; tests may shorten it.
    static int OfferDownloadTimeoutMs;

    TKrCore* KrCore;
    TKrBooks* KrBooks;
    TKrMessageDlg IncCallMessage;

    // Controls
    QMenu* CustomItem3; // View
    QMenu* SetupItem;
    QMenu* HelpItem;
    QMenu* LangItem;
    QMenu* SkinItem;
    QAction* DefaultLItem;
    QAction* DefaultItem;
    QMenu* GetMoreLItem; // the offer of further languages, once fetched
    QMenu* GetMoreItem;  // the offer of further skins, once fetched
    QAction* FakeLItem;  // what a get-more submenu shows before it is fetched
    QAction* FakeItem;
    QAction* SysInfoItem;
    QAction* OnlineItem;
    QAction* AboutItem;
    QAction* PreferencesItem;
    QAction* SelfViewItem;
    QWidget* StatusPanel;
    TElidedLabel* StatusLabel;
    QLabel* SeSkinLabel1; // "Call to:"
    QComboBox* CallingID;
    QToolButton* ConnectButton;
    QToolButton* DisconnectButton;
    QToolButton* MultiButton;
    QWidget* ScreenPanel;
    TVideoPanel* MainVideoPanel;
    TRegionButton* SelfInButton;
    TRegionButton* RecordIndicator;
    QWidget* ToolPanel;
    QLabel* QualityImage;
    QToolButton* BookButton;
    QToolButton* ChatButton;
    QToolButton* HistoryButton;
    QToolButton* SearchButton;
    QToolButton* MMPhotoButton;
    QWidget* SetupPanel;
    QToolButton* VolumeButton;
    QSlider* VolumeBar;
    QToolButton* RecButton;
    QSlider* RecBar;
    QProgressBar* RecLevelBar;
    QToolButton* VideoButton;
    QSlider* SaturationBar;
    QToolButton* EchoButton;
    QList<TStatusPanel*> StatusBarPanels;
    TSysTray* Tray;
    QMenu* TrayMenu;
    QAction* Restore1;
    QAction* Exit1;
    TWavePlayer* WaitWave;
    TWavePlayer* BusyWave;
    TWavePlayer* RingWave;
    TWavePlayer* EchoWave;
    QTimer* StatTimer;
    QTimer* QualityTimer;
    QTimer* BusyTimer;
    QTimer* WaitTimer;
    QTimer* CallTimer;

    // Actions
    QAction* ActionConnect;
    QAction* ActionDisconnect;
    QAction* ActionConfType;
    QAction* ActionConfPrivate;
    QAction* ActionConfMulti;
    QAction* ActionConfCast;
    QAction* ActionLogin;
    QAction* ActionPip;
    QAction* ActionSendVideo;
    QAction* ActionSendAudio;
    QAction* ActionPlayAudio;
    QAction* ActionPhoto;
    QAction* ActionEcho;
    QAction* ActionStatusPanel;
    QAction* ActionHardware;
    QAction* ActionNetwork;
    QAction* ActionBook;
    QAction* ActionHistory;
    QAction* ActionDSearch;
    QAction* ActionChat;
    QAction* ActionShowSelfProfile;
    QAction* ActionShowUserProfile;

    // Automation hooks, fired when set: one listener each, the automation
    // object that installed it last. All run on the main thread.
    std::function<void(int Transition)> OnServerStatusHook;
    std::function<void(int Transition)> OnClientStatusHook;
    std::function<void()> OnCloseHook; // once, as the window closes
    std::function<void(const QString& Command, const QString& PluginName)> OnPluginCommandHook;
    std::function<void()> OnSkinChangeHook;
    std::function<void(const QString& ID, int Track, const QByteArray& Buffer)> OnTrackHook;
    std::function<void(const QString& ID, int Status)> OnStatusResultHook;

    // A peer's command text names a plugin: "plugin:" Name ":" Command.
    static constexpr qsizetype PluginCommandMaxLength = 260;
    void RoutePluginCommand(const QString& Message);
    // The look of the program changed.
    void SkinThemeChanged();

    // -- Creation, closing
    void BindEngineWindow();
    void ExitProgram();
    static void QuitProgram();
    void Localize() override;

    // -- Status modes
    void UpdateControls();
    void ConferenceStarted();
    void ConferenceStopped();
    void ShowQualityImage(int Index);
    void KrStatusModeChange(TKrCore* Sender, TKrTransition CMC);
    void StatTimerTimer();
    void QualityTimerTimer();
    void CallTimerTimer();
    void KrBooksUserList(unsigned BookID);
    void KrBooksBookNotify(const QString& sName, int eAction, int BookMessage);

    // -- Calls
    void ActionConnectExecute();
    void ActionDisconnectExecute();
    void CallFromList(int ImageIndex, const QString& Address, const QString& DisplayName);
    // A double click on a contact of the address book: its address, the
    // conference it runs, its status and its state image.
    void UserListDblClick(const QString& Address, const QString& Conference, int Status,
                          int StateImage);
    // A click on a list of the address book or history window: the addresses
    // of the selected rows, in list order.
    void UserListClick(QWidget* Sender, const QStringList& SelectedAddresses);
    void ActionLoginExecute();
    void WaitTimerTimer();
    void ActionSendVideoExecute();
    void ActionSendAudioExecute();
    void ActionPlayAudioExecute();
    void VolumeBarChange();
    void RecBarChange();
    void SaturationBarChange();
    void ActionPipExecute();
    void UpdateSelfViewState();
    void ShowSelfView(bool On);
    void StopAllSounds();
    void StopBusySignal();
    void ClearCallingHint();
    void AddToCallHistory();
    // Places a call to Target and notes whom it goes to: the call target, and
    // the conference's name when Target names a group conference.
    void PlaceCallTo(const QString& Target, const QString& Password, TConferenceType Type);
    // Whom the running call is with, as the user knows it: the conference's
    // name, else the peer's display name.
    QString CallPartyName();
    // A call is being placed, or is running.
    bool InCall() const;
    void CallingIDChange();
    void CallingIDKeyDown(int Key);

    // -- Incoming and missed calls
    void KrCoreIncommingQuery(TKrCore* Sender, bool Start, TInviteType InviteType);
    void YesButtonClick();
    void NoButtonClick();
    void ShowMissedCalls();

    // -- Tray, side windows, shared operations
    void TrayButtonClick();
    void RestoreFromTray();
    void ActionBookExecute();
    void ActionHistoryExecute();
    void ActionDSearchExecute();
    void ActionChatExecute();
    void ServerChanged() {}
    void OnlineItemClick();
    void SysInfoItemClick();
    // The hardware wizard with the own video released meanwhile; AsWizard when
    // run from the first-run sequence, else the compact page.
    void ActionHardwareExecute(bool AsWizard = false);
    int ConfirmAction(const QString& Text, const QString& SettingName);
    // Gives the component and everything it holds the program's screen font,
    // for screens whose font resolution is not the one the windows were laid out for.
    static void ApplyScreenFont(QWidget* Component);
    // The screen's font resolution is not the one the windows were laid out for.
    static bool NeedsScreenFont();
    // The look every window has until a skin is chosen; windows made before the
    // main window take it too, as their sizes follow its fonts.
    static void ApplyBuiltInSkin();
    void PostURL(const QString& Text);

    // -- Plugins
    // Runs the plugin of the button Sender, a plugin button.
    void PluginButtonClick(QObject* Sender);

    // -- Preferences, about box and pictures
    // The moment a picture is taken at; tests may move it.
    static std::function<QDateTime()> CurrentTime;
    void PreferencesItemClick();
    void AboutButtonClick();
    void ActionPhotoExecute();

    // -- The user profile window
    void ActionShowSelfProfileExecute();
    void ActionShowUserProfileExecute();
    void MainVideoPanelDblClick();
    void StatusBarDblClick();
    // Shows Address in the profile window, which is created only when Create is set.
    void ShowUserProfile(QObject* Sender, const QString& Address, bool Create);
    void RefreshUserProfile(const QString& Address);
    void UserProfileClosed();
    // The selection of a list window moved to UID: a shown profile window of
    // another user follows it, without opening one. True when it followed.
    bool FollowInUserProfile(QObject* Sender, const QString& UID);
    TfrmUserAdvInfo* ProfileForm() const;

    // -- Skins and languages
    void BuildSkinMenu();
    void SelectSkin(QAction* Item);
    void DefaultItemClick() { SelectSkin(DefaultItem); }
    void BuildLanguageMenu();
    void SelectLanguage(QAction* Item);
    void DefaultLItemClick() { SelectLanguage(DefaultLItem); }
    void GetMoreItemClick();
    void GetMoreLItemBeforeDropDown();
    void LoadSkinFromWeb(QAction* Item);
    void LoadLangFromWeb(QAction* Item);

    // -- Network settings and the network wizard
    void ActionNetworkExecute();
    void RunNetworkWizard();
    bool NetworkOpen() const { return FNetworkOpen; }

    // State read by other windows and by tests.
    int StatusMode() const { return KrCore->StatusMode(); }
    bool HiddenToTray() const { return FHiddenToTray; }
    bool BusySignal() const { return FBusySignal; }
    bool IncomingDialogOpen() const;
    int MissedCount() const { return FMissedCount; }
    QDateTime MissedSince() const { return FMissedSince; }
    QDateTime MissedFirstTime() const { return FMissedFirstTime; }
    TMissedForm* MissedForm() const;
    TIncommingStarter* IncomingStarter() const { return FIncomingStarter.get(); }
    void SetPreferencesOpen(bool Value) { FPreferencesOpen = Value; }
    bool HardwareOpen() const { return FHardwareOpen; }
    QString CallTarget() const { return FCallTarget; }
    QString ConferenceName() const { return FConferenceName; }
    QString LanguageFile() const { return FLanguageFile; }
    QString LoginName() const { return FLoginName; }
    int StatusBarWidth(int Panel) const;
    QString StatusBarText(int Panel) const;
    int StatusBarImage(int Panel) const;
    int TrayIconIndex() const { return FTrayIndex; }
    QString TrayHint() const;
    int QualityIndex() const { return FQualityIndex; }
    QSize CaptureSize() const { return {FVideoWidth, FVideoHeight}; }
    int AudioRate() const { return FAudioRate; }
    TCallProcess* CallProcess() const { return FCallProcess.get(); }
    TSelfMainForm* SelfView() const;
    TInfoFormForm* InfoForm() const;
    bool ShowsHint() const { return FShowsHint; }
    bool ScreenSaverInhibited() const;
    void SetTargetMulticasting(bool Value) { FTargetMulticasting = Value; }

    // Runs the first-run pages now (the first paint does this on its own).
    void RunFirstRunPages();
    // Called when the server's properties arrive: ends the first run with the account page.
    void ShowAccountInfo();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    friend class TCallProcess;

    void CreateControls();
    void CreateActions();
    void CreateMenus();
    void CreateComponents();
    void FormCreate();
    void FormPaint();
    bool FormCloseQuery();
    void FormClose();
    // Loads every plugin library, each with its button on ToolPanel.
    void LoadPlugins();
    // Unloads every library the plugin buttons hold, once each.
    void ReleasePlugins();
    static void EndEventLoops();
    void HandleWindowMessage(TMessage& Message);
    void HandleCallMessage(TMessage& Message);
    void ProxyAuthentication(TMessage& Message);
    void ReadFirstRunState();
    void ReadCaptureFormat();
    void PlaceMainWindow();
    void PlaceSideWindows();
    void PlaceBesideMe(QWidget* Window);
    void SetTray(int ImageIndex, const QString& Hint);
    void SetStatusPanel0(const QString& Text, int ImageIndex);
    void SetConferencePanelWidths(bool InConference);
    void ToggleSideWindow(QWidget* Target);
    void SideWindowsChanged();
    bool CameraSelected() const;
    void StartDelayedLogin();
    void HideSideLists();
    void KrStatusCallBreak(TKrCore* Sender, TCallBreakReason Reason);
    void KrCoreWarning(TKrCore* Sender, TWarningNotify Warning);
    void KrCoreCommand(TKrCore* Sender, const QString& Command, const QString& UserName);
    void KrCoreUserDetail(TKrCore* Sender, const QString& UID);
    void KrCoreUserPicture(TKrCore* Sender, const QString& UID);
    void UserNewsArrived(const QString& UID);
    void ServerPropertiesArrived();
    // Fills the get-more submenu Menu from the offer of Kind, when it holds no offer yet.
    void FetchOffer(const TAddOnKind& Kind, QMenu* Menu, void (TMainForm::*Load)(QAction*));
    // Downloads the offered file Name of Kind, checks it, and installs it in
    // the user's folder; false, with the user told why, when it is not.
    bool InstallFromOffer(const TAddOnKind& Kind, const QString& Name);
    // The get-more submenus as they are before anything is fetched.
    void ResetOffers();
    void ApplyStartSkin();
    void CloseMissedNotice();
    // The track's sender as the engine names it is cut at this length.
    static constexpr qsizetype TrackIdMaxLength = 1024;
    void KrCoreNotifyTrack(TKrCore* Sender, int Track, int Size, const void* Buffer,
                           const char* ID);

    std::unique_ptr<TMessageTarget> FWindow; // the window's handle for the engine
    QList<QIcon> FImageList;
    QList<QIcon> FQualityList;
    QList<QIcon> FStatusImages;
    QList<QIcon> FButtonImages;
    int FTrayIndex = -1;
    QString FTrayHint;
    int FQualityIndex = -1;

    quint8 FConfKind = 0;
    bool FHiddenToTray = false;
    bool FExitRequested = false;
    bool FBusySignal = false;
    bool FIncomingPending = false;
    quint8 FInviteKind = 0;
    int FMissedCount = 0;
    QDateTime FMissedSince;
    QDateTime FLastQueryTime;
    QDateTime FMissedFirstTime;
    quint32 FCallStartTick = 0;
    // What the server lets this side send in the running conference (ConnectSender).
    bool FSendAudioAllowed = true;
    bool FSendVideoAllowed = true;
    int FVideoWidth = 320;
    int FVideoHeight = 240;
    int FAudioRate = 8000;
    QString FLanguageFile;
    QString FLoginName;
    QString FCallTarget;
    QString FConferenceName;
    bool FFirstRun = false;
    bool FFirstRunNetwork = false;
    bool FNetworkWizardShown = false;
    bool FShowsHint = false;
    bool FTargetMulticasting = false;
    bool FPreferencesOpen = false;
    bool FHardwareOpen = false;
    bool FNetworkOpen = false;
    bool FLoginBusy = false;
    bool FClosed = false;
    bool FConferenceLayout = false; // the status bar shows the rates
    // A kept place is fitted to the screen once the window's frame is known.
    bool FFitFrameOnScreen = false;
    QPointer<TOfflineFrame> FOfflineFrame;
    QPointer<TMissedForm> FMissedForm;
    QPointer<TInfoFormForm> FInfoForm;
    QPointer<TSelfMainForm> FSelfView;
    QPointer<TfrmUserAdvInfo> FProfileForm;
    std::unique_ptr<TCallProcess> FCallProcess;
    std::unique_ptr<TIncommingStarter> FIncomingStarter;
    QPointer<QTimer> FLoginTimer;
    TScreenSaverInhibitor* FScreenSaver;
};

// The program's main window, while it exists.
extern TMainForm* MainForm;
