/*
 * Tests how a file's last-write time becomes text and how a packed MS-DOS date and time is
 * decoded. The file tests make an empty temporary file, give it a known local time and compare
 * what GetFileDate returns, with fixed format settings except where the user's own are the
 * subject. Failures of either function must arrive as EConvertError with one and the same message.
 * The decoding tests need no file: they pack the fields themselves, including values that no real
 * date has.
 */
#include "libinfo/DateFormat.h"
#include "libinfo/FileDate.h"
#include "platform/FileHandle.h"
#include "libinfo/LibraryInfo.h"

#include "platform/Exceptions.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace {

const char* const ConvertMessage = "Invalid argument to date encode";

// Throws because the TempFile constructor uses it, where gtest's ASSERT macros can't be used. The
// exception ends the test as failed.
void Check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string(what) + " failed");
}

// An empty file in the temporary directory, deleted when the test ends.
class TempFile {
public:
    TempFile() {
        char dir[MAX_PATH];
        char name[MAX_PATH];
        Check(GetTempPathA(MAX_PATH, dir) != 0, "GetTempPathA");
        // With 0 as its number, the call picks an unused name and also creates the empty file, so
        // path_ names a file that exists.
        Check(GetTempFileNameA(dir, "pxm", 0, name) != 0, "GetTempFileNameA");
        path_ = name;
    }
    ~TempFile() {
        // Windows won't delete a read-only file, so the attribute goes first. Neither result is
        // checked, since a test may have deleted the file already.
        SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path_.c_str());
    }
    // A copy would delete the same file a second time, perhaps while the other object still uses
    // it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

    // Sets the last-write time to the given local time.
    void SetWriteTime(const DateTime& local) const {
        SYSTEMTIME system = {};
        system.wYear = static_cast<WORD>(local.year);
        system.wMonth = static_cast<WORD>(local.month);
        system.wDay = static_cast<WORD>(local.day);
        system.wHour = static_cast<WORD>(local.hour);
        system.wMinute = static_cast<WORD>(local.minute);
        system.wSecond = static_cast<WORD>(local.second);
        SetLocalWriteTime(path_, system);
    }

private:
    std::string path_;
};

// Fixed settings keep the expected texts independent of the machine's locale: 5 March 2021 at
// 10:15:30 reads 05.03.2021 10:15:30.
FormatSettings Numeric() {
    FormatSettings s;
    s.shortDatePattern = "dd.MM.yyyy";
    s.dateSeparator = ".";
    s.timeSeparator = ":";
    s.clock24 = true;
    s.hourLeadingZero = true;
    return s;
}

std::string DateOf(const DateTime& local) {
    const TempFile file;
    file.SetWriteTime(local);
    return GetFileDate(file.path(), Numeric());
}

void ExpectConvertError(const std::string& path) {
    try {
        const std::string date = GetFileDate(path, Numeric());
        // Reached only when nothing was thrown. It doesn't end the test, so a caller's loop goes
        // on to its other cases.
        ADD_FAILURE() << path << " gave " << date;
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), ConvertMessage) << path;
    }
}

// True when nobody else holds the file open any more.
bool CanOpenExclusively(const std::string& path) {
    // Sharing nothing makes the opening fail while another handle to the file is open. The file
    // must exist and be writable, or it fails for that reason instead.
    const FileHandle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file);
}

TEST(GetFileDateTest, ShowsTheLastWriteTimeToTheEvenSecondBelow) {
    // MS-DOS time counts seconds in twos: 31 is stored as 15 and comes back as 30, 59 as 29 and
    // comes back as 58. The years 1980 and 2107 are the ends of the 7-bit year, 0 and 127.
    const std::pair<DateTime, const char*> cases[] = {
        {{2021, 3, 5, 10, 15, 31}, "05.03.2021 10:15:30"},
        {{2021, 3, 5, 10, 15, 30}, "05.03.2021 10:15:30"},
        {{2024, 2, 29, 23, 59, 59}, "29.02.2024 23:59:58"},
        {{1980, 1, 1, 0, 0, 2}, "01.01.1980 00:00:02"},
        {{2107, 12, 31, 12, 0, 0}, "31.12.2107 12:00:00"},
    };
    for (const auto& [local, expected] : cases)
        EXPECT_EQ(DateOf(local), expected) << expected;
}

TEST(GetFileDateTest, ShowsTheDateAloneAtMidnight) {
    EXPECT_EQ(DateOf({2021, 3, 5, 0, 0, 0}), "05.03.2021");
    // One second past midnight is rounded down to 0, so it counts as midnight and shows no time
    // either.
    EXPECT_EQ(DateOf({2021, 3, 5, 0, 0, 1}), "05.03.2021");
}

TEST(GetFileDateTest, FailsOutsideTheDosRange) {
    // The year is stored as an offset from 1980: 1979 would be negative, and 2108 gives 128, one
    // more than 7 bits hold. Cut to 7 bits, the last case would pass for 05.03.1980.
    const DateTime cases[] = {
        {1979, 12, 31, 23, 59, 59},
        {2108, 1, 1, 0, 0, 0},
        {2108, 3, 5, 10, 15, 31}, // one MS-DOS cycle after a date that has a form
    };
    for (const DateTime& local : cases) {
        const TempFile file;
        file.SetWriteTime(local);
        ExpectConvertError(file.path());
    }
}

TEST(GetFileDateTest, FailsForAMissingFile) {
    std::string missing;
    {
        // Creating and deleting a file yields a name that is valid but free again once this block
        // ends.
        const TempFile file;
        missing = file.path();
    }
    ExpectConvertError(missing);
}

// It shares nothing, so even a reader that shares everything keeps it out.
TEST(GetFileDateTest, FailsForAFileHeldOpen) {
    const TempFile file;
    file.SetWriteTime({2021, 3, 5, 10, 15, 31});
    // Declared after the temporary file, so it is closed before that file is deleted.
    const FileHandle held(CreateFileA(file.path().c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    ExpectConvertError(file.path());
}

// Asks for reading only. (Wine run as root grants write access all the same.)
TEST(GetFileDateTest, ReadsAReadOnlyFile) {
    const TempFile file;
    file.SetWriteTime({2021, 3, 5, 10, 15, 31});
    ASSERT_TRUE(SetFileAttributesA(file.path().c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileDate(file.path(), Numeric()), "05.03.2021 10:15:30");
}

TEST(GetFileDateTest, ClosesTheFileAfterADateAndAfterAnError) {
    // The first time gives a date and the second an error that comes after the file was opened, so
    // both ways out have to close the handle.
    const DateTime cases[] = {{2021, 3, 5, 10, 15, 31}, {1979, 12, 31, 23, 59, 59}};
    for (const DateTime& local : cases) {
        const TempFile file;
        file.SetWriteTime(local);
        try {
            GetFileDate(file.path(), Numeric());
        } catch (const EConvertError&) {
        }
        // Has to come before the deletion below, since it opens only a file that exists.
        EXPECT_TRUE(CanOpenExclusively(file.path())) << local.year;
        EXPECT_TRUE(DeleteFileA(file.path().c_str())) << local.year;
    }
}

// The one-argument form writes with the user's settings, which the test
// prefix sets to yyyy-MM-dd and HH:mm:ss (support/TestLocale.reg).
TEST(GetFileDateTest, UsesTheUsersSettings) {
    const TempFile file;
    file.SetWriteTime({2024, 3, 5, 14, 7, 9});
    EXPECT_EQ(GetFileDate(file.path()), "2024-03-05 14:07:08");
}

// ---- DecodeDosDateTime -----------------------------------------------------

std::uint32_t Dos(int year, int month, int day, int hour, int minute, int halfSeconds) {
    // The year is made unsigned before the shift, as 127 << 25 doesn't fit a signed int. Nothing
    // is masked, so month 13 or hour 24 gets through to the decoder. For 2021-03-05 10:15:30, with
    // 15 half-seconds, the result is 0x526551EF.
    return static_cast<std::uint32_t>(year - 1980) << 25 | month << 21 | day << 16 | hour << 11 |
           minute << 5 | halfSeconds;
}

TEST(DecodeDosDateTimeTest, UnpacksEveryField) {
    // The last argument of Dos counts two-second steps, so 29 is expected back as 58, 11 as 22 and
    // 3 as 6.
    const std::pair<std::uint32_t, DateTime> cases[] = {
        {Dos(1980, 1, 1, 0, 0, 0), {1980, 1, 1, 0, 0, 0}},
        {Dos(2107, 12, 31, 23, 59, 29), {2107, 12, 31, 23, 59, 58}},
        {Dos(2000, 2, 29, 13, 7, 11), {2000, 2, 29, 13, 7, 22}},
        {Dos(2024, 2, 29, 1, 2, 3), {2024, 2, 29, 1, 2, 6}},
    };
    for (const auto& [packed, expected] : cases) {
        const DateTime d = DecodeDosDateTime(packed);
        EXPECT_EQ(std::make_tuple(d.year, d.month, d.day, d.hour, d.minute, d.second),
                  std::make_tuple(expected.year, expected.month, expected.day, expected.hour,
                                  expected.minute, expected.second))
            << std::hex << packed;
    }
}

TEST(DecodeDosDateTimeTest, RejectsWhatNamesNoDateOrTime) {
    // After the first value, each case spoils one field and keeps the others valid, so that one
    // check alone must reject it. The day's limit depends on month and year: 2100 divides by 100
    // but not by 400, so its February has 28 days.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0xFFFFFFFF, "no time could be read"},
        {Dos(2021, 0, 5, 10, 0, 0), "month 0"},
        {Dos(2021, 13, 5, 10, 0, 0), "month 13"},
        {Dos(2021, 3, 0, 10, 0, 0), "day 0"},
        {Dos(2021, 4, 31, 10, 0, 0), "April 31"},
        {Dos(2023, 2, 29, 10, 0, 0), "February 29 of a common year"},
        {Dos(2100, 2, 29, 10, 0, 0), "February 29 of a century that isn't leap"},
        {Dos(2021, 3, 5, 24, 0, 0), "hour 24"},
        {Dos(2021, 3, 5, 10, 60, 0), "minute 60"},
        {Dos(2021, 3, 5, 10, 0, 30), "second 60"},
    };
    for (const auto& [packed, what] : cases) {
        try {
            DecodeDosDateTime(packed);
            ADD_FAILURE() << what << " was accepted";
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), ConvertMessage) << what;
        }
    }
}

} // namespace
