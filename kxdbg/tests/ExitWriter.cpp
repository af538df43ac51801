// A host that ends without KxDbgUninitialize: opens a session without "Robust" in the folder
// argv[1], hands over argv[2] lines ("line N\r\n") and exits at once.
#include <cstdlib>
#include <string>

#include "TraceLibrary.h"
#include "TraceRecordBuilder.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    static TraceLibrary lib; // still loaded while the process ends
    if (!lib.Bound())
        return 3;
    const std::string folder = argv[1];
    void* h = nullptr;
    if (lib.Initialize(&h, &TraceRecordBuilder().Folder(std::u16string(folder.begin(), folder.end())).Record()) != 0)
        return 4;
    SYSTEMTIME t = {};
    t.wYear = 2026;
    t.wMonth = 5;
    t.wDay = 6;
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        const std::string line = "line " + std::to_string(i) + "\r\n";
        const std::u16string text(line.begin(), line.end());
        if (lib.Trace(h, &t, text.c_str()) != 0)
            return 5;
    }
    std::exit(0);
}
