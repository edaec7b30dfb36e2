// Waiting inside a TWAIN call for the device, with the event loop running.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace twain::sane_source {

// While the application waits in a call for the next page, its windows keep
// painting but take no input, as under a modal progress dialog; the source's
// own dialog (its cancel button) stays usable.
class InputGuard : public QObject {
public:
    explicit InputGuard(QWidget* allowed);
    ~InputGuard() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> allowed_;
};

// Runs the event loop until `done` holds; false when there is no event loop.
bool WaitWithEvents(QWidget* allowed, const std::function<bool()>& done);

}  // namespace twain::sane_source
