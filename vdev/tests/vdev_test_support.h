// Test support: runs the native virtual device tools as child processes against a temporary device folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vdevtest {

namespace fs = std::filesystem;

struct ToolResult {
    int exit = -1;
    std::string out, err;
};

// Runs `program` with exactly `env` as its environment, in folder `cwd`, capturing stdout and stderr apart.
ToolResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const fs::path& cwd);

std::string ReadFile(const fs::path& path);
void WriteFile(const fs::path& path, const std::string& bytes);
// Bytes with a recognisable, position-dependent pattern (never all zero).
std::string Pattern(std::size_t size, unsigned seed);

// A temporary tree: root/dev is the device folder (ZQ_VDEV_DIR), root/work the tools' current folder.
class VdevTree {
  public:
    VdevTree();
    ~VdevTree();
    VdevTree(const VdevTree&) = delete;
    VdevTree& operator=(const VdevTree&) = delete;

    fs::path root, dev, work;
    std::map<std::string, std::string> env;  // ZQ_VDEV_DIR and PATH preset

    // A device folder; version / slot left out when nullopt.
    void AddDevice(const std::string& serial, std::optional<std::string> version, std::optional<std::string> slot,
                   const std::map<std::string, std::string>& partitions);
    fs::path Partition(const std::string& serial, const std::string& name) const;

    ToolResult Fastboot(const std::vector<std::string>& args) const;
    ToolResult Qdump(const std::vector<std::string>& args) const;
    ToolResult Control(const std::vector<std::string>& args) const;
    ToolResult Tool(const std::string& program, const std::vector<std::string>& args) const;
};

}  // namespace vdevtest
