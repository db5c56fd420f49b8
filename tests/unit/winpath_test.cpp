/*
 * Checks the Windows path functions, which work on text alone, so none of the paths has to exist.
 * Tables fix the exact results of cleaning, taking the folder or last element, joining, and
 * finding the volume. A final test draws random paths and checks rules that must hold for any
 * input, which covers combinations the tables miss. PathClean is the base of it all: the random
 * test uses it to judge the results of PathDir as well.
 */
#include "platform/winpath.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace platform;

struct Row {
    std::string path, want;
};

TEST(WinPath, Clean) {
    // A ".." removes the element before it. With nothing left to remove it stays in a relative
    // path, so a\..\..\b gives ..\b, but is dropped at a root, so C:\a\..\..\b gives C:\b. A path
    // that cancels out becomes "." and keeps its drive, as in C:a\.. giving C:. with the dot.
    const Row rows[] = {
        {"", "."},
        {".", "."},
        {"a", "a"},
        {"a/b", "a\\b"},
        {"a\\.\\b\\", "a\\b"},
        {"..", ".."},
        {"..\\..", "..\\.."},
        {"a\\..", "."},
        {"a\\..\\..\\b", "..\\b"},
        {"..\\a\\..\\..\\b", "..\\..\\b"},
        {"\\", "\\"},
        {"\\..\\a", "\\a"},
        {"\\\\\\a", "\\a"},  // three separators: a rooted path, not UNC
        {"C:/a//b/./../c/", "C:\\a\\c"},
        {"C:\\..", "C:\\"},
        {"C:\\a\\..\\..\\b", "C:\\b"},
        {"C:", "C:."},
        {"c:.", "c:."},
        {"C:..\\a", "C:..\\a"},
        {"C:a\\..", "C:."},
        {"C:\\\\a\\\\\\b\\\\", "C:\\a\\b"},
        {"\\\\host\\share", "\\\\host\\share"},
        {"\\\\host\\share\\", "\\\\host\\share\\"},
        {"\\\\host\\share\\x\\..", "\\\\host\\share\\"},
        {"\\\\host\\share\\..\\..", "\\\\host\\share\\"},
        {"//host/share/a/../b", "\\\\host\\share\\b"},
        {"a\\..\\c:x", ".\\c:x"},  // must stay relative, not become drive C
        {"..\\c:x", "..\\c:x"},
        {"\xC3\xA9\\\xC3\xBC\\..\\x\xC3\xA9", "\xC3\xA9\\x\xC3\xA9"},
        {"a\\...\\b", "a\\...\\b"},
        {"a\\.b\\..c", "a\\.b\\..c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("PathClean(\"" + row.path + "\")");
        EXPECT_EQ(PathClean(row.path), row.want);
    }
}

TEST(WinPath, Dir) {
    const Row rows[] = {
        {"C:\\prog.exe", "C:\\"},
        {"prog.exe", "."},
        {"", "."},
        {"a/b/c.exe", "a\\b"},
        {"a\\b\\", "a\\b"},
        {"\\x", "\\"},
        {"C:\\", "C:\\"},
        {"C:x", "C:."},
        {"C:/a/b/", "C:\\a\\b"},
        {"C:\\a\\..\\b\\c.exe", "C:\\b"},
        {"\\\\host\\share\\x.exe", "\\\\host\\share\\"},
        {"\\\\host\\share", "\\\\host\\share"},
        {"D:\\tools\\\xC3\xA9\\fastboot.exe", "D:\\tools\\\xC3\xA9"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("PathDir(\"" + row.path + "\")");
        EXPECT_EQ(PathDir(row.path), row.want);
    }
}

TEST(WinPath, Base) {
    // Trailing separators are ignored and the volume does not count as an element. A path with
    // nothing but a root gives "\", while an empty one gives ".".
    const Row rows[] = {
        {"C:\\x\\y.exe", "y.exe"},
        {"C:y.exe", "y.exe"},
        {"x\\", "x"},
        {"a/b//", "b"},
        {"", "."},
        {"x", "x"},
        {"\\", "\\"},
        {"C:\\", "\\"},
        {"\\\\host\\share", "\\"},
        {"\\\\host\\share\\x", "x"},
        {"img\\\xC3\xA9.img", "\xC3\xA9.img"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("PathBase(\"" + row.path + "\")");
        EXPECT_EQ(PathBase(row.path), row.want);
    }
}

TEST(WinPath, Join) {
    struct JoinRow {
        std::string a, b, want;
    };
    // An empty part adds no separator, and two empty parts give "" rather than the "." that
    // cleaning an empty path would give.
    const JoinRow rows[] = {
        {"", "", ""},
        {"C:\\a", "..\\b", "C:\\b"},
        {"C:\\a", "b", "C:\\a\\b"},
        {"C:\\a\\", "b\\", "C:\\a\\b"},
        {"a", "", "a"},
        {"", "b/c", "b\\c"},
        {"a/", "/b", "a\\b"},
        {"C:", "x", "C:x"},  // stays relative to drive C's current directory
        {"C:", "\\x", "C:\\x"},
        {"C:\\", "x", "C:\\x"},
        {"\\", "\\host\\share", "\\host\\share"},  // a rooted path, never a UNC one
        {"\\\\host\\share", "x", "\\\\host\\share\\x"},
        {"C:\\tools", "fastboot.exe", "C:\\tools\\fastboot.exe"},
    };
    for (const JoinRow& row : rows) {
        SCOPED_TRACE("PathJoin(\"" + row.a + "\", \"" + row.b + "\")");
        EXPECT_EQ(PathJoin(row.a, row.b), row.want);
    }
}

TEST(WinPath, IsAbsAndVolume) {
    struct AbsRow {
        std::string path;
        bool abs;
        std::string volume;
    };
    // An absolute path needs a volume and a root: \x still depends on the current drive, and C:x
    // on the current folder of C. A UNC volume needs both host and share, and counts as absolute
    // even with nothing after it. The volume comes back with backslashes whichever way it was
    // written.
    const AbsRow rows[] = {
        {"C:\\x", true, "C:"},
        {"c:/x", true, "c:"},
        {"C:\\", true, "C:"},
        {"C:x", false, "C:"},
        {"C:", false, "C:"},
        {"\\x", false, ""},
        {"/x", false, ""},
        {"x", false, ""},
        {"", false, ""},
        {"1:\\x", false, ""},
        {"\\\\h\\s\\x", true, "\\\\h\\s"},
        {"\\\\h\\s", true, "\\\\h\\s"},
        {"//host/share/x", true, "\\\\host\\share"},
        {"\\/host/share", true, "\\\\host\\share"},
        {"\\\\host", false, ""},
        {"\\\\host\\", false, ""},
        {"\\\\\\share", false, ""},
    };
    for (const AbsRow& row : rows) {
        SCOPED_TRACE("path \"" + row.path + "\"");
        EXPECT_EQ(PathIsAbs(row.path), row.abs);
        EXPECT_EQ(PathVolume(row.path), row.volume);
    }
}

// Random paths from the pieces that matter. A cleaned path is clean, uses "\" only, and keeps the volume and
// absoluteness of the original; Dir gives a clean path.
TEST(WinPath, CleanIsStableAndKeepsTheRoot) {
    // Both separators are listed twice, so a third of the draws are separators and runs of them,
    // as in UNC paths, come up often. The lone ":" can turn a letter before it into a drive.
    static const char* const kPieces[] = {"a", "bc", ".", "..", "\\", "/", "\\", "/", "C:", ":", "\xC3\xA9", "h"};
    constexpr int kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
    // The fixed seed makes a failure repeat on the next run with the same standard library.
    std::mt19937 rng(7);
    // Both ends are included, so the empty path is drawn as well.
    std::uniform_int_distribution<int> length(0, 10);
    std::uniform_int_distribution<int> pick(0, kPieceCount - 1);
    for (int i = 0; i < 5000; ++i) {
        std::string path;
        for (int n = length(rng); n > 0; --n) path += kPieces[pick(rng)];
        SCOPED_TRACE("path \"" + path + "\"");

        const std::string clean = PathClean(path);
        // Fatal checks end the test at the first bad path instead of printing up to 5000 failures.
        ASSERT_FALSE(clean.empty());
        ASSERT_EQ(clean.find('/'), std::string::npos);
        ASSERT_EQ(PathClean(clean), clean);
        // Catches a relative path that turns into a drive: were a\..\c:x cleaned to c:x, the
        // volume would change from nothing to c:.
        ASSERT_EQ(PathVolume(clean), PathVolume(path));
        ASSERT_EQ(PathIsAbs(clean), PathIsAbs(path));

        const std::string dir = PathDir(path);
        ASSERT_EQ(PathClean(dir), dir);
        ASSERT_EQ(PathVolume(dir), PathVolume(path));
    }
}

}  // namespace
