#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

// Acts on the next modal window that Accept takes, once it is open: checks
// every few milliseconds for an active modal widget and hands it to Action
// once. Gives up after TimeoutMs so a test never hangs on a dialog that did
// not come.
inline void WhenModalWindow(std::function<bool(QWidget* Modal)> Accept,
                            std::function<void(QWidget* Dialog)> Action, int TimeoutMs)
{
    auto timer = new QTimer(qApp);
    auto deadline = std::make_shared<QDeadlineTimer>(TimeoutMs);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, Accept, Action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && Accept(modal) && modal->isVisible()) {
            timer->deleteLater();
            timer->stop();
            Action(modal);
        } else if (deadline->hasExpired()) {
            timer->deleteLater();
            timer->stop();
        }
    });
    timer->start(5);
}

// Ends a dialog that a test's action leaves open (a failed check returns
// early), so that the modal loop it runs in ends too. Keep the result alive
// for the action's scope.
[[nodiscard]] inline auto ClosedOnExit(QWidget* Dialog)
{
    return qScopeGuard([Dialog = QPointer<QWidget>(Dialog)] {
        if (auto dialog = qobject_cast<QDialog*>(Dialog.data()); dialog && dialog->isVisible())
            dialog->done(QDialog::Rejected);
    });
}

// Acts on the next modal window (other than Ignore) once it is open.
inline void WhenModal(std::function<void(QWidget* Dialog)> Action, QWidget* Ignore = nullptr,
                      int TimeoutMs = 10000)
{
    QPointer<QWidget> ignore(Ignore);
    WhenModalWindow(
        [ignore](QWidget* Modal) { return ignore.isNull() || Modal != ignore.data(); },
        std::move(Action), TimeoutMs);
}

// Acts on the next modal window of type T, whatever other modal windows are
// open meanwhile (a dialog that an engine message brings up at its own time).
template <typename T>
void WhenModalOf(std::function<void(T* Window)> Action, int TimeoutMs = 10000)
{
    WhenModalWindow([](QWidget* Modal) { return qobject_cast<T*>(Modal) != nullptr; },
                    [Action](QWidget* Dialog) { Action(static_cast<T*>(Dialog)); }, TimeoutMs);
}
