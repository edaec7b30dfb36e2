/*
 * Carries window messages as Qt events. SendMessage delivers at once and returns the receiver's
 * result, while PostMessage queues.
 */
#include "win32/WindowMessages.h"

#include <QCoreApplication>
#include <QWidget>
#include <map>
#include <mutex>
#include <string>

WindowMessageEvent::WindowMessageEvent(UINT msg, WPARAM w, LPARAM l)
    : QEvent(EventType()), message(msg), wParam(w), lParam(l) {}

QEvent::Type WindowMessageEvent::EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!hwnd) return 0;
    WindowMessageEvent event(message, wParam, lParam);
    QCoreApplication::sendEvent(hwnd, &event);
    return event.result;
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!hwnd) return false;
    // Must be on the heap, because Qt's queue takes ownership and deletes the event after
    // delivery.
    auto* event = new WindowMessageEvent(message, wParam, lParam);
    event->posted = true;
    QCoreApplication::postEvent(hwnd, event);
    return true;
}

UINT RegisterWindowMessage(const char* name) {
    static std::mutex lock;
    static std::map<std::string, UINT> known;
    std::lock_guard<std::mutex> guard(lock);
    // The first name gets 0xC000, the next 0xC001; emplace leaves a known name's number unchanged.
    auto [it, added] = known.emplace(name ? name : "", 0xC000u + static_cast<UINT>(known.size()));
    return it->second;
}
