/*
 * Runs the tools as child processes and builds the temporary tree they work on. The VdevTree
 * constructor creates the folders and presets env. Tests may then change env or add device files,
 * because Fastboot, Qdump and Control go through Tool, which hands RunProgram env and work as they
 * stand at that call. The destructor deletes the tree, so runs that use it have to end first.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "child_process.h"
#include "vdev_test_support.h"

namespace vdevtest {

ToolResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const fs::path& cwd) {
    testsupport::ChildOptions options;
    options.argv = {program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    for (const auto& [name, value] : env) options.envp.push_back(name + "=" + value);
    options.cwd = cwd.string();
    options.timeoutSeconds = 120;
    testsupport::ChildResult run = testsupport::RunChild(options);
    // A timed-out run reports -1 whatever its exit code, yet keeps the output captured.
    return ToolResult{run.timedOut ? -1 : run.exitCode, run.out, run.err};
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Returns a marker instead of throwing, so a failed comparison shows the path.
    if (!in) return "<missing " + path.string() + ">";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // The remainder is 0 to 250, so adding 1 rules out zero bytes. Seed 1 starts with 18, then
    // 149.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i * 131 + seed * 17) % 251) + 1);
    return bytes;
}

VdevTree::VdevTree() {
    // mkdtemp overwrites the X's in place, so this string ends up holding the real path.
    std::string name = (fs::temp_directory_path() / "zq_vdev_test_XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Resolves symbolic links, so paths built from root can equal the folder a child reports as
    // its own.
    root = fs::canonical(name);
    dev = root / "dev";
    work = root / "work";
    fs::create_directories(dev);
    fs::create_directories(work);
    env["ZQ_VDEV_DIR"] = dev.string();
    env["PATH"] = "/usr/bin:/bin";
}

VdevTree::~VdevTree() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
}

void VdevTree::AddDevice(const std::string& serial, std::optional<std::string> version, std::optional<std::string> slot,
                         const std::map<std::string, std::string>& partitions) {
    const fs::path device = dev / "devices" / serial;
    fs::create_directories(device / "partitions");
    if (version) WriteFile(device / "version", *version);
    if (slot) WriteFile(device / "current-slot", *slot);
    for (const auto& [name, bytes] : partitions) WriteFile(device / "partitions" / name, bytes);
}

fs::path VdevTree::Partition(const std::string& serial, const std::string& name) const {
    return dev / "devices" / serial / "partitions" / name;
}

ToolResult VdevTree::Fastboot(const std::vector<std::string>& args) const { return Tool(VDEV_FASTBOOT, args); }
ToolResult VdevTree::Qdump(const std::vector<std::string>& args) const { return Tool(VDEV_QDUMP64, args); }
ToolResult VdevTree::Control(const std::vector<std::string>& args) const { return Tool(VDEV_CONTROL, args); }
ToolResult VdevTree::Tool(const std::string& program, const std::vector<std::string>& args) const {
    return RunProgram(program, args, env, work);
}

}  // namespace vdevtest
