// The verdict file: one JSON object a line per scan, each line written in one piece so that a
// reader (or a crash) never sees half a line, and a line the disk cut short (full) taken back out,
// so that later lines never join it. Never the message text itself. Reopen lets logrotate move
// the file away: every line is whole in the old file or the new one.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "HostPlatform.h"
#include "KxPlatform.h"

struct VerdictRecord {
    SYSTEMTIME time;      // the scan's time in UTC
    uint32_t nConnection; // the connection number (1, 2, ...)
    std::string to;       // the recipient as the module gave it (any bytes)
    uint32_t nLength;     // the text's length in bytes
    bool bBlocked;
    std::string rule;              // empty: null
    const char* charset = "utf-8"; // what the text was read in: "utf-8", or the --legacy-charset
    bool bIdCut = false;           // the recipient was matched as the start of a longer id
};

class VerdictWriter {
public:
    VerdictWriter() = default;
    ~VerdictWriter();
    VerdictWriter(const VerdictWriter&) = delete;
    VerdictWriter& operator=(const VerdictWriter&) = delete;

    // Opens path for appending (created when missing). False with a reason on failure.
    bool Open(const std::string& path, std::string& error);
    // Closes the file and opens its path again (after a rename, a new file). On failure the old
    // file stays in use and the reason is in error. Thread-safe.
    bool Reopen(std::string& error);
    // Appends the record's line. Thread-safe; true (nothing written) unless open. False with the
    // system's reason when the line did not reach the file: then nothing of it is left there (or,
    // where the system would not cut the file back, the next line starts on a line of its own).
    bool Write(const VerdictRecord& record, std::string& error);

    // Appends the line of a connection whose server could not be reached (no message was
    // scanned): {"time": "...Z", "conn": N, "verdict": "connect_failed", "reason": "timeout"}.
    // reason: "timeout" or "refused". As Write otherwise.
    bool WriteConnectFailure(const SYSTEMTIME& time, uint32_t connection, const char* reason, std::string& error);

    // The line for a record, without the newline:
    // {"time": "YYYY-MM-DDTHH:MM:SS.mmmZ" (RFC 3339, UTC), "conn": N, "to": "...", "length": N, "verdict": "pass",
    //  "rule": null, "charset": "utf-8", "id_cut": false}
    static std::string FormatLine(const VerdictRecord& record);
    // RFC 3339 in UTC with milliseconds: "YYYY-MM-DDTHH:MM:SS.mmmZ" for time (a UTC time).
    static std::string TimeText(const SYSTEMTIME& time);
    // A JSON string literal (with its quotes) for bytes of unknown encoding: valid UTF-8 is kept,
    // any other byte is read as Latin-1, so the output is always valid JSON and valid UTF-8.
    static std::string JsonString(const std::string& bytes);

private:
    static void AppendLine(const VerdictRecord& record, std::string& out);
    // {"time": "...Z", "conn": N  (the start every line shares)
    static void AppendHead(const SYSTEMTIME& time, uint32_t connection, std::string& out);
    // Appends line (its newline included) and flushes it; as Write.
    bool WriteLine(const std::string& line, std::string& error);

    std::mutex m_lock;
    HostPlatform::FileHandle m_file = HostPlatform::kNoFile;
    std::string m_strPath;
    bool m_bOpenLine = false; // the file ends in part of a line that could not be taken back
};
