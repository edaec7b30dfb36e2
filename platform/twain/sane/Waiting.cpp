#include "Waiting.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace twain::sane_source {

InputGuard::InputGuard(QWidget* allowed) : allowed_(allowed) { QCoreApplication::instance()->installEventFilter(this); }

InputGuard::~InputGuard() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool InputGuard::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::Drop:
        case QEvent::Close: {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!widget || (allowed_ && widget->window() == allowed_->window())) return false;
            event->ignore();
            return true;
        }
        default: return false;
    }
}

bool WaitWithEvents(QWidget* allowed, const std::function<bool()>& done) {
    if (done()) return true;
    if (!QCoreApplication::instance()) return false;
    InputGuard guard(allowed);
    // The application waits here inside the delivery of a posted message, and
    // the event dispatcher does not always deliver posted events (the
    // reader's) from within that; so they are sent here, and a timer makes
    // sure that waiting for more events comes back to do so.
    QTimer tick;
    tick.start(20);
    while (!done()) {
        QCoreApplication::sendPostedEvents();
        if (done()) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace twain::sane_source
