// Tests: a fresh folder per test holding the configuration file, removed afterwards.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

class TTestIniFolder {
public:
    TTestIniFolder() {
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Unique also between two runs of the same test in different build trees at once.
        std::string name = std::string("vornu_") + test->test_suite_name() + "_" + test->name() + "_" +
                           std::to_string(std::random_device()());
        for (char &c : name)
            if (c == '/')
                c = '_';
        folder = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        file = (folder / "vornutuneladmin.ini").string();
    }
    ~TTestIniFolder() { std::filesystem::remove_all(folder); }
    TTestIniFolder(const TTestIniFolder &) = delete;
    TTestIniFolder &operator=(const TTestIniFolder &) = delete;

    void Write(const std::string &content) const { std::ofstream(file, std::ios::binary) << content; }
    std::string Text() const {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path folder;
    std::string file;
};
