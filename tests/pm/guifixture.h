// What CORVALEO's tests share: the application (made by the tests' main,
// headless unless told otherwise), the program's callback object, queued
// actions that run inside the event pump or a box's own loop, and pixel
// probes of grabbed widgets in logical coordinates.
#pragma once
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>
#include <ostream>

#include "engine/prefs/preferences.h"
#include "pm/guicallback.h"

// Test output shows texts as they read.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// Runs f from the event queue, after what is queued now.
void Later(std::function<void()> f);
// Runs f with the first modal window that comes up (a box shown by the code
// under test, which waits in its own loop); fails the test when none comes
// within two seconds.
void WithNextModal(std::function<void(QWidget*)> f);
// Handles everything the queue holds, deferred deletions included.
void Drain();

// The widget as it is drawn now, and the colour at a logical position.
QImage Grab(QWidget* w);
QColor PixelAt(const QImage& image, QPoint logical);
// Whether two colours are the same within a small tolerance.
bool SameColour(const QColor& a, const QColor& b);

// A test with the program's callback object installed over fresh
// preferences; deletes the windows left over.
class GuiTest : public ::testing::Test {
protected:
    PREFERENCES prefs;
    std::unique_ptr<GUI_CALLBACK> cb;

    void SetUp() override;
    void TearDown() override;
};
