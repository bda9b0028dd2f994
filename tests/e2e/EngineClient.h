#pragma once

#include "engine/KrClient.h"
#include "orvanta.h"
#include "platform/Messages.h"

#include <QHash>
#include <QImage>
#include <QStringList>

// A client as the main window runs it: the engine component with the window
// that takes the engine's messages, and what its events said.
class TClient
{
public:
    // The user lists that tell a friend's presence: the whole book, one change.
    static constexpr int AddressBookList = 1;
    static constexpr int StatusChangeList = 10;

    TClient()
        : Window([this](TMessage& Message) {
              if (Message.Msg == KR_WM_STATUS)
                  Core.HandleEngineMessage(Message);
              else if (Message.Msg == KR_WM_CALL)
                  Core.HandleCallMessage(Message);
          })
    {
        Core.SetMessageObject(&Window);
        Core.AppName = QStringLiteral("Tavrilo");
        Core.RegString = QStringLiteral("Orvanta\\Tavrilo");
        Core.OnModeChange = [this](TKrCore*, int Code) {
            Log << QStringLiteral("mode %1").arg(Code);
        };
        Core.OnCallBreak = [this](TKrCore*, int Reason) {
            Log << QStringLiteral("break %1").arg(Reason);
        };
        Core.OnWarning = [this](TKrCore*, int Warning) {
            Log << QStringLiteral("warning %1").arg(Warning);
        };
        Core.OnIncommingQuery = [this](TKrCore*, bool Start, int Type) {
            Log << QStringLiteral("incoming %1 %2").arg(int(Start)).arg(Type);
        };
        Core.OnMessage = [this](TKrCore*, bool, const QString& Text, const QString& User) {
            Log << QStringLiteral("chat %1 %2").arg(User, Text);
        };
        Core.OnCommand = [this](TKrCore*, const QString& Text, const QString& User) {
            Log << QStringLiteral("command %1 %2").arg(User, Text);
        };
        Core.OnListArrival = [this](TKrCore*, int Kind, const QStringList& List) {
            Lists[Kind] = List;
            if (Kind == AddressBookList || Kind == StatusChangeList)
                for (qsizetype i = 0; i + 4 < List.size(); i += 5)
                    Presence[List.at(i)] = List.at(i + 3);
            Log << QStringLiteral("list %1").arg(Kind);
        };
        Core.OnBookResult = [this](TKrCore*, int Result, int) {
            Log << QStringLiteral("book %1").arg(Result);
        };
    }
    ~TClient()
    {
        Core.SetClosing(true);
        if (Core.StatusMode() >= 3)
            Core.HangUp();
        Core.Release();
    }

    bool Saw(const QString& Line) const { return Log.contains(Line); }

    // The tone microphone and the silent output, whatever hardware there is.
    bool UseBuiltInAudio()
    {
        const int tone = Core.AudioCaptureDevices().indexOf(QStringLiteral("Tone Generator"));
        const int silent = Core.AudioRenderDevices().indexOf(QStringLiteral("Silent Output"));
        if (tone < 0 || silent < 0)
            return false;
        Core.SetCurrentAudioCapture(tone);
        Core.SetCurrentAudioRender(silent);
        return true;
    }

    // The five strings of a listed user, or none.
    QStringList User(int Kind, const QString& UserId) const
    {
        const QStringList list = Lists.value(Kind);
        for (qsizetype i = 0; i + 4 < list.size(); i += 5)
            if (list.at(i) == UserId)
                return list.mid(i, 5);
        return {};
    }

    TMessageTarget Window;
    TKrCore Core;
    QStringList Log;
    QHash<int, QStringList> Lists;
    QHash<QString, QString> Presence; // user -> status, as the book last told it
};

// A video panel as the main window has one: a window that paints each frame
// the engine announces to it, and counts them. (Unpainted, the engine only
// reminds it of the latest frame once a second.)
class TPanel : public IVideoPanel
{
public:
    TPanel()
        : FWindow([this](TMessage& Message) {
              if (Message.Msg == KR_WM_RENDER_FRAME) {
                  ++Frames;
                  Paint();
              }
          })
    {
    }
    HWND WindowHandle() const override { return FWindow.Handle(); }
    void SetRenderProc(KrRenderProc Proc, intptr_t Instance) override
    {
        FProc = Proc;
        FInstance = Instance;
    }
    void StartRender() override {}
    void StopRender() override {}
    KrRenderProc RenderProc() const override { return FProc; }
    intptr_t RenderInstance() const override { return FInstance; }

    int Frames = 0;

private:
    void Paint()
    {
        if (!FProc)
            return;
        KrPaintTarget target{FPixels.bits(), FPixels.width(), FPixels.height(),
                             int32_t(FPixels.bytesPerLine())};
        const HWND window = FWindow.Handle();
        const intptr_t previous = SetWindowUserData(window, FInstance);
        FProc(window, KR_RENDER_PAINT, 0, reinterpret_cast<intptr_t>(&target));
        SetWindowUserData(window, previous);
    }

    QImage FPixels{32, 24, QImage::Format_RGB32};
    TMessageTarget FWindow;
    KrRenderProc FProc = nullptr;
    intptr_t FInstance = 0;
};

// Sets the process's connection mode and proxy as the dialogs do, and puts
// back the direct connection when it goes: the options belong to the process.
class TWay
{
public:
    TWay(int Mode, const QByteArray& Address, const QByteArray& User, const QByteArray& Password,
         uint16_t Port = 8080)
    {
        int32_t type = 0; // an HTTP proxy
        char address[KR_PROXY_TEXT_SIZE] = {};
        char user[KR_PROXY_TEXT_SIZE] = {};
        char password[KR_PROXY_TEXT_SIZE] = {};
        qstrncpy(address, Address.constData(), sizeof address);
        qstrncpy(user, User.constData(), sizeof user);
        qstrncpy(password, Password.constData(), sizeof password);
        KrProxyBlock block{&type, address, &Port, user, password};
        KrSetProxySet(&block);
        int32_t mode = Mode;
        KrSetProxyNetMode(&mode);
    }
    ~TWay()
    {
        int32_t direct = 0;
        KrSetProxyNetMode(&direct);
    }
    TWay(const TWay&) = delete;
    TWay& operator=(const TWay&) = delete;
};
