// TAlphaThread: fades a window by stepping an alpha value by 5 every 5 ms
// towards a target (100 or 255), always within 100..255.
//
// The thread never touches the window: while FadeEnabled is set it hands each
// value to the window's thread (through SetAlpha on the receiver, queued) and
// waits until it has been applied. The receiver going away ends the thread.
// Stop() asks it to end and waits for it, so a program can end cleanly while
// a fade is running; the owner calls it from its destructor.
//
// Alpha and TargetAlpha are each read and written whole from both threads;
// FadeEnabled is written by the window's thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <functional>

namespace pv {

class TAlphaThread : public QThread {
    Q_OBJECT
public:
    static constexpr int kMinAlpha = 100;
    static constexpr int kMaxAlpha = 255;
    static constexpr int kStep = 5;
    static constexpr int kStepMs = 5;

    // apply runs on receiver's thread for each value while fading is enabled.
    TAlphaThread(QObject* receiver, std::function<void(int)> apply, int alpha, int target);
    ~TAlphaThread() override;

    std::atomic<int> Alpha;
    std::atomic<int> TargetAlpha;
    std::atomic<bool> FadeEnabled{false};

    // Asks the loop to end and waits for it.
    void Stop();

    // One step of the loop's arithmetic: Alpha moved 5 towards the target,
    // both kept within 100..255.
    static int StepTowards(int alpha, int target);

protected:
    void run() override;

private:
    // Hands the value over and waits until it is applied; false when the
    // receiver is gone or the thread is asked to end.
    bool Apply(int alpha);

    QPointer<QObject> receiver_;
    std::function<void(int)> apply_;
};

}  // namespace pv
