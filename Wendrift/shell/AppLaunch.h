#pragma once

namespace Wendrift {

// The whole start-up and run of the application, in order: the application object, the
// single-instance rule (skipped under a test run), the kit's style, the model, the updater and
// the first window. Returns the exit status.
int runApplication(int& argc, char** argv);

}  // namespace Wendrift
