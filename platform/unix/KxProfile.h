// Profile (ini) files with the Windows calls. Every call reads the file afresh and every write
// replaces it atomically (temporary file + rename), so there is no cache to flush.
#pragma once

#include "KxTypes.h"

// Section and key names match case-insensitively, blanks around names and values are trimmed, the
// first matching section and key win, a value in matching quotes loses them, ';' lines are
// comments. A missing file, section or key gives lpDefault (null = ""), its trailing blanks cut.
// Returns the characters copied without the terminator; a text cut to fit returns nSize - 1.
// Null section: the section names; null key: the section's key names; both as a list of
// zero-terminated names ended by an extra zero (cut to fit returns nSize - 2).
DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                                      DWORD nSize, LPCSTR lpFileName);
// Leading blanks, an optional sign, then decimal digits or "0x" hex (also "0o" octal, "0b" binary)
// up to the first other character; wraps like the Windows call. Missing or empty value: nDefault.
UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);
// Creates the file and the section when missing and keeps every other line. Null key deletes the
// section, null string deletes the key; all three null is a flush and returns TRUE.
BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName);
