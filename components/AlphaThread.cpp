#include "components/AlphaThread.h"

#include <QSemaphore>
#include <algorithm>
#include <memory>

namespace pv {

TAlphaThread::TAlphaThread(QObject* receiver, std::function<void(int)> apply, int alpha, int target)
    : Alpha(alpha), TargetAlpha(target), receiver_(receiver), apply_(std::move(apply)) {}

TAlphaThread::~TAlphaThread() { Stop(); }

void TAlphaThread::Stop() {
    requestInterruption();
    wait();
}

int TAlphaThread::StepTowards(int alpha, int target) {
    target = std::clamp(target, kMinAlpha, kMaxAlpha);
    if (alpha < target)
        alpha += kStep;
    else if (alpha > target)
        alpha -= kStep;
    return std::clamp(alpha, kMinAlpha, kMaxAlpha);
}

bool TAlphaThread::Apply(int alpha) {
    const QPointer<QObject> receiver = receiver_;
    if (!receiver) return false;
    // The semaphore outlives a hand-over that is never run.
    const auto done = std::make_shared<QSemaphore>(0);
    const std::function<void(int)> apply = apply_;
    QMetaObject::invokeMethod(
        receiver.data(),
        [apply, alpha, done] {
            apply(alpha);
            done->release();
        },
        Qt::QueuedConnection);
    while (!done->tryAcquire(1, 20)) {
        if (isInterruptionRequested() || !receiver_) return false;
    }
    return true;
}

void TAlphaThread::run() {
    // An idle fade hands nothing over: only a value the window does not show
    // yet. A window that does not fade is opaque, so switching fading on
    // hands nothing over until the value moves away from 255.
    int applied = kMaxAlpha;
    while (!isInterruptionRequested()) {
        const int target = TargetAlpha.load();
        int alpha = Alpha.load();
        if (alpha != target) {
            alpha = StepTowards(alpha, target);
        } else {
            alpha = std::clamp(target, kMinAlpha, kMaxAlpha);
        }
        Alpha.store(alpha);
        if (!FadeEnabled.load()) {
            applied = kMaxAlpha;
        } else if (alpha != applied) {
            if (!Apply(alpha)) return;
            applied = alpha;
        }
        QThread::msleep(kStepMs);
    }
}

}  // namespace pv
