#include "YmsgInspectionSettings.h"

#include <memory>
#include <new>

#include "DebugLog.h"
#include "KxComn_IniFile.h"
#include "KxComn_StorageException.h"

namespace {

struct ScopeName {
    const char* name;
    YmsgScope scope;
};
const ScopeName kScopeNames[] = {{"messages", YmsgScope::Messages}, {"all-text", YmsgScope::AllText}};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

bool CYmsgInspectionSettings::ParseScope(const std::string& text, YmsgScope* scope) {
    size_t from = 0;
    size_t to = text.size();
    while (from < to && IsBlank(text[from]))
        ++from;
    while (to > from && IsBlank(text[to - 1]))
        --to;
    std::string word;
    for (size_t k = from; k < to; ++k)
        word += Lower(text[k]);
    for (const ScopeName& entry : kScopeNames) {
        if (word == entry.name) {
            *scope = entry.scope;
            return true;
        }
    }
    return false;
}

YmsgScope CYmsgInspectionSettings::ReadScope(const KxCommon::Storage::Key& key) {
    std::string value;
    std::unique_ptr<KxCommon::Storage::IniFile> storage(new (std::nothrow) KxCommon::Storage::IniFile());
    if (!storage)
        return YmsgScope::Messages;
    try {
        storage->Open(key, "Inspection");
        value = storage->ReadString("Scope", "messages");
        storage->Close(false);
    } catch (KxCommon::Storage::Exception* e) {
        delete e;
        return YmsgScope::Messages;
    }
    YmsgScope scope = YmsgScope::Messages;
    if (!ParseScope(value, &scope))
        KXLOG(Error, "Unknown [Inspection] Scope=%s: only the chat messages are inspected", value.c_str());
    else
        KXLOG(Info, "Inspection scope: %s", scope == YmsgScope::AllText ? "all-text" : "messages");
    return scope;
}
