// What kxhost can tell an operator about the module's debug log before a line is written: the
// module reads KxProxy.ini in kxhost's folder ([ServiceSession] when kxhost runs as a service,
// else [InteractiveSession]) and loads the trace library from that folder. When the ini enables
// the log, a missing trace library or a log folder that cannot be written would leave the log
// silently empty; each is one warning.
#pragma once

#include <string>
#include <vector>

class DebugLogCheck {
public:
    // folder: kxhost's own folder, ending in a separator. service: whether kxhost runs as a system
    // service. Returns the warnings (empty when the log is off or all is well). Creates a missing
    // log folder as the trace library would at its first line.
    static std::vector<std::string> Run(const std::string& folder, bool service);
    // kxhost's folder (with its separator) and whether it runs as a system service, as the module
    // will see them.
    static std::string ExecutableFolder();
    static bool RunsAsService();
};
