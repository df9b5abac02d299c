// The window messages between the program's windows: one QEvent type per
// message, QEvent::User + the message number, carrying wParam and lParam.
//
// lParam points at an object that stays the sender's, passed as the TParam*
// (parameter objects, TScriptParam) or TScriptAction* converted to void* (a tool's parameter
// object, a script action); the receiver reads it when it handles the
// message, so a posted message sees the object's latest values, and the
// receiver keeps only copies. Post for the queued case, Send for the
// synchronous one. GUI thread only.
//
// A window that owns the object it posts passes itself as the owner: the
// message then holds a guarded pointer to the window, and LParam() answers
// null once the window is gone, so a message still queued never reaches into
// a destroyed window. Serial() numbers the messages of one owner, so that the
// receiver can tell a request that a newer one has already replaced.
#pragma once

#include <QEvent>
#include <QPointer>
#include <cstdint>
#include <memory>

class QObject;
class QWidget;

namespace pv {

inline constexpr int WM_USER = 0x0400;
inline constexpr int WM_ACTION_PREVIEW = WM_USER + 1;
inline constexpr int WM_ACTION_COMMIT = WM_USER + 2;
inline constexpr int WM_ACTION_CANCEL = WM_USER + 3;
inline constexpr int WM_SCRIPT_SELECT_IMAGE = WM_USER + 4;
inline constexpr int WM_SCRIPT_ACTION_UP = WM_USER + 5;
inline constexpr int WM_SCRIPT_ACTION_DOWN = WM_USER + 6;
inline constexpr int WM_SCRIPT_ACTION_DELETE = WM_USER + 7;
inline constexpr int WM_SCRIPT_APPLY = WM_USER + 8;
inline constexpr int WM_SCRIPT_PROPAGATE = WM_USER + 9;

// The wParam of the windows that are not tools, beside the action kinds
// (0 to 8) the tools post: the script list window (enabling or disabling an
// action, the image to make current) and the align window.
inline constexpr int kScriptListKind = 9;
inline constexpr int kAlignKind = 10;

class TWindowMessage : public QEvent {
public:
    TWindowMessage(int msg, std::intptr_t wParam, void* lParam)
        : QEvent(TypeOf(msg)), msg_(msg), wParam_(wParam), lParam_(lParam) {}
    // lParam belongs to owner and is valid only while owner exists.
    TWindowMessage(int msg, std::intptr_t wParam, void* lParam, QObject* owner,
                   std::uint64_t serial)
        : QEvent(TypeOf(msg)),
          msg_(msg),
          wParam_(wParam),
          lParam_(lParam),
          owner_(owner),
          guarded_(true),
          serial_(serial) {}

    // lParam is a copy that the message owns: the receiver sees the values
    // as they were when the message was posted.
    TWindowMessage(int msg, std::intptr_t wParam, std::shared_ptr<void> value)
        : QEvent(TypeOf(msg)),
          msg_(msg),
          wParam_(wParam),
          lParam_(value.get()),
          value_(std::move(value)) {}

    int Msg() const { return msg_; }
    std::intptr_t WParam() const { return wParam_; }
    void* LParam() const { return guarded_ && !owner_ ? nullptr : lParam_; }
    QObject* Owner() const { return owner_.data(); }
    std::uint64_t Serial() const { return serial_; }
    // The result the receiver gives a sent message.
    std::intptr_t Result = 0;

    static QEvent::Type TypeOf(int msg) { return static_cast<QEvent::Type>(QEvent::User + msg); }
    // The message number of an event of this family, or 0.
    static int MsgOf(const QEvent* event);

private:
    int msg_;
    std::intptr_t wParam_;
    void* lParam_;
    QPointer<QObject> owner_;
    bool guarded_ = false;
    std::uint64_t serial_ = 0;
    std::shared_ptr<void> value_;
};

// Queued; the event loop delivers it later. Nothing happens without a receiver.
void PostMessage(QObject* receiver, int msg, std::intptr_t wParam, void* lParam);
// Queued, carrying its own copy of the object.
void PostValueMessage(QObject* receiver, int msg, std::intptr_t wParam,
                      std::shared_ptr<void> value);
// Queued, with lParam guarded by its owner (see above).
void PostOwnedMessage(QObject* receiver, int msg, std::intptr_t wParam, void* lParam,
                      QObject* owner, std::uint64_t serial);
// Delivered at once; answers the receiver's Result (0 without a receiver).
std::intptr_t SendMessage(QObject* receiver, int msg, std::intptr_t wParam, void* lParam);

// The application's main window, the receiver of the tools' messages; set by
// the main window itself when it is created, cleared when it is destroyed.
QWidget* ApplicationMainWindow();
void SetApplicationMainWindow(QWidget* window);

}  // namespace pv
