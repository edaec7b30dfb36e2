#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstring>

#include "win32/GlobalMemory.h"
#include "win32/WindowMessages.h"

TEST(GlobalMemory, BlocksLockNestAndFreeOnce) {
    const size_t before = GlobalLiveBlocks();
    HGLOBAL h = GlobalAlloc(GHND, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 100u);
    EXPECT_EQ(GlobalLiveBlocks(), before + 1);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], 0);
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_NE(GlobalUnlock(h), 0);  // still locked once
    EXPECT_EQ(GlobalUnlock(h), 0);
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(GlobalLiveBlocks(), before);
    // A freed handle is refused, not dereferenced.
    EXPECT_EQ(GlobalFree(h), h);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
}

TEST(GlobalMemory, EmptyBlockIsValid) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalSize(h), 0u);
    EXPECT_EQ(GlobalFree(h), nullptr);
}

namespace {
class Receiver : public QWidget {
public:
    std::vector<UINT> seen;
    std::vector<bool> posted;
    bool event(QEvent* e) override {
        if (e->type() == WindowMessageEvent::EventType()) {
            auto* m = static_cast<WindowMessageEvent*>(e);
            seen.push_back(m->message);
            posted.push_back(m->posted);
            m->result = static_cast<LRESULT>(m->wParam + m->lParam);
            return true;
        }
        return QWidget::event(e);
    }
};
}  // namespace

TEST(WindowMessages, SendIsSynchronousAndPostWaitsForTheLoop) {
    int argc = 1;
    char name[] = "win32_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    Receiver w;
    EXPECT_EQ(SendMessage(&w, WM_USER + 1, 2, 3), 5);
    ASSERT_EQ(w.seen.size(), 1u);
    EXPECT_TRUE(PostMessage(&w, WM_USER + 2, 0, 0));
    EXPECT_EQ(w.seen.size(), 1u);
    QCoreApplication::processEvents();
    ASSERT_EQ(w.seen.size(), 2u);
    EXPECT_EQ(w.seen[1], WM_USER + 2);
    EXPECT_EQ(w.posted, (std::vector<bool>{false, true}));
    EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
    EXPECT_EQ(SendMessage(nullptr, WM_USER, 0, 0), 0);
}

TEST(WindowMessages, RegisteredNumbersAreStablePerName) {
    UINT a = RegisterWindowMessage("first");
    UINT b = RegisterWindowMessage("second");
    EXPECT_GE(a, 0xC000u);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessage("first"), a);
}
