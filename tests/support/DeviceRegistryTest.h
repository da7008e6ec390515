#pragma once

#include "passthru/DeviceEntry.h"
#include "support/TestRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Every test starts and ends without the device list key, so no test sees
// another's devices or entry.
class DeviceRegistryTest : public ::testing::Test {
protected:
    const std::string ListKey = DeviceListKey;
    const std::string OwnKey = OwnKeyPath;

    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    void Clean() const {
        testreg::DeleteTree(OwnKey); // first: it may carry a DACL of its own
        testreg::DeleteTree(ListKey);
    }
    void InstallDevices(const std::vector<std::string>& names) const {
        testreg::CreateKey(ListKey);
        for (const std::string& name : names)
            testreg::CreateKey(ListKey + "\\" + name);
    }
};
