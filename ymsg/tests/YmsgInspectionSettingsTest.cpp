// "[Inspection] Scope=" of KxProxy.ini: the two scopes, and the default for anything else.
#include <gtest/gtest.h>

#include <string>

#include "KxComn_StorageKey.h"
#include "KxTestFiles.h"
#include "ScratchFolder.h"
#include "YmsgInspectionSettings.h"

namespace {

TEST(YmsgInspectionSettings, ScopeNames) {
    const struct {
        const char* text;
        bool known;
        YmsgScope scope;
    } cases[] = {
        {"messages", true, YmsgScope::Messages},   {"all-text", true, YmsgScope::AllText},
        {" ALL-Text\t", true, YmsgScope::AllText}, {"all_text", false, YmsgScope::Messages},
        {"", false, YmsgScope::Messages},          {"all-text messages", false, YmsgScope::Messages},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        YmsgScope scope = YmsgScope::Messages;
        EXPECT_EQ(c.known, CYmsgInspectionSettings::ParseScope(c.text, &scope));
        EXPECT_EQ(c.scope, scope);
    }
}

TEST(YmsgInspectionSettings, ReadFromTheIniFile) {
    KxTest::ScratchFolder folder("kx-scope");
    ASSERT_TRUE(folder.Ok());
    const KxCommon::Storage::Key key(KxCommon::Storage::Key::kIniFile, folder.PathText().c_str(), "KxProxy.ini");
    EXPECT_EQ(YmsgScope::Messages, CYmsgInspectionSettings::ReadScope(key)) << "no file";
    const std::string path = folder.File("KxProxy.ini");
    const struct {
        const char* ini;
        YmsgScope scope;
    } cases[] = {
        {"[Inspection]\r\nScope=all-text\r\n", YmsgScope::AllText},
        {"[inspection]\r\n scope = All-Text \r\n", YmsgScope::AllText},
        {"[Inspection]\r\nScope=everything\r\n", YmsgScope::Messages},
        {"[InteractiveSession]\r\nScope=all-text\r\n", YmsgScope::Messages},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        ASSERT_TRUE(KxTest::WriteFile(path, c.ini));
        EXPECT_EQ(c.scope, CYmsgInspectionSettings::ReadScope(key));
    }
}

} // namespace
