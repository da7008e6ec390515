// The trace folder kept within TraceFolderLimitMB: the oldest traces go
// first, while a trace is written, and nothing that is in use or not a
// trace's goes with them.

#include "TraceFixture.h"
#include "probe/render/BoundedFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr std::size_t HalfTrace = 100 << 10; // each file of a pair

class TraceFolderLimit : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        for (const std::string& folder : {ProductFolder(), TracesDir(), JournalsDir()})
            CreateDirectoryA(folder.c_str(), nullptr);
        RemoveDirectoryA((TracesDir() + FolderNamedAsTrace).c_str());
    }
    void TearDown() override {
        RemoveDirectoryA((TracesDir() + FolderNamedAsTrace).c_str());
        TraceTest::TearDown();
    }

    static void MakeFile(const std::string& path, std::size_t size) {
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    }
    static void MakePair(const std::string& base) {
        MakeFile(TracesDir() + base + ".txt", HalfTrace);
        MakeFile(TracesDir() + base + ".pcapng", HalfTrace);
    }
    static std::vector<std::string> Sorted(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::vector<std::string> PairsOf(const std::vector<std::string>& bases) {
        std::vector<std::string> names;
        for (const std::string& base : bases)
            for (const char* extension : {".txt", ".pcapng"})
                names.push_back(base + extension);
        return names;
    }
    static bool Exists(const std::string& name) {
        return GetFileAttributesA((TracesDir() + name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    const std::string FolderNamedAsTrace = "20200101-000000-dir-4.txt";
};

TEST_F(TraceFolderLimit, AFolderFilledPastItsBoundKeepsTheNewestWhileATraceIsWritten) {
    testreg::SetValue(OwnKey, "TraceFolderLimitMB", testreg::Dword(1));
    // Eight old traces of 200 KB: three must go for the rest and the one
    // being written to fit in 1 MB.
    const std::vector<std::string> removed = {"20200103-000000-diag-3", "20200104-000000-diag-4",
                                              "20200105-000000-diag-5"};
    const std::vector<std::string> kept = {"20200101-000000-held-1", "20200102-000000-linked-2",
                                           "20200106-000000-diag-6", "20200107-000000-diag-7",
                                           "20200108-000000-diag-8"};
    for (const std::vector<std::string>* bases : {&removed, &kept})
        for (const std::string& base : *bases)
            MakePair(base);
    // Held open as the live capture holds what it reads; a second name elsewhere.
    const HANDLE held = CreateFileA((TracesDir() + kept[0] + ".pcapng").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CreateHardLinkA((TracesDir() + "linked-elsewhere.txt").c_str(),
                                (TracesDir() + kept[1] + ".txt").c_str(), nullptr));
    // Not ours, however old their names look, and larger than the bound.
    const std::vector<std::string> others = {"notes.txt",
                                             "20200101-000000-lone-3.txt",
                                             "20200101-000000-dir-4.pcapng",
                                             "20200101-000000-bak-5.txt.bak",
                                             "20200101-000000-bak-5.pcapng",
                                             "20200101-000000-x-y.txt",
                                             "20200101-000000-x-y.pcapng",
                                             "linked-elsewhere.txt"};
    for (const std::string& name : others)
        if (!Exists(name))
            MakeFile(TracesDir() + name, 2 << 20);
    ASSERT_TRUE(CreateDirectoryA((TracesDir() + FolderNamedAsTrace).c_str(), nullptr));

    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    const J2534Functions& api = probe.Functions();
    unsigned long device = 0;
    ASSERT_EQ(api.PassThruOpen(nullptr, &device), STATUS_NOERROR);
    for (int waited = 0; waited < 100 && Exists(removed.back() + ".txt"); ++waited)
        Sleep(100);
    const std::string writing = OnlyTrace("probe_tests");

    std::vector<std::string> expected = PairsOf(kept);
    expected.insert(expected.end(), others.begin(), others.end());
    expected.push_back(FolderNamedAsTrace);
    expected.push_back(writing + ".txt");
    expected.push_back(writing + ".pcapng");
    std::vector<std::string> found = Files("*");
    found.erase(std::remove_if(found.begin(), found.end(),
                               [](const std::string& name) { return name == "." || name == ".."; }),
                found.end());
    EXPECT_EQ(Sorted(found), Sorted(expected));
    CloseHandle(held);
    EXPECT_EQ(api.PassThruClose(device), STATUS_NOERROR);
    const std::string text = Contents(writing + ".txt");
    EXPECT_NE(text.find("PassThruClose(DeviceID=1) -> STATUS_NOERROR"), std::string::npos) << text;
}

TEST_F(TraceFolderLimit, ATraceStillToBeCompletedStays) {
    const std::vector<std::string> bases = {"20200101-000000-a-1", "20200102-000000-b-2",
                                            "20200103-000000-c-3", "20200104-000000-d-4",
                                            "20200105-000000-e-5"};
    for (const std::string& base : bases)
        MakePair(base);
    MakeFile(JournalsDir() + bases[0] + ".journal-000001", 1);
    MakeFile(JournalsDir() + bases[1] + ".calls", 1);
    MakeFile(TracesDir() + bases[2] + ".journal-000001", 1); // as an earlier release kept it

    KeepTraceFolderWithin(TracesDir(), JournalsDir(), 4 * 2 * HalfTrace);

    std::vector<std::string> expected = PairsOf({bases[0], bases[1], bases[2], bases[4]});
    expected.push_back(bases[2] + ".journal-000001");
    EXPECT_EQ(Sorted(Files("2020*")), Sorted(expected));
}

TEST_F(TraceFolderLimit, ZeroMeansNoBound) {
    MakePair("20200101-000000-a-1");
    MakePair("20200102-000000-b-2");
    testreg::SetValue(OwnKey, "TraceFolderLimitMB", testreg::Dword(0));
    const DeviceLibrary probe = DeviceLibrary::FromPath(ProbePath());
    unsigned long device = 0;
    ASSERT_EQ(probe.Functions().PassThruOpen(nullptr, &device), STATUS_NOERROR);
    Sleep(2000); // past the moment the bound is applied
    EXPECT_EQ(Files("2020*").size(), 4u);
    EXPECT_EQ(probe.Functions().PassThruClose(device), STATUS_NOERROR);
}

} // namespace
