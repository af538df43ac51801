// Runs a fuzz target's entry over saved inputs without libFuzzer, so every build (also the
// cross-built one under Wine) replays the corpus. Arguments are files or folders; folders are read
// one level deep, in name order, so a failure reproduces the same way each run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

bool ReadWhole(const fs::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        std::error_code error;
        if (fs::is_directory(arg, error)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(arg, error))
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
            if (error) {
                fprintf(stderr, "cannot list %s\n", argv[i]);
                return 2;
            }
        } else if (fs::is_regular_file(arg, error)) {
            inputs.push_back(arg);
        } else {
            fprintf(stderr, "no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    // An empty corpus would make the replay test pass while checking nothing.
    if (inputs.empty()) {
        fprintf(stderr, "no inputs\n");
        return 2;
    }
    for (const fs::path& path : inputs) {
        std::vector<uint8_t> bytes;
        if (!ReadWhole(path, bytes)) {
            fprintf(stderr, "cannot read %s\n", path.string().c_str());
            return 2;
        }
        // A fault aborts inside the entry; printing the name first tells which input it was.
        printf("%s (%lu bytes)\n", path.filename().string().c_str(), static_cast<unsigned long>(bytes.size()));
        fflush(stdout);
        LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    }
    printf("%lu inputs replayed\n", static_cast<unsigned long>(inputs.size()));
    return 0;
}
