// One QApplication for all tests of a test program. It is made in a gtest
// environment and destroyed before the process's exit handlers run: Qt's input
// devices (created once QTest has been used) must not outlive it.
#pragma once

#include <QApplication>
#include <gtest/gtest.h>

#include <memory>

namespace suite {

class QtTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Registers the environment; use as a namespace-scope initialiser.
inline ::testing::Environment* AddQtTestEnvironment() {
    return ::testing::AddGlobalTestEnvironment(new QtTestEnvironment);
}

}  // namespace suite
