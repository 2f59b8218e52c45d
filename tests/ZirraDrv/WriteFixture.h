// A camera object bound to a copy of the scriptable test plug-in, with helpers that read
// the plug-in's call log back as a list of entries.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CameraFixture.h"
#include "TestPluginClient.h"
#include "WPort.h"

// Opens a port on the scriptable plug-in before each test and closes it afterwards, resetting the
// plug-in at both ends so that no scripted result or call count passes from one test to the next.
// Calls made through the port end up in the plug-in's log as text, which the helpers turn into
// names and numbers or, for whole data blocks, fetch as bytes.
struct LogEntry {
    std::string name;
    std::vector<uint32_t> args;
};

class BoundCamera : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(plugin.ok()) << plugin.path();
        TP(plugin, TpReset)();
        ASSERT_EQ(port.LoadPortLibrary("ZrPortPGE.dylib"), 1u);
        _ZR_ENUMITEMEX item{};
        item.Item.Size = sizeof(_ZR_ENUMITEM);
        item.Item.CameraID = 0xA001;
        ASSERT_EQ(port.Open(&item), 0u);
    }
    void TearDown() override
    {
        EXPECT_EQ(port.Close(), 0u);
        TP(plugin, TpReset)();
    }
    std::unique_ptr<CKvnCamera> Bound(const CamRecipe& c)
    {
        auto cam = MakeCamera(c);
        // The camera only borrows the fixture's port. A camera held in a local of the test body is
        // gone before TearDown closes that port.
        cam->m_pPort = &port;
        return cam;
    }
    // The log since the last TpClearLog, optionally only the named calls.
    std::vector<LogEntry> Log(std::initializer_list<const char*> only = {})
    {
        std::vector<LogEntry> out;
        const uint32_t n = TP(plugin, TpGetLogCount)();
        char line[512];
        for (uint32_t i = 0; i < n; ++i) {
            if (!TP(plugin, TpGetLogLine)(i, line, sizeof(line)))
                break;
            LogEntry e;
            const char* p = line;
            while (*p && *p != ' ')
                e.name += *p++;
            // Numbers are taken up to the first quoted argument: "PoX 5 7 'abc'" gives {5, 7}.
            while (*p == ' ' && p[1] != '\'') {
                char* end = nullptr;
                e.args.push_back(static_cast<uint32_t>(std::strtoul(p + 1, &end, 10)));
                if (end == p + 1)
                    break;
                p = end;
            }
            bool keep = only.size() == 0;
            for (const char* o : only)
                keep |= e.name == o;
            if (keep)
                out.push_back(e);
        }
        return out;
    }
    // Register writes in order, as {register, value}.
    std::vector<std::pair<uint32_t, uint32_t>> RegisterWrites()
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const LogEntry& e : Log({"PoWriteRegister"}))
            out.emplace_back(e.args.at(0), e.args.at(1));
        return out;
    }
    // The nth block (or item list) sent with PoWriteData.
    std::vector<uint8_t> DataOf(const char* name, uint32_t nth = 0)
    {
        std::vector<uint8_t> d(TP_MAX_DATA);
        const int n = TP(plugin, TpGetCallData)(name, nth, d.data(), static_cast<uint32_t>(d.size()));
        // A negative or zero result from the plug-in becomes an empty vector.
        d.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return d;
    }
    _ZR_SETTINGS WireBlock(uint32_t nth = 0)
    {
        _ZR_SETTINGS s{};
        const std::vector<uint8_t> d = DataOf("PoWriteData", nth);
        EXPECT_EQ(d.size(), sizeof(s));
        // Copies no more than arrived, so a short block leaves the rest of the struct zero.
        std::memcpy(&s, d.data(), std::min(d.size(), sizeof(s)));
        return s;
    }
    uint32_t Calls(const char* name) { return TP(plugin, TpCountCalls)(name); }

    // Declared before the port, so it is destroyed after it.
    tp::Plugin plugin{"ZrPortPGE"};
    CWPort port;
};
