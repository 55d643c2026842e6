#pragma once

#include <functional>

class QWidget;

namespace typhalor::app {

// The program: Qt's application object, the window with the platform's services, its start-up
// sequence, then the event loop until the window is closed. `shown`, when given, is called
// once the window has painted itself for the first time (the start-up benchmark stops its
// clock there).
int runProgram(int& argc, char** argv, const std::function<void(QWidget&)>& shown = {});

}  // namespace typhalor::app
