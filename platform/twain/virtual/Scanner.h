// The virtual scanner's identity and notification message.
#pragma once

#include "win32/WindowMessages.h"

namespace twain::virtual_scanner {

constexpr const char* kProductName = "Virtueller Scanner";

// The window message it posts to tell the application of a ready transfer
// (lParam MSG_XFERREADY) or a close request (MSG_CLOSEDSREQ); wParam tells
// one enable from the next.
UINT NotificationMessage();

}  // namespace twain::virtual_scanner
