// The main window: its controls, creation, languages, side windows, the tray
// and shutdown. Mode handling, calls and failures live in the other
// MainScreen*.cpp files.
#include "MainScreen.h"

#include "FormIncomming.h"
#include "FormWarning.h"
#include "ImageLists.h"
#include "MainScreenParts.h"
#include "automation/OrvantaPlugins.h"
#include "chat/chat.h"
#include "contacts/AddressBook.h"
#include "contacts/DirectorySearch.h"
#include "contacts/History.h"
#include "contacts/HotList.h"
#include "engine/SettingNames.h"
#include "mainwindow/AddOnFiles.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/ScreenSaver.h"
#include "platform/Skin.h"
#include "setup/Authentication.h"
#include "setup/NetTest.h"
#include "setup/WizardsInfo.h"
#include "startup/Splash.h"
#include "startup/StartupValues.h"
#include "ui/Placed.h"
#include "ui/SysTray.h"
#include "ui/WavePlay.h"
#include "ui/WindowMagnet.h"
#include "ui/WindowPlace.h"
#include "video/FrameOffline.h"
#include "video/SelfPanel.h"
#include "video/SelfViewUnit.h"
#include "video/VideoPanel.h"

#include <QApplication>
#include <QBitmap>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMoveEvent>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

TMainForm* MainForm = nullptr;

// Milliseconds since the first call, cut to 32 bits, so the value wraps after about 49.7 days; the
// clock starts inside the static initializer on that first call. Being a std::function, it can be
// replaced.
std::function<quint32()> TMainForm::TickCount = [] {
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return quint32(clock.elapsed());
};

// Starts out as the network test window's own stop wait; FormClose passes it to StopTest.
int TMainForm::NetTestShutdownWaitMs = TNetTestForm::StopWaitMs;

namespace {

// The screen font resolution the windows are laid out for.
constexpr int DesignDotsPerInch = 96;
// Appended to ApplicationKey to reach the key that ReadCaptureFormat reads the capture format
// from.
const QString CurrentConfigurationKey = QStringLiteral("\\Current configuration");
// The calling box asks for room for this many characters, whatever it holds.
constexpr int CallingIDShownChars = 20;
// The status bar's own margin and the spacing between its three panels (it
// has no size grip: the window keeps its size); each rate panel is at least
// RatePanelWidth wide.
constexpr int StatusBarReserve = 16;
constexpr int RatePanelWidth = 110;

// The registry path of this program under HKEY_CURRENT_USER, built from the RegString that
// FormCreate reads from the resources before using this.
QString ApplicationKey(const TKrCore& Core)
{
    return QStringLiteral("\\Software\\") + Core.RegString;
}

// ConfirmAction, FormCloseQuery and the start-up self-view flag all read their on/off settings
// through this.
bool ReadBoolSetting(TKrCore& Core, const QString& Name)
{
    TKrValue value;
    Core.ReadSetting(Name, false, value);
    return value.AsBoolean();
}

// The chat colour is kept as the engine's flag holds it: red in the low byte,
// then green, then blue.
QColor ColorFromFlag(int Value)
{
    // Example: 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF.
    return QColor(Value & 0xFF, (Value >> 8) & 0xFF, (Value >> 16) & 0xFF);
}

int ColorToFlag(const QColor& Color)
{
    // The inverse of ColorFromFlag; alpha is dropped, so bits above 23 are always zero.
    return Color.red() | (Color.green() << 8) | (Color.blue() << 16);
}

// The windows beside the main window; those the program has not made are null.
QList<QWidget*> SideWindows()
{
    return {ChatForm, HotListForm, HistoryForm, SearchForm};
}

QToolButton* ActionButton(QAction* Action, QWidget* Parent)
{
    // The button takes its text, icon, check state and enabled state from Action, so changing the
    // action changes the button.
    auto button = new QToolButton(Parent);
    button->setDefaultAction(Action);
    button->setAutoRaise(true);
    return button;
}

QSlider* Bar(int Maximum, Qt::Orientation Orientation, QWidget* Parent)
{
    // The range is 0 to Maximum: the volume uses 100, the recording level 1000 and saturation 200.
    auto bar = new QSlider(Orientation, Parent);
    bar->setRange(0, Maximum);
    return bar;
}

} // namespace

// ---- Status bar panels -------------------------------------------------------

TStatusPanel::TStatusPanel(QWidget* Parent) : QWidget(Parent)
{
    // A status bar cell holding a 16x16 picture, hidden until SetImage gets a valid index, and an
    // eliding text that takes the stretch.
    auto layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(4);
    FImage = new QLabel(this);
    FImage->setFixedSize(16, 16);
    FText = new TElidedLabel(this);
    layout->addWidget(FImage);
    layout->addWidget(FText, 1);
    FImage->hide();
}

void TStatusPanel::SetText(const QString& Text)
{
    FText->setText(Text);
}

QString TStatusPanel::Text() const
{
    return FText->text();
}

void TStatusPanel::SetImage(int Index, const QList<QIcon>& Images)
{
    FImageIndex = Index;
    // An index outside Images, such as -1, hides the picture; the index is stored either way, so
    // ImageIndex reports what was asked for.
    FImage->setVisible(Index >= 0 && Index < Images.size());
    if (FImage->isVisible())
        FImage->setPixmap(Images.at(Index).pixmap(16, 16));
}

int TStatusPanel::TextWidth() const
{
    // The width the text needs unclipped: both margins plus the text's advance, plus the picture
    // and the spacing when the picture is not hidden. isHidden is used instead of isVisible, so
    // the answer holds before the panel is on screen.
    const QMargins margins = layout()->contentsMargins() + FText->contentsMargins();
    int width =
        margins.left() + margins.right() + FText->fontMetrics().horizontalAdvance(FText->text());
    if (!FImage->isHidden())
        width += FImage->width() + layout()->spacing();
    return width;
}

void TStatusPanel::SetPanelWidth(int Width)
{
    // A negative width becomes 0, and a zero width hides the panel, as happens to the rate panels
    // outside a conference.
    FWidth = qMax(0, Width);
    setFixedWidth(FWidth);
    setVisible(FWidth > 0);
}

// ---- Creation ------------------------------------------------------------------

TMainForm::TMainForm(QWidget* Parent)
    : QMainWindow(Parent), KrCore(new TKrCore(this)), KrBooks(new TKrBooks(this)),
      IncCallMessage(this)
{
    // MainForm is set before anything else; lambdas such as the tray's exit item reach the form
    // through it.
    MainForm = this;
    // MainWindowClosing stays true until the end of FormCreate. While it is set, RestoreFromTray,
    // the minimise-to-tray handling, hideEvent's pause and FormCloseQuery all hold back during
    // construction.
    MainWindowClosing = true;
    // FWindow receives the engine's messages and hands them to HandleWindowMessage; it must exist
    // before SetMessageObject is called.
    FWindow = std::make_unique<TMessageTarget>(
        [this](TMessage& Message) { HandleWindowMessage(Message); });
    KrCore->SetMessageObject(FWindow.get());
    // The order matters. CreateActions needs FButtonImages from CreateComponents, the controls
    // need the actions, the menus need the controls, Tray and TrayMenu, and FormCreate needs all
    // of them.
    CreateComponents();
    CreateActions();
    CreateControls();
    CreateMenus();
    connect(&TSkinEngine::Instance(), &TSkinEngine::SkinChanged, this,
            &TMainForm::SkinThemeChanged);
    FormCreate();
}

TMainForm::~TMainForm()
{
    // A window destroyed without being closed still saves and releases through FormClose; FClosed
    // prevents a second run.
    if (!FClosed)
        FormClose();
    // The global is cleared only while it still points at this form.
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::CreateComponents()
{
    // The lists are kept for their indexes: SetTray indexes FImageList, SetStatusPanel0 indexes
    // FStatusImages and ShowQualityImage indexes FQualityList.
    FImageList = MakeStateImages();
    FQualityList = MakeQualityImages();
    FStatusImages = MakeStatusImages();
    FButtonImages = MakeButtonImages();

    Tray = new TSysTray(this);
    // The windows docked beside this one follow it wherever it goes.
    TWindowMagnet::WhileShown(this)->SetMoveCluster(true);
    FScreenSaver = new TScreenSaverInhibitor(QGuiApplication::applicationDisplayName(),
                                             QStringLiteral("A call is in progress"), this);
    TrayMenu = new QMenu(this);

    // Each sound is read from a Qt resource; if the resource cannot be opened, the player keeps an
    // empty Sound. Only the echo sound plays once; the others loop.
    const auto wave = [this](const char* Resource, bool Loop) {
        auto player = new TWavePlayer(this);
        QFile file(QStringLiteral(":/raw/") + QLatin1String(Resource));
        if (file.open(QIODevice::ReadOnly))
            player->Sound = file.readAll();
        player->Loop = Loop;
        return player;
    };
    WaitWave = wave("WAITWAVE", true);
    BusyWave = wave("BUSYWAVE", true);
    RingWave = wave("RINGWAVE", true);
    EchoWave = wave("ECHOWAVE", false);

    const auto timer = [this](int Interval, void (TMainForm::*Handler)()) {
        auto t = new QTimer(this);
        t->setInterval(Interval);
        connect(t, &QTimer::timeout, this, Handler);
        return t;
    };
    // None of the timers is started here. Statistics and quality tick every second, BusyTimer
    // calls StopBusySignal after 5 s, WaitTimer fires after 25 s and the call timer ticks every
    // 100 ms.
    StatTimer = timer(1000, &TMainForm::StatTimerTimer);
    QualityTimer = timer(1000, &TMainForm::QualityTimerTimer);
    BusyTimer = timer(5000, &TMainForm::StopBusySignal);
    WaitTimer = timer(25000, &TMainForm::WaitTimerTimer);
    WaitTimer->setTimerType(Qt::PreciseTimer); // a coarse one may end a call 1.25 s early
    CallTimer = timer(100, &TMainForm::CallTimerTimer);

    KrCore->OnModeChange = [this](TKrCore* Sender, TKrTransition CMC) {
        KrStatusModeChange(Sender, CMC);
    };
    KrCore->OnCallBreak = [this](TKrCore* Sender, TCallBreakReason Reason) {
        KrStatusCallBreak(Sender, Reason);
    };
    KrCore->OnIncommingQuery = [this](TKrCore* Sender, bool Start, TInviteType Type) {
        KrCoreIncommingQuery(Sender, Start, Type);
    };
    KrCore->OnWarning = [this](TKrCore* Sender, TWarningNotify Warning) {
        KrCoreWarning(Sender, Warning);
    };
    KrCore->OnCommand = [this](TKrCore* Sender, const QString& Command, const QString& User) {
        KrCoreCommand(Sender, Command, User);
    };
    // KrBooks is bound to the same core before its own callbacks are set.
    KrBooks->SetKrCore(KrCore);
    KrBooks->OnBookNotify = [this](const QString& Name, TActionEnum Action, TBookMessages Message) {
        KrBooksBookNotify(Name, Action, Message);
    };
    KrBooks->OnUserList = [this](TKrBooks*, unsigned BookID) { KrBooksUserList(BookID); };
    KrCore->OnUserDetail = [this](TKrCore* Sender, const QString& UID) {
        KrCoreUserDetail(Sender, UID);
    };
    KrCore->OnUserPicture = [this](TKrCore* Sender, const QString& UID) {
        KrCoreUserPicture(Sender, UID);
    };
    // The status result goes only to OnStatusResultHook; when no hook is set, it is dropped.
    KrBooks->OnStatusNotify = [this](TKrBooks*, const QString& ID, int Status) {
        if (OnStatusResultHook)
            OnStatusResultHook(ID, Status);
    };
    // Goes through the global HotListForm, so a change that arrives while that window does not
    // exist is ignored.
    KrBooks->OnBookUserChanged = [](TKrBooks*, const QString& UserID) {
        if (HotListForm)
            HotListForm->RefreshUser(UserID);
    };
    // The window has no place for further participants of a multi-party call.
    KrCore->OnMultiConnect = [](TKrCore*) -> IVideoPanel* { return nullptr; };
    KrCore->OnNotifyTrack = [this](TKrCore* Sender, int Track, int Size, const void* Buffer,
                                   const char* ID) {
        KrCoreNotifyTrack(Sender, Track, Size, Buffer, ID);
    };
}

void TMainForm::CreateActions()
{
    // action makes a QAction wired to a handler; plain makes one without a handler.
    const auto action = [this](auto Handler, bool Checkable = false) {
        auto a = new QAction(this);
        a->setCheckable(Checkable);
        connect(a, &QAction::triggered, this, Handler);
        return a;
    };
    // Commands whose windows come later, and the two conference kinds the window never uses.
    const auto plain = [this](bool Checkable = false) {
        auto a = new QAction(this);
        a->setCheckable(Checkable);
        return a;
    };
    ActionConnect = action([this] { ActionConnectExecute(); });
    ActionDisconnect = action([this] { ActionDisconnectExecute(); });
    ActionConfType = plain();
    // Choosing a private conference sets FConfKind to 0 and refreshes the controls at once.
    ActionConfPrivate = action([this] {
        FConfKind = 0;
        UpdateControls();
    });
    ActionConfMulti = plain(true);
    ActionConfCast = plain(true);
    ActionConfPrivate->setCheckable(true);
    ActionLogin = action([this] { ActionLoginExecute(); });
    ActionPip = action([this] { ActionPipExecute(); });
    ActionPip->setCheckable(true);
    ActionSendVideo = action([this] { ActionSendVideoExecute(); }, true);
    // The three media actions start checked, and each shows the first picture of its pair in
    // FButtonImages: 0, 2 and 4.
    ActionSendVideo->setChecked(true);
    ActionSendAudio = action([this] { ActionSendAudioExecute(); }, true);
    ActionSendAudio->setChecked(true);
    ActionPlayAudio = action([this] { ActionPlayAudioExecute(); }, true);
    ActionPlayAudio->setChecked(true);
    ActionPlayAudio->setIcon(FButtonImages.value(0));
    ActionSendVideo->setIcon(FButtonImages.value(2));
    ActionSendAudio->setIcon(FButtonImages.value(4));
    ActionPhoto = action([this] { ActionPhotoExecute(); });
    ActionEcho = plain();
    ActionStatusPanel = plain();
    ActionHardware = action([this] { ActionHardwareExecute(false); });
    ActionNetwork = action([this] { ActionNetworkExecute(); });
    ActionBook = action([this] { ActionBookExecute(); }, true); // the window checks it
    ActionHistory = action([this] { ActionHistoryExecute(); }, true);
    ActionDSearch = action([this] { ActionDSearchExecute(); }, true);
    ActionChat = action([this] { ActionChatExecute(); }, true); // the chat window checks it
    ActionShowSelfProfile = action([this] { ActionShowSelfProfileExecute(); });
    ActionShowUserProfile = action([this] { ActionShowUserProfileExecute(); });
}

void TMainForm::CreateControls()
{
    auto central = new QWidget(this);
    auto layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    // The call line: the status panel while calling, else the calling box.
    auto callRow = new QWidget(central);
    auto callLayout = new QHBoxLayout(callRow);
    callLayout->setContentsMargins(0, 0, 0, 0);
    StatusPanel = new QWidget(callRow);
    auto statusLayout = new QHBoxLayout(StatusPanel);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    StatusLabel = new TElidedLabel(StatusPanel);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setAlignment(Qt::AlignCenter);
    QFont bold = StatusLabel->font();
    bold.setBold(true);
    StatusLabel->setFont(bold);
    StatusLabel->setWordWrap(true);
    // The status label keeps room for two lines of the bold font, so a status that wraps does not
    // change the row's height.
    StatusLabel->setMinimumHeight(2 * StatusLabel->fontMetrics().height());
    statusLayout->addWidget(StatusLabel);
    SeSkinLabel1 = PlainLabel(callRow);
    CallingID = new QComboBox(callRow);
    CallingID->setObjectName(QStringLiteral("CallingID"));
    CallingID->setEditable(true);
    CallingID->setInsertPolicy(QComboBox::NoInsert);
    CallingID->lineEdit()->setMaxLength(255);
    // Addresses and the history can be long: the box takes the room the row has.
    CallingID->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    CallingID->setMinimumContentsLength(CallingIDShownChars);
    CallingID->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Both the combo box and its inner line edit are filtered, since typing and focus go to the
    // line edit of an editable combo box.
    CallingID->installEventFilter(this);
    CallingID->lineEdit()->installEventFilter(this);
    connect(CallingID, &QComboBox::editTextChanged, this, [this] { CallingIDChange(); });
    ConnectButton = ActionButton(ActionConnect, callRow);
    DisconnectButton = ActionButton(ActionDisconnect, callRow);
    MultiButton = ActionButton(ActionConfType, callRow);
    MultiButton->hide();
    callLayout->addWidget(StatusPanel, 1);
    callLayout->addWidget(SeSkinLabel1);
    callLayout->addWidget(CallingID, 1);
    callLayout->addWidget(ConnectButton);
    callLayout->addWidget(DisconnectButton);
    callLayout->addWidget(MultiButton);
    ConnectButton->setIcon(style()->standardIcon(QStyle::SP_DialogYesButton));
    DisconnectButton->setIcon(style()->standardIcon(QStyle::SP_DialogNoButton));
    ConnectButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    DisconnectButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout->addWidget(callRow);

    // The picture and the tool buttons beside it.
    auto screenRow = new QWidget(central);
    auto screenLayout = new QHBoxLayout(screenRow);
    screenLayout->setContentsMargins(0, 0, 0, 0);
    ScreenPanel = new QWidget(screenRow);
    // The panel is 4 pixels larger each way than the 320x240 video, leaving a 2-pixel border
    // around the picture.
    ScreenPanel->setFixedSize(324, 244);
    MainVideoPanel = new TVideoPanel(ScreenPanel);
    MainVideoPanel->setGeometry(2, 2, 320, 240);
    MainVideoPanel->setContextMenuPolicy(Qt::ActionsContextMenu);
    SelfInButton = new TRegionButton(MainVideoPanel);
    SelfInButton->SetGlyph(SelfViewGlyph());
    // Bottom left of the picture, 4 pixels in: y is 240 minus the button's height minus 4.
    SelfInButton->move(4, 240 - SelfInButton->height() - 4);
    // Clicking goes through ActionPip, so its check state and its handler stay in step with the
    // menu.
    SelfInButton->OnClick = [this] { ActionPip->trigger(); };
    SelfInButton->hide();
    RecordIndicator = new TRegionButton(MainVideoPanel);
    RecordIndicator->SetGlyph(RecordGlyph());
    // Top right, 4 pixels in: x is 320 - 32 - 4 = 284.
    RecordIndicator->move(320 - 32 - 4, 4);
    RecordIndicator->hide();
    ToolPanel = new QWidget(screenRow);
    auto toolLayout = new QVBoxLayout(ToolPanel);
    toolLayout->setContentsMargins(0, 0, 0, 0);
    QualityImage = new QLabel(ToolPanel);
    QualityImage->setFixedSize(32, 20);
    BookButton = ActionButton(ActionBook, ToolPanel);
    ChatButton = ActionButton(ActionChat, ToolPanel);
    HistoryButton = ActionButton(ActionHistory, ToolPanel);
    SearchButton = ActionButton(ActionDSearch, ToolPanel);
    MMPhotoButton = ActionButton(ActionPhoto, ToolPanel);
    for (QToolButton* button : {BookButton, ChatButton, HistoryButton, SearchButton, MMPhotoButton})
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolLayout->addWidget(QualityImage, 0, Qt::AlignHCenter);
    toolLayout->addWidget(BookButton);
    toolLayout->addWidget(ChatButton);
    toolLayout->addWidget(HistoryButton);
    toolLayout->addWidget(SearchButton);
    toolLayout->addWidget(MMPhotoButton);
    toolLayout->addStretch(1);
    screenLayout->addWidget(ScreenPanel);
    screenLayout->addWidget(ToolPanel, 1);
    layout->addWidget(screenRow);

    // Volumes and saturation.
    SetupPanel = new QWidget(central);
    auto setupLayout = new QHBoxLayout(SetupPanel);
    setupLayout->setContentsMargins(0, 0, 0, 0);
    VolumeButton = ActionButton(ActionPlayAudio, SetupPanel);
    VolumeBar = Bar(100, Qt::Horizontal, SetupPanel);
    RecButton = ActionButton(ActionSendAudio, SetupPanel);
    RecBar = Bar(1000, Qt::Horizontal, SetupPanel);
    RecLevelBar = new QProgressBar(SetupPanel);
    RecLevelBar->setOrientation(Qt::Vertical);
    RecLevelBar->setRange(0, 100);
    RecLevelBar->setTextVisible(false);
    RecLevelBar->setFixedSize(8, 24);
    VideoButton = ActionButton(ActionSendVideo, SetupPanel);
    SaturationBar = Bar(200, Qt::Horizontal, SetupPanel);
    EchoButton = ActionButton(ActionEcho, SetupPanel);
    EchoButton->hide();
    for (QWidget* control :
         std::initializer_list<QWidget*>{VolumeButton, VolumeBar, RecButton, RecBar, RecLevelBar,
                                         VideoButton, SaturationBar, EchoButton})
        setupLayout->addWidget(control);
    // Dragging a bar only sets the level; it never toggles the action it follows.
    connect(VolumeBar, &QSlider::valueChanged, this, [this] { VolumeBarChange(); });
    connect(RecBar, &QSlider::valueChanged, this, [this] { RecBarChange(); });
    connect(SaturationBar, &QSlider::valueChanged, this, [this] { SaturationBarChange(); });
    // The bars follow only the enabled state of their actions, never the checked state.
    connect(ActionPlayAudio, &QAction::enabledChanged, VolumeBar, &QWidget::setEnabled);
    connect(ActionSendAudio, &QAction::enabledChanged, RecBar, &QWidget::setEnabled);
    // The call line's status panel shows or hides whenever ActionStatusPanel does.
    connect(ActionStatusPanel, &QAction::visibleChanged, this,
            [this] { StatusPanel->setVisible(ActionStatusPanel->isVisible()); });
    layout->addWidget(SetupPanel);
    setCentralWidget(central);

    // Four cells; SetConferencePanelWidths sizes the first three, with 0 the status text and its
    // picture and 1 and 2 the rates.
    for (int panel = 0; panel < 4; ++panel) {
        auto statusPanel = new TStatusPanel(statusBar());
        statusBar()->addWidget(statusPanel);
        StatusBarPanels.append(statusPanel);
    }
    statusBar()->setSizeGripEnabled(false);
}

void TMainForm::CreateMenus()
{
    QMenuBar* bar = menuBar();
    bar->addAction(ActionLogin);
    // Menu titles and item texts start empty; Localize fills them in.
    CustomItem3 = bar->addMenu(QString());
    SelfViewItem = CustomItem3->addAction(QString());
    SelfViewItem->setCheckable(true);
    // The menu item forwards to ActionPip; nothing here ties its own check mark to the action.
    connect(SelfViewItem, &QAction::triggered, this, [this] { ActionPip->trigger(); });
    CustomItem3->addAction(ActionBook);
    CustomItem3->addAction(ActionChat);
    CustomItem3->addAction(ActionHistory);
    CustomItem3->addAction(ActionDSearch);
    CustomItem3->addAction(ActionShowSelfProfile);

    SetupItem = bar->addMenu(QString());
    SetupItem->addAction(ActionHardware);
    SetupItem->addAction(ActionNetwork);
    PreferencesItem = SetupItem->addAction(QString(), this, [this] { PreferencesItemClick(); });
    SetupItem->addSeparator();
    SkinItem = SetupItem->addMenu(QString());
    DefaultItem = new QAction(this);
    DefaultItem->setObjectName(QStringLiteral("DefaultItem"));
    DefaultItem->setCheckable(true);
    connect(DefaultItem, &QAction::triggered, this, [this] { DefaultItemClick(); });
    SetupItem->addSeparator();
    LangItem = SetupItem->addMenu(QString());
    DefaultLItem = new QAction(this);
    DefaultLItem->setObjectName(QStringLiteral("DefaultLItem"));
    DefaultLItem->setCheckable(true);
    connect(DefaultLItem, &QAction::triggered, this, [this] { DefaultLItemClick(); });
    // Offers of further skins and languages come from the service, once it
    // names them, and are fetched as their submenu opens.
    GetMoreItem = new QMenu(this);
    GetMoreLItem = new QMenu(this);
    FakeItem = new QAction(this);
    FakeLItem = new QAction(this);
    // The placeholders are shown but cannot be chosen.
    for (QAction* placeholder : {FakeItem, FakeLItem})
        placeholder->setEnabled(false);
    // After ResetOffers, both offer menus are disabled here.
    ResetOffers();
    GetMoreItem->menuAction()->setEnabled(false);
    GetMoreLItem->menuAction()->setEnabled(false);
    connect(GetMoreItem, &QMenu::aboutToShow, this, [this] { GetMoreItemClick(); });
    connect(GetMoreLItem, &QMenu::aboutToShow, this, [this] { GetMoreLItemBeforeDropDown(); });

    HelpItem = bar->addMenu(QString());
    OnlineItem = HelpItem->addAction(QString(), this, [this] { OnlineItemClick(); });
    AboutItem = HelpItem->addAction(QString(), this, [this] { AboutButtonClick(); });
    HelpItem->addSeparator();
    SysInfoItem = HelpItem->addAction(QString(), this, [this] { SysInfoItemClick(); });

    // Restore acts only while Tray->PopupMenu() is set; ExitProgram and FormClose set it to null,
    // so the item does nothing once closing has begun.
    Restore1 = TrayMenu->addAction(QString(), this, [this] {
        if (Tray->PopupMenu())
            RestoreFromTray();
    });
    TrayMenu->addSeparator();
    TrayMenu->addAction(ActionLogin);
    // Exits through ExitProgram when the form exists, otherwise quits the application directly.
    Exit1 = TrayMenu->addAction(QString(), this, [] {
        if (MainForm)
            MainForm->ExitProgram();
        else
            QApplication::quit();
    });
    // A left click restores the window only when it was hidden to the tray.
    Tray->OnMouseUp = [this](TSysTray*, Qt::MouseButton Button, bool) {
        if (Button == Qt::LeftButton && FHiddenToTray)
            RestoreFromTray();
    };

    // These actions form the video panel's right-click menu, as its policy is ActionsContextMenu.
    MainVideoPanel->addAction(SelfViewItem);
    MainVideoPanel->addAction(ActionBook);
    MainVideoPanel->addAction(ActionChat);
    MainVideoPanel->addAction(ActionHistory);
    MainVideoPanel->addAction(ActionDSearch);
    MainVideoPanel->addAction(ActionHardware);
    MainVideoPanel->addAction(ActionNetwork);
    MainVideoPanel->addAction(PreferencesItem);
    MainVideoPanel->addAction(ActionShowSelfProfile);
    MainVideoPanel->installEventFilter(this);
    statusBar()->installEventFilter(this);
}

void TMainForm::ApplyBuiltInSkin()
{
    TSkinEngine::Instance().UseBuiltIn();
}

void TMainForm::FormCreate()
{
    // 1. Built-in skin and the extra tray picture.
    ApplyBuiltInSkin();
    // The extra picture is appended after the eight state dots, so it takes index 8 of FImageList;
    // the mask is applied only when its size matches the image.
    if (ResourceExists(QStringLiteral("TRAYICON")) && ResourceExists(QStringLiteral("TRAYMASK"))) {
        QPixmap image(QStringLiteral(":/raw/TRAYICON"));
        const QBitmap mask = QBitmap::fromPixmap(QPixmap(QStringLiteral(":/raw/TRAYMASK")));
        if (!image.isNull() && mask.size() == image.size())
            image.setMask(mask);
        FImageList.append(QIcon(image));
    }

    // 2. Names of the program.
    KrCore->AppName = ReadResourceText(QStringLiteral("APPNAME"));
    KrCore->FullName = ReadResourceText(QStringLiteral("FULLNAME"));
    KrCore->RegString = ReadResourceText(QStringLiteral("REGSTRING"));
    KrCore->Version = ReadResourceText(QStringLiteral("VERSTRING"));

    // 3. Helpers and state.
    FCallProcess = std::make_unique<TCallProcess>(this);
    FIncomingStarter = std::make_unique<TIncommingStarter>(this);
    FMissedCount = 0;
    FMissedSince = QDateTime::currentDateTime();

    // 4.
    if (NeedsScreenFont())
        ApplyScreenFont(this);

    // 5. Tray.
    SetTray(6, LoadLocalizedString(54933));
    Tray->SetVisible(true);
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    MainWindowReady = true;

    // 6. The size; the window is placed once its buttons are settled (below).
    // Nothing in the window grows with it, so it keeps the size its controls
    // need, at least the one it starts with, and the user does not resize it.
    ensurePolished(); // the skin's fonts set the controls' sizes
    // expandedTo takes the larger value for each side: a hint of 460x400 becomes 482x420, and one
    // of 500x380 becomes 500x420.
    resize(sizeHint().expandedTo(QSize(482, 420)));
    layout()->activate();
    // Activating first gives the central widget its laid-out size, which then becomes its minimum;
    // with SetFixedSize the window keeps the size its layout asks for, so the user cannot resize
    // it.
    centralWidget()->setMinimumSize(centralWidget()->size());
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    layout()->activate();

    // 7. System information needs its helper files beside the program.
    const QDir folder(TPaths::ProgramDir());
    // Only the presence of both helper files is checked; if either is missing, the item stays
    // disabled.
    SysInfoItem->setEnabled(folder.exists(QStringLiteral("hardwaretest.bat")) &&
                            folder.exists(QStringLiteral("hardwaretest.exe")));

    // 9. The engine, on the server the command line names.
    KrCore->Initialize(StartupValues.ServerName, StartupValues.ServerAddress,
                       StartupValues.ServerPort, StartupValues.ServerFile);

    // 10.
    Localize();
    // Side windows exist only if the program made them; each gets the core and the books before it
    // is used.
    if (HotListForm) {
        HotListForm->KrBooks = KrBooks;
        HotListForm->KrCore = KrCore;
    }
    if (SearchForm) {
        SearchForm->KrBooks = KrBooks;
        SearchForm->KrCore = KrCore;
    }
    if (HistoryForm) {
        HistoryForm->KrBooks = KrBooks;
        HistoryForm->KrCore = KrCore;
    }
    if (NetTestForm)
        NetTestForm->KrCore = KrCore;
    if (ChatForm) {
        ChatForm->KrCore = KrCore;
        ChatForm->ChatAction = ActionChat;
        // Chat text goes through the global ChatForm, checked on every message, so messages are
        // dropped once the window is gone.
        KrCore->OnMessage = [](TKrCore* Sender, bool System, const QString& Text,
                               const QString& User) {
            if (ChatForm)
                ChatForm->ReceiveMessage(Sender, System, Text, User);
        };
    }
    setWindowTitle(KrCore->FullName);

    // 11-12. First run, language and self view.
    ReadFirstRunState();
    TKrValue locale;
    KrCore->ReadSetting(LocaleSetting, true, locale);
    ActionPip->setChecked(ReadBoolSetting(*KrCore, QStringLiteral("ShowSelf")));
    FLanguageFile = locale.AsText();
    // A stored language file that does not load is forgotten, so the built-in language stays and
    // FormClose saves an empty choice.
    if (!FLanguageFile.isEmpty()) {
        const HMODULE module =
            LoadLanguageModule(TAddOnFiles::Locate(LanguageAddOns, FLanguageFile));
        if (module) {
            UseLanguageModule(module);
            LocalizeAllForms();
        } else {
            FLanguageFile.clear();
        }
    }

    // 13.
    ApplyStartSkin();

    // 15, before the window is placed: changing its buttons may move it.
    if (!KrCore->DirectX())
        setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    // 14. Where the window was when the program last ended, or centred on the
    //     screen; the side windows beside it.
    PlaceMainWindow();
    PlaceSideWindows();

    // 16. The chat's font size and the colour of the own lines.
    if (ChatForm) {
        // Without stored flags, the chat's default size index is used; an index outside 0 to 15
        // falls back to 0.
        const int size =
            KrCore->FlagsStored() ? KrCore->aFlags.int1 : TChatForm::DefaultFontSizeIndex;
        ChatForm->FontSizeEdit->setCurrentIndex(size >= 0 && size <= 15 ? size : 0);
        ChatForm->SetColor(ColorFromFlag(KrCore->aFlags.int4));
        ChatForm->ApplyColor();
    }

    // 17. Stored values.
    SaturationBar->setValue(KrCore->Saturation());
    VolumeBar->setValue(KrCore->PlayVolume());
    RecBar->setValue(KrCore->RecVolume());
    // The stored history fills the drop-down, and the edit text is cleared so no entry appears
    // chosen.
    CallingID->addItems(KrCore->History);
    CallingID->setEditText(QString());

    // 18.
    QApplication::processEvents();
    LoadPlugins();

    // 19-20. Own picture.
    ReadCaptureFormat();
    KrCore->StartSender(MainVideoPanel, FVideoWidth, FVideoHeight, FAudioRate);
    // Outside a conference the rate panels get width 0, and the status text takes the whole bar.
    SetConferencePanelWidths(false);
    if (CameraSelected())
        MainVideoPanel->StartRender();

    // 21.
    if (SplashForm)
        SplashForm->close();
    // Without a notification area a hidden window could not be found again:
    // such a start is a minimised one.
    if (StartupValues.StartHidden && !FFirstRun)
        FHiddenToTray = TSysTray::SystemTrayAvailable();
    else
        StartupValues.StartHidden = false;

    // 22.
    BuildSkinMenu();
    BuildLanguageMenu();
    KrCore->ReadProxySettings();
    KrCore->ReadConnectionType();
    ShowQualityImage(5);
    MultiButton->hide();
    // From here on, restoring from the tray, minimising to it and closing all take effect.
    MainWindowClosing = false;
    UpdateControls();
    KrCore->SetCurrentServer(KrCore->CurrentServer());
    Tray->SetPopupMenu(TrayMenu);
    // When the session manager asks for data to be committed, the program exits through
    // ExitProgram.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { ExitProgram(); });

    // A window hidden to the tray is not shown at all; only the tray icon appears.
    if (FHiddenToTray)
        return;
    if (StartupValues.StartHidden)
        showMinimized();
    else
        show();
}

void TMainForm::ReadFirstRunState()
{
    FFirstRun = FFirstRunNetwork = false;
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKey(ApplicationKey(*KrCore), true))
        return;
    // A missing value counts as 0. For 0 or 1, audio is prepared, 3 is written and both flags
    // become true; for 2, audio is prepared and 3 is written but the flags stay false; for 3 or
    // more, nothing happens.
    const std::optional<quint32> initialized =
        registry.ValueExists(QStringLiteral("Initialized"))
            ? registry.ReadInteger(QStringLiteral("Initialized"))
            : std::optional<quint32>(0);
    if (!initialized) // there but unreadable: leave it and skip the first run
        return;
    if (*initialized >= 3)
        return;
    const bool firstRun = *initialized < 2;
    KrCore->PrepareAudio();
    // The flags are set only if 3 was stored, so a run that could not record itself is not treated
    // as a first run.
    if (registry.WriteInteger(QStringLiteral("Initialized"), 3))
        FFirstRun = FFirstRunNetwork = firstRun;
}

void TMainForm::ReadCaptureFormat()
{
    FVideoWidth = 320;
    FVideoHeight = 240;
    FAudioRate = 8000;
    TRegistry registry(HKEY_CURRENT_USER);
    if (!registry.OpenKey(ApplicationKey(*KrCore) + CurrentConfigurationKey, true))
        return;
    // The format packs width/8 in the low byte, height/8 in the next and an audio code in the
    // third. Example: 0x00011E28 gives 40 × 8 = 320, 30 × 8 = 240 and code 1, 11025 Hz.
    const quint32 format = registry.ReadInteger(QStringLiteral("Format")).value_or(0);
    const quint32 width = format & 0xFF;
    const quint32 height = (format >> 8) & 0xFF;
    // A width byte of 19 or less (152 pixels) or a height byte of 14 or less (112) keeps all three
    // defaults, the audio rate included.
    if (width <= 19 || height <= 14)
        return;
    FVideoWidth = int(width * 8);
    FVideoHeight = int(height * 8);
    switch ((format >> 16) & 0xFF) {
    case 1:
        FAudioRate = 11025;
        break;
    case 2:
        FAudioRate = 22050;
        break;
    default:
        FAudioRate = 8000;
    }
}

void TMainForm::PlaceMainWindow()
{
    layout()->activate(); // placed at the size its settled controls give it
    TKrValue kept;
    KrCore->ReadSetting(MainWindowPlaceSetting, true, kept);
    const std::optional<QRect> stored = PlaceFromText(kept.AsText());
    // A place on a screen that is gone, or off every screen, leaves the window centred.
    // The window keeps the size its controls need; only its place is restored.
    if (const std::optional<QRect> place =
            stored ? OnAScreen(QRect(stored->topLeft(), size()), ScreenAreas()) : std::nullopt) {
        // The window's own area, not its frame: a window manager may tell the
        // frame's size only after the window showed, so a frame position read
        // at the end and set at the start would move the window at every start.
        setGeometry(QRect(place->topLeft(), size()));
        // Lets moveEvent check the frame once, when the window system first reports where the
        // window is.
        FFitFrameOnScreen = true;
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Centred on the primary screen's full geometry and kept at 0 or more: a 500-wide window
        // on a 1920-wide screen goes to x 710, and one wider than the screen goes to 0.
        move(qMax(0, (area.width() - width()) / 2), qMax(0, (area.height() - height()) / 2));
    }
}

void TMainForm::PlaceSideWindows()
{
    for (QWidget* window : SideWindows())
        if (window) {
            // Each side window takes the main window's height, keeps its own width and is then
            // placed beside it.
            window->resize(window->width(), height());
            PlaceBesideMe(window);
        }
}

void TMainForm::PlaceBesideMe(QWidget* Window)
{
    // The side window's framed size is placed against this window's frame on this window's screen,
    // with Right listed before Left.
    PlaceFrameAt(Window,
                 PlaceBeside(frameGeometry(), FramedSize(Window, this), ScreenAreaOf(this),
                             {TSide::Right, TSide::Left}),
                 this);
}

void TMainForm::BindEngineWindow()
{
    // The engine gets the handle of FWindow, the same target that receives KR_WM_PROXY_AUTH.
    KrCore->SetProxyDialog(FWindow->Handle());
}

bool TMainForm::CameraSelected() const
{
    const int camera = KrCore->CurrentVideoCapture();
    // Index 0 does not count as a camera, and neither does an index past the end of the device
    // list.
    return camera > 0 && camera < KrCore->VideoCaptureDevices().size();
}

// ---- Window messages ------------------------------------------------------------

void TMainForm::HandleWindowMessage(TMessage& Message)
{
    // Messages of any other kind are ignored.
    switch (Message.Msg) {
    case KR_WM_STATUS:
        KrCore->HandleEngineMessage(Message);
        break;
    case KR_WM_CALL:
        HandleCallMessage(Message);
        break;
    case KR_WM_PROXY_AUTH:
        ProxyAuthentication(Message);
        break;
    case WM_MISSED_CALLS:
        ShowMissedCalls();
        break;
    default:
        break;
    }
}

void TMainForm::ProxyAuthentication(TMessage& Message)
{
    // WParam and LParam carry the user name and password as char pointers. If either is null, the
    // result is 0 without asking. The result goes both into Message.Result and to ProxyDialogEnd.
    auto userName = reinterpret_cast<char*>(Message.WParam);
    auto password = reinterpret_cast<char*>(Message.LParam);
    const int result =
        userName && password ? RunProxyAuthentication(*KrCore, userName, password) : 0;
    Message.Result = result;
    KrCore->ProxyDialogEnd(result);
}

void TMainForm::Localize()
{
    const auto text = [](int Id) { return LoadLocalizedString(Id); };
    const QString hint = text(54877);
    CallingID->setToolTip(hint);
    // While the box shows the hint as its text, that text is replaced with the hint in the new
    // language.
    if (FShowsHint)
        CallingID->setEditText(hint);
    ActionConnect->setText(text(54878));
    ActionDisconnect->setText(text(54879));
    ActionBook->setText(text(55340));
    ActionBook->setToolTip(text(55138));
    ActionHistory->setText(text(54851));
    ActionHistory->setToolTip(text(55175));
    ActionDSearch->setText(text(54852));
    ActionDSearch->setToolTip(text(55141));
    ActionChat->setText(text(54855));
    ActionChat->setToolTip(text(55189));
    ActionPhoto->setText(text(55307));
    ActionPhoto->setToolTip(text(55348));
    ActionShowSelfProfile->setText(text(55308));
    ActionShowUserProfile->setText(text(55327));
    CustomItem3->setTitle(text(54848));
    SelfViewItem->setText(text(54849));
    AboutItem->setText(text(55181));
    HelpItem->setTitle(text(55182));
    OnlineItem->setText(text(54860));
    SysInfoItem->setText(text(54861));
    ActionConfCast->setText(text(55341));
    ActionConfMulti->setText(text(55342));
    ActionConfPrivate->setText(text(55343));
    SetupItem->setTitle(text(55155));
    ActionHardware->setText(text(54862));
    LangItem->setTitle(text(54863));
    DefaultLItem->setText(text(55301));
    ActionNetwork->setText(text(55157));
    PreferencesItem->setText(text(55158));
    SkinItem->setTitle(text(55159));
    DefaultItem->setText(text(55160));
    GetMoreItem->setTitle(text(55156));
    GetMoreLItem->setTitle(text(55156));
    SeSkinLabel1->setText(text(54835));
    ActionEcho->setToolTip(text(54837));
    RecBar->setToolTip(text(54838));
    ActionSendAudio->setToolTip(text(54839));
    SaturationBar->setToolTip(text(54840));
    ActionSendVideo->setToolTip(text(55129));
    VolumeBar->setToolTip(text(55125));
    ActionPlayAudio->setToolTip(text(55130));
    // Status modes 0 and 1 each have their own text; every other mode shows a text with the user's
    // own display name in it.
    switch (KrCore->StatusMode()) {
    case 0:
        StatusBarPanels[0]->SetText(text(54933));
        break;
    case 1:
        StatusBarPanels[0]->SetText(text(54934));
        break;
    default:
        StatusBarPanels[0]->SetText(FormatText(text(54870), {KrCore->MyDisplayName()}));
    }
    StatusBarPanels[1]->SetText(text(54868));
    StatusBarPanels[2]->SetText(text(54869));
    Exit1->setText(text(55163));
    Restore1->setText(text(55185));
    UpdateControls();
}

// ---- Status bar and tray ----------------------------------------------------------

void TMainForm::SetTray(int ImageIndex, const QString& Hint)
{
    FTrayIndex = ImageIndex;
    // The hint is cut to 255 characters; an index outside FImageList keeps the previous icon but
    // still changes the hint.
    FTrayHint = Hint.left(255);
    if (ImageIndex >= 0 && ImageIndex < FImageList.size())
        Tray->SetIcon(FImageList.at(ImageIndex));
    Tray->SetHint(FTrayHint);
}

TSelfMainForm* TMainForm::SelfView() const
{
    return FSelfView;
}

TInfoFormForm* TMainForm::InfoForm() const
{
    return FInfoForm;
}

QString TMainForm::TrayHint() const
{
    return FTrayHint;
}

void TMainForm::SetStatusPanel0(const QString& Text, int ImageIndex)
{
    // The picture index here refers to FStatusImages, not to the tray's FImageList.
    StatusBarPanels[0]->SetText(Text);
    StatusBarPanels[0]->SetImage(ImageIndex, FStatusImages);
}

void TMainForm::SetConferencePanelWidths(bool InConference)
{
    FConferenceLayout = InConference;
    // Example, with ScaledX leaving its values unchanged and a bar 616 wide: room is 600. In a
    // conference, rates is at least 110 or the wider rate text, but at most 200, so the status
    // gets 600 - 2 × 110 = 380 when both texts fit in 110.
    const int room = qMax(0, statusBar()->width() - ScaledX(StatusBarReserve));
    // The rates take the room their texts need, both ways, but leave the
    // status text at least as much as each of them.
    int rates = 0;
    if (InConference)
        rates = qMin(qMax(ScaledX(RatePanelWidth),
                          qMax(StatusBarPanels[1]->TextWidth(), StatusBarPanels[2]->TextWidth())),
                     room / 3);
    StatusBarPanels[1]->SetPanelWidth(rates);
    StatusBarPanels[2]->SetPanelWidth(rates);
    StatusBarPanels[0]->SetPanelWidth(room - 2 * rates);
}

int TMainForm::StatusBarWidth(int Panel) const
{
    // A panel index out of range gives 0 here, an empty text in StatusBarText and -1 in
    // StatusBarImage.
    return StatusBarPanels.value(Panel) ? StatusBarPanels[Panel]->PanelWidth() : 0;
}

QString TMainForm::StatusBarText(int Panel) const
{
    return StatusBarPanels.value(Panel) ? StatusBarPanels[Panel]->Text() : QString();
}

int TMainForm::StatusBarImage(int Panel) const
{
    return StatusBarPanels.value(Panel) ? StatusBarPanels[Panel]->ImageIndex() : -1;
}

void TMainForm::ShowQualityImage(int Index)
{
    // An index outside 0 to 5 is ignored, and the previous picture stays.
    if (Index < 0 || Index >= FQualityList.size())
        return;
    FQualityIndex = Index;
    QualityImage->setPixmap(FQualityList.at(Index).pixmap(32, 20));
}

// ---- Tray and side windows -----------------------------------------------------------

void TMainForm::TrayButtonClick()
{
    if (FHiddenToTray)
        return;
    // Without a notification area nothing could bring a hidden window back.
    if (!TSysTray::SystemTrayAvailable()) {
        showMinimized();
        return;
    }
    // The self view is hidden together with the main window.
    FHiddenToTray = true;
    if (FSelfView && FSelfView->isVisible())
        FSelfView->hide();
    hide();
}

void TMainForm::RestoreFromTray()
{
    if (MainWindowClosing)
        return;
    // After a hide to the tray, show() brings the window back and UpdateSelfViewState decides
    // about the self view.
    if (FHiddenToTray || !isVisible()) {
        FHiddenToTray = false;
        show();
        UpdateSelfViewState();
    }
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    // With the history window open, the book and search windows are hidden, so only the history
    // stays beside the main window.
    if (HistoryForm && HistoryForm->isVisible()) {
        if (SearchForm)
            SearchForm->hide();
        if (HotListForm)
            HotListForm->hide();
    }
}

void TMainForm::resizeEvent(QResizeEvent* Event)
{
    QMainWindow::resizeEvent(Event);
    // Keeps the current layout, in or out of a conference, and recomputes the panel widths for the
    // new bar width.
    SetConferencePanelWidths(FConferenceLayout);
}

void TMainForm::moveEvent(QMoveEvent* Event)
{
    QMainWindow::moveEvent(Event);

    // The window system's first word on where the window is comes with its frame.
    if (!FFitFrameOnScreen || !Event->spontaneous())
        return;
    // Only the first spontaneous move after a restored place is handled. If the frame then spills
    // off its screen, the window shrinks by the overhang and moves to the fitted spot; for
    // example, a frame 20 pixels too wide gives a window 20 pixels narrower.
    FFitFrameOnScreen = false;
    const QRect frame = frameGeometry();
    const QRect fitted = FittedInto(frame, ScreenAreaOf(this));
    if (fitted == frame)
        return;
    resize(size() - (frame.size() - fitted.size()));
    move(fitted.topLeft());
}

void TMainForm::changeEvent(QEvent* Event)
{
    QMainWindow::changeEvent(Event);
    if (Event->type() == QEvent::ThemeChange)
        SkinThemeChanged();
    // Minimizing hides the window to the tray, where there is one, once the
    // minimizing is done.
    if (Event->type() == QEvent::WindowStateChange && isMinimized() && !MainWindowClosing &&
        TSysTray::SystemTrayAvailable())
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The minimised bit is cleared before hiding, so a later show() brings back a
                // normal window, not a minimised one.
                setWindowState(windowState() & ~Qt::WindowMinimized);
                TrayButtonClick();
            },
            Qt::QueuedConnection);
}

void TMainForm::showEvent(QShowEvent* Event)
{
    QMainWindow::showEvent(Event);
    // Showing the window lifts an engine pause; hideEvent sets it again.
    if (KrCore->Pause())
        KrCore->SetPause(false);
}

void TMainForm::hideEvent(QHideEvent* Event)
{
    QMainWindow::hideEvent(Event);
    // Hiding pauses the engine, except in status mode 4 and while the window is being built or
    // closed.
    if (KrCore->StatusMode() != 4 && !MainWindowClosing)
        KrCore->SetPause(true);
}

void TMainForm::ToggleSideWindow(QWidget* Target)
{
    const int mode = KrCore->StatusMode();
    // The scope guard updates the action check marks on every way out, including the early
    // returns.
    const auto done = qScopeGuard([this] { SideWindowsChanged(); });
    // In mode 1 any side-window command runs the login action instead.
    if (mode == 1) {
        ActionLogin->trigger();
        return;
    }
    if (!Target)
        return;
    // An open window is closed in any mode other than 1; opening one needs a mode other than 0 and
    // 1.
    if (Target->isVisible()) {
        Target->hide();
        return;
    }
    if (mode == 0)
        return;
    const QList<QWidget*> lists{HotListForm, HistoryForm, SearchForm};
    QWidget* replaced = nullptr;
    // Every other open list and the chat are hidden, but only a list gives the spot the new window
    // takes.
    for (QWidget* window : lists + QList<QWidget*>{ChatForm})
        if (window && window != Target && window->isVisible()) {
            if (lists.contains(window))
                replaced = window;
            window->hide();
        }
    if (replaced) {
        // The lists and the chat share one place: where the replaced window was.
        const QPoint shared = replaced->pos();
        PlaceFrameAt(
            Target,
            FittedInto(QRect(shared, FramedSize(Target, this)), ScreenAreaOf(replaced)).topLeft(),
            this);
        // When the window taking the spot is not a list, the remaining lists move there too, so
        // each later opens in the same place.
        if (!lists.contains(Target))
            for (QWidget* window : lists)
                if (window && window != replaced)
                    PlaceFrameAt(window, shared, this);
    } else {
        // Beside the main window where it is now, which may not be where it was.
        PlaceBesideMe(Target);
    }
    Target->show();
}

void TMainForm::ActionBookExecute()
{
    ToggleSideWindow(HotListForm);
}

void TMainForm::SideWindowsChanged()
{
    // The actions show whether their window is open, also when a command opened nothing.
    ActionBook->setChecked(HotListForm && HotListForm->isVisible());
    ActionChat->setChecked(ChatForm && ChatForm->isVisible());
    ActionHistory->setChecked(HistoryForm && HistoryForm->isVisible());
    ActionDSearch->setChecked(SearchForm && SearchForm->isVisible());
}

void TMainForm::ActionHistoryExecute()
{
    ToggleSideWindow(HistoryForm);
}

void TMainForm::ActionDSearchExecute()
{
    ToggleSideWindow(SearchForm);
}

void TMainForm::ActionChatExecute()
{
    ToggleSideWindow(ChatForm);
}

void TMainForm::HideSideLists()
{
    for (QWidget* window : {static_cast<QWidget*>(HistoryForm), static_cast<QWidget*>(HotListForm),
                            static_cast<QWidget*>(SearchForm)})
        if (window)
            window->hide();
}

int TMainForm::ConfirmAction(const QString& Text, const QString& SettingName)
{
    // When the setting is already true, the question is skipped and the answer is yes.
    if (ReadBoolSetting(*KrCore, SettingName))
        return mrYes;
    TWarningForm dialog(this);
    dialog.SetQuestion(Text);
    // Any other ending, closing the dialog included, counts as mrNo.
    const int result = dialog.exec() == mrYes ? mrYes : mrNo;
    // The setting takes the check box's state each time the dialog has run, so a ticked box skips
    // the question next time.
    KrCore->WriteSetting(SettingName, TKrValue::Boolean(dialog.TeCheckBox1->isChecked()));
    return result;
}

bool TMainForm::NeedsScreenFont()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Example: a screen at 120 logical dpi needs the screen font; one at 96.3 rounds to 96 and
    // does not.
    return screen && qRound(screen->logicalDotsPerInch()) != DesignDotsPerInch;
}

void TMainForm::ApplyScreenFont(QWidget* Component)
{
    // Family and size only: a bold or italic label stays bold or italic.
    const auto apply = [](QWidget* Widget) {
        QFont font = Widget->font();
        font.setFamily(QStringLiteral("Arial"));
        // The fixed size of 11 pixels keeps the text the same pixel size whatever the screen's
        // dpi.
        font.setPixelSize(11);
        Widget->setFont(font);
    };
    apply(Component);
    // findChildren searches recursively, so every descendant is changed, not just the direct
    // children.
    for (QWidget* child : Component->findChildren<QWidget*>())
        apply(child);
}

void TMainForm::SkinThemeChanged()
{
    if (OnSkinChangeHook)
        OnSkinChangeHook();
    // Runs for both skin changes and system theme changes; the screen font is applied again after
    // the hook.
    if (NeedsScreenFont())
        ApplyScreenFont(this);
}

void TMainForm::PostURL(const QString& Text)
{
    if (ChatForm)
        ChatForm->PushURL(Text);
}

bool TMainForm::ScreenSaverInhibited() const
{
    return FScreenSaver->Inhibited();
}

// ---- Closing ----------------------------------------------------------------------------

void TMainForm::closeEvent(QCloseEvent* Event)
{
    // A refused close leaves the window open; only an accepted close runs FormClose.
    if (!FormCloseQuery()) {
        Event->ignore();
        return;
    }
    Event->accept();
    FormClose();
}

bool TMainForm::FormCloseQuery()
{
    // A close is refused while the window is still being built and after FormClose has run.
    if (MainWindowClosing)
        return false;
    // An exit requested through ExitProgram always goes ahead.
    if (FExitRequested)
        return true;
    // Without CloseToTray the close goes ahead. With it, the user is offered to end a running
    // call, the window goes to the tray and the close is refused.
    if (!ReadBoolSetting(*KrCore, QStringLiteral("CloseToTray")))
        return true;
    // The call may end while the question is open.
    if (InCall() &&
        ConfirmAction(LoadLocalizedString(54888), QStringLiteral("AskConfirmation")) == mrYes &&
        InCall())
        KrCore->HangUp();
    TrayButtonClick();
    return false;
}

void TMainForm::ExitProgram()
{
    // A second request is ignored.
    if (FExitRequested)
        return;
    // The tray menu is cut first, so its restore item cannot act during the close.
    Tray->SetPopupMenu(nullptr);
    FExitRequested = true;
    // close() runs closeEvent, where FExitRequested makes FormCloseQuery agree.
    close();
}

void TMainForm::QuitProgram()
{
    // Goes through the form when there is one, so FormClose saves the settings.
    if (MainForm)
        MainForm->ExitProgram();
    else
        QApplication::quit();
}

void TMainForm::FormClose()
{
    if (FClosed)
        return;
    // FClosed stops a second run from the destructor; MainWindowClosing stops the restore, pause
    // and minimise handlers from acting.
    FClosed = true;
    MainWindowClosing = true;

    // 1-2.
    Tray->SetPopupMenu(nullptr);
    KrCore->SetClosing(true);
    // In status mode 4 the engine hangs up and ConferenceStopped runs before anything is saved.
    if (KrCore->StatusMode() == 4) {
        KrCore->HangUp();
        ConferenceStopped();
    }

    // 3. Automation clients hear of the end while they can still be reached.
    if (OnCloseHook)
        OnCloseHook();
    ReleasePlugins();
    EndAutomationService();

    // 4.
    StatTimer->stop();
    FHiddenToTray = true;
    if (FSelfView)
        FSelfView->hide();
    hide();

    // 5.
    KrCore->WriteSetting(QStringLiteral("ShowSelf"), TKrValue::Boolean(ActionPip->isChecked()));
    // The place is saved only for a normal window, so a maximised or full-screen geometry is never
    // restored at the next start.
    if (!isMaximized() && !isFullScreen())
        KrCore->WriteSetting(MainWindowPlaceSetting, TKrValue::Text(PlaceText(geometry())));
    if (ChatForm) {
        // The chat's font size and colour go back into the flags that FormCreate read them from.
        KrCore->aFlags.int1 = ChatForm->FontSizeEdit->currentIndex();
        KrCore->aFlags.int4 = ColorToFlag(ChatForm->Color());
    }
    KrCore->SetPlayVolume(VolumeBar->value());
    MainVideoPanel->StopRender();

    // 6. A running network test gets a while to end. One that hangs is left
    //    behind, but what the user set is still saved and the engine released.
    if (NetTestForm && !NetTestForm->StopTest(NetTestShutdownWaitMs))
        qCWarning(lcUi) << "The network test did not end in time; closing without it";

    // 7.
    KrCore->StopSender(MainVideoPanel);
    // The drop-down's entries, in their order, become the stored history.
    QStringList history;
    for (int i = 0; i < CallingID->count(); ++i)
        history.append(CallingID->itemText(i));
    KrCore->History = history;
    KrCore->WriteSetting(LocaleSetting, TKrValue::Text(FLanguageFile));

    // 8.
    FCallProcess.reset();
    FIncomingStarter.reset();
    KrCore->Release();
    Tray->SetVisible(false);
    MainWindowReady = false;
    EndEventLoops();
}

void TMainForm::EndEventLoops()
{
    // A dialog still open (a message box, a wizard, the profile window) runs
    // its own event loop in a handler below this one: hiding it ends that loop,
    // and with no window left visible none can hold the quit back.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
        if (window->isVisible())
            window->hide();
    QApplication::quit();
}
