// CYmsgInspectionSettings: the module's own settings of "KxProxy.ini", section "Inspection": which
// outbound services are inspected ("Scope=messages", the default, or "Scope=all-text").
#pragma once

#include <string>

#include "KxComn_StorageKey.h"
#include "YmsgTypes.h"

class CYmsgInspectionSettings {
public:
    // The scope named by text ("messages" or "all-text", any letter case, blanks around it
    // ignored); false for any other text.
    static bool ParseScope(const std::string& text, YmsgScope* scope);
    // The scope the ini file of key sets: the default without the file or the key; an unknown value
    // is logged as an error and the default used.
    static YmsgScope ReadScope(const KxCommon::Storage::Key& key);
};
