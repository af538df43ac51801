// Opens the process's debug log with every level into a scratch folder, through the real trace
// library, so that tests can read back the lines the code under test writes.
#pragma once

#include <string>

class YmsgLogCapture {
public:
    // Once per process; true when the log is open. The module name in the lines is "ymsgtest".
    static bool Open();
    // The log text written since the previous call.
    static std::string Take();
};
