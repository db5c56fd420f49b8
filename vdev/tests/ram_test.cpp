// Partition read-back through the RAM window: fastboot oem partition fills it, qdump64 ramdump copies it out.
#include <gtest/gtest.h>

#include <cstdio>

#include "vdev_test_support.h"

namespace vdevtest {
namespace {

std::string hex(std::size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", n);
    return text;
}

TEST(RamWindow, OemPartitionThenRamdumpGivesExactBytes) {
    VdevTree tree;
    const std::string part = Pattern(5 * 512 + 100, 5);  // ends inside sector 5
    tree.AddDevice("ZQ1", "0.4", "A", {{"efs", part}});

    // What the RAM window must hold: copies overwrite from offset 0, bytes past the partition end arrive as zeros,
    // and whatever lies beyond a copy is left from earlier copies.
    std::string ram;
    struct Step {
        std::size_t start, count, dump;
    };
    const Step steps[] = {
        {0, 0, 0x400},     // nothing copied yet: fresh RAM reads as zeros
        {0, 8, 0x1000},    // whole partition plus a zero tail
        {2, 2, 0x1000},    // a middle chunk; the rest is stale from the step before
        {5, 2, 0x800},     // the last chunk runs past the partition end
        {100, 1, 0x1000},  // entirely past the end: zeros, stale tail kept
        {1, 1, 0x1a0},     // a dump shorter than the copy
    };
    int index = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("step " + std::to_string(index));
        if (s.count > 0) {
            const auto r = tree.Fastboot(
                {"oem", "partition", "efs", "0x40000020", std::to_string(s.start), std::to_string(s.count)});
            ASSERT_EQ(r.exit, 0) << r.err;
            std::string chunk = s.start * 512 < part.size() ? part.substr(s.start * 512, s.count * 512) : "";
            chunk.resize(s.count * 512, '\0');
            if (ram.size() < chunk.size()) ram.resize(chunk.size(), '\0');
            ram.replace(0, chunk.size(), chunk);
        }
        const std::string file = "dump" + std::to_string(index++) + ".part";
        const auto r = tree.Qdump({"ramdump", "0x40000020", hex(s.dump), file});
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, "ramdump: 0x40000020 " + hex(s.dump) + " bytes -> " + file + "\r\nDone.\r\n");
        std::string expected = ram.substr(0, s.dump);
        expected.resize(s.dump, '\0');
        EXPECT_TRUE(ReadFile(tree.work / file) == expected);
    }
}

TEST(RamWindow, RamdumpArguments) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::size_t bytes;  // size of FILE when exit is 0
    };
    const Case cases[] = {
        {{"ramdump", "0x40000020", "1A0", "out.part"}, 0, 0x1a0},  // upper case accepted
        {{"ramdump", "0x40000020", "0", "out.part"}, 0, 0},        // a zero-length chunk
        {{"ramdump", "0x40000020", "4000000", "out.part"}, 0, 0x4000000},
        {{"ramdump", "0x40000020", "4000001", "out.part"}, 1, 0},
        {{"ramdump", "0x40000020", "0x100", "out.part"}, 1, 0},
        {{"ramdump", "0x40000020", "-200", "out.part"}, 1, 0},
        {{"ramdump", "0x40000020", "", "out.part"}, 1, 0},
        {{"ramdump", "0x40000000", "100", "out.part"}, 1, 0},
        {{"ramdump", "0x40000020", "100"}, 1, 0},
        {{"dump", "0x40000020", "100", "out.part"}, 1, 0},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += " " + a;
        SCOPED_TRACE(label);
        VdevTree tree;
        tree.AddDevice("ZQ1", "0.4", "A", {});
        const auto r = tree.Qdump(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        if (c.exit == 0) {
            EXPECT_EQ(fs::file_size(tree.work / "out.part"), c.bytes);
        } else {
            EXPECT_FALSE(fs::exists(tree.work / "out.part"));
            EXPECT_FALSE(r.err.empty());
        }
    }
}

}  // namespace
}  // namespace vdevtest
