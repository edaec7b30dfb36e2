// Window messages on Qt: a window handle is the widget that owns the window;
// SendMessage delivers a message event synchronously, PostMessage queues it in
// the Qt event loop. A widget handles messages by recognising
// WindowMessageEvent::EventType() in its event() override and setting result.
#pragma once

#include <QEvent>
#include <cstdint>

class QWidget;

using HWND = QWidget*;
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_USER = 0x0400;

class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(UINT message, WPARAM wParam, LPARAM lParam);
    static QEvent::Type EventType();

    // The message as a MSG record addressed to `hwnd`.
    MSG ToMsg(HWND hwnd) const { return MSG{hwnd, message, wParam, lParam}; }

    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    // True for a message queued by PostMessage. Like a message loop's
    // pre-translation, a window offers only queued messages to a TWAIN source.
    bool posted = false;
};

// Delivers the message to the window now and returns what its handler set.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the message for the window; false for a null window.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// A message number unique in this process for the given name (0xC000 upwards);
// the same name always gives the same number.
UINT RegisterWindowMessage(const char* name);
