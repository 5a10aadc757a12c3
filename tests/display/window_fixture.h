#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "display/host_window.h"
#include "settings/settings.h"
#include "tests/display/recording_display.h"

namespace ps2host::testing {

// A fresh window side over a settings store of the test's own file.
class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWindowStateForTesting();
    settingsPath_ = (std::filesystem::path(::testing::TempDir()) / "pc_settings.ini").string();
    std::filesystem::remove(settingsPath_);
    Settings::Load(settingsPath_);
    saved_ = TheWindowFactories();
    // Fake displays open on no screen: the real one (its size) stays out of their notes.
    TheWindowFactories().usableScreen = nullptr;
  }
  void TearDown() override {
    ResetWindowStateForTesting();
    TheWindowFactories() = saved_;
    Settings::Load("");
  }

  // Installs a recording display as the window's.
  RecordingDisplay& Install() {
    auto display = std::make_unique<RecordingDisplay>(log_);
    RecordingDisplay& held = *display;
    SetDisplayForTesting(std::move(display));
    return held;
  }

  std::string SettingsFile() const {
    std::ifstream in(settingsPath_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::shared_ptr<DisplayLog> log_ = std::make_shared<DisplayLog>();
  std::string settingsPath_;
  WindowFactories saved_;
};

}  // namespace ps2host::testing
