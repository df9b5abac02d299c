/*
 * Posts or sends TWindowMessage events to a receiver, and keeps the one main window that the tools
 * address.
 */
#include "gui/uMessages.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

namespace pv {
namespace {

// A QPointer, so the stored window reads as null once it is destroyed, even if nobody clears it.
QPointer<QWidget>& MainWindowRef() {
    static QPointer<QWidget> window;
    return window;
}

}  // namespace

int TWindowMessage::MsgOf(const QEvent* event) {
    // Example: an event of type QEvent::User + 0x401 gives WM_ACTION_PREVIEW; any type outside the
    // message range gives 0.
    const int msg = static_cast<int>(event->type()) - QEvent::User;
    return msg >= WM_ACTION_PREVIEW && msg <= WM_SCRIPT_PROPAGATE ? msg : 0;
}

void PostMessage(QObject* receiver, int msg, std::intptr_t wParam, void* lParam) {
    if (!receiver) return;
    // The event loop takes over the heap event and deletes it after delivery.
    QCoreApplication::postEvent(receiver, new TWindowMessage(msg, wParam, lParam));
}

void PostValueMessage(QObject* receiver, int msg, std::intptr_t wParam,
                      std::shared_ptr<void> value) {
    if (!receiver) return;
    QCoreApplication::postEvent(receiver, new TWindowMessage(msg, wParam, std::move(value)));
}

void PostOwnedMessage(QObject* receiver, int msg, std::intptr_t wParam, void* lParam,
                      QObject* owner, std::uint64_t serial) {
    if (!receiver) return;
    QCoreApplication::postEvent(receiver, new TWindowMessage(msg, wParam, lParam, owner, serial));
}

std::intptr_t SendMessage(QObject* receiver, int msg, std::intptr_t wParam, void* lParam) {
    if (!receiver) return 0;
    // The event lives on the stack because sendEvent is synchronous: Result is read only after the
    // receiver has set it.
    TWindowMessage m(msg, wParam, lParam);
    QCoreApplication::sendEvent(receiver, &m);
    return m.Result;
}

QWidget* ApplicationMainWindow() { return MainWindowRef().data(); }

void SetApplicationMainWindow(QWidget* window) { MainWindowRef() = window; }

}  // namespace pv
