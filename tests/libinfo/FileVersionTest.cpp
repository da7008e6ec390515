#include "libinfo/FileVersion.h"
#include "libinfo/LibraryInfo.h"

#include "platform/Module.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace {

// The fixture libraries are built beside this program.
std::string Fixture(const std::string& name) {
    return ExecutableDirectory() + "libinfo-" + name + ".dll";
}

struct VersionCase {
    const char* fixture;
    std::string expected;
};

TEST(ReadFileVersionTest, ReadsFileVersionUnderTheFirstTranslation) {
    const VersionCase cases[] = {
        {"Version1009", "1.0.0.9"},
        // Its tables stand in the other order, and its numeric version is 9.9.9.9.
        {"TwoTranslations", "first translation"},
    };
    for (const VersionCase& c : cases)
        EXPECT_EQ(ReadFileVersion(Fixture(c.fixture)), c.expected) << c.fixture;
}

TEST(ReadFileVersionTest, CutsALongVersionTo255Characters) {
    std::string written;
    for (int i = 0; i < 30; ++i)
        written += "0123456789";
    EXPECT_EQ(ReadFileVersion(Fixture("LongVersion")), written.substr(0, 255));
}

TEST(ReadFileVersionTest, IsEmptyWithoutAnEntryForTheFirstTranslation) {
    const char* const fixtures[] = {
        "Missing", // no such file
        "NoVersion", "NoStringTable",
        "ShortTranslation", // a translation entry of 2 bytes names no code page
    };
    for (const char* fixture : fixtures)
        EXPECT_EQ(ReadFileVersion(Fixture(fixture)), "") << fixture;
}

TEST(ReadFileVersionTest, IsEmptyForADamagedBlock) {
    const char* const fixtures[] = {"DamagedHeader", "DamagedChild", "GarbageText", "Truncated"};
    for (const char* fixture : fixtures)
        EXPECT_EQ(ReadFileVersion(Fixture(fixture)), "") << fixture;
}

// Moves a file aside for the length of a test.
class MovedAside {
public:
    explicit MovedAside(std::string path) : path_(std::move(path)) {
        if (!MoveFileA(path_.c_str(), (path_ + ".aside").c_str()))
            throw std::runtime_error("can't move " + path_ + " aside");
    }
    ~MovedAside() { MoveFileA((path_ + ".aside").c_str(), path_.c_str()); }
    MovedAside(const MovedAside&) = delete;
    MovedAside& operator=(const MovedAside&) = delete;

private:
    std::string path_;
};

TEST(MyVersionTest, ReadsTheCompanionLibraryBesideTheProgram) {
    EXPECT_EQ(MyVersion(), "1.0.0.9");
}

TEST(MyVersionTest, IsEmptyWithoutTheCompanionLibrary) {
    const MovedAside library(ExecutableDirectory() + "PXM61907.dll");
    EXPECT_EQ(MyVersion(), "");
}

} // namespace
