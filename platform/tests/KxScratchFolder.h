// A fresh folder per test under the system's temporary folder, removed with its contents after.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

class KxScratchFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("kxplatform-") + info->test_suite_name() + "-" + info->name();
        for (char& c : name)
            if (c == '/' || c == '\\')
                c = '_';
        m_folder = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    std::string PathOf(const std::string& file) const { return (m_folder / file).string(); }

    std::string WriteFile(const std::string& file, const std::string& content) const
    {
        std::ofstream out(m_folder / file, std::ios::binary);
        out << content;
        return PathOf(file);
    }

    std::string ReadFile(const std::string& file) const
    {
        std::ifstream in(m_folder / file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path m_folder;
};
