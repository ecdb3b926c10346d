// A host object for tests: settings from a table, every call recorded.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bowpad/module_api.h"
#include "loader/host_base.h"

namespace testing_support {

class TestHost final : public bowpad::loader::HostBase {
  public:
    std::map<std::wstring, std::wstring> settings;

    int RegisterCallbacks(const bowpad::CallbackTable* table) override {
        std::lock_guard<std::mutex> guard(mutex_);
        tables.push_back(*table);
        return 0;
    }
    int Vibrate() override {
        vibrations++;
        return 0;
    }
    std::wstring GetSetting(const wchar_t* key) override {
        std::lock_guard<std::mutex> guard(mutex_);
        keysRead.push_back(key);
        auto found = settings.find(key);
        return found == settings.end() ? std::wstring() : found->second;
    }
    int HostCommand(int command, const wchar_t* text) override {
        std::lock_guard<std::mutex> guard(mutex_);
        commands.emplace_back(command, text);
        return 0;
    }

    std::vector<bowpad::CallbackTable> Tables() {
        std::lock_guard<std::mutex> guard(mutex_);
        return tables;
    }
    std::vector<std::wstring> KeysRead() {
        std::lock_guard<std::mutex> guard(mutex_);
        return keysRead;
    }
    std::vector<std::pair<int, std::wstring>> Commands() {
        std::lock_guard<std::mutex> guard(mutex_);
        return commands;
    }

    std::atomic<int> vibrations{0};

  private:
    std::mutex mutex_;
    std::vector<bowpad::CallbackTable> tables;
    std::vector<std::wstring> keysRead;
    std::vector<std::pair<int, std::wstring>> commands;
};

}  // namespace testing_support
