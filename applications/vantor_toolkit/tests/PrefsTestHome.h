// A configuration home of its own for one test: tests run in parallel
// processes, so each points XDG_CONFIG_HOME at a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class PrefsTestHome : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(VNT_TEST_HOME);
        std::string pattern = std::string(VNT_TEST_HOME) + "/home_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    std::string ConfigFile() const { return home_ + "/config/vantor_toolkit/vantor_toolkit.conf"; }
    // Replaces the stored file with these lines.
    void Store(const std::string& lines) const {
        std::filesystem::create_directories(home_ + "/config/vantor_toolkit");
        std::ofstream(ConfigFile()) << lines;
    }
    std::string Stored() const {
        std::ifstream in(ConfigFile());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string home_;
};
